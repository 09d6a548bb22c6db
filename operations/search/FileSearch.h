// The file search without its window: walks folder trees (and, on request, the archives in them),
// tests names, sizes, dates and contents, and reports every hit as it is found.
//
// The walk never follows a symbolic link (a link is an entry of its own, tested by its name and its
// own size and date), never enters a folder already on the way down (bind mounts), skips names that
// begin with "." (neither tested nor entered), and keeps the interface alive by calling `pump` at
// most every 20 ms. Contents are read only from regular files. Archive members whose content is to
// be tested are extracted into one private folder per search, tested, and deleted at once.
#pragma once

#include "operations/search/ContentMatcher.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

struct SearchCriteria {
    // The name test (null: every name). Called once per name, so a name is listed once however many
    // mask pieces it matches.
    std::function<bool(const QString& name)> nameMatches;
    bool hasSize = false;
    bool sizeLess = true;        // "<" (else ">"); a folder never passes a size condition
    int64_t size = 0;
    bool hasDate = false;
    bool dateBefore = true;      // "до" (else "после"); equal times pass neither
    int64_t date = 0;            // seconds since the epoch; tested against the creation (birth)
                                 // time, or the change time where the file system keeps none
    QString text;                // content, searched without regard to case
    TextForms forms = TextForms::Ansi;
    bool inArchives = false;     // "Искать в архивах"
    bool findFolders = false;    // "Искать директории"
    // Which files are entered as archives (the panels' extension rule).
    std::function<bool(const QByteArray& name)> isArchiveName;
};

struct SearchHit {
    enum Kind { File, Folder, Member };
    Kind kind = File;
    QByteArray path;       // full path of the file or folder; for a member, the archive's path
    QByteArray member;     // a member's stored path ("docs/a.txt")
    int64_t size = 0;
    int64_t writeTime = 0; // seconds since the epoch

    // The result list's texts: the caption (file name, a folder's full path, a member's stored
    // path) and the "Путь" column (the file's folder with "/", empty for a folder,
    // "Архив:" + the archive's path for a member).
    QString Caption() const;
    QString Column() const;
};

class FileSearch {
public:
    explicit FileSearch(SearchCriteria criteria);
    ~FileSearch();
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    std::function<void(const SearchHit&)> onHit;
    // Keeps the interface alive; called at most every 20 ms (from the walk and the content scan).
    std::function<void()> pump;
    // Where the private folder for archive members is made (the instance's temporary folder).
    QByteArray scratchParent;

    // Walks one folder tree. `sameDevice`: mount points inside are not entered.
    void SearchTree(const QByteArray& folder, bool sameDevice = false);
    // Walks every drive ("Все диски"): each drive's own file system only, so pseudo file systems
    // (/proc, /sys, /dev) are never entered and a drive inside another is walked once.
    void SearchAllDrives();
    // Lists (and tests) the members of one archive file.
    void SearchArchive(const QByteArray& archivePath);

    void Stop() { stopped_ = true; }
    bool Stopped() const { return stopped_; }
    // The folder being read (the window shows it every 750 ms).
    const QByteArray& CurrentFolder() const { return currentFolder_; }
    uint64_t HitCount() const { return hits_; }
    // The folders the walk could not open, list or look into (the folder asked for among them)
    // and the files whose contents could not be read whole, in the order met, each with its errno;
    // they were searched no further, so a hit among them may be missing.
    // An archive that could not be listed (or only in part) counts as a file, and so does each of
    // its members whose content could not be extracted for the test (`member` then names it).
    struct Unreadable {
        QByteArray folder;   // a folder's path ends in "/"; a file's is its full path
        int error = 0;
        bool asked = false;  // the folder the search was asked to walk: nothing of it was searched
        bool file = false;   // a file whose contents could not be read
        QByteArray member{};  // the member's stored path, for a member of the archive `folder`
        QString reason{};     // the archive engine's report (Russian, as its messages are) where
                              // there is no errno to tell
        // The line the window shows: the path (an archive's member after "Архив:" + its archive)
        // and the reason, in the interface's language.
        QString Line() const;
    };
    const std::vector<Unreadable>& UnreadableFolders() const { return unreadable_; }

    // The drive roots "Все диски" walks, in order.
    static std::vector<QByteArray> AllDriveRoots();

private:
    struct DirId {
        uint64_t dev, ino;
    };
    void Walk(int dirFd, const QByteArray& folder, uint64_t device, bool sameDevice, std::vector<DirId>& way);
    void Test(int dirFd, const QByteArray& folder, const QByteArray& name, const QString& shown, bool folderEntry);
    bool PassesSizeAndDate(bool folder, int64_t size, int64_t sec, uint32_t nsec) const;
    bool ContentOf(int dirFd, const QByteArray& folder, const QByteArray& name);
    // A folder whose entries cannot be examined is noted once, not at each of its entries.
    void NoteFolder(const QByteArray& folder, int error);
    void NoteArchive(const QByteArray& archivePath, const QByteArray& member, const QString& reason);
    void Report(const SearchHit& hit);
    void MaybePump();
    QByteArray PrivateFolder();

    SearchCriteria c_;
    ContentMatcher matcher_;
    bool stopped_ = false;
    QByteArray currentFolder_;
    QByteArray private_;
    uint64_t hits_ = 0;
    std::vector<Unreadable> unreadable_;
    std::chrono::steady_clock::time_point lastPump_;
};

// "*.ZIP" counts like "*.zip": the lower-case extension (with at least one character after the
// dot), followed by ";", occurs in the list.
bool IsArchiveByExtensionList(const QByteArray& name, const QString& extensionList);

// True when the file system of `path` keeps files' creation (birth) times (statx's STATX_BTIME);
// where it does not, the search's date is tested against the change time.
bool KeepsCreationTimes(const QByteArray& path);

// The date field: "дд.мм.гг", "дд.мм.гггг", optionally followed by "чч:мм" or "чч:мм:сс", in local
// time; two-digit years are taken within 50 years of now. False when the text is no such date.
bool ParseSearchDate(const QString& text, int64_t& secondsSinceEpoch);

}  // namespace vexlo::ui
