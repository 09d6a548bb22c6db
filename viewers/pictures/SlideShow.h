// The slide show (Ctrl+W, "vexlo play FILE"): the main window becomes one picture area that shows
// every file below the active panel's folder in turn, at the interval of the settings, and starts
// again after the last one. Ctrl+W again, or Esc, puts the window back as it was.
#pragma once

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QImage;
class QLabel;
class QWidget;

namespace vexlo::ui {

class IPictureHost;
class TPictureWork;
class TQuickView;

// Files of a folder tree, depth first, each folder's entries in name order and a folder's contents
// right after it; read one folder at a time as the walk gets there. Links to folders are not
// entered (no cycles).
class TSlideWalker {
public:
    void Reset(const QString& root);
    // The next file, or empty at the end of the tree.
    QString Next();
    // Back to the first file.
    void Rewind() { Reset(root_); }

private:
    struct Level {
        QStringList entries;  // full paths
        int next = 0;
    };
    QString root_;
    std::vector<Level> stack_;
};

// What the media viewers lend the slide show for sounds and videos. Show returns true when it
// plays the file in `area`; `ended` is then called once it has played to its end (only waited for
// while "Проигрывать музыку полностью при слайд шоу" is checked), `failed` when the file turns out
// not to play (perhaps before Show returns). Stop ends what it plays.
struct TSlideMedia {
    std::function<bool(const QString& path, QWidget* area, std::function<void()> ended, std::function<void()> failed)> Show;
    std::function<void()> Stop;
};
// The hook the media viewers fill (empty: sounds and videos go to the slide's quick view, which
// plays them without waiting for their end).
TSlideMedia& MusicSlaydHook();

class TSlideShow : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 500;
    static constexpr int kMaxIntervalMs = 3600 * 1000;

    explicit TSlideShow(IPictureHost& host, QObject* parent = nullptr);
    ~TSlideShow() override;

    // BistScreenMenuClick: on when off, off when on.
    void Toggle();
    bool Running() const { return running_; }
    // Timer2Timer: the next slide now.
    void NextSlide();
    // SlaydTimeMenuClick: asks for the interval in seconds.
    void AskInterval();
    // The interval kept within its bounds.
    static int ClampInterval(int64_t ms);

    // What the show is on (tests).
    QString CurrentFile() const { return current_; }
    int Interval() const { return timer_.interval(); }
    QWidget* Area() const;
    // The quick view that shows the slides that are no pictures (nullptr before the first).
    TQuickView* SlideQuickView() const;
    // A sound or video of the media viewers is on show.
    bool MediaShown() const { return mediaShown_; }
    // The interval of the slide on show is running (it starts once the slide's content is shown,
    // and not at all while the show waits for the end of a sound or video).
    bool IntervalRunning() const { return timer_.isActive(); }
    // A slide's content is being made (the quick view is converting a document).
    bool SlideLoading() const { return loading_ > 0; }
    // The slide's file is being read on the show's own thread (every slide is: a picture is
    // decoded there, and a file that gives no picture is then shown as what it is).
    bool SlideComing() const;

    // Picture commands of the area's context menu.
    std::function<void(const QString& path, const QPoint& globalPos)> OnContextMenu;

signals:
    void SlideShown(const QString& path);

private:
    void Start();
    void Stop();
    void ShowFile(const QString& path);
    // Ends the sound or video of the last slide and empties the slide's quick view.
    void EndLastSlide();
    // The slide's content once its picture is decoded (null: the file is shown otherwise).
    void ShowDecoded(const QString& path, uint64_t slide, const QImage& img);
    // A large picture is decoded off the window's thread; the slide waits for it meanwhile.
    void DropDecode();

    IPictureHost& host_;
    bool running_ = false;
    QTimer timer_;
    TSlideWalker walker_;
    QString current_;
    QPointer<QWidget> area_;
    QLabel* picture_ = nullptr;
    QLabel* caption_ = nullptr;
    QPointer<TQuickView> quick_;
    bool mediaShown_ = false;    // the media hook plays the slide (until EndLastSlide)
    bool mediaWaiting_ = false;  // and the show waits for its end
    int loading_ = 0;            // slides whose quick view is still at work (nested)
    uint64_t slides_ = 0;        // slides begun, the newest last
    QList<QPointer<QWidget>> leftAreas_;  // areas of a show ended meanwhile, deleted after that work
    TPictureWork* decode_;  // the picture being decoded for the slide on show
};

}  // namespace vexlo::ui
