// The folder-change monitor of a panel: watches one folder (not its sub-folders) for new, removed
// and renamed names, size and write-time changes and the folder's own removal, and reports them as
// one Changed signal per burst: a storm of changes (an unpacking, a copy of thousands of files)
// re-reads the panel a few times, not once per file.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace vexlo::platform {
class FolderMonitor;
}

namespace vexlo::ui {

class TFolderMonitor : public QObject {
    Q_OBJECT
public:
    explicit TFolderMonitor(QObject* parent = nullptr);
    ~TFolderMonitor() override;

    void SetFolder(const QString& folder);
    QString Folder() const { return folder_; }
    // Off: nothing is watched and nothing is reported. On: watches the folder set last.
    void SetActive(bool active);
    bool Active() const { return active_; }

    // The quiet time that ends a burst, and the longest a burst may delay its report.
    static constexpr int kQuietMs = 50;
    static constexpr int kMaxDelayMs = 400;

signals:
    void Changed();

private:
    void OnReadable();
    void Rearm();

    QString folder_;
    bool active_ = false;
    std::unique_ptr<platform::FolderMonitor> monitor_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* quiet_ = nullptr;
    qint64 burstStart_ = -1;
    bool arming_ = false;      // a watch is being set (on a worker)
    bool rearmAgain_ = false;  // the folder or the state changed meanwhile
};

}  // namespace vexlo::ui
