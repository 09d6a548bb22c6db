// One running file operation's own state: its source and target, items, answers given "for all",
// cancel flag and failure mark. Each operation has its own object, so nested operations never share
// counters, flags or lists; the progress window only shows it (OperationUi) and cancels it on Esc.
#pragma once

#include "operations/FileTree.h"
#include "operations/FreedElsewhere.h"
#include "operations/OperationUi.h"
#include "platform/WorkFiles.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::ui {

class KeysHeldWhileRunning;

class Operation {
public:
    // Takes the active and passive locations and the system-copy option from the panel host in
    // force (none in the command-line modes) and attaches itself to the interface.
    explicit Operation(OperationUi& ui);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    OperationUi& Ui() { return ui_; }

    QString InnerDir;
    bool Cancelled = false;
    bool YesToAll = false;
    bool NoToAll = false;
    std::string SourceDir;                  // the active location at creation, bytes
    std::string TargetDir;                  // the passive location at creation, bytes
    std::vector<std::string> ItemList;      // names (or full paths) of the operation's items
    std::vector<TreeEntry> TreeList;        // listing of the folder tree being moved or deleted
    bool AppendMode = false;                // the last overwrite question was answered "&Дописать"
    // Set by the archive glue while a reader or writer runs: Esc calls it to cancel the component.
    std::function<void()> ArchiveCancel;
    // The system-copy option in force for this operation (from the main window's menu at creation).
    bool SystemCopyOption = false;
    // Set when any item failed or the operation was cancelled; the command-line modes exit with 1.
    bool Failed = false;
    // The command-line form: argument 2 and 3 of "copy"/"move", argument 2 of "del" (bytes).
    std::vector<std::string> CommandLine;

    // A file or folder tree this operation reads or changes: held for it (BusyPlaces) until it
    // ends, so that a command started meanwhile cannot delete, move or write over it.
    void Occupy(const std::string& path);
    // A copy under a new name (Shift+F5): FreshTarget is the item's target, a name that must be
    // new. Found taken when the copy is given it (the file linked or renamed into place, the
    // folder or link made), by another command or program since it was chosen, it is passed over
    // for the name NextFreshName chooses (which becomes FreshTarget): never written over, merged
    // into or asked about.
    std::string FreshTarget;
    std::function<std::string()> NextFreshName;
    // The folders this operation writes files into (other than those it made) are rid of the work
    // files that killed writers left there, once each.
    platform::WorkFileSweeper WorkFiles;

    // Targets that a copy left incomplete (cancelled or failed midway, the partial file kept so that
    // "&Дописать" can finish it later). The end of the operation names them.
    std::vector<std::string> IncompleteTargets;
    void NoteIncomplete(const std::string& path);
    // The error message naming the incomplete targets, once; EndOnExit calls it before the end.
    void ReportIncomplete();

    // Copies made in protected mode with parts of their source that could not be read (zeros stand
    // in their place). The end of the operation names them, so a damaged copy never passes for a
    // whole one.
    struct UnreadableCopy {
        std::string source, target;
        uint64_t bytes = 0;
    };
    std::vector<UnreadableCopy> UnreadableCopies;
    void NoteUnreadable(const std::string& source, const std::string& target, uint64_t bytes);
    void ReportUnreadable();
    // Folders that could not be read (the person chose to go on without them): what they hold was
    // not copied, moved or deleted, and the end names them, however the tree went on.
    enum class LeftOut { Copied, Moved, Deleted };
    struct UnreadFolder {
        std::string path;
        int error = 0;
    };
    std::vector<UnreadFolder> UnreadFolders;
    LeftOut UnreadFoldersAre = LeftOut::Copied;
    void NoteUnreadFolder(const std::string& path, int error, LeftOut what);

    // Files a copy left behind (its failure asked about and not tried again): the end names them,
    // the first ten with the reason, the rest counted. Those a move names as stayed are not
    // named again.
    std::vector<UnreadFolder> NotCopiedFiles;
    void NoteNotCopied(const std::string& path, int error);
    void ReportNotCopied();

    // Sources below ShownFrom (the private folder an archive's entries were unpacked into) are
    // named to the person as the same path below ShownAs (the archive and its folder).
    std::string ShownFrom, ShownAs;
    std::string ShownSource(const std::string& path) const;

    // Files and folders of a move that stayed where they were because moving them failed. The end
    // of the operation names them (the questions came one by one, the sum comes once).
    std::vector<std::string> NotMoved;
    void NoteNotMoved(const std::string& path);
    // Files copied whole to another file system whose source could not be removed after: the
    // copy stands in the target and the source stays too, and the end says both places.
    std::vector<std::pair<std::string, std::string>> CopiedNotRemoved;
    // A folder (source, target) whose move was stopped after some of its entries went: part of it
    // is in the target, the rest stayed in the source; the end says so.
    std::pair<std::string, std::string> PartlyMoved;
    void ReportNotMoved();

    // Set while an unpacking moves what it extracted into its private work folder into place
    // (UnpackWork: the folder moved, UnpackTarget: where it goes): the move's status and questions
    // speak of unpacking and name the target, never the work folder, which is removed after.
    std::string UnpackWork, UnpackTarget;
    bool Unpacking() const { return !UnpackWork.empty(); }
    // A path below UnpackWork as the person knows it (below UnpackTarget); any other as it is.
    std::string ShownPath(const std::string& path) const;

    // A copy of a panel's items: how many of them were copied whole, and those (names as in
    // ItemList) that were not: failed, declined, or never reached after Esc. A copy stopped by
    // Esc, or by No to "Продолжить копирование?" with items left, says so at its end
    // (ReportStoppedCopy); the panel keeps the marks of those not copied.
    size_t ItemsCopied = 0;
    size_t ItemsNotTried = 0;               // of NotCopied: never started (the copy was stopped before)
    std::vector<std::string> NotCopied;
    // The folder (target path) that was being copied when the copy was stopped, left under its
    // name holding what was copied of it: its files already copied stay, each whole, and the end
    // names it as copied in part. Empty when the stop fell between items.
    std::string PartlyCopied;
    void ReportStoppedCopy();

    // The main bar over the bytes of the whole operation (a copy: every entry counts its size and
    // one more, so that a tree of empty files moves it too). BeginBytes starts it over `total`
    // units; AddBytes counts finished ones; FileBytes shows how far the file being copied is
    // (units past the finished ones). Without BeginBytes the two do nothing.
    static constexpr int kBarScale = 10000;
    static constexpr int kBarIntervalMs = 100;
    void BeginBytes(uint64_t total);
    void AddBytes(uint64_t units) {
        if (barTotal_ == 0) return;
        barDone_ += units;
        // A tree of small files finishes thousands a second: the bar takes them at most every
        // kBarIntervalMs (and once full). A progress bar repaints itself at once whenever it moves
        // by a chunk, and its paint hands fills to other threads and waits for them.
        if (barDone_ < barTotal_ && barClock_.isValid() && barClock_.elapsed() < kBarIntervalMs) return;
        barClock_.start();
        ShowBar(barDone_);
    }
    uint64_t BytesDone() const { return barDone_; }
    void FileBytes(uint64_t units) {
        if (barTotal_ != 0) ShowBar(barDone_ + units);
    }

    // The archive error boxes of this operation: the first kShownArchiveErrors appear as they come,
    // later ones are counted and summed up once when the operation ends (ReportHeldErrors), so a
    // badly damaged archive never stacks up a box per entry.
    static constexpr int kShownArchiveErrors = 10;
    void ShowArchiveError(const QString& text);
    void ReportHeldErrors();

    // Esc: cancelled and failed (the window then stops a running archive component, ArchiveCancel).
    void Cancel();

    // Shorthands for the interface.
    bool Ask(const QString& text) { return ui_.AskYesNo(text); }
    void SetStatus(const QString& text) { ui_.SetStatus(text); }
    void ShowFromTo(const QString& from, const QString& to) { ui_.ShowFromTo(from, to); }
    void ShowFromTo(const std::string& from, const std::string& to);
    void ProcessEvents() { ui_.ProcessEvents(); }
    void ProcessEventsNow() { ui_.ProcessEventsNow(); }

    // From its end on (EndOnExit) the keys typed wait until the operation has let go of its places:
    // the next command typed on ("F5" again right after a copy) finds them free instead of being
    // refused while the finished operation closes its window and the panels are read again.
    void HoldKeysToTheEnd();

private:
    void ShowBar(uint64_t units);
    OperationUi& ui_;
    uint64_t barTotal_ = 0, barDone_ = 0;
    int barShown_ = -1;
    QElapsedTimer barClock_;   // since finished entries last moved the bar
    bool escaped_ = false;     // cancelled by Esc (Cancel), not by an answer
    int archiveErrorsShown_ = 0;
    int archiveErrorsHeld_ = 0;
    QString lastHeldError_;
    std::unique_ptr<KeysHeldWhileRunning> endKeys_;  // let go after the places (see ~Operation)
};

// Before a command's operation starts: when one of `changes` (what it would delete, move, rename or
// write over) is, lies in or holds a place of an operation that is still running, the person is
// told why in an error balloon and false comes back: the command does not run. Otherwise the
// command's `reads` and `changes` are held for `op` until it ends.
bool TakePlaces(Operation& op, const std::vector<std::string>& reads, const std::vector<std::string>& changes);
// The same with the places resolved beforehand (BusyPlaces::Resolve, which may run off the
// window's thread); `changes` are the paths the refusal names. The places are kept as they are
// handed over (a million of them are moved, not copied, into the table).
bool TakeResolvedPlaces(Operation& op, std::vector<std::string> readPlaces, const std::vector<std::string>& changes,
                        std::vector<std::string> changePlaces);
// The reason given when `path` may not be changed now.
QString BusyPlaceText(const std::string& path);

// Runs `work` on a thread of its own while the window's thread goes on taking events (the window
// paints, Esc cancels the operation): counting and planning over many items never freeze the
// window. `stop` turns true once the operation is cancelled; `work` then ends soon. `work` must
// touch nothing of the interface or of the operation. False when the operation was cancelled.
// A prepared window (OperationUi::Prepare) is shown once the work has lasted kPreparingShownAfterMs.
constexpr int kPreparingShownAfterMs = 300;
bool RunOffWindowThread(Operation& op, const std::function<void(const std::atomic<bool>& stop)>& work);

// The way back from the work of RunOffWindowThread to the window's thread, for what reaches the
// person (a question, an error box, the progress lines): OnWindowThread hands `call` to the
// window's thread, which runs it between its events, and waits until it has run; PostToWindowThread
// hands it over and goes on at once (what it needs is copied into it). Calls run in the order they
// were handed over, all of them before RunOffWindowThread returns. On any other thread (the
// window's own, or one not started by RunOffWindowThread) both run `call` at once.
void OnWindowThread(const std::function<void()>& call);
void PostToWindowThread(std::function<void()> call);
// True on a thread RunOffWindowThread started (its calls then go back to the window's thread).
bool OffWindowThread();

// The count of a scan over a command's items on the worker of RunOffWindowThread (the items'
// places, their stat, what they hold), shown a few times a second as "Просмотр... N из M" with the
// item bar, so a long scan of many items is seen to move. Step is cheap: the clock is read once
// every few thousand items, and the window's thread is handed a text, never the items.
class ScanCount {
public:
    ScanCount(Operation& op, uint64_t total) : op_(op), total_(total) {}
    void Step() {
        if (++done_ >= next_) Show();
    }

private:
    void Show();
    Operation& op_;
    uint64_t total_;
    uint64_t done_ = 0;
    uint64_t next_ = 4096;
    int64_t shownMs_ = -1;
};

// Ends the operation's display on every way out of its routine (normal end, early exit, exception).
class EndOnExit {
public:
    explicit EndOnExit(Operation& op) : op_(op) {}
    ~EndOnExit() {
        op_.HoldKeysToTheEnd();
        op_.ReportIncomplete();
        op_.ReportUnreadable();
        op_.ReportNotCopied();
        op_.ReportNotMoved();
        op_.ReportStoppedCopy();
        op_.ReportHeldErrors();
        op_.Ui().End();
    }
    EndOnExit(const EndOnExit&) = delete;
    EndOnExit& operator=(const EndOnExit&) = delete;

private:
    Operation& op_;
};

// A path in bytes shown to the person: UTF-8 as it is, any other byte string decoded as CP1251.
QString DisplayPath(const std::string& bytes);
// A panel path (QString, invalid bytes escaped as the locations layer does) back to its exact bytes.
std::string PathBytes(const QString& text);

}  // namespace vexlo::ui
