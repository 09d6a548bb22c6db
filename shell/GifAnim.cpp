/*
 * Steps through an animation with a single-shot timer: Start draws the first frame, and ShowNext
 * rearms the timer after each draw if there are several.
 */
#include "shell/GifAnim.h"

#include <QFileInfo>
#include <QLabel>
#include <QMovie>

namespace vexlo::ui {

TGifAnim::TGifAnim(const QString& fileName, QLabel* target, QObject* parent)
    : QObject(parent), fileName_(fileName), target_(target) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TGifAnim::ShowNext);
}

TGifAnim::~TGifAnim() { delete movie_; }

bool TGifAnim::Start() {
    if (!QFileInfo(fileName_).isFile()) return false;
    movie_ = new QMovie(fileName_);
    movie_->setCacheMode(QMovie::CacheNone);
    frames_ = movie_->frameCount();
    // QMovie answers 0 when the format cannot tell its frame count; such a file is shown as a
    // still.
    if (frames_ <= 0) frames_ = 1;
    index_ = 0;
    ShowNext();
    return true;
}

void TGifAnim::Terminate() { timer_.stop(); }

void TGifAnim::ShowNext() {
    if (!movie_) return;
    if (index_ >= frames_) index_ = 0;
    movie_->jumpToFrame(index_);
    if (target_) target_->setPixmap(movie_->currentPixmap());
    emit frameShown(index_);
    if (frames_ < 2) return;  // a single frame stays shown
    // Halving is in whole milliseconds: a delay of 100 waits 250, 25 waits 60.
    const int delay = qMax(movie_->nextFrameDelay(), 0);
    // From here index_ is the frame due next, not the one shown.
    ++index_;
    // Five half-delays per frame, the pace the program has always used.
    timer_.start(5 * (delay / 2));
}

}  // namespace vexlo::ui
