// Archives and the panels: unpacking the marked entries of an archive panel into a folder, packing
// marked files into the archive another panel shows, deleting entries, local copies of entries,
// and the events of the engine's readers and writers shown in the operation's progress window.
// Readers and writers come from the engine's format table by the kind recognition finds, so every
// kind with a reader or writer there works here. ".7z"/".7za" archives go to the 7zz program.
#pragma once

#include "archive/core/zivGbls.h"
#include "operations/ListedItems.h"
#include "operations/Operation.h"
#include "operations/PanelHost.h"

#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vexlo::archive {
class TDecompressClass;
class TCompressClass;
}  // namespace vexlo::archive

namespace vexlo::ui {

// An entry picked by its panel row: its cleaned relative path and, for a file row, which entry of
// that path it is in the archive's order (PanelItem::occurrence: an archive may hold a name more
// than once). A folder row (occurrence -1) takes its folder entry and everything below it.
struct ArchivePick {
    std::string path;
    int occurrence = -1;
    bool met = false;       // the run came across it
};

// True when the entry `rel` (a file entry the `occurrence`-th of its path, or a folder entry with
// -1) is picked; marks the picks it meets. Empty picks take every entry.
bool Picked(std::vector<ArchivePick>& picks, const std::string& rel, int occurrence);

// The same answers as Picked for many entries: the picks looked up by path (the entry's own and
// each folder's above it), not compared one by one, so that many rows picked in a large archive
// do not make the extraction take entries x rows.
class PickIndex {
public:
    explicit PickIndex(std::vector<ArchivePick>& picks);
    bool Picked(const std::string& rel, int occurrence);
    // A file row (a pick with an occurrence) names `rel`.
    bool NamesFilePick(const std::string& rel) const { return filePaths_.count(rel) != 0; }

private:
    std::vector<ArchivePick>& picks_;
    std::unordered_multimap<std::string, size_t> byPath_;
    std::unordered_set<std::string> filePaths_;
    size_t maxSlashes_ = 0;   // in the deepest pick's path
};

// The components of one archive operation (the progress window's reader, writer or 7zz run).
struct ArchiveRun {
    ArchiveRun();
    ~ArchiveRun();
    std::unique_ptr<archive::TDecompressClass> reader;
    std::unique_ptr<archive::TCompressClass> writer;
    // 7zz instead of a reader or writer.
    bool sevenZip = false;
    std::string sevenZipArchive;
    std::string sevenZipPassword;
    std::string extractDir;                 // trailing "/"
    std::vector<std::string> sevenZipItems; // entry paths (extraction) or files (packing)
    bool sevenZipRecurse = true;
    // Set when the items to pack are names relative to this folder, taken as they are (no
    // wildcards): 7zz runs there.
    std::string sevenZipFolder;
    // The items packed by 7zz as they were listed, each in its folder held by descriptor (the
    // folder 7zz starts in, whatever its path leads to by then).
    std::vector<ListedItem> sevenZipListed;
    int sevenZipExit = 0;
    // Entries selected for extraction. Empty: every entry.
    std::vector<ArchivePick> selection;
    // File entries met so far per cleaned path that a file row names, in the archive's order.
    std::map<std::string, int> filesMet;
    // The picked file entries under way per output (their occurrences, oldest first), and those the
    // reader reported complete (path, occurrence).
    std::map<std::string, std::deque<int>> underWay;
    std::set<std::pair<std::string, int>> arrived;
    // An output below shownFrom is named to the person as the same path below shownTo (the private
    // folder of the extraction as the folder the entries are going to).
    std::string shownFrom, shownTo;
    int failedEntries = 0;
    int errors = 0;
    bool declined = false;                  // the person said "Нет" to a replacement asked about
    // Entries the reader renamed or skipped for safety ("name: what was done", in the interface's
    // words), shown together when the extraction ends.
    std::vector<QString> warnings;
    // The engine's warning codes (archive::IsWarningCode), shown as a warning when the run ends.
    struct EngineWarning {
        std::string file, message;  // message: what the engine added to the code
        int code = 0;
    };
    std::vector<EngineWarning> engineWarnings;
    std::string targetDir;                  // for the "to" line
    // The extraction folder is the run's private one; false when the reader writes straight into
    // the target.
    bool extractPrivate = true;
    // The folder of the archive the panel shows ("docs/"): with the reader writing straight into
    // the target, the entries below it are named without it (TDecompressClass::StoredFolder).
    std::string storedFolder;
    // Outputs the person chose to keep (a replacement answered "Нет"): a folder row holding one
    // did not arrive whole.
    std::vector<std::string> keptTargets;
    // A tar inside a gzip or bzip2 file (.tgz, .tar.gz, .tbz, .tar.bz2) is changed as a tar: it is
    // decompressed into a private folder, the tar writer works on it there, and the result is
    // compressed again into a hidden file beside the archive that replaces it only when complete.
    archive::TArcType nestedKind = archive::atNA;   // atGZip or atBz2 while a nested tar is open
    std::string nestedArchive;              // the compressed file itself
    std::string nestedFolder;               // the private folder holding the tar (removed with the run)
    // Packing: the engine's errors are gathered (file, what was wrong) and said in one summary when
    // the run ends, with the files left out; notPacked: the paths named in it.
    bool packSummary = false;
    std::vector<std::pair<std::string, QString>> packFailures;
    std::vector<std::string> notPacked;
    bool archiveWritten = false;
};

// The marked item `path` (a file, or a folder with all below it) went into the archive whole: the
// archive was written and nothing at or below the path is among the run's notPacked.
bool PackedWhole(const ArchiveRun& run, const std::string& path);

// The archive error box, naming the item and what failed (the code's own text when the report has
// none). Nothing is shown for a cancel by the person (the operation cancelled, or code 25443) and
// for 25273 and 25276.
void ArchiveError(Operation& op, const std::string& fileName, const std::string& message, int code);

// True when the archive's kind can be unpacked (a reader, or 7zz for ".7z"/".7za"); otherwise says
// why not (a kind that is only listed, or a file that is no archive) and answers false.
bool CanUnpack(Operation& op, const std::string& archiveFile);
// Why nothing can be taken out of the archive: the text for a kind that is only listed (HA, MsGZ
// ...), empty for a kind that can be unpacked or a file that is no archive.
QString ListOnlyArchiveText(const std::string& archiveFile);
// Why the existing archive `archiveFile` cannot be changed (a kind only read, a read-only file, a
// folder that takes no new file); "" when it can.
QString ArchiveChangeRefusal(const std::string& archiveFile);
// Reader of the archive's kind with the window's events, or a 7zz run for ".7z"/".7za" (after the
// password question); neither for other kinds.
void CreateArchiveReader(Operation& op, ArchiveRun& run, const std::string& archiveFile, const std::string& extractDir,
                         const std::string& defaultDir);
void RunExtraction(Operation& op, ArchiveRun& run);
// The text that reports the renamed and skipped entries (empty when there are none): a count and
// the first ten of them.
QString ArchiveWarningsText(const std::vector<QString>& warnings);
// Writer of the archive's kind (recognised, or by extension for a new file) with the window's events.
// An existing gzip or bzip2 file is changed through the tar inside it (refused in a balloon when it
// holds a single file) unless `wholeFiles`: then the gzip writer makes gzip files of whole files
// (the create-archive command).
// `chosen` (the create-archive dialog's type) decides the kind of a new archive whatever its name.
void CreateArchiveWriter(Operation& op, ArchiveRun& run, const std::string& archiveFile, const std::string& defaultDir,
                         bool wholeFiles = false, archive::TArcType chosen = archive::atNA);
// A marked folder (folder) is packed with its sub-folders; empty ones go in as folder entries
// where the kind has them (HoldsFolderEntries: ZIP, TAR and LHA, whose entries keep the folders' modes).
// `listed`: the item as it was taken when the command started (ListedItems); the engine starts
// its scan from that very item inside its held folder.
void AddToFileSpec(ArchiveRun& run, const std::string& path, bool folder, const ListedItem* listed = nullptr);
bool HoldsFolderEntries(const archive::TCompressClass* writer);
void RunCompression(Operation& op, ArchiveRun& run, archive::TSwitch mode);

// The items of an archive panel (active) unpacked into the other panel's folder. Answers the items
// that arrived there completely.
std::vector<PanelItem> UnpackSelection(Operation& op, const std::vector<PanelItem>& items);
// Adds (swAdd, swMove) the items of folder `prefix` to the archive, into the inner folder the
// operation's InnerDir names; or deletes (swDelete) the items of the archive's inner folder
// `arcDir`, after the question unless `ask` is false. True when the archive was written.
// `packed` (adding): the names of the items that went into the archive whole.
bool PackSelection(Operation& op, const std::string& archiveFile, const std::string& prefix, archive::TSwitch mode,
                   const std::vector<PanelItem>& items, const QString& arcDir = {}, bool ask = true,
                   std::set<QByteArray>* packed = nullptr);
// A new empty folder entry in the archive's inner folder.
bool AddFolderEntry(Operation& op, const std::string& archiveFile, const QString& arcDir, const QString& name);

// A member of the active panel's archive (a name in its inner folder) extracted into a fresh
// private folder of the temporary folder; the path of the copy, or "" when it could not be made.
QString ExtractFromPanelArchive(const QString& archiveLocation, const QString& arcDir, const QString& name);
// The whole archive of a panel location extracted into a fresh private folder of the temporary
// folder, for a command typed while the panel shows it: the folder that stands for the panel's
// inner folder `arcDir`, or "" when the archive could not be extracted (the reasons are reported).
QString ExtractPanelArchiveForCommand(const QString& archiveLocation, const QString& arcDir);

// The length of the archive extension a name ends in, in any case: the longest of the engine's
// kinds and 7-Zip's (".tar.gz" whole, never ".exe"); 0 when it has none, or is nothing else.
qsizetype ArchiveExtensionLength(const QString& name);

// The archive file a panel location names ("Архив:/x/a.zip" -> "/x/a.zip"); "" for other kinds.
std::string ArchiveOfLocation(const std::string& locationBytes);
// Cleaned relative form of an inner folder ("/docs/img/" -> "docs/img/", "/" -> "").
std::string InnerPrefix(const QString& arcDir);
// An item name from an archive row that may become part of a path: not empty, no "/", not "." or "..".
bool SafeItemName(const std::string& name);

}  // namespace vexlo::ui

namespace vexlo::ui {

// Shift+F2: the focused archive of the active (folder) panel unpacked into a folder of its name
// (less its last extension) in the other panel's folder. The work is done in a fresh private
// folder, so the temporary folder itself is never moved.
void RaspakArchiveClick(IPanelHost& host);
// Shift+F9: "<name>.exe" beside the focused archive, made of the self-extractor stub of the
// archive's extension (the program folder's "SFX/1<.ext>.SFX") followed by the archive.
void SFX1Click(IPanelHost& host, const QString& programFolder);
// "&Трансляция кодировки": names from DOS and Windows hosts read as OEM (CP866); the panels that
// show archives are read again.
void TransClick(IPanelHost& host, bool checked);

}  // namespace vexlo::ui
