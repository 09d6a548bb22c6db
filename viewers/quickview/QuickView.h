// The quick view: the item under the cursor of the active panel, shown in the place of the other
// panel. TQuickView is the panel ("Panel1") with its text area, picture, document and web viewers
// and its context menu; ShowQuickView shows one item. What it needs of the panels (local copies,
// the highlighting rules, folder sizes) comes through TQuickViewEnv, so the widget knows nothing
// of the main window.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTextBrowser;
class QTextDocument;
class QTextEdit;

namespace vexlo::platform {
class ListedFile;
}

namespace vexlo::ui {

struct TFolderCounters;

// One highlighting rule as the quick view reads it: its ";"-separated mask list and its kind
// (0 video, 1 audio, 2 picture, 3 office document, 4 web page, 5 archive).
struct TQuickViewRule {
    QString masks;
    int kind = -1;
};

// The summary of a folder: what a scan (or an archive's listing) counted.
struct TFolderSummary {
    int64_t size = 0;
    int64_t compressed = 0;
    int64_t files = 0;
    int64_t folders = 0;
    // Folders below that could not be read (their contents are not in the figures): how many, the
    // first of them and its reason.
    int64_t unread = 0;
    QString unreadPath;
    QString unreadReason;
};

struct TQuickViewEnv {
    // The item as a local file (a copy for an item of an archive, FTP or the shell namespace).
    std::function<QString(const QString& path)> localCopy;
    // Why localCopy gave no file (an archive whose kind is only listed...); unset: the file is missing.
    std::function<QString(const QString& path)> whyNoLocalCopy;
    // The highlighting rules in force.
    std::function<std::vector<TQuickViewRule>()> rules;
    // Mask test of one rule's mask list against a file name.
    std::function<bool(const QString& masks, const QString& name)> matchFile;
    // "3 Мб" and the like.
    std::function<QString(int64_t)> formatSizeUnits;
    // Measures a folder row that is not on the file system (an archive folder) from what the
    // location already lists; false when the location cannot.
    std::function<bool(const QString& path, TFolderSummary& out)> listedFolderSummary;
    // Where the quick view's messages appear (screen point); the panel's centre when unset.
    std::function<QPoint()> balloonPoint;

    // The commands of the context menu that belong to the window; an unset one says in a balloon
    // that it cannot act here.
    // "Слайд шоу": the window's slide show.
    std::function<void()> slideShow;
    // Save As of the picture on show (`itemPath` as the panel named the item, `localFile` the file
    // it was read from).
    std::function<void(const QImage& picture, const QString& itemPath, const QString& localFile)> savePicture;
    // "Обои...": the picture on show as the desktop wallpaper.
    std::function<void(const QImage& picture)> wallpaper;
    // "Свойства" of a picture: the sheet on the local file; true when it was closed with Ok.
    std::function<bool(const QString& localFile, const QString& itemPath)> pictureProperties;
    // "Свойства" of anything else: the properties of the item (the local file and the name the
    // panel gave it).
    std::function<void(const QString& localFile, const QString& itemPath)> itemProperties;
};

// The item to show. An empty path clears the view.
struct TQuickViewItem {
    QString path;           // full name as the panel shows it
    bool hasRow = true;     // false when the caller names a file without a panel row
    bool folder = false;    // the row is a folder
    bool parentRow = false; // the row ".."
    bool onFileSystem = true;  // a folder row on the file system is measured by a scan
};

// Media kinds 0 (video or DVD) and 1 (audio) are shown by whatever registers a factory: it makes
// the widget that plays the file inside the quick view (parent given). Until a factory is
// registered such files take the plain-text fallback.
using TQuickViewMediaFactory = std::function<QWidget*(int kind, const QString& path, QWidget* parent)>;
void RegisterQuickViewMedia(TQuickViewMediaFactory factory);

// Picture kinds (built-in list and rule kind 2) load through this function; it can be replaced by
// a shared picture loader. A valid `fitInto` asks for the picture at most that large (aspect kept);
// on failure the result is empty and *error says why. `path` is what is read (mostly the held
// file's /proc/self/fd/N), `name` the name the file is listed by: a picture without a signature
// (TGA) is known by its extension. The default reads with QImageReader (first frame, orientation
// applied).
using TQuickViewPictureLoader = std::function<QImage(const QString& path, QSize fitInto, QString* error, const QString& name)>;
void SetQuickViewPictureLoader(TQuickViewPictureLoader loader);
QImage LoadQuickViewPicture(const QString& path, QSize fitInto = {}, QString* error = nullptr, const QString& name = {});

// The number of media of `capacity` bytes that `size` bytes fill (rounded up; 0 for 0).
int64_t DiscsNeeded(int64_t size, int64_t capacity);
// The folder summary text (title line, blank line, the twelve lines of figures).
QString FolderSummaryText(const QString& title, const TFolderSummary& s, const std::function<QString(int64_t)>& units);
// The lines of a version display ("Информация о файле:", ...); empty when the reader failed
// (the waiting text then stays).
QString VersionInfoDisplayText(const QString& path, bool* readerFailed = nullptr);
// The line above the start of a text too long to be shown whole: `shown` bytes of `size` (0: unknown).
QString PartialTextNotice(int64_t shown, int64_t size);
// Why a file cannot be shown: its name and the system's reason for the error number (a negative
// number: the name is no regular file but a pipe, socket or device).
QString UnreadableFileText(const QString& name, int error);
// A file's text as the quick view loads it when no rule claims it: UTF-8 when valid, else CP1251.
QString PlainTextOf(const QByteArray& bytes);
// True when the extension (lower case, with its dot) is a whole token of the ";" list.
bool ExtensionInList(const QString& ext, const QString& list);

class TPictureBox;
class TGifPlayer;

class TQuickView : public QWidget {
    Q_OBJECT
public:
    // What is on show, for the menus and the copy and print commands.
    // Message: why the file cannot be shown (it cannot be read).
    enum class Shown { Nothing, Waiting, Text, Picture, Animation, Pdf, Web, Media, Folder, Message };

    explicit TQuickView(TQuickViewEnv env, QWidget* parent = nullptr);
    ~TQuickView() override;

    // Shows one item; never throws.
    void ShowQuickView(const TQuickViewItem& item);
    // Tears the viewer down and empties the view (the switch turned off).
    void Clear();

    Shown WhatIsShown() const { return shown_; }
    QString ShownFile() const { return localPath_; }     // the local file on show
    QString ShownPath() const { return itemPath_; }      // as the panel named it
    uint64_t Generation() const { return generation_; }
    int DisplayCount() const { return displays_; }        // finished displays (tests)
    // The text on show is only the start of a long file (a line at its top says so).
    bool ShownPartly() const { return partial_; }
    // The document the text area draws: a rich text's copy laid out off the window's thread, else
    // the text area's document itself.
    const QTextDocument* LaidOutDocument() const;

    // Copy (Copypopup / CopyBistr): the text or picture to the clipboard, or a balloon.
    void CopyBistrClick();
    // Print (PrintBistrPopup): the editor process on the shown file or a picture file.
    void PrintBistrPopupClick();
    // The program that prints (this program by default; tests put a recorder in its place).
    static void SetEditorProgram(const QString& program);
    // The window's commands of the menu: SlaydPopup, Saveaspopup, WalPopup, PropertyPopupMenu.
    void SlaydPopupClick();
    // A text or document: the editor process with "/saveas"; a picture: the picture Save As; a
    // sound or video: the player's own Save As.
    void SaveaspopupClick();
    void WalPopupClick();
    // A sound or video: the player's own sheet; a picture: the picture sheet, then the item is
    // shown again; anything else: the properties of the panel's item.
    void PropertyPopupMenuClick();

    // Components (names as the rest of the program knows them).
    QTextEdit* RichEdit1 = nullptr;
    TPictureBox* Image1 = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QAction *SlaydPopup = nullptr, *Copypopup = nullptr, *Saveaspopup = nullptr, *PrintBistrPopup = nullptr,
            *WalPopup = nullptr, *PropertyPopupMenu = nullptr;
    QWidget* PdfViewer = nullptr;
    QTextBrowser* WebViewer = nullptr;
    QWidget* MediaViewer = nullptr;
    TGifPlayer* GifAnim = nullptr;

signals:
    void Displayed(const QString& path);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ResetText();
    void TearDown();
    void EnableItems(bool copy, bool saveAs, bool print, bool wall);
    void ShowText(const QString& text);
    // A text file into the text area: whole below two million bytes, else its start under a line
    // that says so. False when it cannot be read (the reason is then on show) or is damaged rich text.
    // `prepare` is done to the text before it is shown.
    bool LoadTextFile(const QString& path, const std::function<void(QTextDocument*)>& prepare = {});
    void ShowUnreadable(const QString& name, int error);
    void ShowFolderSummary(const TQuickViewItem& item, uint64_t gen);
    void ShowVersionInfo(const QString& path);
    // False when the picture cannot be shown (why is then on show).
    bool ShowPicture(const QString& path);
    // The picture on show at its own size for Copy and Save As (it is shown at most screen-sized);
    // false, after saying why, when it cannot be read whole.
    bool WholePicture(QImage* picture);
    // False when the picture cannot be shown (why is then on show).
    bool ShowAnimation(const QString& path);
    void ShowPdf(const QString& path);
    void ShowWeb(const QString& path, uint64_t gen);
    void ShowOffice(const QString& path, uint64_t gen);
    void ShowMedia(int kind, const QString& path);
    // The name the viewers read the opened file by: /proc/self/fd/N of its descriptor, held while
    // the item is set up (the file looked at, and a name Qt's file classes open whatever bytes the
    // file's own name holds); a folder keeps its path.
    QString HoldShownFile(platform::ListedFile& file, const QString& path);
    // Runs `work` on the view's own threads while the window goes on taking keys and painting (a
    // newer item may be shown meanwhile, from inside this call). True when the work is done and
    // display `gen` is still the newest; otherwise the work is told to stop (DecodeCancelled) and
    // the caller drops what it makes without touching the view.
    bool RunOffThread(uint64_t gen, std::function<void()> work);
    // Rich text read into a document of its own off the window's thread (`prepare` done to it
    // there), laid out there at the text area's width and then put on show: the window's thread
    // only paints it. False when it is no rich text the reader takes, or when display `gen` was
    // given up meanwhile.
    // `partial`: the text is already said to be the start of its file.
    bool ShowRichText(const QByteArray& rtf, uint64_t gen, const std::function<void(QTextDocument*)>& prepare = {},
                      bool partial = false);
    // What ShowRichText puts on show for `area`: the document `read` makes (off the window's
    // thread), with a copy of it laid out there drawn in its place. Null when nothing was made or
    // display `gen` was given up meanwhile.
    QTextDocument* LaidOutOffThread(QTextEdit* area, uint64_t gen, std::function<std::unique_ptr<QTextDocument>()> read);
    // The text area's own document back in place of a rich text's, which goes.
    void ShowPlainDocument();
    bool Current(uint64_t gen) const { return gen == generation_; }
    QPoint MessagePoint() const;
    void Finish(uint64_t gen);
    // The file the editor gets for the text on show: the shown file itself, or a file of the
    // shown text when the quick view made the text (version information, a shortcut). Empty when
    // it cannot be written.
    QString EditorFileOfText();
    void StartEditor(const QString& mode, const QString& file);
    void NotHere(QAction* item);
    bool TriggerMediaCommand(const char* name);

    TQuickViewEnv env_;
    Shown shown_ = Shown::Nothing;
    QString localPath_, itemPath_;
    int heldFile_ = -1;  // the file being shown, read by the viewers under /proc/self/fd/N
    QTextDocument* plainDocument_ = nullptr;  // the text area's own document
    QTextDocument* richDocument_ = nullptr;   // the rich text in RichEdit1, owned here
    TQuickViewItem item_;
    uint64_t generation_ = 0;
    int displays_ = 0;
    bool partial_ = false;
    bool pictureReduced_ = false;      // the picture on show was decoded smaller than it is
    TFolderCounters* scan_ = nullptr;  // the folder scan under way, if any
};

// An animation (a GIF of several pictures) on show in a picture box: each picture is composed
// on a worker, one ahead, on a canvas no larger than the box's screen, and shown at its delay;
// after the last the first comes again.
class TGifPlayer : public QObject {
    Q_OBJECT
public:
    struct State;
    TGifPlayer(std::shared_ptr<State> state, TPictureBox* box, QObject* parent);
    ~TGifPlayer() override;
    // Shows the next picture as soon as it is composed (tests); false when there is none.
    bool JumpToNextFrame();
    int FramesShown() const { return shown_; }
    // Opens the animation of a GIF file off the window's thread and composes its first picture:
    // empty when the file holds fewer than two pictures or cannot be read.
    static std::shared_ptr<State> Open(const QString& path, QSize box);

private:
    void Tick();
    void Prepare();
    bool ShowReady();
    std::shared_ptr<State> state_;
    TPictureBox* box_;
    qint64 due_ = 0;
    int shown_ = 0;
};

// The picture area: the image scaled into the client area keeping its proportions (never
// enlarged), or the frames of an animation.
class TPictureBox : public QWidget {
    Q_OBJECT
public:
    explicit TPictureBox(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace vexlo::ui
