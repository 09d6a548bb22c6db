#include "shell/PanelThreads.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QHash>
#include <QList>
#include <QMimeDatabase>
#include <QPointer>
#include <QStyle>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <exception>
#include <mutex>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "kit/CoolHintMemo.h"
#include "locations/ShellFolders.h"
#include "operations/FileCommands.h"
#include "shell/ListedContentType.h"
#include "shell/VexloM.h"

namespace vexlo::ui {

namespace {

struct IconList {
    QList<QIcon> icons;
    QHash<QString, int> byName;
};

IconList& Icons() {
    static IconList list;
    return list;
}

// One row for the worker: 32 bytes, the name shared with the row (a million-row folder hands
// over a million of these).
struct RowJob {
    QByteArray nameBytes;
    int row;
    bool folder;
    bool byContent = false;  // a shown row: the file's content decides when its name does not
};

}  // namespace

struct IconJobs {
    std::vector<RowJob> jobs;
    size_t rows = 0;
};

namespace {

struct Batch {
    QList<int> rows;
    QStringList iconNames;
    QList<int> unsure;  // rows whose icon came from a name that fits no type or several
};

// Receives batches on the interface thread. Rows whose name did not settle their type get their
// icon from the file's content once they are shown: when they arrive on screen, after a scroll or
// a resize, a small pass over just those rows reads them.
class IconReceiver : public QObject {
public:
    explicit IconReceiver(TPanelView* view);
    void Apply(uint64_t generation, const Batch& batch);
    void Reset(size_t rows);
    std::atomic<uint64_t> generation{0};
    // Shown rows whose icon the content may still decide, taken out of the waiting set.
    std::vector<int> TakeShownUnsure();
    void ScheduleShownPass() { shownTimer_.start(); }

private:
    TPanelView* view_;
    std::vector<uint8_t> unsure_;
    QTimer shownTimer_;
};

// Lives on the interface thread for the whole process; workers post their batches to it and never
// touch a panel object themselves, so a panel that goes away while its worker runs is harmless.
QObject* Dispatcher() {
    static QObject* dispatcher = new QObject;
    return dispatcher;
}

void Deliver(int panel, uint64_t generation, const Batch& batch);

class TGIcon : public QThread {
public:
    // `presetIcons`: the system-folders lister's own icons, one per job (empty elsewhere).
    TGIcon(int panel, uint64_t generation, QString folder, bool localFolder, std::vector<RowJob> jobs, bool standardIcons,
           QStringList presetIcons = {})
        : panel_(panel), generation_(generation), folder_(std::move(folder)), localFolder_(localFolder), jobs_(std::move(jobs)),
          presets_(std::move(presetIcons)), standard_(standardIcons) {}
    std::atomic<bool> StopRequested{false};

protected:
    void run() override {
        QMimeDatabase db;
        Batch batch;
        QElapsedTimer sinceSend;
        sinceSend.start();
        const bool fileSystem = localFolder_;
        for (size_t i = 0; i < jobs_.size(); ++i) {
            const RowJob& job = jobs_[i];
            if (StopRequested.load(std::memory_order_relaxed) || isInterruptionRequested()) return;
            QString icon;
            const QString name = QString::fromUtf8(job.nameBytes);
            const QString preset = i < size_t(presets_.size()) ? presets_[qsizetype(i)] : QString();
            if (!preset.isEmpty()) {
                icon = preset;
            } else if (job.folder) {
                icon = QStringLiteral("folder");
            } else if (standard_ && IsProgramLike(name)) {
                icon = QStringLiteral("application-x-executable");
            } else if (fileSystem && job.byContent) {
                // The file's own content decides when its name does not (never a kernel's
                // file, a FIFO or a device: those would hold the thread, and the exit with it).
                icon = ListedContentType(db, QFile::encodeName(folder_) + job.nameBytes).iconName();
            } else {
                // By name first: one type for the name settles it (as the content would not be
                // read for it either); otherwise the name's best guess until the row is shown.
                const QList<QMimeType> byName = db.mimeTypesForFileName(name);
                if (byName.size() == 1) {
                    icon = byName.first().iconName();
                } else {
                    icon = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).iconName();
                    if (fileSystem) batch.unsure.append(job.row);
                }
            }
            batch.rows.append(job.row);
            batch.iconNames.append(icon);
            if (batch.rows.size() >= 256 || sinceSend.elapsed() >= 30) Send(batch, sinceSend);
        }
        if (!batch.rows.isEmpty()) Send(batch, sinceSend);
    }

private:
    static bool IsProgramLike(const QString& name) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0) return false;
        static const QStringList kinds = {".exe", ".ico", ".lnk", ".pif", ".cur", ".scr", ".sh", ".desktop", ".appimage"};
        return kinds.contains(name.mid(dot).toLower());
    }
    void Send(Batch& batch, QElapsedTimer& timer) {
        const int panel = panel_;
        const uint64_t generation = generation_;
        QMetaObject::invokeMethod(
            Dispatcher(), [panel, generation, b = std::move(batch)] { Deliver(panel, generation, b); },
            Qt::QueuedConnection);
        batch = Batch{};
        timer.restart();
    }

    int panel_;
    uint64_t generation_;
    QString folder_;
    bool localFolder_;
    std::vector<RowJob> jobs_;
    QStringList presets_;
    bool standard_;
};

struct PanelIcons {
    QPointer<IconReceiver> receiver;
    std::unique_ptr<TGIcon> worker;
    std::unique_ptr<TGIcon> shownWorker;  // the content of shown rows the name left open
    uint64_t generation = 0;
    bool startPending = false;  // the pass starts once the event loop runs again
    // What the pass needs to start the shown rows' workers.
    QString location;
    bool localFolder = false;
    bool standard = false;
    // Jobs made with the rows by the panel read, taken by the next pass over those rows.
    std::shared_ptr<IconJobs> prepared;
};

std::array<PanelIcons, 3>& PanelsIcons() {
    static std::array<PanelIcons, 3> p;
    return p;
}

void Deliver(int panel, uint64_t generation, const Batch& batch) {
    if (IconReceiver* r = PanelsIcons()[size_t(panel)].receiver) r->Apply(generation, batch);
}

IconReceiver::IconReceiver(TPanelView* view) : QObject(view), view_(view) {
    shownTimer_.setSingleShot(true);
    shownTimer_.setInterval(30);
    const int panel = view->Panel() == 2 ? 2 : 1;
    connect(&shownTimer_, &QTimer::timeout, this, [this, panel] {
        PanelIcons& pi = PanelsIcons()[size_t(panel)];
        if (pi.shownWorker && pi.shownWorker->isRunning()) {
            shownTimer_.start();  // one small pass at a time; the next one follows it
            return;
        }
        const std::vector<int> rows = TakeShownUnsure();
        if (rows.empty()) return;
        std::vector<RowJob> jobs;
        const auto& model = view_->Model()->Rows();
        for (int row : rows)
            if (row < int(model.size())) jobs.push_back({model[size_t(row)].nameBytes, row, false, true});
        pi.shownWorker = std::make_unique<TGIcon>(panel, pi.generation, pi.location, pi.localFolder, std::move(jobs), pi.standard);
        pi.shownWorker->start(QThread::LowPriority);
    });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { shownTimer_.start(); });
    connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { shownTimer_.start(); });
}

void IconReceiver::Reset(size_t rows) {
    unsure_.assign(rows, 0);
    shownTimer_.stop();
}

std::vector<int> IconReceiver::TakeShownUnsure() {
    std::vector<int> out;
    const int count = view_->Model()->rowCount();
    if (count == 0 || unsure_.empty()) return out;
    const QModelIndex top = view_->indexAt(QPoint(1, 1));
    const QModelIndex bottom = view_->indexAt(QPoint(1, view_->viewport()->height() - 2));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : count - 1;
    for (int r = first; r <= last && r < int(unsure_.size()); ++r) {
        if (!unsure_[size_t(r)]) continue;
        unsure_[size_t(r)] = 0;
        out.push_back(r);
    }
    return out;
}

void IconReceiver::Apply(uint64_t gen, const Batch& batch) {
    if (gen != generation.load()) return;  // a batch of an earlier read of the panel
    std::vector<std::pair<int, int>> images;
    images.reserve(size_t(batch.rows.size()));
    for (qsizetype i = 0; i < batch.rows.size(); ++i) {
        const int index = PanelIconIndex(batch.iconNames[i]);
        if (index > 0) images.emplace_back(batch.rows[i], index);  // index 0 never replaces an icon
    }
    view_->Model()->SetImageIndexes(images);
    if (!batch.unsure.isEmpty()) {
        for (int row : batch.unsure)
            if (row >= 0 && size_t(row) < unsure_.size()) unsure_[size_t(row)] = 1;
        shownTimer_.start();
    }
}

// Starts the worker of a pass prepared by StartIconPass, unless a later read replaced it meanwhile.
void LaunchIconPass(int p, uint64_t generation) {
    PanelIcons& pi = PanelsIcons()[size_t(p)];
    if (pi.generation != generation || !pi.startPending || !pi.worker) return;
    pi.startPending = false;
    pi.worker->start(QThread::LowPriority);
}

}  // namespace

int PanelIconIndex(const QString& iconName) {
    IconList& list = Icons();
    if (list.icons.isEmpty()) list.icons.append(QIcon());  // index 0: no icon
    if (auto it = list.byName.constFind(iconName); it != list.byName.constEnd()) return *it;
    QIcon icon = QIcon::fromTheme(iconName);
    if (icon.isNull()) {
        static QFileIconProvider provider;
        icon = iconName == QLatin1String("folder") ? provider.icon(QFileIconProvider::Folder)
                                                   : provider.icon(QFileIconProvider::File);
    }
    list.icons.append(icon);
    const int index = int(list.icons.size()) - 1;
    list.byName.insert(iconName, index);
    return index;
}

QIcon PanelIcon(int imageIndex) {
    const IconList& list = Icons();
    return imageIndex > 0 && imageIndex < list.icons.size() ? list.icons[imageIndex] : QIcon();
}

void StopIconPass(int panel) {
    PanelIcons& p = PanelsIcons()[size_t(panel == 2 ? 2 : 1)];
    ++p.generation;
    p.startPending = false;
    if (p.receiver) p.receiver->generation = p.generation;
    for (std::unique_ptr<TGIcon>* w : {&p.worker, &p.shownWorker}) {
        if (!*w) continue;
        (*w)->StopRequested = true;
        (*w)->requestInterruption();
        (*w)->wait();
        w->reset();
    }
    Panels[size_t(panel == 2 ? 2 : 1)].iconThreadRunning = false;
}

void StartIconPass(TForm1& form, int panel) {
    StopIconPass(panel);
    const int p = panel == 2 ? 2 : 1;
    PanelIcons& pi = PanelsIcons()[size_t(p)];
    TPanelView* view = form.ListOf(p);
    Dispatcher();
    if (!pi.receiver || pi.receiver->parent() != view) {
        pi.receiver = new IconReceiver(view);
        // A panel that goes away stops its worker first.
        QObject::connect(view, &QObject::destroyed, Dispatcher(), [p] { StopIconPass(p); });
    }
    pi.receiver->generation = pi.generation;
    const QString location = PanelPath(p);
    std::vector<RowJob> jobs;
    QStringList presets;
    const auto& rows = view->Model()->Rows();
    pi.receiver->Reset(rows.size());
    TPanelState& st = form.Panel(p);
    const Location at = st.Where();
    const bool systemFolders = at.IsSystemFolders();
    // The rows on screen now are read for their content at once where their names leave the type
    // open; the others only when they are shown.
    const QModelIndex top = view->indexAt(QPoint(1, 1));
    const int firstShown = top.isValid() ? top.row() : 0;
    const int shownRows = std::max(1, view->viewport()->height() / kPanelRowHeight + 1);
    std::shared_ptr<IconJobs> prepared = std::exchange(pi.prepared, nullptr);
    const bool made = prepared && !systemFolders && prepared->rows == rows.size();
    if (made) {
        // Made by the read off the window's thread: only the rows on screen are marked here.
        jobs = std::move(prepared->jobs);
        const size_t first = rows.empty() || rows[0].kind != TEntryKind::Parent ? 0 : 1;
        for (size_t r = size_t(std::max(firstShown, int(first))); r < size_t(firstShown + shownRows) && r - first < jobs.size(); ++r)
            jobs[r - first].byContent = true;
    } else {
        jobs.reserve(rows.size());
    }
    for (size_t i = 0; !made && i < rows.size(); ++i) {
        const TPanelEntry& e = rows[i];
        if (e.kind == TEntryKind::Parent) continue;
        if (systemFolders) {
            const locations::TSF& sf = st.sources.SystemFolders();
            const QString name = e.Name();
            int index = -1;
            for (size_t k = 0; k < sf.Folders.size() && index < 0; ++k)
                if (sf.Folders[k].Name.compare(name, Qt::CaseInsensitive) == 0) index = int(k);
            presets.append(sf.ImageIndexes.value(index));
        }
        const bool shown = int(i) >= firstShown && int(i) < firstShown + shownRows;
        jobs.push_back({e.nameBytes, int(i), e.IsFolderRow(), shown});
    }
    if (jobs.empty()) return;
    const bool standard = (p == 1 ? form.NoIcon : form.NoIcon2) && (p == 1 ? form.NoIcon : form.NoIcon2)->isChecked();
    Panels[size_t(p)].iconThreadRunning = true;
    pi.location = location;
    pi.localFolder = at.IsLocalFolder();
    pi.standard = standard;
    pi.worker = std::make_unique<TGIcon>(p, pi.generation, location, at.IsLocalFolder(), std::move(jobs), standard,
                                         std::move(presets));
    QObject::connect(pi.worker.get(), &QThread::finished, Dispatcher(), [p, gen = pi.generation] {
        if (PanelsIcons()[size_t(p)].generation == gen) Panels[size_t(p)].iconThreadRunning = false;
    });
    // The worker starts when the event loop runs again: a command that reads both panels reads the
    // second one before the first one's icons take the processor.
    pi.startPending = true;
    QTimer::singleShot(0, Dispatcher(), [p, gen = pi.generation] { LaunchIconPass(p, gen); });
}

std::shared_ptr<IconJobs> MakeIconJobs(const std::vector<TPanelEntry>& rows) {
    auto made = std::make_shared<IconJobs>();
    made->rows = rows.size();
    made->jobs.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const TPanelEntry& e = rows[i];
        if (e.kind != TEntryKind::Parent) made->jobs.push_back({e.nameBytes, int(i), e.IsFolderRow(), false});
    }
    return made;
}

void SetPreparedIconJobs(int panel, std::shared_ptr<IconJobs> jobs) {
    PanelsIcons()[size_t(panel == 2 ? 2 : 1)].prepared = std::move(jobs);
}

namespace {

struct ListingAhead {
    std::thread worker;
    locations::Location at;
    locations::ListOptions options;
    locations::LocationListing listing;
    ~ListingAhead() {
        if (worker.joinable()) worker.join();
    }
};

std::array<ListingAhead, 3>& Aheads() {
    static std::array<ListingAhead, 3> a;
    return a;
}

}  // namespace

void ListAhead(int panel, const locations::Location& at, const locations::ListOptions& options) {
    ListingAhead& a = Aheads()[size_t(panel == 2 ? 2 : 1)];
    if (a.worker.joinable()) a.worker.join();
    a.listing.Reset();
    a.at = locations::Location();
    if (!at.IsFileSystem() || !at.Valid()) return;
    a.at = at;
    a.options = options;
    a.worker = std::thread([&a, at, options] {
        // A source of its own: nothing of the panel is touched off the interface thread.
        const std::unique_ptr<locations::LocationSource> source = locations::MakeFileSystemSource();
        source->List(at, options, a.listing);
    });
}

bool TakeListingAhead(int panel, const locations::Location& at, const locations::ListOptions& options,
                      locations::LocationListing& out) {
    ListingAhead& a = Aheads()[size_t(panel == 2 ? 2 : 1)];
    if (!a.worker.joinable()) return false;
    a.worker.join();
    const bool same = a.at == at && a.options.hideSystemFolders == options.hideSystemFolders;
    if (same) std::swap(out, a.listing);
    a.listing = locations::LocationListing();
    a.at = locations::Location();
    return same;
}

void DropListingAhead(int panel) {
    locations::LocationListing none;
    TakeListingAhead(panel, locations::Location(), {}, none);
}

bool IconPassRunning(int panel) {
    const PanelIcons& p = PanelsIcons()[size_t(panel == 2 ? 2 : 1)];
    return p.startPending || (p.worker && p.worker->isRunning()) || (p.shownWorker && p.shownWorker->isRunning());
}

uint64_t IconGeneration(int panel) { return PanelsIcons()[size_t(panel == 2 ? 2 : 1)].generation; }

namespace {

// The person's input while a loop of RunWhileAnswering holds it (work that Esc may stop, a panel's
// read): keys are held (as the loop that leaves out input would hold them) and delivered in their
// order afterwards, unless Esc stopped the work: keys typed with a command that was stopped were
// meant for what it would have shown, and none of them acts on the folder left in place (a Down and
// an Enter would run the next row). Without a stop flag Esc is held as any other key. Handed on,
// they are keys of the run of the key that started the work, as the keys a command holds are: they
// were typed before what the work shows was on the screen, so the cursor keys move the cursor there,
// and an Enter among them opens, runs and enters nothing (EnterInDeleteBurst; the window says so
// once). While a command or a question of the window holds the keys already (the read that ends a
// copy), the keys go their way: the command's hold is the outer one and keeps their order. The
// pointer's input is passed over, as the busy window's disabled widgets would.
class KeysHeldByTheLoop : public QObject {
public:
    explicit KeysHeldByTheLoop(bool* stop) : stop_(stop) { qApp->installEventFilter(this); }
    ~KeysHeldByTheLoop() override {
        qApp->removeEventFilter(this);
        if ((stop_ && *stop_) || held_.empty()) return;
        CommandOfKeyEnded();
        KeysHeldByARun(firstStamp_, lastStamp_);
        HandOn(std::move(held_));
    }

protected:
    bool eventFilter(QObject* to, QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Taken where the window system hands it over (the window), before any widget.
            if (!to->isWindowType()) return false;
            if (stop_ && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                if (e->type() == QEvent::KeyPress) *stop_ = true;
                return true;
            }
            if (KeysHeldForTheWindow()) return false;
            if (const quint64 stamp = static_cast<QKeyEvent*>(e)->timestamp(); stamp != 0 && e->type() == QEvent::KeyPress) {
                if (firstStamp_ == 0) firstStamp_ = stamp;
                lastStamp_ = stamp;
            }
            held_.emplace_back(QPointer<QObject>(to), std::unique_ptr<QEvent>(e->clone()));
            return true;
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return to->isWindowType() || to->isWidgetType();
        default:
            return false;
        }
    }

private:
    using Held = std::deque<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>>;
    // The held input goes on one event at a time, each once the window it was typed at takes
    // input again: not while the work's caller is still busy with what the work made (a panel
    // being read is disabled, and a key reaching it then would be lost), and never inside a nested
    // loop that an event handed on before it opened (the keys after it wait their turn there).
    static void HandOn(Held held) {
        static Held waiting;
        static bool scheduled = false;
        for (auto& h : held) waiting.push_back(std::move(h));
        static std::function<void()> next;
        next = [] {
            scheduled = false;
            while (!waiting.empty() && !waiting.front().first) waiting.pop_front();
            if (waiting.empty()) return;
            QObject* to = waiting.front().first;
            const auto* window = qobject_cast<QWindow*>(to);
            QWidget* widget = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (window && w->windowHandle() == window) widget = w;
            if (RefreshBusy || (widget && !widget->isEnabled())) {
                scheduled = true;
                QTimer::singleShot(10, qApp, next);
                return;
            }
            std::unique_ptr<QEvent> event = std::move(waiting.front().second);
            waiting.pop_front();
            if (!waiting.empty()) {
                scheduled = true;
                QMetaObject::invokeMethod(qApp, next, Qt::QueuedConnection);
            }
            QCoreApplication::sendEvent(to, event.get());
        };
        if (!scheduled && !waiting.empty()) {
            scheduled = true;
            QMetaObject::invokeMethod(qApp, next, Qt::QueuedConnection);
        }
    }

    bool* stop_;
    Held held_;
    // The window system's times of the first and last key press held (0: none known).
    quint64 firstStamp_ = 0, lastStamp_ = 0;
};

}  // namespace

void RunWhileAnswering(const std::function<void()>& work, int quickMs, bool* stop, TypedMeanwhile typed) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        ended.notify_one();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    bool quick;
    {
        std::unique_lock<std::mutex> hold(lock);
        quick = ended.wait_for(hold, std::chrono::milliseconds(quickMs), [&done] { return done; });
    }
    if (!quick) {
        const bool busy = std::exchange(RefreshBusy, true);
        if (stop || typed == TypedMeanwhile::HeldForTheRun) {
            KeysHeldByTheLoop keys(stop);
            loop.exec();
        } else {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        RefreshBusy = busy;
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

bool MoveFileInThread(const QString& source, const QString& destination) {
    std::atomic<bool> done{false};
    bool ok = false;
    QEventLoop loop;
    const QByteArray src = source.toUtf8(), dst = destination.toUtf8();
    std::thread worker([&] {
        ok = std::rename(src.constData(), dst.constData()) == 0;
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done) loop.exec();
    worker.join();
    return ok;
}

}  // namespace vexlo::ui
