#include "shell/PanelThreads.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileIconProvider>
#include <QHash>
#include <QList>
#include <QMimeDatabase>
#include <QPointer>
#include <QStyle>
#include <QThread>

#include <array>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "locations/ShellFolders.h"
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

struct RowJob {
    int row;
    QByteArray nameBytes;
    bool folder;
    QString presetIcon;  // the system-folders lister's own icon for its items
};

struct Batch {
    QList<int> rows;
    QStringList iconNames;
};

// Receives batches on the interface thread.
class IconReceiver : public QObject {
public:
    explicit IconReceiver(TPanelView* view) : QObject(view), view_(view) {}
    void Apply(uint64_t generation, const Batch& batch);
    std::atomic<uint64_t> generation{0};

private:
    TPanelView* view_;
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
    TGIcon(int panel, uint64_t generation, QString folder, bool localFolder, std::vector<RowJob> jobs, bool standardIcons)
        : panel_(panel), generation_(generation), folder_(std::move(folder)), localFolder_(localFolder), jobs_(std::move(jobs)),
          standard_(standardIcons) {}
    std::atomic<bool> StopRequested{false};

protected:
    void run() override {
        QMimeDatabase db;
        Batch batch;
        QElapsedTimer sinceSend;
        sinceSend.start();
        const bool fileSystem = localFolder_;
        for (const RowJob& job : jobs_) {
            if (StopRequested.load(std::memory_order_relaxed) || isInterruptionRequested()) return;
            QString icon;
            const QString name = QString::fromUtf8(job.nameBytes);
            if (!job.presetIcon.isEmpty()) {
                icon = job.presetIcon;
            } else if (job.folder) {
                icon = QStringLiteral("folder");
            } else if (standard_ && IsProgramLike(name)) {
                icon = QStringLiteral("application-x-executable");
            } else if (fileSystem) {
                // The file's own content decides when its name does not.
                icon = db.mimeTypeForFile(folder_ + QString::fromLocal8Bit(job.nameBytes)).iconName();
            } else {
                icon = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).iconName();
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
    bool standard_;
};

struct PanelIcons {
    QPointer<IconReceiver> receiver;
    std::unique_ptr<TGIcon> worker;
    uint64_t generation = 0;
};

std::array<PanelIcons, 3>& PanelsIcons() {
    static std::array<PanelIcons, 3> p;
    return p;
}

void Deliver(int panel, uint64_t generation, const Batch& batch) {
    if (IconReceiver* r = PanelsIcons()[size_t(panel)].receiver) r->Apply(generation, batch);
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
    if (p.receiver) p.receiver->generation = p.generation;
    if (p.worker) {
        p.worker->StopRequested = true;
        p.worker->requestInterruption();
        p.worker->wait();
        p.worker.reset();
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
    const auto& rows = view->Model()->Rows();
    jobs.reserve(rows.size());
    TPanelState& st = form.Panel(p);
    const Location at = st.Where();
    const bool systemFolders = at.IsSystemFolders();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TPanelEntry& e = rows[i];
        if (e.kind == TEntryKind::Parent) continue;
        QString preset;
        if (systemFolders) {
            const locations::TSF& sf = st.sources.SystemFolders();
            int index = -1;
            for (size_t k = 0; k < sf.Folders.size() && index < 0; ++k)
                if (sf.Folders[k].Name.compare(e.name, Qt::CaseInsensitive) == 0) index = int(k);
            preset = sf.ImageIndexes.value(index);
        }
        jobs.push_back({int(i), e.nameBytes, e.IsFolderRow(), preset});
    }
    if (jobs.empty()) return;
    const bool standard = (p == 1 ? form.NoIcon : form.NoIcon2) && (p == 1 ? form.NoIcon : form.NoIcon2)->isChecked();
    Panels[size_t(p)].iconThreadRunning = true;
    pi.worker = std::make_unique<TGIcon>(p, pi.generation, location, at.IsLocalFolder(), std::move(jobs), standard);
    QObject::connect(pi.worker.get(), &QThread::finished, Dispatcher(), [p, gen = pi.generation] {
        if (PanelsIcons()[size_t(p)].generation == gen) Panels[size_t(p)].iconThreadRunning = false;
    });
    pi.worker->start(QThread::LowPriority);
}

bool IconPassRunning(int panel) {
    const PanelIcons& p = PanelsIcons()[size_t(panel == 2 ? 2 : 1)];
    return p.worker && p.worker->isRunning();
}

uint64_t IconGeneration(int panel) { return PanelsIcons()[size_t(panel == 2 ? 2 : 1)].generation; }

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
