// What the interface says of the archive engine's reports. The engine speaks English (its error
// codes' texts, its details and warnings); the interface says them in its own words: Russian, which
// the English language module carries on to the English interface like every other text. The
// engine's details are the exception: the English interface says them in the engine's own words.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

namespace vexlo::locations {

// The text of an error code in the interface's words; "" for a number that is no error of the
// engine.
QString ArchiveCodeText(int code);

// A detail or warning of the engine in the interface's words where it is one of the engine's own
// texts; anything else (a name, an entry's method, the system's text of an error, which is in the
// interface language already) as it is. The words of another program or library ("unar: ...",
// "libarchive: ...") cannot be put into other words: they follow a lead-in that says whose they
// are. Names and texts that are not UTF-8 are read as the panels read them (Windows Cyrillic).
QString ArchiveDetailText(const std::string& detail);

// The detail of a failed run of 7zz: its own words (its standard error, blank lines left out)
// after its name, as the engine hands on the words of the programs it runs; that it failed when
// it said nothing.
std::string SevenZipFailure(const QByteArray& standardError);

// "Ошибка архива <item> (<the code's text>). Код ошибки: <code>", and on a line of its own the
// engine's detail where it says more than the code.
QString ArchiveErrorReport(const QString& item, const std::string& detail, int code);

}  // namespace vexlo::locations
