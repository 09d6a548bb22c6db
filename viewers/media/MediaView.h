// The media part of the quick view: the media bar (play, pause, stop, back, forward, next, the
// position bar and the time), and under it the player display of a sound or the video window of a
// video. One view shows one file; the player window and the quick view host it.
#pragma once

#include "viewers/media/AudioEngine.h"
#include "viewers/media/DisplayRender.h"
#include "viewers/media/DvdCheck.h"
#include "viewers/media/MediaWork.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QMediaPlayer;
class QAudioOutput;
class QSlider;
class QToolButton;
class QVideoWidget;
class QMenu;
class QAction;
namespace vexlo::platform {
class ListedFile;
}
namespace vexlo::media {
class TDvdPlayer;
class TDvdVideoWindow;
class TVideoFilePlayer;
struct TOpenedVideo;
struct TProbeRequest;
struct TVideoProbe;
}

#include "viewers/media/MediaKinds.h"

namespace vexlo::media {


// Media modes (the bar's tag): nothing, sound, video, DVD.
enum : int { kMediaNone = 0, kMediaSound = 2, kMediaVideo = 3, kMediaDvd = 4 };

// The display mode of the player display: -1 (the information screen) until the picture is first
// clicked, then 0 … 12. A plain setting of the program, shared by every view.
extern int Mix;
// The video window's remembered aspect mode minus one, as a byte (mode 0 is kept as 255).
extern int VideoTag;

// "hh:mm:ss" of a number of seconds (hours wrap above 255).
QString TimeText(std::int64_t seconds);
// The next fit of a picture shown in the picture area: 0 → 2 → 3 → 0 (1 is skipped).
int NextPictureFit(int tag);

class TMediaView : public QWidget {
    Q_OBJECT
public:
    explicit TMediaView(const QString& path, QWidget* parent = nullptr);
    ~TMediaView() override;

    QString Path() const { return path_; }
    int MediaMode() const { return mediaMode_; }
    TAudioEngine* AudioPlayer() const { return audio_.get(); }
    TDisplayRender* DisplayRender() const { return render_.get(); }
    // A video: the system's player, or our own for a file whose length only its container knows.
    QMediaPlayer* VideoPlayer() const { return video_; }
    TVideoFilePlayer* OwnVideoPlayer() const { return ownVideo_; }
    // The video's length and position in ms, whichever player plays it.
    std::int64_t VideoLength() const;
    std::int64_t VideoPosition() const;
    QVideoWidget* VideoWindow() const { return videoWindow_; }
    // 0 stretched, 1 letter box, 2 crop.
    int VideoAspect() const { return videoAspect_; }
    QSize VideoSize() const { return videoSize_; }
    QString MessageText() const;
    // A video's probe runs (off the window's thread): the view says it waits meanwhile.
    bool Probing() const { return probing_ != nullptr; }
    // A disc's tables are checked (off the window's thread) before it plays: the view says it
    // waits meanwhile, and Esc stops the wait.
    bool CheckingDvd() const { return dvdCheck_ != nullptr; }
    // The tags and figures of the properties sheet are read (off the window's thread).
    bool ReadingProperties() const { return propertiesRead_ != nullptr; }
    // A sound is being opened (off the window's thread): the view says it waits meanwhile.
    bool OpeningSound() const { return soundOpen_ != nullptr; }
    // The file cannot be played: the view says so instead (CannotPlay was sent).
    bool Failed() const { return failed_; }
    QLabel* Picture() const { return image1_; }
    QSlider* PositionBar() const { return bar_; }
    QLabel* TimeLabel() const { return label2_; }
    QToolButton* Button(int index) const { return buttons_[index]; }
    QWidget* MediaBar() const { return panel5_; }
    QMenu* ContextMenu() const { return popup_; }
    bool BarTimerActive() const { return barTimer_.isActive(); }
    // A DVD (media mode 4): the disc's player and the window it is shown in.
    TDvdPlayer* DvdPlayer() const { return dvd_; }
    TDvdVideoWindow* DvdWindow() const { return dvdWindow_; }

    // The bar's buttons by their tag: 1 play, 2 pause, 3 stop, 4 forward, 5 back.
    void MediaPlayer1Click(int tag);
    // "Next": the host moves on (the next row, or the next slide).
    void SpeedButtons6Click() { emit NextRequested(); }
    // One step of the 100 ms position-bar timer (it also draws the player display).
    void Tick();
    // A click on the player display: the next display mode.
    void Image1Click();
    // Video window: a single click changes the aspect mode after 200 ms; a double click toggles
    // full screen instead.
    void VideoClick();
    void VideoDblClick();
    void ClickTimerStep();

    // While a slide show waits for the end of the media (its "play music to the end" option), the
    // end is reported by SongFinished and a video does not start again by itself.
    void SetWaitForEnd(bool wait) { waitForEnd_ = wait; }
    bool WaitForEnd() const { return waitForEnd_; }

    // Stops and frees the player so the file can be written (tags); Reload shows the file again.
    void Release();
    void Reload();

    // The bar's position-update flag (0 while the position bar is dragged).
    int UpdatesAllowed() const { return updatesAllowed_; }
    // The sound or video is playing now (not paused, stopped or ended).
    bool Playing() const;

signals:
    void SongFinished();
    // The file turned out not to play (at once, or when the player found out).
    void CannotPlay();
    void NextRequested();
    // Save As finished and wrote a file (the host re-reads the panel).
    void FileWritten(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Build();
    void Start();
    void StartSound();
    // The rest of StartSound, once the file is open (`opened` null: the engine opened it itself).
    void SoundOpened(std::unique_ptr<TMediaDecoder> opened);
    void StartVideo();
    // The rest of StartVideo, once the probe has read the file.
    void Probed(TVideoProbe probe);
    // DVD (DvdView.cpp): false when the disc cannot be played.
    // Checks the disc's tables off the window's thread, then plays it; a .vob (`vob`) of a disc
    // that does not play plays as a video.
    void CheckDvd(const QString& folder, bool vob);
    void DvdChecked(const QString& folder, bool vob, const TDvdTables& tables);
    bool StartDvd(const QString& folder, const TDvdTables& tables);
    // Esc during a wait: the work is taken back and the view says so.
    void StopWait();
    // Esc takes back what the view waits for, while it waits for anything.
    void WaitForEsc();
    void EscNoLongerWaited();
    void EndWaits();
    void ReleaseDvd();
    void DvdButton(int tag);
    void DvdTick();
    void DvdBarReleased();
    void DvdTime(int hours, int minutes, int seconds, int frames);
    // The mouse and the keys on the disc's picture; true when they were used.
    bool DvdInput(QEvent* event);
    void ShowMessage(const QString& text);
    void CannotPlayFile();
    bool StartOwnVideo(std::shared_ptr<TOpenedVideo> probed);
    void VideoSeek(std::int64_t ms);
    void VideoPlay();
    void VideoPause();
    void VideoStop();
    // One view plays at a time: the others that play pause when this one starts.
    void PauseOthers();
    void PausePlayback();
    void ApplyDisplayFit();
    void ApplyAspect();
    void Finished();
    void SaveAs();
    void Properties();

    QString path_;
    // The video file as the system's player reads it (by its descriptor's name), while it plays.
    std::unique_ptr<platform::ListedFile> played_;
    int mediaMode_ = kMediaNone;
    std::unique_ptr<TAudioEngine> audio_;
    std::unique_ptr<TDisplayRender> render_;
    QMediaPlayer* video_ = nullptr;
    TVideoFilePlayer* ownVideo_ = nullptr;
    std::int64_t containerLength_ = 0;   // ms, from the file's probe
    std::shared_ptr<TProbeRequest> probing_;   // the probe this view waits for
    std::shared_ptr<TMediaWork> dvdCheck_;      // the disc's tables it waits for
    std::shared_ptr<TMediaWork> propertiesRead_;   // the properties sheet's rows it waits for
    std::shared_ptr<TMediaWork> soundOpen_;        // the sound's open it waits for
    std::unique_ptr<TEscapeStopsWait> escapeStops_;   // Esc ends either wait
    std::uint64_t probeAsked_ = 0;             // which of its probes it waits for
    QAudioOutput* videoAudio_ = nullptr;
    QVideoWidget* videoWindow_ = nullptr;
    QWidget* panel5_ = nullptr;
    QToolButton* buttons_[6] = {};
    QSlider* bar_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* image1_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* area_ = nullptr;
    QMenu* popup_ = nullptr;
    QAction* saveAs_ = nullptr;
    QTimer barTimer_;
    QTimer clickTimer_;
    QImage picture_;
    int updatesAllowed_ = 1;
    std::int64_t dragStart_ = 0;
    bool clickConsumed_ = false;
    bool releaseAfterDouble_ = false;   // the button release that ends a double click is no click
    int videoAspect_ = 1;
    QSize videoSize_;
    bool waitForEnd_ = false;
    bool endSent_ = false;
    bool failed_ = false;
    TDvdPlayer* dvd_ = nullptr;
    TDvdVideoWindow* dvdWindow_ = nullptr;
    double dvdSeconds_ = 0;
    bool dvdDamaged_ = false;      // the disc could not be opened because it is damaged
    QString dvdDamagedFile_;       // its information file found damaged (empty: the navigation ended)
    bool dvdProcessEnded_ = false; // the disc's player process was ended from outside
    bool scanForward_ = false;
};

}  // namespace vexlo::media
