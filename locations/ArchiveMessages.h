// What the interface says of the archive engine's reports. The engine speaks English (its error
// codes' texts, its details and warnings); the interface says them in its own words: Russian, which
// the English language module carries on to the English interface like every other text.
#pragma once

#include <QString>

#include <string>

namespace vexlo::locations {

// The text of an error code in the interface's words; "" for a number that is no error of the
// engine.
QString ArchiveCodeText(int code);

// A detail or warning of the engine in the interface's words where it is one of the engine's own
// sentences; anything else (a name, an entry's method, the system's text of an error, which is in
// the interface language already) as it is.
QString ArchiveDetailText(const std::string& detail);

// "Ошибка архива <item> (<the code's text>). Код ошибки: <code>", and on a line of its own the
// engine's detail where it says more than the code.
QString ArchiveErrorReport(const QString& item, const std::string& detail, int code);

}  // namespace vexlo::locations
