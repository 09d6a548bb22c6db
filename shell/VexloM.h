// The main window TForm1 and its two panels. Each panel (TPanelState, owned by the window) holds
// its location, its location sources, its history, its folder monitor and its mark counters; its
// rows live in its view's model. A panel read runs one way: the location's source lists entries,
// the panel sorts them into rows, the model hands them to the view.
//
// The names the rest of the program knows (LeftPath, ActivePath, ActiveList, Panels[1], ...) are
// accessors of the window's state (TStateName below), not variables of their own.
//  - shell/VexloM_Listing.cpp holds SortPanelTables, StopIconThread, StartIconThread,
//    UpdateDriveBoxCaption and UpdateMarkStatus, which ReadPanel calls.
//  - TPanelModel keeps the rows as numbers (TPanelEntry); add roles or columns to it, never parse
//    display text back. SetMarked/Marked are the mark state; the status counters are in TPanelState.
//  - TPanelView is a QTreeView per panel (ListView1, ListView2); key and mouse handling goes into
//    TForm1's event filter or a subclass of the view.
//  - ProgressForms is the table of running operations' windows that FormCloseQuery inspects.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTreeView>

#include "locations/Location.h"
#include "locations/LocationSource.h"
#include "shell/DriveBox.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QSplitter;
class QStatusBar;
class QToolBar;
class QWidget;

namespace vexlo::ui {

class TFolderMonitor;
class TForm1;
class TPanelView;

using locations::Location;
using locations::LocationKind;
using locations::LocationSource;
using locations::LocationSources;
using locations::PathText;
using locations::SystemFoldersRoot;

// ---------------------------------------------------------------------------------------------
// Listing tables and rows

enum class TEntryKind : uint8_t { Parent, Folder, File };

// One listed entry: what a listing source found and what a row shows. Everything is kept as
// numbers and the name as its bytes (one copy, shared with the listing it came from); the texts of
// the columns and the shown name are made from these when drawn. A million-row folder holds a
// million of these, so the fields are packed (64 bytes).
struct TPanelEntry {
    QByteArray nameBytes;        // the name as the file system holds it
    int64_t size = 0;            // bytes (64 bits)
    int64_t writeTime = 0;       // seconds since the epoch, 0 = no date
    int64_t folderTotal = -1;    // a folder row's total size once F4 counted it, -1 = not counted;
                                 // -2 - total: a total that left out folders it could not read
    uint32_t attributes = 0;     // 0x10 folder, 0x01 read-only, 0x02 hidden, 0x04/0x20 on DOS media
    uint32_t dosDate = 0;        // packed DOS date and time in local time, 0 = no date
    int imageIndex = -1;         // icon or thumbnail tile; -1 = none yet
    TEntryKind kind = TEntryKind::File;
    bool marked : 1 = false;     // state image 1
    bool symlink : 1 = false;
    bool counting : 1 = false;   // F4 is counting this folder row ("Просмотр...")
    bool pathName : 1 = false;   // the name is a whole path (found files): shown in its lossless text form
    bool sizeUnknown : 1 = false;   // the location cannot say (size is then 0): shown as "?"
    // A FIFO, socket or device (platform::SpecialFile): shown as what it is, never as a file's size.
    uint8_t special : 3 = 0;
    uint16_t occurrence = 0;     // which entry of its name in an archive (LocationEntry::occurrence)

    // Shown name: UTF-8 when valid, else CP1251 (made from the bytes on each call); a path's
    // invalid bytes keep their lossless form.
    QString Name() const { return pathName ? locations::WithVisibleMarks(locations::PathText(nameBytes)) : locations::ShownName(nameBytes); }
    bool IsFolderRow() const { return kind != TEntryKind::File; }
    // F4's total of a folder row (-1: not counted), and whether it is only a lower bound.
    int64_t FolderTotal() const { return folderTotal < -1 ? -2 - folderTotal : folderTotal; }
    bool FolderTotalIncomplete() const { return folderTotal < -1; }
};
static_assert(sizeof(TPanelEntry) <= 64, "a row of a million-row panel stays small");

// A panel read's entries before they become rows: the parent entry (empty name: no parent row)
// and the folders, then the files. Both grow as needed: a listing is never cut short.
struct TListingTables {
    std::vector<TPanelEntry> DirTable{TPanelEntry{}};  // [0] the parent entry, folders from 1
    std::vector<TPanelEntry> FileTable;
    int DirCount() const { return int(DirTable.size()) - 1; }
    int FileCount() const { return int(FileTable.size()); }
};

// Packs a time (seconds since the epoch) as a DOS date and time in local time; 0 outside 1980-2107.
uint32_t LocalDosDateTime(int64_t unixSeconds);

// LocalDosDateTime for the many times of a listing: the local offset is taken once per hour of
// UTC, where the system's own conversion agrees with it at both ends of the hour, and the date is
// worked out from it; an hour where they disagree (a change of the offset, a leap second) is
// converted by the system, time by time. The same results as LocalDosDateTime.
class TLocalDosDates {
public:
    uint32_t Of(int64_t unixSeconds);

private:
    int64_t hour_ = INT64_MIN;
    int64_t offset_ = 0;
    bool worked_ = false;  // the hour's times are worked out from offset_
};

// Shown name of file-system bytes: UTF-8 when valid, else CP1251 (the bytes stay in the entry).
QString DisplayName(const QByteArray& bytes);

// A change of more rows than this at once repaints the panel's views whole (TPanelView::dataChanged).
inline constexpr int kManyRowsChanged = 256;
// Rows are at least this high, so 16-pixel icons and check boxes are never clipped.
inline constexpr int kPanelRowHeight = 20;
// The cursor of the panel that is not active.
inline const QColor kInactiveCursorColor{0xC8, 0xC8, 0xC8};

// Row model of one panel.
class TPanelModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColSize, ColDate, ColAttr, ColumnCount };
    enum Role {
        EntryKindRole = Qt::UserRole + 1,  // int(TEntryKind)
        SizeRole,                          // qint64
        WriteTimeRole,                     // qint64 seconds
        DosDateRole,                       // uint
        AttributesRole,                    // uint
        NameBytesRole,                     // QByteArray
        MarkedRole,                        // bool
    };

    explicit TPanelModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces all rows at once (one reset, so tens of thousands of rows are laid out once).
    void SetRows(std::vector<TPanelEntry> rows);
    // The same rows read again (SameNames: the names in the same order): their data are replaced
    // without a reset, so the views keep their layout of the rows (a million rows are not laid
    // out again on the window's thread); what a reset recomputes follows rowsReplaced.
    void ReplaceRowsInPlace(std::vector<TPanelEntry> rows);
    static bool SameNames(const std::vector<TPanelEntry>& a, const std::vector<TPanelEntry>& b);
    void Clear();
    const std::vector<TPanelEntry>& Rows() const { return rows_; }
    const TPanelEntry& Row(int i) const { return rows_[size_t(i)]; }
    int FindCaption(const QString& caption) const;  // first row by name ignoring case, -1 if none

    void SetMarked(int row, bool marked);
    // Marks many rows with one change notification (mask marking on tens of thousands of rows).
    void SetMarkedRows(const std::vector<int>& rows, bool marked);
    void SetImageIndex(int row, int image);
    // A folder row's size column: "Просмотр..." while counting, then the total; a total that
    // left out what could not be read is shown as a lower bound ("≥ 1 234").
    void SetFolderTotal(int row, int64_t total, bool counting, bool incomplete = false);
    // Sets the images of many rows with one change notification (the icon worker's batches).
    void SetImageIndexes(const std::vector<std::pair<int, int>>& rowImages);

signals:
    // ReplaceRowsInPlace put new data in every row (no reset came).
    void rowsReplaced();

private:
    std::vector<TPanelEntry> rows_;
};

// Texts of the columns (the row-format rules may refine these).
QString SizeColumnText(const TPanelEntry& e);
QString DateColumnText(const TPanelEntry& e);
QString DayColumnText(const TPanelEntry& e);  // the date without its time
QString MinuteColumnText(const TPanelEntry& e);  // the date (two-digit year) with its time to the minute
// The date column's text in a column `width` pixels wide: the date and time whole when they fit,
// else the time to the minute with a two-digit year, else the day alone.
QString DateColumnFitText(const TPanelEntry& e, const QFontMetrics& fm, int width);
// A found file's whole path for a column `width` pixels wide: whole when it fits, else its name
// whole after the folder cut in its middle (or the name alone, cut at its end).
QString FoundPathText(const QString& path, const QFontMetrics& fm, int width);
QString AttributeLetters(uint32_t attributes);

// A panel's view; its Tag carries the read state: 2 while reading, 1 after a failed read that moved
// the location to its fall-back.
class TPanelView : public QTreeView {
    Q_OBJECT
public:
    TPanelView(int panel, QWidget* parent);
    int Panel() const { return panel_; }
    TPanelModel* Model() const { return model_; }
    int Tag = 0;
    // The panel the keys and commands act on (ActiveList): its cursor is drawn strong.
    bool IsActivePanel() const;
    // The width a column needs for its longest text in the panel's font (sizes up to 999 Gb,
    // a date with a two-digit day, month and hour).
    int ContentWidth(int column) const;
    // Widens the size, date and attribute columns to their content where they are narrower.
    void FitColumns();
    // The brief view: the names flow down and then across in columns (a list over the report that
    // shares its rows, its cursor and its keys). Off: the report with its columns.
    void SetBrief(bool on);
    bool Brief() const;
    QAbstractItemView* BriefList() const { return brief_; }
    // Grid lines between the rows and the columns (the "Показывать разделители" setting).
    void SetGridLines(bool on);
    bool GridLines() const { return gridLines_; }
    // The width a column asks for (what the person set or the content needs). The view gives the
    // name column what the others leave; a narrow panel drops the attribute column and narrows
    // the date (to NarrowDateWidth, the day without its time) before the name gets less than its
    // room (NameRoom); past that the panel scrolls sideways.
    int WantedWidth(int column) const { return wanted_[size_t(column)]; }
    int NarrowDateWidth() const;
    // The room the name column keeps before the other columns narrow: what the widest name the
    // rows show needs to its 24th character (a longer one with its "…"), at least 40 % of the
    // panel; and the width of the sizes the rows show (a narrow panel's size column).
    int NameRoom() const;
    int ListedNamesWidth() const;
    // The width a name's cell takes besides the name: mark box, icon and margins.
    int NameDecorationWidth() const;
    int RowsSizeWidth() const;
    void LayoutColumns();

    // Type-ahead: letters typed at the panel find the row they begin. While they are being typed
    // (each within the keyboard's input interval of the one before, no other key between) they
    // are the panel's typed text. The interval is measured between the keys' own times where the
    // window system gives them (`timestamp`, 0 when it does not), else from the end of the search
    // for the key before: a search that takes long never cuts the typed text short.
    void keyboardSearch(const QString& search) override;
    // Adds `text` to the typed text (or starts it anew) and puts the cursor on the first row its
    // name begins, from the cursor on (from the row after it for a new text, and for one letter
    // typed over and over, which steps through the rows it begins). Returns that row, -1 when the
    // typed text begins no name.
    int TypeAhead(const QString& text, quint64 timestamp);
    QString TypedText(quint64 timestamp = 0) const;
    // The typed text is no row's whole name (it may begin one: "make" before "make.sh", or one
    // letter typed over and over stepping through rows): a blank typed next belongs to it (a
    // command typed at the panel, "make clean") rather than marking a row.
    bool TypingCommand(quint64 timestamp = 0) const { return !typedWhole_ && !TypedText(timestamp).isEmpty(); }
    // The typed text is the whole name of the row under the cursor.
    bool TypedRowFound(quint64 timestamp = 0) const { return typedWhole_ && !TypedText(timestamp).isEmpty(); }
    // Another key acted on the panel: the typing is over.
    void EndTyping() { typed_.clear(); }
    // The letters typed at the panel since its last other key, however slowly they came (a pause
    // past the input interval starts a new search, never a new word), with the blanks typed
    // between them, and the row the last search put the cursor on: a row found by the last
    // letters of a longer word ("make" typed a key a second: "e" found "e-run.sh") is no row the
    // person named.
    bool CursorFoundByWordsEnd() const;
    QString TypedWord() const { return word_; }
    void EndWord() {
        word_.clear();
        wordRow_ = -1;
        wordMarks_.clear();
    }
    // The cursor moved by what is typed (a search, a blank that marks and moves down) keeps the
    // word; any other move of it (a key, a click, a command putting it on a row) ends the word.
    class MovedByTyping {
    public:
        explicit MovedByTyping(TPanelView* view) : view_(view), was_(view->movingByTyping_) { view_->movingByTyping_ = true; }
        ~MovedByTyping() { view_->movingByTyping_ = was_; }
        MovedByTyping(const MovedByTyping&) = delete;
        MovedByTyping& operator=(const MovedByTyping&) = delete;

    private:
        TPanelView* view_;
        bool was_;
    };
    // A blank typed at the panel while a word is being typed: it is part of the word, and the mark
    // it gave the row `row` (which had the mark `before`) holds only while the word names rows.
    void BlankInWord(int row, bool before);
    // A row whose mark a blank in the word changed, with the mark it had before.
    struct WordMark {
        QPersistentModelIndex row;
        bool before;
    };
    // The typed text was meant for the command line: it leaves the panel, and the cursor goes back
    // to the row where the typing began. Returns the whole word typed at the panel, whatever its
    // pace ("" when none was being typed); `marks` gets the marks its blanks changed, which the
    // caller gives back.
    QString TakeTypedText(quint64 timestamp = 0, std::vector<WordMark>* marks = nullptr);
    // The first row from `from` on (wrapping round to the first row) whose shown name begins with
    // `prefix`, ignoring case; -1 when none does. Rows in name order are searched by halving
    // (what the typed text begins with in ASCII narrows the rows to look at), others one by one.
    int FindTyped(const QString& prefix, int from) const;

signals:
    void Entered(int panel);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Many rows changed at once (a million marked or unmarked): what is shown is repainted, without
    // measuring each changed row's place as the view's own handler does.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;

private:
    int panel_;
    TPanelModel* model_;
    QString typed_;
    QElapsedTimer typedAt_;     // restarted when the search for a typed key has ended
    quint64 typedStamp_ = 0;    // the last typed key's own time (0: not given)
    bool typedFound_ = false;
    bool typedWhole_ = false;   // the typed text is the found row's whole name
    QPersistentModelIndex typedFrom_;
    QString word_;              // see TypedWord
    QString wordSearch_;        // the search text that found wordRow_
    int wordRow_ = -1;
    QPersistentModelIndex wordFrom_;  // the cursor's row when the word began
    std::vector<WordMark> wordMarks_;
    bool movingByTyping_ = false;
    // The rows as runs in name order (each run's first row), worked out when a typed text is first
    // sought in the rows of a read; empty until then.
    mutable std::vector<int> nameRuns_;
    QAbstractItemView* brief_ = nullptr;
    bool gridLines_ = false;
    std::array<int, 4> wanted_{200, 60, 100, 60};
    bool layingOut_ = false;
    bool attrDropped_ = false;  // the layout hid the attribute column for want of room
    // ListedNamesWidth of the rows and font now (-1: not measured since they changed) and the
    // advances of the Latin and Cyrillic letters in the font it is measured with.
    mutable int namesWidth_ = -1;
    mutable std::vector<qreal> advances_;
};

// ---------------------------------------------------------------------------------------------
// Panel state (index 1 = left, 2 = right)

struct TPanelState {
    QString path;                 // the location's text form (LeftPath / RightPath), lossless for bytes
    QString arcDir;               // companion folder of an archive or FTP location
    QStringList history;          // PanelHistory
    TFolderMonitor* monitor = nullptr;
    bool iconThreadRunning = false;
    int64_t markedCount = 0;
    int64_t markedSize = 0;
    QString panelCache;
    QString rowsPath;             // the location the rows were last read from
    QString lastFolder;           // the last file-system folder read successfully (where a lost
                                  // server or archive hands the panel back to)
    QString previousFolder;       // the file-system folder read successfully before lastFolder
    LocationSources sources;      // one source per location kind, with this panel's walk state
    locations::LocationListing listing;  // the last read's entries (kept for its room)
    QString fallbackNotice;       // what the fall-back after a failed read says (empty: nothing)
    // The local folder the rows were last read from (device and inode; 0: none). A re-read of the
    // same path that finds another folder there (a folder above it swapped for a link) says so.
    dev_t rowsDev = 0;
    ino_t rowsIno = 0;

    Location Where() const { return Location::Parse(path, arcDir); }
    void MoveTo(const Location& to) {
        path = to.ToString();
        if (to.HasInnerFolder()) arcDir = to.InnerString();
    }
};

// The folder a panel showing the found files came from (the last folder it read, else the home
// folder); FoundFilesBack moves the panel's location there.
QString FoundFilesOrigin(const TPanelState& st);
void FoundFilesBack(TPanelState& st);

enum TActivePanel : int { apLeft = 1, apRight = 2, apCommandLine = 3, apTree = 4 };

// Which panel has the focus, and the copies of the locations taken when it got it.
struct TPanelFocus {
    int ActivePanel = apLeft;
    QString ActivePath;           // empty for a panel that shows the found files
    QString PassivePath;
    QString ArcDir;
    bool NoPanelFocus = false;
    TPanelView* ActiveList = nullptr;
};

// The state of the main window's panels; before a window exists (and after it is gone) a detached
// state answers, so tools and tests that run without a window still find locations.
TPanelState& PanelState(int panel);
TPanelFocus& PanelFocus();

// A name for a piece of the window's state: reads and assignments go to the owning object.
template <class T>
class TStateName {
public:
    constexpr explicit TStateName(T& (*get)()) : get_(get) {}
    TStateName(const TStateName&) = default;
    operator T&() const { return get_(); }
    T& operator()() const { return get_(); }
    // Assignment assigns the named value (never rebinds the name).
    TStateName& operator=(const TStateName& other) {
        get_() = other.get_();
        return *this;
    }
    template <class U>
    TStateName& operator=(U&& value) {
        get_() = std::forward<U>(value);
        return *this;
    }
    decltype(auto) operator->() const {
        if constexpr (std::is_pointer_v<T>) return get_();
        else return &get_();
    }
    friend bool operator==(const TStateName& a, const T& other) { return a.get_() == other; }

private:
    T& (*get_)();
};

namespace state {
inline QString& LeftPath() { return PanelState(1).path; }
inline QString& RightPath() { return PanelState(2).path; }
inline QString& LeftArcDir() { return PanelState(1).arcDir; }
inline QString& RightArcDir() { return PanelState(2).arcDir; }
inline int& ActivePanel() { return PanelFocus().ActivePanel; }
inline QString& ActivePath() { return PanelFocus().ActivePath; }
inline QString& PassivePath() { return PanelFocus().PassivePath; }
inline QString& ArcDir() { return PanelFocus().ArcDir; }
inline bool& NoPanelFocus() { return PanelFocus().NoPanelFocus; }
inline TPanelView*& ActiveList() { return PanelFocus().ActiveList; }
}  // namespace state

inline TStateName<QString> LeftPath{state::LeftPath};
inline TStateName<QString> RightPath{state::RightPath};
inline TStateName<QString> LeftArcDir{state::LeftArcDir};
inline TStateName<QString> RightArcDir{state::RightArcDir};
inline TStateName<int> ActivePanel{state::ActivePanel};
inline TStateName<QString> ActivePath{state::ActivePath};
inline TStateName<QString> PassivePath{state::PassivePath};
inline TStateName<QString> ArcDir{state::ArcDir};
inline TStateName<bool> NoPanelFocus{state::NoPanelFocus};
inline TStateName<TPanelView*> ActiveList{state::ActiveList};

// Panels[1], Panels[2]: the panels' state.
struct TPanelsName {
    TPanelState& operator[](size_t panel) const { return PanelState(int(panel)); }
};
inline constexpr TPanelsName Panels{};

QString& PanelPath(int panel);
QString& PanelArcDir(int panel);
// The panel's location as a value (kind, path bytes, inner folder).
Location PanelLocation(int panel);
// The locations of the focused and the other panel (empty text for the found files).
Location ActiveLocation();
Location PassiveLocation();

extern QString ProgramFolder;    // executable's folder, trailing "/"
extern QString TempFolder;       // this user's working folder, trailing "/"
extern QString InstanceFolder;   // this instance's own sub-folder of TempFolder, trailing "/"
extern QString TempPanelFolder;  // DataFolder + "RECENT/"
extern QString StartDir1, StartDir2;
extern QString ArchiveExtensions;
extern bool RefreshBusy;
extern QStringList SavedDirs;
extern QStringList CommandHistory;
extern QString MarkMask;
extern uint8_t EnglishUI;
extern bool ClosingDown;
extern uint8_t VideoTag;
extern int ListSplitPermille;

// The found-files pseudo-location.
inline const QString kFoundFilesPath = locations::FoundFilesLocation();
// The built-in archive extension list.
extern const QString kBuiltInArchiveExtensions;

// Location tests on a location's text form: the locations layer's own.
using locations::ArchiveOfPath;
using locations::IsArchivePath;
using locations::IsFileSystemPath;
using locations::IsFoundFilesPath;
using locations::IsFtpPath;
using locations::IsSystemFoldersPath;
QString PanelDrive(int panel);  // the mount point holding the panel's location


// What the main window asks of the parts built around it (the directory tree, the status line,
// the viewers, the desktop). The window owns one with the program's own answers
// (shell/WindowServices.cpp); a part or a test that answers differently derives from it and
// installs its own with TForm1::SetWindowServices.
class TWindowServices {
public:
    virtual ~TWindowServices() = default;
    // Close: the directory tree is closed here (the viewers close through ViewerServices).
    virtual void BeforeClose(TForm1&) {}
    // The row-selection handler of a panel (status line, quick view), run by the enter handler.
    virtual void SelectionChanged(TForm1& form, int panel);
    // Whether a change reported by a panel's folder monitor needs a re-read.
    virtual bool FolderChanged(TForm1&, int panel, const QString& location) { return true; }
    // True when the optical drive mounted at this location holds a blank medium (no message then).
    virtual bool BlankOpticalMedium(const QString& driveRoot) { return false; }
    // Whether a panel's quick view is on, and showing a row there (after the cursor rested on it).
    virtual bool QuickViewEnabled(int panel);
    virtual void ShowQuickView(TForm1& form, int panel, const QString& path, int row);
    // Enter on a file: opens or starts it by its full path (RunFile).
    virtual void OpenFile(const QString& fullPath, const QString& folder);
    // Enter with text on the command line: the user's shell in the panel's folder.
    // A start that fails (or a command the shell cannot find) is reported; false when it did not start.
    virtual bool RunCommandLine(const QString& commandLine, const QString& folder);
    // Shift+Enter: the program typed, with the file as one more argument (no shell).
    virtual void StartProgram(const QStringList& argv, const QString& folder);
    // F4 on a file: the program's own editor process on it ("vexlo scrivlet PATH").
    virtual void EditFile(const QString& path);
    // A document the desktop could not open (`why`): offers the quick view (Ctrl+Q) and the
    // editor (F4) on it instead.
    void OfferOwnViewers(const QString& fullPath, const QString& why);
};

// ---------------------------------------------------------------------------------------------
// Listing hooks (shell/VexloM_Listing.cpp)

// Sorts the listing tables by the panel's sort choice; the parent entry stays first.
void SortPanelTables(TForm1& form, int panel, TListingTables& tables);
// The same on the rows of a read: folders in [dirsFirst, dirsLast), the files after them.
void SortPanelRows(TForm1& form, int panel, std::vector<TPanelEntry>& rows, size_t dirsFirst, size_t dirsLast);
void StopIconThread(TForm1& form, int panel);
void StartIconThread(TForm1& form, int panel);
void UpdateDriveBoxCaption(TForm1& form, int panel, const QString& location, const QString& inner);
void UpdateMarkStatus(TForm1& form, int panel);
// Plays a program event's sound ("Open", "Close"); `wait` plays it to its end first.
void PlayFormSound(TForm1& form, const QString& event, bool wait);

// ---------------------------------------------------------------------------------------------
// The main window

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Life cycle. FormCreate runs from the constructor; `again` repeats only the appearance steps.
    void FormCreate(bool again = false);
    void FormShow(const QStringList& args);
    void LayoutPanels();
    bool FormCloseQuery();
    void FormClose();

    // Panel read and refresh.
    void ReadPanel(TPanelView* view);
    // Starts reading the panel's local folder on a worker; the panel's next read takes what it
    // found (used where both panels are read one after the other).
    void ListPanelAhead(int panel);
    void RefreshPanel(TPanelView* view);
    // RefreshPanel of a panel sent to a folder the person saved earlier (a start folder, a saved
    // folder): when it is gone, the message names it.
    void RefreshSavedFolder(TPanelView* view);
    void RefreshPanelKeepFocus(TPanelView* view);
    // Marks these rows (not marked yet) and counts them.
    void MarkRows(TPanelView* view, const std::vector<int>& rows);
    void UpdRefClick(int panel);
    void RefClick();   // re-reads the left panel when visible
    void Ref2Click();  // re-reads the right panel when visible
    void FocusItemByCaption(const QString& caption, TPanelView* view);
    // The one road for a location that became unavailable (its folder removed or unmounted, its
    // archive gone, its FTP connection lost): says "Каталог недоступен." and moves the panel to
    // the nearest place that exists (see NearestAvailable), then reads it there. The focus and the
    // active panel stay where they were.
    void LocationUnavailable(int panel);
    // Where a panel goes when `failed` cannot be shown: a folder's nearest existing parent; an
    // archive's folder (or that folder's nearest existing parent); for FTP the file-system folder
    // the panel showed before, else the home folder; otherwise the location's own fall-back.
    Location NearestAvailable(int panel, const Location& failed);
    void ListViewEnter(int panel);  // ListView1Enter / ListView2Enter

    TPanelView* ListOf(int panel) const { return panel == 2 ? ListView2 : ListView1; }
    // The panels' state and the focus (what LeftPath, ActivePath, Panels[n]... name).
    TPanelState& Panel(int panel) { return panels_[panel == 2 ? 1 : 0]; }
    TPanelFocus& Focus() { return focus_; }
    // Hands the window's life-cycle questions to `services` (nullptr: the window's own answers).
    void SetWindowServices(TWindowServices* services) { services_ = services ? services : &ownServices_; }
    TWindowServices& WindowServices() { return *services_; }
    // Screen point of the messages of a panel: middle of the panel, middle of the window's height.
    QPoint BalloonPoint(int panel) const;

    // Controls (names as the rest of the program knows them).
    TPanelView* ListView1 = nullptr;
    TPanelView* ListView2 = nullptr;
    QSplitter* Splitter1 = nullptr;
    TDriveBox* DriveBox1 = nullptr;  // the drive box above each panel
    TDriveBox* DriveBox2 = nullptr;
    QWidget* Panel3 = nullptr;    // command-line panel
    QLabel* Label1 = nullptr;     // prompt in front of the command line
    QLineEdit* Edit1 = nullptr;   // command line
    QStatusBar* StatusBar1 = nullptr;  // file status bar
    QStatusBar* StatusBar2 = nullptr;  // summary status bar
    QToolBar* ToolBar2 = nullptr;      // button tool bar
    QWidget* Panel4 = nullptr;         // function-key bar

    // Menu items whose check marks are settings.
    QAction *Names, *Tip, *Size, *Date, *NoSort;
    QAction *Names2, *Tip2, *Size2, *Date2, *NoSort2;
    QAction *kr, *Kr2, *pol, *Pol2, *EskisMenu, *Eskis2Menu;
    QAction *NoIcon, *NoIcon2, *ViewLnd, *VibPapki, *SaveParam, *Autotmp, *SysCopyMenu;
    QAction *OpenDirMenu, *MusicSlayd, *AutoCDDVD, *HidSysDir, *WinMeneg;
    QAction *FileInfoParam, *PanelParam, *InfoParam, *ButtonParam;

    int Tag = 0;                 // saved window state: 1 maximise once at start
    int SlideDelay = 5000;       // Timer2 interval
    int Mix = -1;                // quick view's visualisation mode
    bool FirstRun = false;       // Timer1 enabled by OneRun
    QString FontName = QStringLiteral("MS Sans Serif");  // the panels' font as the settings hold it
    int FontSize = 8;
    int PanelColor = 16777181;

    // The desktop-integration switch "Встроить в &оболочку" (on: register, off: remove).
    void WinMenegClick();
    // A change of the system's settings (font, colours, theme, style): the other panel is
    // re-read quietly, then the active one.
    void SettingChange();

    // An event filter (or other helper) that calls into this window: deleted first thing in the
    // destructor, while the window and its panels are whole, so that no event of the panels' own
    // destruction reaches it.
    void OwnHelper(QObject* helper);

signals:
    void PanelRead(int panel);   // after every ReadPanel
    // Sent first thing in the destructor, while the window and its panels are whole: whatever
    // holds on to them lets go here (QObject::destroyed comes when they are gone).
    void Destroying();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void BuildActions();
    void ApplyGridLines();
    void MoveToFallback(int panel, const Location& failed);
    // After a read that failed and moved the panel: the read of the fall-back; its message (with
    // the source's reason when it gave one) waits for SayFallbackNotice.
    void ReadFallback(TPanelView* view);
    // The fall-back's message, said once the refresh that read it has ended (RefreshBusy clear):
    // while it is on screen both panels go on following their folders.
    void SayFallbackNotice();
    // A folder change noticed while another refresh runs is taken once that has ended, unless the
    // panel was read again meanwhile: never dropped.
    void DeferChange(int panel);
    void TakeDeferredChange(int panel);
    void DumpPanel(int panel);
    // After a read of panel `p` at `at`: a re-read (`reread`) of a local folder that finds another
    // folder at the same path has SayFallbackNotice say so.
    void NoteFolderShown(int p, const Location& at, bool reread);
    QString fallbackNotice_;             // what SayFallbackNotice says
    int fallbackNoticePanel_ = 0;
    std::array<bool, 3> changeWaiting_{};      // a deferred change of panel 1 or 2 is waiting
    std::array<quint64, 3> readsStarted_{};    // reads of panel 1 or 2 begun so far
    std::array<quint64, 3> changeSeenAt_{};    // readsStarted_ when its last change was noticed
    bool closed_ = false;
    bool formShown_ = false;             // both panels were read once (FormShow)
    bool settingChangePending_ = false;  // a SettingChange is queued
    int savedFolderRead_ = 0;            // the panel RefreshSavedFolder reads
    std::vector<QPointer<QObject>> ownHelpers_;   // OwnHelper
    std::array<TPanelState, 2> panels_;
    TPanelFocus focus_;
    TWindowServices ownServices_;
    TWindowServices* services_ = &ownServices_;
};

extern TForm1* Form1;

}  // namespace vexlo::ui
