/*
 * Collects what a file operation could not do and tells the person about it in a few messages, and
 * runs long work beside a window that keeps answering. The Note methods fill lists while the work
 * goes on; the matching Report methods build one text from a list, empty it and show it.
 * ReportNotCopied reads the lists that ReportNotMoved empties, so it has to run before it.
 * RunOffWindowThread starts a worker and serves the window meanwhile; the worker finds its way
 * back through a thread-local pointer to a queue of calls. Another thread, started at first need,
 * frees large containers.
 */
#include "operations/Operation.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"

#include "operations/FileSystemIO.h"
#include "operations/OperationTexts.h"
#include "operations/PanelHost.h"
#include "operations/VexloFunction.h"
#include "locations/Location.h"
#include "locations/LocationSource.h"
#include "platform/CodePages.h"

#include <QStringList>

#include <algorithm>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace vexlo::ui {

// Without a panel host the fields set here keep their defaults. The window is attached last, when
// they are filled in.
Operation::Operation(OperationUi& ui) : ui_(ui) {
    if (IPanelHost* host = CurrentPanelHost()) {
        SourceDir = PathBytes(host->ActivePath());
        TargetDir = PathBytes(host->PassivePath());
        InnerDir = host->InnerDirForOperation();
        SystemCopyOption = host->MainWindow() && host->SystemCopyEnabled();
    }
    ui_.Attach(this);
}

Operation::~Operation() {
    BusyPlaces::RemoveAll(this);
    // A command's million items are freed off the window's thread.
    FreeOffWindowThread(ItemList);
    FreeOffWindowThread(TreeList);
    FreeOffWindowThread(NotCopied);
    ui_.Attach(nullptr);
    endKeys_.reset();  // the places are free: the keys typed meanwhile go on
}

// A second call changes nothing: the one hold lasts until the destructor lets it go.
void Operation::HoldKeysToTheEnd() {
    if (!endKeys_) endKeys_ = std::make_unique<KeysHeldWhileRunning>();
}

// Adds the place without asking whether another operation touches it; TakePlaces is the one that
// asks.
void Operation::Occupy(const std::string& path) { BusyPlaces::Add(this, path); }

// Only raises flags, so the work stops where it next looks at them; RunOffWindowThread passes
// Cancelled on to its worker. escaped_ lets ReportStoppedCopy tell this stop from a Cancelled set
// in another way.
void Operation::Cancel() {
    Cancelled = true;
    Failed = true;
    escaped_ = true;
}

void Operation::BeginBytes(uint64_t total) {
    barTotal_ = total;
    barDone_ = 0;
    // No position equals -1, so the ShowBar(0) below always reaches the window, even after an
    // earlier item that ended at 0.
    barShown_ = -1;
    barClock_.invalidate();
    // ShowBar divides by barTotal_, so it must not be reached with a total of zero.
    if (total == 0) return;
    ui_.SetItemRange(kBarScale);
    ShowBar(0);
}

void Operation::ShowBar(uint64_t units) {
    // Units past the total are capped: 120 of 100 gives 1.0, so the bar ends at kBarScale and
    // never beyond it.
    const double part = static_cast<double>(std::min(units, barTotal_)) / static_cast<double>(barTotal_);
    const int value = static_cast<int>(part * kBarScale);
    // Many small steps fall on the same position; only a changed one is sent to the window.
    if (value == barShown_) return;
    barShown_ = value;
    ui_.SetItemPosition(value);
}

void Operation::NoteIncomplete(const std::string& path) {
    if (std::find(IncompleteTargets.begin(), IncompleteTargets.end(), path) == IncompleteTargets.end())
        IncompleteTargets.push_back(path);
}

void Operation::ReportIncomplete() {
    if (IncompleteTargets.empty()) return;
    QString text;
    if (IncompleteTargets.size() == 1) {
        text = QStringLiteral("Копирование прервано: файл %1 записан не полностью.").arg(DisplayPath(IncompleteTargets[0]));
    } else {
        QStringList names;
        for (const std::string& path : IncompleteTargets) names << DisplayPath(path);
        text = QStringLiteral("Копирование прервано: файлы записаны не полностью:\n%1").arg(names.join(u'\n'));
    }
    // The text already holds the names. With the list empty, a second call says nothing.
    IncompleteTargets.clear();
    ui_.ShowError(text);
}

// Records are matched by target, not by source: one file copied to two places is named twice. A
// repeated try replaces the count instead of adding to it, so 4096 bytes and then 512 are reported
// as 512.
void Operation::NoteUnreadable(const std::string& source, const std::string& target, uint64_t bytes) {
    // A copy tried again is named once, with what its last try could not read.
    for (UnreadableCopy& c : UnreadableCopies)
        if (c.target == target) {
            c = {source, target, bytes};
            return;
        }
    UnreadableCopies.push_back({source, target, bytes});
}

void Operation::NoteUnreadFolder(const std::string& path, int error, LeftOut what) {
    // One value serves the whole list: the latest call sets the wording for all the folders noted.
    UnreadFoldersAre = what;
    for (UnreadFolder& f : UnreadFolders)
        if (f.path == path) {
            f.error = error;
            return;
        }
    UnreadFolders.push_back({path, error});
}

// Shows up to two messages, folders first and then files with zeros in their copies. Each list is
// emptied before its own message.
void Operation::ReportUnreadable() {
    if (!UnreadFolders.empty()) {
        QString text;
        if (UnreadFolders.size() == 1) {
            const QString one = UnreadFoldersAre == LeftOut::Copied
                                    ? QStringLiteral("Каталог %1 не удалось прочитать (%2): то, что в нём, не скопировано.")
                                : UnreadFoldersAre == LeftOut::Moved
                                    ? QStringLiteral("Каталог %1 не удалось прочитать (%2): то, что в нём, не перемещено и осталось на месте.")
                                    : QStringLiteral("Каталог %1 не удалось прочитать (%2): то, что в нём, не удалено.");
            // Both values go in with one arg call. Chained calls would take a "%2" inside the
            // folder's name for the place of the error.
            text = one.arg(DisplayPath(UnreadFolders[0].path), ErrorMessage(UnreadFolders[0].error));
        } else {
            // Keeps the message to a readable height: 13 folders give ten lines and "… и ещё 3",
            // while the heading still names all 13.
            constexpr size_t kShown = 10;
            QStringList lines;
            for (size_t i = 0; i < UnreadFolders.size() && i < kShown; ++i)
                lines << QStringLiteral("%1 (%2)").arg(DisplayPath(UnreadFolders[i].path), ErrorMessage(UnreadFolders[i].error));
            if (UnreadFolders.size() > kShown) lines << QStringLiteral("… и ещё %1").arg(UnreadFolders.size() - kShown);
            const QString many = UnreadFoldersAre == LeftOut::Copied
                                     ? QStringLiteral("Не удалось прочитать каталоги (%1), то, что в них, не скопировано:")
                                 : UnreadFoldersAre == LeftOut::Moved
                                     ? QStringLiteral("Не удалось прочитать каталоги (%1), то, что в них, не перемещено и осталось на месте:")
                                     : QStringLiteral("Не удалось прочитать каталоги (%1), то, что в них, не удалено:");
            text = many.arg(UnreadFolders.size()) + QLatin1Char('\n') + lines.join(u'\n');
        }
        UnreadFolders.clear();
        ui_.ShowError(text);
    }
    if (UnreadableCopies.empty()) return;
    QString text;
    if (UnreadableCopies.size() == 1) {
        const UnreadableCopy& c = UnreadableCopies[0];
        text = QStringLiteral("Часть файла %1 не удалось прочитать: в копии %2 на её месте нули (%3 байт).")
                   .arg(DisplayPath(c.source), DisplayPath(c.target))
                   .arg(c.bytes);
    } else {
        QStringList lines;
        for (const UnreadableCopy& c : UnreadableCopies)
            lines << QStringLiteral("%1 → %2 (%3 байт)").arg(DisplayPath(c.source), DisplayPath(c.target)).arg(c.bytes);
        text = QStringLiteral("Части файлов не удалось прочитать, в копиях на их месте нули:") + QLatin1Char('\n') +
               lines.join(u'\n');
    }
    UnreadableCopies.clear();
    ui_.ShowError(text);
}

// An error of 0 means that no reason is known: ReportNotCopied then names the file without
// brackets. A path noted again keeps one line with its latest error.
void Operation::NoteNotCopied(const std::string& path, int error) {
    for (UnreadFolder& f : NotCopiedFiles)
        if (f.path == path) {
            f.error = error;
            return;
        }
    NotCopiedFiles.push_back({path, error});
}

// Leaves out files that the move's own report names, so that nobody reads of the same file twice.
// That holds only while NotMoved and CopiedNotRemoved are still filled.
void Operation::ReportNotCopied() {
    std::vector<UnreadFolder> left;
    for (const UnreadFolder& f : NotCopiedFiles) {
        const bool moveSaysIt =
            std::find(NotMoved.begin(), NotMoved.end(), f.path) != NotMoved.end() ||
            std::any_of(CopiedNotRemoved.begin(), CopiedNotRemoved.end(), [&](const auto& c) { return c.first == f.path; });
        if (!moveSaysIt) left.push_back(f);
    }
    // Emptied whole, with the files left to the move's report, so a later call does not bring them
    // up again.
    NotCopiedFiles.clear();
    if (left.empty()) return;
    auto reason = [](int error) { return error ? ErrorMessage(error) : QString(); };
    QString text;
    if (left.size() == 1) {
        text = left[0].error ? QStringLiteral("Файл %1 не скопирован (%2).").arg(DisplayPath(left[0].path), reason(left[0].error))
                             : QStringLiteral("Файл %1 не скопирован.").arg(DisplayPath(left[0].path));
    } else {
        constexpr size_t kShown = 10;
        QStringList lines;
        for (size_t i = 0; i < left.size() && i < kShown; ++i)
            lines << (left[i].error ? QStringLiteral("%1 (%2)").arg(DisplayPath(left[i].path), reason(left[i].error))
                                    : DisplayPath(left[i].path));
        if (left.size() > kShown) lines << QStringLiteral("… и ещё %1").arg(left.size() - kShown);
        text = QStringLiteral("Не скопированы файлы (%1):").arg(left.size()) + QLatin1Char('\n') + lines.join(u'\n');
    }
    ui_.ShowError(text);
}

// Swaps the leading ShownFrom for ShownAs: with "/t/w/" and "/a.zip/", the path "/t/w/x" is shown
// as "/a.zip/x". Other paths, and all paths while ShownFrom is empty, come back unchanged.
std::string Operation::ShownSource(const std::string& path) const {
    if (ShownFrom.empty() || path.compare(0, ShownFrom.size(), ShownFrom) != 0) return path;
    return ShownAs + path.substr(ShownFrom.size());
}

void Operation::NoteNotMoved(const std::string& path) {
    if (std::find(NotMoved.begin(), NotMoved.end(), path) == NotMoved.end()) NotMoved.push_back(path);
}

// Shows a path in the unpacking folder as the place its file is meant for. UnpackWork and
// UnpackTarget must agree on a trailing "/": "/t/w/" with "/o" would turn "/t/w/x" into "/ox".
std::string Operation::ShownPath(const std::string& path) const {
    if (UnpackWork.empty() || path.compare(0, UnpackWork.size(), UnpackWork) != 0) return path;
    // The match has to end where a name ends: with UnpackWork "/t/w", "/t/w/a" is translated but
    // "/t/wide/a" is not. An UnpackWork that ends in "/" has that border in itself.
    if (path.size() > UnpackWork.size() && path[UnpackWork.size()] != '/' && UnpackWork.back() != '/') return path;
    return UnpackTarget + path.substr(UnpackWork.size());
}

void Operation::ReportNotMoved() {
    // Being cancelled is no reason to speak by itself: a stopped move with nothing noted ends
    // without a message here.
    if (NotMoved.empty() && CopiedNotRemoved.empty() && PartlyMoved.first.empty()) return;
    constexpr size_t kShown = 10;
    // Each kind of leftover adds its own paragraph, and all of them go out as one message.
    QStringList parts;
    if (NotMoved.size() == 1) {
        parts << QStringLiteral("Файл или каталог %1 не перемещён и остался на месте.").arg(DisplayPath(NotMoved[0]));
    } else if (!NotMoved.empty()) {
        QStringList names;
        for (size_t i = 0; i < NotMoved.size() && i < kShown; ++i) names << DisplayPath(NotMoved[i]);
        if (NotMoved.size() > kShown) names << QStringLiteral("… и ещё %1").arg(NotMoved.size() - kShown);
        parts << QStringLiteral("Не перемещены и остались на месте (%1):").arg(NotMoved.size()) + QLatin1Char('\n') +
                     names.join(u'\n');
    }
    if (CopiedNotRemoved.size() == 1) {
        parts << QStringLiteral("Файл %1 скопирован в %2, но не удалён на прежнем месте: он теперь в обоих местах.")
                     .arg(DisplayPath(CopiedNotRemoved[0].first), DisplayPath(CopiedNotRemoved[0].second));
    } else if (!CopiedNotRemoved.empty()) {
        QStringList names;
        for (size_t i = 0; i < CopiedNotRemoved.size() && i < kShown; ++i)
            names << QStringLiteral("%1 → %2").arg(DisplayPath(CopiedNotRemoved[i].first), DisplayPath(CopiedNotRemoved[i].second));
        if (CopiedNotRemoved.size() > kShown) names << QStringLiteral("… и ещё %1").arg(CopiedNotRemoved.size() - kShown);
        parts << QStringLiteral("Скопированы, но не удалены на прежнем месте (%1):").arg(CopiedNotRemoved.size()) +
                     QLatin1Char('\n') + names.join(u'\n');
    }
    // Stopped by the person: what was not tried yet stayed too; a folder stopped midway is in both
    // places, and the end says where its moved part is.
    if (Cancelled && !PartlyMoved.first.empty())
        parts << QStringLiteral("Перемещение прервано: каталог %1 перемещён только частично (уже перемещённые "
                                "файлы — в %2), остальное осталось на месте.")
                     .arg(DisplayPath(PartlyMoved.first), DisplayPath(PartlyMoved.second));
    else if (Cancelled)
        parts << QStringLiteral("Перемещение прервано: остальное тоже осталось на месте.");
    else if (!PartlyMoved.first.empty())
        parts << QStringLiteral("Каталог %1 перемещён только частично: перемещённые файлы — в %2, остальное осталось "
                                "на месте.")
                     .arg(DisplayPath(PartlyMoved.first), DisplayPath(PartlyMoved.second));
    const QString text = parts.join(u'\n');
    PartlyMoved = {};
    NotMoved.clear();
    CopiedNotRemoved.clear();
    ui_.ShowError(text);
}

void Operation::ReportStoppedCopy() {
    // Esc, or No to "Продолжить копирование?" with items not yet tried: the rest is said. A No
    // after the last item's own failure question adds nothing to that question.
    if (!Cancelled || NotCopied.empty() || (!escaped_ && ItemsNotTried == 0)) return;
    // Three items copied and four in NotCopied read as "3 из 7". When PartlyCopied is set, a
    // NotCopied of one entry is taken to be that very folder, so the text then says nothing of
    // others.
    const size_t total = ItemsCopied + NotCopied.size();
    if (PartlyCopied.empty()) {
        ui_.ShowError(QStringLiteral("Копирование остановлено: скопировано %1 из %2, остальные не скопированы.")
                          .arg(ItemsCopied)
                          .arg(total));
        return;
    }
    // The folder being copied at the stop stands under its name with part of its files: said so,
    // not lumped in with those not copied. Its copied files are kept (each is whole).
    const QString text =
        NotCopied.size() > 1
            ? QStringLiteral("Копирование остановлено: скопировано %1 из %2; каталог %3 скопирован только частично "
                             "(уже скопированные в него файлы оставлены, каждый целиком), остальные не скопированы.")
            : QStringLiteral("Копирование остановлено: скопировано %1 из %2; каталог %3 скопирован только частично "
                             "(уже скопированные в него файлы оставлены, каждый целиком).");
    // The folder's name goes in last: put in earlier, a "%2" inside it would be filled with a
    // number.
    ui_.ShowError(text.arg(ItemsCopied).arg(total).arg(DisplayPath(PartlyCopied)));
}

// The first kShownArchiveErrors errors are shown as they come; later ones are only counted, and
// the last text is kept for ReportHeldErrors. Every one of them marks the operation as failed.
void Operation::ShowArchiveError(const QString& text) {
    Failed = true;
    if (archiveErrorsShown_ < kShownArchiveErrors) {
        ++archiveErrorsShown_;
        ui_.ShowError(text);
        return;
    }
    ++archiveErrorsHeld_;
    lastHeldError_ = text;
}

void Operation::ReportHeldErrors() {
    if (archiveErrorsHeld_ == 0) return;
    // The count and the last error each in the interface language: a pattern line cannot carry
    // the error (itself a text of numbers and names) into another language.
    const QString text = LangText(QStringLiteral("Ещё ошибок архива: %1. Последняя из них:").arg(archiveErrorsHeld_)) +
                         QLatin1Char('\n') + LangText(lastHeldError_);
    // archiveErrorsShown_ is not reset, so once the limit is reached, errors that come after this
    // report are held too.
    archiveErrorsHeld_ = 0;
    lastHeldError_.clear();
    ui_.ShowError(text);
}

void Operation::ShowFromTo(const std::string& from, const std::string& to) {
    ui_.ShowFromTo(DisplayPath(from), DisplayPath(to));
}

QString BusyPlaceText(const std::string& path) {
    return QStringLiteral("Сейчас нельзя: %1 ещё нужен выполняющейся операции с файлами. Повторите команду, когда "
                          "она закончится, или прервите её: Esc или кнопка «Отмена» в её окне.")
        .arg(DisplayPath(path));
}

// Both lists are resolved before any place is taken; the given paths of the changes go along for
// the message.
bool TakePlaces(Operation& op, const std::vector<std::string>& reads, const std::vector<std::string>& changes) {
    return TakeResolvedPlaces(op, BusyPlaces::Resolve(reads), changes, BusyPlaces::Resolve(changes));
}

// Claims the places, or refuses and claims none of them. Only the places to be changed are checked
// here; the read ones are added without a question. On refusal the operation is marked failed, its
// window withdrawn and the busy path named.
bool TakeResolvedPlaces(Operation& op, std::vector<std::string> readPlaces, const std::vector<std::string>& changes,
                        std::vector<std::string> changePlaces) {
    if (const size_t i = BusyPlaces::FirstTouching(&op, changePlaces); i < changePlaces.size()) {
        op.Failed = true;
        op.Ui().Withdraw();
        // changePlaces may be longer than changes, and its first entries must match changes one
        // for one. With 2 changes and 3 places, an i of 0 or 1 shows the path as given and an i of
        // 2 the resolved place.
        op.Ui().ShowError(BusyPlaceText(i < changes.size() ? changes[i] : changePlaces[i]));
        return false;
    }
    BusyPlaces::AddPlaces(&op, std::move(readPlaces));
    BusyPlaces::AddPlaces(&op, std::move(changePlaces));
    return true;
}

namespace {

// The calls a worker of RunOffWindowThread hands back to the window's thread, in order.
struct WindowCalls {
    // Guards calls and done. The whole channel lives on the stack of RunOffWindowThread, which
    // joins the worker before leaving.
    std::mutex lock;
    std::condition_variable wake;   // the window's thread: a call came, or the work ended
    std::deque<std::function<void()>> calls;
    bool done = false;
};

// Each thread has its own copy. A further thread started by the work sees null here, so
// OnWindowThread called from it would run the call on that very thread.
thread_local WindowCalls* t_windowCalls = nullptr;   // set on the worker of RunOffWindowThread

}  // namespace

namespace {

// The thread that frees what FreeElsewhere is handed, in order; at the program's end it frees what
// is left and stops.
class Freer {
public:
    // Returns only when Run has freed the whole queue. The flag is set under the lock, or Run
    // could check it, miss the change and sleep through the notification. The thread is not
    // joinable when nothing was ever handed over.
    ~Freer() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    void Take(std::unique_ptr<FreedElsewhere> value) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back(std::move(value));
            // Started by the first value and under the lock, so two callers cannot both start it.
            // The new thread waits for lock_ in Run until this block ends.
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        }
        wake_.notify_one();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
            // An ending with values still queued does not stop here: the loop goes on until the
            // queue is empty.
            if (queue_.empty()) return;  // ending, and nothing left
            std::unique_ptr<FreedElsewhere> next = std::move(queue_.front());
            queue_.pop_front();
            // Freed with the lock released. Otherwise a Take on the window's thread would wait for
            // a million strings to go, the very delay this thread is there to avoid.
            hold.unlock();
            next.reset();
            hold.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<FreedElsewhere>> queue_;
    bool ending_ = false;
    std::thread thread_;
};

Freer& TheFreer() {
    // Made at first use, and destroyed at the normal end of the program, where its destructor
    // waits for what is left.
    static Freer freer;
    return freer;
}

}  // namespace

void FreeElsewhere(std::unique_ptr<FreedElsewhere> value) {
    // A null pointer is dropped here, so it does not start the thread.
    if (value) TheFreer().Take(std::move(value));
}

bool OffWindowThread() { return t_windowCalls != nullptr; }

// Runs the call on the window's thread and returns when it has ended; where there is no channel it
// runs in place. Queued calls run in order, so those posted earlier come first. The caller must
// not hold a lock that the call or the window's thread needs, or both wait forever.
void OnWindowThread(const std::function<void()>& call) {
    WindowCalls* to = t_windowCalls;
    if (!to) {
        call();
        return;
    }
    std::mutex ranLock;
    std::condition_variable ranWake;
    bool ran = false;
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> hold(to->lock);
        // Capturing by reference works because this function waits below until the call has run.
        to->calls.emplace_back([&] {
            try {
                call();
            } catch (...) {
                // Carried back to the worker and thrown there. Let out on the window's thread, it
                // would leave RunOffWindowThread with the worker unjoined, which ends the program.
                failure = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> done(ranLock);
                ran = true;
            }
            ranWake.notify_one();
        });
    }
    to->wake.notify_one();
    std::unique_lock<std::mutex> hold(ranLock);
    ranWake.wait(hold, [&ran] { return ran; });
    hold.unlock();
    if (failure) std::rethrow_exception(failure);
}

// Does not wait for the call, so the call must own whatever the worker may change or drop
// afterwards. It must not throw either, as nothing on the way catches it. Calls queued by a worker
// have all run before RunOffWindowThread returns.
void PostToWindowThread(std::function<void()> call) {
    WindowCalls* to = t_windowCalls;
    if (!to) {
        call();
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(to->lock);
        to->calls.push_back(std::move(call));
    }
    to->wake.notify_one();
}

void ScanCount::Show() {
    // Moves on even when the clock below says it is too early to show anything.
    next_ = done_ + 4096;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // At most one update in 100 ms goes to the window; the starting negative shownMs_ lets the
    // first one through at once.
    if (shownMs_ >= 0 && now - shownMs_ < 100) return;
    shownMs_ = now;
    // The numbers are copied, since the worker goes on counting before this runs. done is capped,
    // so the text never reads more than the total.
    PostToWindowThread([&op = op_, done = std::min(done_, total_), total = total_] {
        op.SetStatus(QStringLiteral("Просмотр... %1 из %2").arg(FormatNumber(double(done)), FormatNumber(double(total))));
        // The bar takes an int: larger counts are capped at INT_MAX instead of wrapping to a
        // negative range.
        op.Ui().SetItemRange(int(std::min<uint64_t>(total, INT_MAX)));
        op.Ui().SetItemPosition(int(std::min<uint64_t>(done, INT_MAX)));
    });
}

// Returns false when the operation was cancelled, even if the work got to its end. The stop flag
// is only a request: the work has to look at it, and this function waits until the work returns.
// An exception must not leave the work, as on a thread of its own it would end the program.
bool RunOffWindowThread(Operation& op, const std::function<void(const std::atomic<bool>& stop)>& work) {
    // Starts from Cancelled, so work begun on an operation already stopped sees it at its first
    // look.
    std::atomic<bool> stop{op.Cancelled};
    WindowCalls channel;
    std::thread worker([&] {
        // Set before the work begins, so that OnWindowThread and PostToWindowThread inside it find
        // this channel.
        t_windowCalls = &channel;
        work(stop);
        t_windowCalls = nullptr;
        {
            const std::lock_guard<std::mutex> hold(channel.lock);
            // Set only after the work has returned, so no call can be queued behind it.
            channel.done = true;
        }
        channel.wake.notify_one();
    });
    // The window's events every few milliseconds until the work is done, and the calls the work
    // hands back as they come: the window answers at once, and the wait costs next to nothing.
    // Work that lasts shows why nothing happens yet.
    const auto shownAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPreparingShownAfterMs);
    bool shown = false;
    for (;;) {
        op.ProcessEventsNow();
        if (op.Cancelled) stop.store(true);
        if (!shown && !op.Cancelled && std::chrono::steady_clock::now() >= shownAt) {
            shown = true;
            op.Ui().ShowWhilePreparing();
        }
        std::deque<std::function<void()>> calls;
        bool done;
        {
            std::unique_lock<std::mutex> hold(channel.lock);
            channel.wake.wait_for(hold, std::chrono::milliseconds(5), [&] { return channel.done || !channel.calls.empty(); });
            // Calls and done are taken under one lock: when done is true, the calls just taken are
            // the last. They run after the lock is released, so the worker can queue more
            // meanwhile.
            calls.swap(channel.calls);
            done = channel.done;
        }
        for (std::function<void()>& call : calls) {
            // The rest still run after a cancel: the worker may be waiting in OnWindowThread for
            // one of them, and skipping it would leave the join below waiting forever.
            call();
            if (op.Cancelled) stop.store(true);
        }
        // The worker hands nothing over once it is done: every call it made has run.
        if (done) break;
    }
    worker.join();
    // One more round of events, so that an Esc pressed during the last calls still counts in the
    // answer.
    op.ProcessEventsNow();
    return !op.Cancelled;
}

// For showing only: bytes that are not UTF-8 are read as Cp1251 and special characters become
// marks, so the result must not be used to reach the file.
QString DisplayPath(const std::string& bytes) {
    // Shown as a panel shows a name: a line break, a right-to-left override... as its mark.
    if (platform::IsValidUtf8(bytes)) return locations::WithVisibleMarks(QString::fromStdString(bytes));
    return locations::WithVisibleMarks(QString::fromStdString(platform::CodePageToUtf8(bytes, platform::CodePage::Cp1251)));
}

// Panel locations carry names that are not UTF-8 as escaped bytes (locations::PathText); this
// gives the bytes back exactly.
std::string PathBytes(const QString& text) { return locations::PathBytes(text).toStdString(); }

}  // namespace vexlo::ui
