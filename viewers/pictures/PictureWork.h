// Work on a picture (any read of a picture file's bytes: its size, its decode, its scaling) runs
// on the pictures' own threads while the window answers. The slide show, the picture dialogs' preview
// and the properties sheet's resize all go through here.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace vexlo::ui {

struct TPictureJob;

// One piece of picture work at a time for its owner: Start drops the work still running (which
// is told to stop through DecodeCancelled() and whose result is never delivered), so the newest
// request wins. The result is handed over on the owner's thread.
class TPictureWork : public QObject {
public:
    // Runs on a worker thread; DecodeCancelled() tells it when it is no longer wanted.
    using Work = std::function<QImage(QString* error)>;
    using Done = std::function<void(const QImage& image, const QString& error)>;

    explicit TPictureWork(QObject* parent = nullptr);
    ~TPictureWork() override;

    void Start(Work work, Done done);
    // The picture at `path` fitted into `box` (LoadImageFile), off the window's thread.
    void StartDecode(const QString& path, QSize box, Done done);
    // The work running is not wanted any more.
    void Drop();
    bool Running() const { return job_ != nullptr; }

private:
    void Take();

    std::shared_ptr<TPictureJob> job_;
    Done done_;
    QTimer poll_;
};

// Runs `work` on the pictures' threads and waits for it with the window answering: quietly for a
// moment (a small picture is done within it), then behind a modal box over `parent` that says to
// wait, whose "Отмена" (or Esc, or closing it) gives the work up (DecodeCancelled() tells the work
// so; what it makes afterwards is dropped). False when it was given up.
bool WaitOffThread(QWidget* parent, std::function<void()> work);
// The same for work that makes a picture.
bool WaitForPictureWork(QWidget* parent, const TPictureWork::Work& work, QImage* image, QString* error = nullptr);

}  // namespace vexlo::ui
