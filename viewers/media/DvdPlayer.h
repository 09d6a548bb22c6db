// DVD-Video playback with its menus. libdvdnav runs the disc (first play, menus, buttons, titles,
// cells, still frames) in a child process (viewers/media/DvdNavChild.h); the program stream it
// hands out is split here into its video, sound and subpicture packets, which libavcodec decodes
// (the sound goes to the audio output). A menu's buttons are the subpicture drawn over the
// picture, the selected button in its highlight colours. The rest runs on the interface thread,
// paced by a 10 ms timer, and never waits there for the disc's blocks.
#pragma once

#include "viewers/media/DvdCheck.h"
#include "viewers/media/DvdNavChild.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <memory>

namespace vexlo::media {

class TDvdPlayer : public QObject {
    Q_OBJECT
public:
    enum TMenu { TitleMenu = 2, RootMenu = 3 };
    enum TSeek { SeekDone, SeekInvalidArgument, SeekFailed };

    explicit TDvdPlayer(QObject* parent = nullptr);
    ~TDvdPlayer() override;

    // The disc folder of a DVD file: the folder of an .ifo, or of a .vob that has a VIDEO_TS.IFO
    // beside it; empty otherwise.
    static QString DiscFolder(const QString& path);

    // Opens the disc in `folder` to start from its first play; false when it is no DVD-Video or
    // its tables are damaged (viewers/media/DvdCheck.h). The navigation's child then opens it
    // while the player runs: a disc it cannot open ends in Failed().
    bool Open(const QString& folder);
    // The same with the disc's tables checked already (CheckDvdTables, off the window's thread).
    bool Open(const QString& folder, const TDvdTables& tables);
    // After a failed Open or Failed(): the disc is damaged (its tables, or the navigation's child
    // ended or looped on it), and the information file found damaged (empty when the child ended).
    bool Damaged() const { return damaged_; }
    // After Failed(): the navigation's child was ended from outside (not by the disc).
    bool ProcessEnded() const { return processEnded_; }
    const QString& DamagedFile() const { return damagedFile_; }
    void Play();
    void Pause();
    // Stops; Play starts the disc again from its first play.
    void Stop();
    bool Playing() const { return playing_; }

    bool ShowMenu(TMenu menu);
    // Plays the current title from a time. SeekInvalidArgument: the time lies beyond the title's
    // end; SeekFailed: the disc cannot go there now (a menu, a still picture).
    TSeek PlayAtTime(int hours, int minutes, int seconds);
    // Speed 1 plays normally; a higher speed scans (forwards by decoding faster, backwards by
    // stepping back through the title). False outside a title.
    bool PlayForwards(double speed);
    bool PlayBackwards(double speed);
    double Speed() const { return speed_; }   // negative while scanning backwards

    // Menu buttons under a point of the picture (in picture pixels).
    bool SelectAtPosition(QPoint at);
    bool ActivateAtPosition(QPoint at);
    // Menu buttons by the keys: the neighbour of the selected button in a direction (as the menu
    // links them), and the selected button's command. False outside a menu.
    enum TDirection { Up, Down, Left, Right };
    bool SelectButton(TDirection direction);
    bool ActivateButton();

    // The picture as shown: the last video frame with the subpicture and the selected button.
    const QImage& Frame() const { return shown_; }
    // The picture's size on screen (the frame's width corrected by the disc's aspect ratio).
    QSize DisplaySize() const;
    bool InMenu() const;
    bool InTitle() const;
    bool InStill() const { return still_; }
    // The current menu's buttons (picture pixels) and the selected one (1-based, 0 none).
    QVector<QRect> Buttons() const;
    int SelectedButton() const;
    // Title and chapter numbers (0 in a menu).
    int Title() const;
    // The length of the program chain being played (a title, or a menu), in whole seconds; 0 while
    // it is not known.
    int ChainSeconds() const;
    // Bytes of sound decoded so far (48 kHz, stereo, 16-bit).
    std::int64_t SoundBytes() const;

    // One step of playback: what the timer does every 10 ms.
    void Step();

signals:
    void FrameChanged();
    // Once per second of the title or menu being played, and after every jump.
    void CurrentHMSFTime(int hours, int minutes, int seconds, int frames);
    void Stopped();
    // The disc cannot play on: the navigation's child ended or looped (Damaged()), or the disc
    // stopped before showing a single picture.
    void Failed();

private:
    struct Video;
    struct Spu;
    struct Audio;

    // Acts on the disc's next block, waiting for it until `untilMs` at most; false when there
    // is none now, the disc stands still or stopped.
    bool ReadBlock(std::int64_t untilMs);
    bool HandleBlock(const TNavAnswer& block);
    // A request to the navigation; blocks still coming from before it are acted on first.
    bool Ask(TNavOp op, std::int32_t a = 0, std::int32_t b = 0, std::int64_t c = 0, TNavAnswer* answer = nullptr);
    const TDvdNavState& Nav() const { return nav_->State(); }
    // Whether the navigation has the disc open (waiting for that until `untilMs` at most); says
    // Failed() when it never will.
    bool Opened(std::int64_t untilMs);
    // The navigation's child is gone: the disc was no DVD-Video to it, or it ended or looped on it.
    void Gone();
    // Every quarter second, playing or not: a child that ended, loops or hangs is found.
    void Check();
    void Fail(bool damaged, bool processEnded = false);
public:
    // One pack of the program stream, split into its packets (also given hand-made packs by tests).
    void Demux(const std::uint8_t* block, int length);

private:
    void VideoPayload(const std::uint8_t* data, int size, std::int64_t pts);
    void DecodeVideo(const std::uint8_t* data, int size, std::int64_t pts);
    void SpuPayload(int stream, const std::uint8_t* data, int size, std::int64_t pts);
    void AudioPayload(int codec, int stream, const std::uint8_t* data, int size);
    void DrainVideo();
    void FlushVideo();
    void Jumped();
    void ReceiveFrames();
    void OpenSpuDecoder();
    void UpdateHighlight();
    void Activated();
    void TimeEvent(bool always);
    void Compose();
    void ScanStep();
    void Show(const QImage& frame);

    std::unique_ptr<TDvdNavLink> nav_;
    std::unique_ptr<Video> video_;
    std::unique_ptr<Spu> spu_;
    std::unique_ptr<Audio> audio_;
    int audioStream_ = 0;
    std::deque<QImage> frames_;
    QImage base_;
    QImage shown_;
    QTimer timer_;
    QTimer health_;
    bool playing_ = false;
    bool damaged_ = false;
    bool processEnded_ = false;
    bool failed_ = false;
    QString damagedFile_;
    bool stopped_ = false;
    bool still_ = false;
    std::int64_t stillEnd_ = -1;    // clock ms when a timed still ends; -1 endless
    std::int64_t nextDue_ = 0;      // clock ms of the next frame
    std::int64_t nextScan_ = 0;
    double frameMs_ = 1000.0 / 29.97;
    double speed_ = 1.0;
    int skipped_ = 0;               // frames left out while scanning forwards
    bool wantFrame_ = false;        // after a backward scan step: show the next frame at once
    std::int64_t lastSecond_ = -1;
    std::int64_t pgcTicks_ = 0;     // length of the current program chain (90 kHz)
    std::uint32_t clut_[16] = {};   // the subpicture colours as RGB
    int spuStream_ = 0;
    bool spuChosen_ = false;        // a subpicture stream is switched on (else only forced ones show)
    int aspect_ = 0;                // 0 4:3, 3 16:9
    QRect highlight_;
    std::uint32_t highlightPalette_ = 0;
};

// The window the DVD is shown in: the picture fitted by the aspect mode (0 stretched, 1 letter
// box, 2 crop), black around it.
class TDvdVideoWindow : public QWidget {
    Q_OBJECT
public:
    TDvdVideoWindow(TDvdPlayer* player, QWidget* parent);
    void SetAspect(int mode);
    int Aspect() const { return aspect_; }
    // Where the picture lies in the window, and a window point in picture pixels (none outside).
    QRect PictureRect() const;
    bool ToPicture(QPoint at, QPoint* picture) const;
    QPoint FromPicture(QPoint picture) const;
    void SetFullScreen(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TDvdPlayer* player_;
    int aspect_ = 1;
    Qt::WindowFlags normalFlags_;
};

}  // namespace vexlo::media
