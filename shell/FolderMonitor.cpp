#include "shell/FolderMonitor.h"

#include "platform/FolderMonitor.h"
#include "shell/PanelThreads.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

namespace vexlo::ui {

namespace {
constexpr int kQuickArmMs = 10;
}  // namespace

TFolderMonitor::TFolderMonitor(QObject* parent)
    : QObject(parent), monitor_(std::make_unique<platform::FolderMonitor>()), quiet_(new QTimer(this)) {
    quiet_->setSingleShot(true);
    connect(quiet_, &QTimer::timeout, this, [this] {
        burstStart_ = -1;
        if (active_) emit Changed();
    });
    if (monitor_->Fd() >= 0) {
        notifier_ = new QSocketNotifier(monitor_->Fd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    }
}

TFolderMonitor::~TFolderMonitor() = default;

void TFolderMonitor::SetFolder(const QString& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    if (active_) Rearm();
}

void TFolderMonitor::SetActive(bool active) {
    active_ = active;
    quiet_->stop();
    burstStart_ = -1;
    Rearm();
}

void TFolderMonitor::Rearm() {
    // Setting the watch makes the kernel walk the folder's cached entries (a tenth of a second and
    // more at a million), so it runs on a worker while the window answers (after a wait of a few
    // milliseconds, in which a small folder's watch is long set). Meanwhile this
    // monitor's descriptor is not read, and a change of folder or state asked for then is taken
    // right after.
    if (arming_) {
        rearmAgain_ = true;
        return;
    }
    arming_ = true;
    do {
        rearmAgain_ = false;
        if (active_ && !folder_.isEmpty()) {
            if (notifier_) notifier_->setEnabled(false);
            platform::FolderMonitor* monitor = monitor_.get();
            const std::string folder = folder_.toUtf8().toStdString();
            try {
                RunWhileAnswering([monitor, &folder] { monitor->Watch(folder); }, kQuickArmMs);
            } catch (...) {
                monitor_->Stop();
            }
            if (notifier_) notifier_->setEnabled(true);
        } else {
            monitor_->Stop();
        }
        // Whatever was pending belongs to the old watch.
        monitor_->ReadEvents();
    } while (rearmAgain_);
    arming_ = false;
}

void TFolderMonitor::OnReadable() {
    const platform::FolderMonitor::Events ev = monitor_->ReadEvents();
    if (!active_ || (!ev.changed && !ev.gone)) return;
    // A burst is reported once it has been quiet for a moment, but never later than the longest
    // delay after its first event, so a steady stream still refreshes the panel now and then.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (burstStart_ < 0) burstStart_ = now;
    const qint64 left = kMaxDelayMs - (now - burstStart_);
    quiet_->start(int(std::max<qint64>(0, std::min<qint64>(kQuietMs, left))));
}

}  // namespace vexlo::ui
