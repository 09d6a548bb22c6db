#include "kit/MenuChoice.h"
#include "viewers/media/MediaView.h"

#include "viewers/media/DvdPlayer.h"
#include "viewers/media/MediaProperties.h"
#include "viewers/media/MediaSaveAs.h"
#include "viewers/media/VideoFilePlayer.h"
#include "viewers/media/VideoProbes.h"

#include "platform/Folders.h"
#include "platform/ListedFile.h"

#include <QApplication>
#include <QAudioOutput>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>

namespace vexlo::media {

int Mix = -1;
int VideoTag = 0;

namespace {

// Every media view of the process: one of them plays at a time.
QList<TMediaView*>& LiveViews() {
    static QList<TMediaView*> views;
    return views;
}

}  // namespace

QString TimeText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const std::int64_t h = seconds / 3600;
    const std::int64_t m = (seconds - 3600 * h) / 60;
    const std::int64_t s = seconds - 3600 * h - 60 * m;
    auto two = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(h & 0xFF) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

int NextPictureFit(int tag) {
    int next = tag + 1;
    if (next > 3) next = 0;
    if (next == 1) next = 2;
    return next;
}

TMediaView::TMediaView(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {
    LiveViews().append(this);
    Build();
    Start();
}

TMediaView::~TMediaView() {
    LiveViews().removeAll(this);
    Release();
}

bool TMediaView::Playing() const {
    if (audio_) return audio_->IsOpen() && audio_->GetStatus() == kStatusPlaying;
    if (dvd_) return dvd_->Playing();
    if (ownVideo_) return ownVideo_->Playing();
    return video_ && video_->playbackState() == QMediaPlayer::PlayingState;
}

void TMediaView::PausePlayback() {
    if (audio_) audio_->Pause();
    else if (dvd_) dvd_->Pause();
    else VideoPause();
}

void TMediaView::PauseOthers() {
    for (TMediaView* other : LiveViews())
        if (other != this && other->Playing()) other->PausePlayback();
}

std::int64_t TMediaView::VideoLength() const {
    if (ownVideo_) return ownVideo_->Length();
    if (video_ && video_->duration() > 0) return video_->duration();
    return containerLength_;
}

std::int64_t TMediaView::VideoPosition() const {
    if (ownVideo_) return ownVideo_->Position();
    return video_ ? video_->position() : 0;
}

void TMediaView::VideoSeek(std::int64_t ms) {
    if (ownVideo_) ownVideo_->SetPosition(ms);
    else if (video_) video_->setPosition(ms);
}

void TMediaView::VideoPlay() {
    if (ownVideo_) ownVideo_->Play();
    else if (video_) video_->play();
}

void TMediaView::VideoPause() {
    if (ownVideo_) ownVideo_->Pause();
    else if (video_) video_->pause();
}

void TMediaView::VideoStop() {
    if (ownVideo_) ownVideo_->Stop();
    else if (video_) video_->stop();
}

void TMediaView::Build() {
    setObjectName(QStringLiteral("MediaView"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    panel5_ = new QWidget(this);
    panel5_->setObjectName(QStringLiteral("Panel5"));
    // The bar looks the same wherever the view is put (the slide show's area is black).
    QPalette own = QApplication::palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            own.setBrush(group, QPalette::ColorRole(role), own.brush(group, QPalette::ColorRole(role)));  // set, not inherited
    panel5_->setPalette(own);
    panel5_->setAutoFillBackground(true);
    auto* bar = new QHBoxLayout(panel5_);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(2);
    struct B { int tag; QStyle::StandardPixmap icon; const char* hint; };
    const B specs[6] = {{1, QStyle::SP_MediaPlay, "Воспроизведение"}, {2, QStyle::SP_MediaPause, "Пауза"},
                        {3, QStyle::SP_MediaStop, "Стоп"},            {5, QStyle::SP_MediaSeekBackward, "Назад"},
                        {4, QStyle::SP_MediaSeekForward, "Вперёд"},   {0, QStyle::SP_MediaSkipForward, "Следующий"}};
    for (int i = 0; i < 6; ++i) {
        auto* b = new QToolButton(panel5_);
        b->setObjectName(QStringLiteral("SpeedButtons%1").arg(i + 1));
        b->setIcon(style()->standardIcon(specs[i].icon));
        b->setToolTip(QString::fromUtf8(specs[i].hint));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        const int tag = specs[i].tag;
        if (i == 5)
            connect(b, &QToolButton::clicked, this, &TMediaView::SpeedButtons6Click);
        else
            connect(b, &QToolButton::clicked, this, [this, tag] { MediaPlayer1Click(tag); });
        buttons_[i] = b;
        bar->addWidget(b);
    }
    bar_ = new QSlider(Qt::Horizontal, panel5_);
    bar_->setObjectName(QStringLiteral("DSTrackBar1"));
    bar_->setFocusPolicy(Qt::NoFocus);   // the bar never keeps the keys
    bar_->setSingleStep(10);
    bar_->setPageStep(10);
    bar->addWidget(bar_, 1);
    label2_ = new QLabel(TimeText(0), panel5_);
    label2_->setObjectName(QStringLiteral("Label2"));
    bar->addWidget(label2_);
    root->addWidget(panel5_);

    connect(bar_, &QSlider::sliderPressed, this, [this] {
        dragStart_ = bar_->value();
        updatesAllowed_ = 0;
    });
    connect(bar_, &QSlider::sliderMoved, this, [this](int v) {
        label2_->setText(TimeText(dvd_ ? v : v / 1000));
    });
    connect(bar_, &QSlider::sliderReleased, this, [this] {
        updatesAllowed_ = 1;
        if (dvd_) DvdBarReleased();
        else if (audio_) audio_->SetPosition(bar_->value());
        else VideoSeek(bar_->value());
    });

    area_ = new QWidget(this);
    area_->setObjectName(QStringLiteral("Panel1"));
    auto* areaLayout = new QVBoxLayout(area_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    image1_ = new QLabel(area_);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setAlignment(Qt::AlignCenter);
    image1_->setMinimumSize(127, 70);
    image1_->setStyleSheet(QStringLiteral("background: black"));
    image1_->installEventFilter(this);
    image1_->hide();
    areaLayout->addWidget(image1_, 1);
    message_ = new QLabel(area_);
    message_->setObjectName(QStringLiteral("MediaMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->hide();
    areaLayout->addWidget(message_, 1);
    root->addWidget(area_, 1);

    // The quick view's menu, every item in its place: those that do not serve a sound or a video
    // stay disabled, and the slide show is enabled by the host that can run it.
    popup_ = new QMenu(this);
    const auto item = [this](const char* name, const char* caption) {
        QAction* a = popup_->addAction(QString::fromUtf8(caption));
        a->setObjectName(QLatin1String(name));
        a->setEnabled(false);
        return a;
    };
    item("SlaydPopup", "&Слайд шоу");
    item("Copypopup", "Коп&ировать");
    saveAs_ = item("Saveaspopup", "Сохранить &как...");
    kit::OnChosen(saveAs_, this, [this] { SaveAs(); });
    item("PrintBistrPopup", "&Печать");
    item("WalPopup", "&Обои...");
    QAction* props = item("PropertyPopupMenu", "С&войства");
    props->setEnabled(true);
    kit::OnChosen(props, this, [this] { Properties(); });
    popup_->setDefaultAction(props);

    barTimer_.setInterval(100);
    connect(&barTimer_, &QTimer::timeout, this, &TMediaView::Tick);
    clickTimer_.setSingleShot(true);
    clickTimer_.setInterval(200);
    connect(&clickTimer_, &QTimer::timeout, this, &TMediaView::ClickTimerStep);
}

void TMediaView::ShowMessage(const QString& text) {
    barTimer_.stop();
    panel5_->hide();
    image1_->hide();
    if (videoWindow_) videoWindow_->hide();
    if (dvdWindow_) dvdWindow_->hide();
    message_->setText(text);
    message_->show();
    saveAs_->setEnabled(false);
}

void TMediaView::CannotPlayFile() {
    if (video_) video_->stop();
    if (dvdProcessEnded_)
        ShowMessage(QStringLiteral("Не удалось воспроизвести диск: процесс проигрывателя завершился."));
    else if (!dvdDamaged_)
        ShowMessage(QStringLiteral("Не удалось воспроизвести файл %1.").arg(QFileInfo(path_).fileName()));
    else if (!dvdDamagedFile_.isEmpty())
        ShowMessage(QStringLiteral("Не удалось воспроизвести диск: файл %1 повреждён.").arg(dvdDamagedFile_));
    else
        ShowMessage(QStringLiteral("Не удалось воспроизвести диск: он повреждён."));
    if (failed_) return;
    failed_ = true;
    emit CannotPlay();
}

QString TMediaView::MessageText() const { return message_->isVisible() || !message_->text().isEmpty() ? message_->text() : QString(); }

void TMediaView::Start() {
    endSent_ = false;
    dvdProcessEnded_ = false;
    const TMediaFileKind kind = MediaFileKind(path_);
    if (kind != TMediaFileKind::Flash && kind != TMediaFileKind::DvdMenu && !path_.contains(QLatin1String("://"))) {
        // A pipe, socket or device in the file's place says so at once: the players would wait
        // on it for ever. The players open what they play the same way.
        const platform::ListedFile file(QFile::encodeName(path_).toStdString());
        if (!file) {
            ShowMessage(QStringLiteral("Файл %1 нельзя открыть: %2.").arg(QFileInfo(path_).fileName(), QString::fromStdString(file.Why())));
            if (!failed_) {
                failed_ = true;
                emit CannotPlay();
            }
            return;
        }
    }
    switch (kind) {
    case TMediaFileKind::Flash:
        ShowMessage(QStringLiteral("Файлы Flash не показываются: проигрыватель Flash недоступен."));
        return;
    case TMediaFileKind::DvdMenu:
        CheckDvd(TDvdPlayer::DiscFolder(path_), false);
        return;
    case TMediaFileKind::Video:
        // A .vob of a disc folder plays the disc, with its menus; a lone one (or one of a damaged
        // disc) plays as video.
        if (!TDvdPlayer::DiscFolder(path_).isEmpty()) {
            CheckDvd(TDvdPlayer::DiscFolder(path_), true);
            return;
        }
        dvdDamaged_ = false;
        StartVideo();
        return;
    default:
        StartSound();
        return;
    }
}

void TMediaView::StartSound() {
    mediaMode_ = kMediaSound;
    audio_ = std::make_unique<TAudioEngine>();
    render_ = std::make_unique<TDisplayRender>();
    render_->LoadSkin(QString::fromStdString(platform::ProgramFolder()));
    render_->Volume = 100;
    connect(audio_.get(), &TAudioEngine::EndReached, this, &TMediaView::Finished);
    // The file, or the stream of a playlist's address, is opened on the media worker while the
    // view says it waits: FFmpeg reads its tags and streams there (tens of thousands of tags take
    // it seconds; a server may never answer), and the window goes on answering. A view that goes,
    // starts again or is given Esc takes the open back and never sees it; FFmpeg is told to stop
    // through the same flag.
    ShowMessage(QStringLiteral("Подождите, идёт просмотр..."));
    WaitForEsc();
    const QString path = path_;
    soundOpen_ = RequestMediaWork(this, [this, path](const std::atomic<bool>& cancel) -> std::function<void()> {
        auto opened = std::make_shared<std::unique_ptr<TMediaDecoder>>(TAudioEngine::OpenSound(path, &cancel));
        if (cancel) return {};
        return [this, opened] {
            soundOpen_.reset();
            EscNoLongerWaited();
            message_->hide();
            message_->clear();
            SoundOpened(std::move(*opened));
        };
    });
}

void TMediaView::SoundOpened(std::unique_ptr<TMediaDecoder> opened) {
    saveAs_->setEnabled(true);
    panel5_->show();
    --Mix;
    Image1Click();
    image1_->show();
    PauseOthers();
    if (opened) audio_->PlayOpened(path_, std::move(opened));
    bar_->setRange(0, int(std::min<std::int64_t>(audio_->GetLength(), INT32_MAX)));
    if (!audio_->IsOpen()) {
        CannotPlayFile();
        return;
    }
    barTimer_.start();
    Tick();
}

void TMediaView::StartVideo() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // The probe reads the file's streams on the probes' worker while the view says it waits: the
    // window goes on answering. A view deleted or started again before the probe ends never sees
    // its result.
    ShowMessage(QStringLiteral("Подождите, идёт просмотр..."));
    WaitForEsc();
    const std::uint64_t asked = ++probeAsked_;
    probing_ = RequestProbe(path_, this, [this, asked](TVideoProbe probe) {
        if (!probing_ || asked != probeAsked_) return;
        probing_.reset();
        EscNoLongerWaited();
        Probed(std::move(probe));
    });
}

void TMediaView::Probed(TVideoProbe probe) {
    message_->hide();
    message_->clear();
    // A file with nothing in it that decodes (cut short, random bytes, a text under a video's
    // name) says so instead of showing a black window at 00:00:00.
    if (!probe.playable) {
        CannotPlayFile();
        return;
    }
    // A video file that holds sound only (a transport stream of a radio programme) plays in the
    // sound player: the video window would stay black at 00:00:00.
    if (!probe.picture) {
        StartSound();
        return;
    }
    containerLength_ = probe.lengthMs;
    saveAs_->setEnabled(true);
    panel5_->show();
    mediaMode_ = kMediaVideo;
    videoWindow_ = new QVideoWidget(area_);
    videoWindow_->setObjectName(QStringLiteral("VideoWindow1"));
    videoWindow_->setFocusPolicy(Qt::NoFocus);
    videoWindow_->installEventFilter(this);
    for (QObject* child : videoWindow_->children())
        if (child->isWidgetType()) child->installEventFilter(this);
    area_->layout()->addWidget(videoWindow_);
    // The remembered aspect mode comes back: the click step advances Tag from VideoTag by one.
    clickConsumed_ = false;
    videoAspect_ = VideoTag == 255 ? -1 : VideoTag;
    ClickTimerStep();
    videoWindow_->show();
    // Which of the two players takes the file: one rule, with the probe (VideoProbe.h).
    if (PlaysOnOwnPlayer(probe)) {
        if (!StartOwnVideo(probe.opened)) CannotPlayFile();
        return;
    }
    video_ = new QMediaPlayer(this);
    // Without an output device the player's audio output would fail: the video plays silent.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        videoAudio_ = new QAudioOutput(this);
        video_->setAudioOutput(videoAudio_);
    }
    video_->setVideoOutput(videoWindow_);
    bar_->setRange(0, int(std::min<qint64>(containerLength_, INT32_MAX)));
    connect(video_, &QMediaPlayer::durationChanged, this, [this](qint64 d) {
        if (d > 0) bar_->setRange(0, int(std::min<qint64>(d, INT32_MAX)));
    });
    connect(video_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError) CannotPlayFile();
    });
    connect(video_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia) Finished();
    });
    connect(videoWindow_->videoSink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (frame.isValid() && videoSize_.isEmpty()) videoSize_ = frame.size();
    });
    connect(video_, &QMediaPlayer::metaDataChanged, this, [this] {
        const QVariant res = video_->metaData().value(QMediaMetaData::Resolution);
        if (res.isValid()) videoSize_ = res.toSize();
    });
    played_ = std::make_unique<platform::ListedFile>(QFile::encodeName(path_).toStdString());
    if (!played_->Ok()) {
        CannotPlayFile();
        return;
    }
    video_->setSource(QUrl::fromLocalFile(QString::fromStdString(played_->ProcPath())));
    PauseOthers();
    video_->play();
    barTimer_.start();
}

bool TMediaView::StartOwnVideo(std::shared_ptr<TOpenedVideo> probed) {
    ownVideo_ = new TVideoFilePlayer(videoWindow_->videoSink(), this);
    if (!ownVideo_->Open(path_, std::move(probed))) return false;
    videoSize_ = ownVideo_->VideoSize();
    bar_->setRange(0, int(std::min<std::int64_t>(ownVideo_->Length(), INT32_MAX)));
    connect(ownVideo_, &TVideoFilePlayer::EndReached, this, &TMediaView::Finished);
    PauseOthers();
    ownVideo_->Play();
    barTimer_.start();
    return true;
}

void TMediaView::EndWaits() {
    CancelMediaWork(dvdCheck_);
    dvdCheck_.reset();
    CancelMediaWork(propertiesRead_);
    propertiesRead_.reset();
    EscNoLongerWaited();
    unsetCursor();
}

void TMediaView::WaitForEsc() {
    if (!escapeStops_) escapeStops_ = std::make_unique<TEscapeStopsWait>(this, [this] { StopWait(); });
}

void TMediaView::EscNoLongerWaited() {
    if (!dvdCheck_ && !propertiesRead_ && !soundOpen_ && !probing_) escapeStops_.reset();
}

void TMediaView::StopWait() {
    const bool properties = propertiesRead_ != nullptr, disc = dvdCheck_ != nullptr;
    // The sound's open or the video's probe is dropped at once (its worker is left to it).
    const bool opening = soundOpen_ != nullptr || probing_ != nullptr;
    CancelMediaWork(soundOpen_);
    soundOpen_.reset();
    CancelProbe(probing_);
    probing_.reset();
    EndWaits();
    if (disc || opening) {
        ShowMessage(QStringLiteral("Просмотр прерван."));
        if (!failed_) {
            failed_ = true;
            emit CannotPlay();
        }
    } else if (properties && mediaMode_ == kMediaNone) {
        // The player let go of the file for the sheet: it takes it again.
        Reload();
    }
}

void TMediaView::Release() {
    CancelProbe(probing_);
    probing_.reset();
    CancelMediaWork(soundOpen_);
    soundOpen_.reset();
    EndWaits();
    barTimer_.stop();
    clickTimer_.stop();
    if (audio_) {
        disconnect(audio_.get(), nullptr, this, nullptr);
        audio_->Stop();
    }
    render_.reset();
    audio_.reset();
    ReleaseDvd();
    if (videoWindow_) {
        VideoTag = (videoAspect_ - 1) & 0xFF;
        if (videoWindow_->isFullScreen()) videoWindow_->setFullScreen(false);
        if (video_) {
            video_->stop();
            video_->setVideoOutput(static_cast<QObject*>(nullptr));
        }
        delete video_;
        video_ = nullptr;
        played_.reset();
        delete videoAudio_;
        videoAudio_ = nullptr;
        delete ownVideo_;
        ownVideo_ = nullptr;
        delete videoWindow_;
        videoWindow_ = nullptr;
    }
    mediaMode_ = kMediaNone;
    image1_->hide();
}

void TMediaView::Reload() {
    Release();
    message_->hide();
    message_->clear();
    failed_ = false;
    Start();
}

void TMediaView::Finished() {
    // The end of the sound or the video: a waiting slide show goes on; a video otherwise starts
    // again from the beginning (a sound does so by itself).
    if (waitForEnd_) {
        if (!endSent_) {
            endSent_ = true;
            emit SongFinished();
        }
        return;
    }
    endSent_ = false;
    emit SongFinished();
    if (video_ || ownVideo_) {
        VideoSeek(0);
        VideoPlay();
    }
}

void TMediaView::MediaPlayer1Click(int t) {
    if (dvd_) {
        DvdButton(t);
        return;
    }
    if (audio_) barTimer_.stop();
    if (t == 2 || t == 3) {
        if (audio_) audio_->Pause();
        else if (t == 2) VideoPause();
        else VideoStop();
    } else if (t == 1) {
        PauseOthers();
        if (audio_) audio_->Resume();
        else VideoPlay();
    } else if (t == 4) {
        if (videoWindow_) {
            VideoSeek(VideoPosition() + VideoLength() / 10);
        } else if (audio_) {
            const std::int64_t len = audio_->GetLength();
            const std::int64_t p = audio_->GetPosition() + len / 10;
            audio_->SetPosition(p < len ? p : len - 10);
        }
    } else if (t == 5) {
        if (videoWindow_) {
            VideoSeek(std::max<std::int64_t>(0, VideoPosition() - VideoLength() / 10));
        } else if (audio_) {
            const std::int64_t len = audio_->GetLength();
            if (audio_->GetPosition() - len / 10.0 > 0)
                audio_->SetPosition(audio_->GetPosition() - len / 10);
            else
                audio_->SetPosition(0);
        }
    }
    if (audio_) barTimer_.start();
}

void TMediaView::Tick() {
    if (!updatesAllowed_) return;
    if (dvd_) {
        DvdTick();
        return;
    }
    std::int64_t seconds = 0;
    if (audio_) {
        const std::int64_t pos = audio_->GetPosition();
        bar_->setValue(int(std::min<std::int64_t>(pos, INT32_MAX)));
        seconds = pos / 1000;
        const int d = Mix > 6 ? Mix - 6 : Mix;
        if (image1_->isVisible() && render_) {
            TWaveData wave;
            TFftData fft;
            audio_->GetFFTData(fft);
            audio_->GetWaveData(wave);
            render_->Draw(&picture_, wave, fft, 0, d);
            const bool small = d == -1 || d == 7;
            const QImage shown = small ? render_->DisplayBuffer.copy(0, 0, 127, 70) : render_->DisplayBuffer;
            image1_->setPixmap(QPixmap::fromImage(shown));
        }
        if (waitForEnd_ && pos + 200 >= bar_->maximum() && bar_->maximum() > 0 && !endSent_) {
            endSent_ = true;
            emit SongFinished();
        }
    } else if (videoWindow_) {
        const std::int64_t pos = VideoPosition();
        bar_->setValue(int(std::min<std::int64_t>(pos, INT32_MAX)));
        seconds = pos / 1000;
    }
    label2_->setText(TimeText(seconds));
}

void TMediaView::Image1Click() {
    ++Mix;
    if (Mix > 12) Mix = 0;
    ApplyDisplayFit();
}

void TMediaView::ApplyDisplayFit() {
    // Modes below 7 stretch the display over the picture area; 7 … 12 show it at its own size.
    image1_->setScaledContents(Mix < 7);
    image1_->setAlignment(Qt::AlignCenter);
}

void TMediaView::VideoClick() {
    clickConsumed_ = false;
    clickTimer_.start();
}

void TMediaView::VideoDblClick() {
    clickConsumed_ = true;
    if (dvdWindow_) {
        dvdWindow_->SetFullScreen(!dvdWindow_->isFullScreen());
        if (!dvdWindow_->isFullScreen()) window()->activateWindow();
        return;
    }
    if (!videoWindow_) return;
    videoWindow_->setFullScreen(!videoWindow_->isFullScreen());
    if (!videoWindow_->isFullScreen()) window()->activateWindow();
}

void TMediaView::ClickTimerStep() {
    if (!clickConsumed_) {
        ++videoAspect_;
        if (videoAspect_ > 2) videoAspect_ = 0;
        ApplyAspect();
    } else {
        clickConsumed_ = false;
    }
}

void TMediaView::ApplyAspect() {
    if (dvdWindow_) dvdWindow_->SetAspect(videoAspect_);
    if (!videoWindow_) return;
    static const Qt::AspectRatioMode modes[3] = {Qt::IgnoreAspectRatio, Qt::KeepAspectRatio, Qt::KeepAspectRatioByExpanding};
    videoWindow_->setAspectRatioMode(modes[std::clamp(videoAspect_, 0, 2)]);
}

bool TMediaView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == image1_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Image1Click();
        Tick();
        return false;
    }
    if (dvdWindow_ && watched == dvdWindow_ && DvdInput(event)) return true;
    if (videoWindow_ && (watched == videoWindow_ || watched->parent() == videoWindow_)) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            releaseAfterDouble_ = true;
            VideoDblClick();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (releaseAfterDouble_)
                releaseAfterDouble_ = false;
            else
                VideoClick();
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            popup_->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMediaView::contextMenuEvent(QContextMenuEvent* event) { popup_->exec(event->globalPos()); }

void TMediaView::SaveAs() {
    const QString written = mediaMode_ == kMediaVideo ? VideoSaveAs(*this) : SoundSaveAs(*this);
    if (!written.isEmpty()) emit FileWritten(written);
}

void TMediaView::Properties() {
    if (propertiesRead_ || dvdCheck_) return;
    const TPropertiesJob job = PreparePropertiesJob(*this);
    if (job.group.isEmpty()) return;
    // The tags and figures are read on the media worker (a sound cut short in zeros, a file on a
    // slow drive): the window goes on answering, and Esc, another row or closing the view stops
    // the wait. A player that let go of the file says the view waits.
    if (mediaMode_ == kMediaNone) ShowMessage(QStringLiteral("Подождите, идёт просмотр..."));
    setCursor(Qt::BusyCursor);
    WaitForEsc();
    propertiesRead_ = RequestMediaWork(this, [this, job](const std::atomic<bool>& cancel) -> std::function<void()> {
        QList<TPropertyRow> rows = ReadPropertyRows(job, &cancel);
        if (cancel) return {};
        return [this, job, rows = std::move(rows)] {
            EndWaits();
            if (mediaMode_ == kMediaNone) {
                message_->hide();
                message_->clear();
            }
            ShowPropertiesSheet(*this, job, rows);
        };
    });
}

}  // namespace vexlo::media
