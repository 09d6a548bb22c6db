// Plays the frames of an animated GIF into a label for the quick view and the information panel.
// Frames advance on a timer of the interface thread; a file with one frame shows it and ends.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
class QMovie;

namespace vexlo::ui {

class TGifAnim : public QObject {
    Q_OBJECT
public:
    TGifAnim(const QString& fileName, QLabel* target, QObject* parent = nullptr);
    ~TGifAnim() override;

    // Shows the first frame and starts; false (nothing shown) when the file is missing.
    bool Start();
    // Stops at the next frame change; the target keeps the frame it shows.
    void Terminate();
    bool Running() const { return timer_.isActive(); }
    int FrameCount() const { return frames_; }
    int FrameIndex() const { return index_; }

signals:
    void frameShown(int index);

private:
    void ShowNext();

    QString fileName_;
    QPointer<QLabel> target_;
    QMovie* movie_ = nullptr;
    QTimer timer_;
    int frames_ = 0;
    int index_ = 0;
};

}  // namespace vexlo::ui
