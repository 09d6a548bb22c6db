// The archive location source: "Архив:" + the archive file, with the inner folder "/docs/". An
// archive is listed through the engine's lister (the format table decides which kinds it reads);
// ".7z"/".7za" files, and other archives the lister does not read, through the 7zz program. Each
// level is flat: the entries that lie directly in the inner folder, with the folders on deeper
// entries' paths made up from the paths (archives made without folder entries still show them).
// Names are cleaned as the readers clean them before they become rows.
#pragma once

#include "locations/LocationSource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

#include <functional>
#include <string>
#include <vector>

namespace vexlo::locations {

// One entry of an archive as a listing reports it.
struct ArchiveEntry {
    QByteArray path;        // cleaned relative path, "/" between folders, no trailing "/"
    bool folder = false;
    int64_t size = 0;
    bool sizeUnknown = false;   // the archive does not say (size is then 0)
    int64_t packed = 0;
    int64_t writeTime = 0;  // seconds since the epoch, 0 = no date
    uint32_t attributes = 0;
    QString method;
    bool encrypted = false;
};

// Lists a whole archive. False when it cannot be read (errorText then says why, as the archive error
// box does, unless the person refused the password question). A damaged archive
// lists what can be read: true, and damageText (when given) says that the listing is incomplete.
// With askPassword, an archive that cannot be listed without its password (RAR with enciphered
// headers) asks the password question (SetArchivePasswordQuestion), again after a wrong one as long
// as the reader's attempts last; otherwise it fails with 26517.
// `stop`, when given, ends the listing once it is set (false, nothing said).
bool ListArchive(const QByteArray& archiveFile, std::vector<ArchiveEntry>& out, QString* errorText = nullptr,
                 QString* damageText = nullptr, bool askPassword = false, bool* stop = nullptr);
// The message for an archive that was listed only in part.
QString DamagedArchiveText(const QString& detail);

// The rows of one level: entries directly in `inner` ("" or "docs/..." with a trailing "/"), and
// folders made up from deeper paths. Folder names are not repeated.
void LevelOf(const std::vector<ArchiveEntry>& all, const QByteArray& inner, LocationListing& out);

// Safe relative path of a stored name ("" when nothing usable remains), as the engine's readers
// write it: "." and ".." and empty components, a leading "/" and a drive prefix dropped.
QByteArray CleanEntryPath(const QByteArray& stored);

// The archive listing's options, from the main window's menu: OEM (CP866) names converted.
void SetArchiveOemTranslation(bool on);
bool ArchiveOemTranslation();

// True for ".7z" and ".7za" files (lower-case comparison).
bool IsSevenZipName(const QByteArray& file);
// True for a later volume of a set (a cabinet, RAR, ARJ or ACE volume after the first, a part of
// a split ZIP): Enter on it opens the whole set, whatever its extension.
bool IsLaterVolumeOfSet(const QByteArray& file);
// The 7zz program ("7zz" from PATH unless VEXLO_7ZZ names another); empty when none is found.
std::string SevenZipProgram();
// Starts 7zz with the arguments, its messages (the system's reasons in them) in the interface
// language (platform::MessagesEnvironment).
void StartSevenZip(QProcess& process, const QStringList& arguments);
// Lists an archive through `7zz l -slt`. False when 7zz is missing (errorText says so) or fails.
// The password, when one is given, goes to 7zz on its standard input.
bool ListWith7zz(const QByteArray& archiveFile, std::vector<ArchiveEntry>& out, QString* errorText,
                 const std::string& password = {});

// The password for an encrypted entry while a local copy is extracted, or for an archive whose
// headers are enciphered while a panel lists it (operations install the question); false: give up.
// `failure`, when not empty, reports the password given before, said before asking again.
using ArchivePasswordQuestion =
    std::function<bool(const std::string& entry, std::string& password, const QString& failure)>;
void SetArchivePasswordQuestion(ArchivePasswordQuestion question);

// Makes a fresh private folder (mode 0700) below `parent`; its path with a trailing "/", or empty.
QByteArray MakePrivateFolder(const QByteArray& parent);

std::unique_ptr<LocationSource> MakeArchiveSource();

}  // namespace vexlo::locations
