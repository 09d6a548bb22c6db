// The media view's DVD mode: the disc's player in the video window's place, the bar's buttons on
// the disc (forward: the title menu, back: the root menu), the time events on the position bar, the
// bar's seek with its scan fallback, and the mouse and the keys on the menu buttons.
#include "viewers/media/DvdPlayer.h"
#include "viewers/media/MediaView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QTimer>

#include <algorithm>

namespace vexlo::media {

void TMediaView::CheckDvd(const QString& folder, bool vob) {
    if (folder.isEmpty()) {
        CannotPlayFile();
        return;
    }
    // The tables are read on the media worker while the view says it waits (a disc folder may lie
    // on a slow drive, its files padded far past their tables): the window goes on answering, and
    // Esc, another row or closing the view stops the wait.
    ShowMessage(QStringLiteral("Подождите, идёт просмотр..."));
    WaitForEsc();
    dvdCheck_ = RequestMediaWork(this, [this, folder, vob](const std::atomic<bool>& cancel) -> std::function<void()> {
        TDvdTables tables = CheckDvdTables(folder, &cancel);
        if (tables.cancelled) return {};
        return [this, folder, vob, tables = std::move(tables)] { DvdChecked(folder, vob, tables); };
    });
}

void TMediaView::DvdChecked(const QString& folder, bool vob, const TDvdTables& tables) {
    EndWaits();
    message_->hide();
    message_->clear();
    if (StartDvd(folder, tables)) return;
    if (!vob) {
        CannotPlayFile();
        return;
    }
    // A .vob of a folder that holds no disc that plays (or a damaged one) plays as a video.
    dvdDamaged_ = false;
    StartVideo();
}

bool TMediaView::StartDvd(const QString& folder, const TDvdTables& tables) {
    if (folder.isEmpty()) return false;
    auto* player = new TDvdPlayer(this);
    if (!player->Open(folder, tables)) {
        dvdDamaged_ = player->Damaged();
        dvdDamagedFile_ = player->DamagedFile();
        delete player;
        return false;
    }
    dvd_ = player;
    saveAs_->setEnabled(false);   // a disc is not saved as
    panel5_->show();
    mediaMode_ = kMediaDvd;
    // The bar spans what plays (a title, or a menu); a disc that does not tell starts with an
    // hour and a half and grows as it plays on.
    bar_->setRange(0, dvd_->ChainSeconds() > 0 ? dvd_->ChainSeconds() : 5400);
    dvdWindow_ = new TDvdVideoWindow(dvd_, area_);
    dvdWindow_->setObjectName(QStringLiteral("VideoWindow1"));
    // Never reached by Tab, and a click on a title leaves the keys where they are (as on a video);
    // a click on a menu, or a window of the view's own, gives the picture the keys for the menu.
    dvdWindow_->setFocusPolicy(Qt::NoFocus);
    setFocusProxy(dvdWindow_);
    dvdWindow_->installEventFilter(this);
    area_->layout()->addWidget(dvdWindow_);
    connect(dvd_, &TDvdPlayer::CurrentHMSFTime, this, &TMediaView::DvdTime);
    // A disc that turns out damaged as it plays (its navigation ended or looped) ends this view's
    // playing only.
    connect(dvd_, &TDvdPlayer::Failed, this, [this] {
        dvdDamaged_ = dvd_->Damaged();
        dvdDamagedFile_.clear();
        dvdProcessEnded_ = dvd_->ProcessEnded();
        CannotPlayFile();
        // The player goes once its signal has returned.
        QTimer::singleShot(0, this, [this] {
            ReleaseDvd();
            mediaMode_ = kMediaNone;
        });
    });
    connect(dvd_, &TDvdPlayer::FrameChanged, this, [this] { videoSize_ = dvd_->DisplaySize(); });
    videoSize_ = dvd_->DisplaySize();
    // The remembered aspect mode comes back, as for a video.
    clickConsumed_ = false;
    videoAspect_ = VideoTag == 255 ? -1 : VideoTag;
    ClickTimerStep();
    dvdWindow_->show();
    PauseOthers();
    dvd_->Play();
    barTimer_.start();
    return true;
}

void TMediaView::ReleaseDvd() {
    if (!dvd_) return;
    VideoTag = (videoAspect_ - 1) & 0xFF;
    if (dvdWindow_ && dvdWindow_->isFullScreen()) dvdWindow_->SetFullScreen(false);
    setFocusProxy(nullptr);
    delete dvdWindow_;
    dvdWindow_ = nullptr;
    dvd_->disconnect(this);
    delete dvd_;
    dvd_ = nullptr;
}

void TMediaView::DvdButton(int t) {
    switch (t) {
    case 1:
        PauseOthers();
        dvd_->Play();
        break;
    case 2: dvd_->Pause(); break;
    case 3: dvd_->Stop(); break;
    case 4: dvd_->ShowMenu(TDvdPlayer::TitleMenu); break;
    case 5: dvd_->ShowMenu(TDvdPlayer::RootMenu); break;
    default: break;
    }
}

void TMediaView::DvdTick() {
    // After a scan that stood in for a refused seek: normal speed once the target is passed.
    const int position = bar_->value();
    if ((position >= dragStart_ && scanForward_) || (position <= dragStart_ && !scanForward_)) dvd_->PlayForwards(1.0);
}

void TMediaView::DvdTime(int hours, int minutes, int seconds, int) {
    dvdSeconds_ = 3600.0 * hours + 60.0 * minutes + seconds;
    if (!updatesAllowed_) return;
    const int at = hours * 3600 + minutes * 60 + seconds;
    if (dvd_->ChainSeconds() > 0)
        bar_->setMaximum(std::max(dvd_->ChainSeconds(), at));
    else if (at > bar_->maximum())
        bar_->setMaximum(bar_->maximum() + 1800);
    bar_->setValue(at);
    label2_->setText(TimeText(at));
}

void TMediaView::DvdBarReleased() {
    const int position = bar_->value();
    const int h = position / 3600, m = (position - 3600 * h) / 60, s = position - 3600 * h - 60 * m;
    const TDvdPlayer::TSeek result = dvd_->PlayAtTime(h, m, s);
    if (result == TDvdPlayer::SeekDone) return;
    if (result == TDvdPlayer::SeekInvalidArgument) {
        // Beyond the title's end: a bar that had to guess the length ends two seconds before it.
        if (dvd_->ChainSeconds() <= 0) bar_->setMaximum(position - 2);
    } else {
        // The disc refused the time: scan towards it at eight times the speed instead (a menu or
        // a still outside a title cannot scan and stays where it is).
        scanForward_ = position > dragStart_;
        if (scanForward_)
            dvd_->PlayForwards(8.0);
        else
            dvd_->PlayBackwards(8.0);
        dragStart_ = position;
    }
    // The bar and the time show where the disc is (a still sends no time events to correct them)
    // until the time events of a scan reach the target.
    bar_->setValue(int(dvdSeconds_));
    label2_->setText(TimeText(std::int64_t(dvdSeconds_)));
}

bool TMediaView::DvdInput(QEvent* event) {
    QPoint at;
    switch (event->type()) {
    case QEvent::KeyPress: {
        // A menu's buttons by the keys: the arrows choose, Enter activates. Other keys, and these
        // outside a menu, go on to the window.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        switch (key->key()) {
        case Qt::Key_Up: return dvd_->SelectButton(TDvdPlayer::Up);
        case Qt::Key_Down: return dvd_->SelectButton(TDvdPlayer::Down);
        case Qt::Key_Left: return dvd_->SelectButton(TDvdPlayer::Left);
        case Qt::Key_Right: return dvd_->SelectButton(TDvdPlayer::Right);
        case Qt::Key_Return:
        case Qt::Key_Enter: return dvd_->ActivateButton();
        default: return false;
        }
    }
    case QEvent::MouseMove:
        if (dvdWindow_->ToPicture(static_cast<QMouseEvent*>(event)->position().toPoint(), &at)) dvd_->SelectAtPosition(at);
        return true;
    case QEvent::MouseButtonDblClick:
        releaseAfterDouble_ = true;
        VideoDblClick();
        return true;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        if (releaseAfterDouble_)
            releaseAfterDouble_ = false;
        else
            VideoClick();
        if (dvd_->InMenu()) dvdWindow_->setFocus(Qt::MouseFocusReason);
        // A menu button under the mouse: the click chose it and does not change the aspect mode.
        if (dvdWindow_->ToPicture(mouse->position().toPoint(), &at) && dvd_->ActivateAtPosition(at)) clickConsumed_ = true;
        return true;
    }
    case QEvent::ContextMenu:
        popup_->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    default:
        return false;
    }
}

}  // namespace vexlo::media
