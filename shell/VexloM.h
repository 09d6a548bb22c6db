// The main window TForm1 and the panel model: the two panels' locations and state, the listing
// tables, the panel read and its refresh wrappers, and the window's life cycle.
//
// Extension points for the panel code built on top of this unit (listing sources, sorting,
// navigation, marking, icon threads, drive boxes):
//  - shell/VexloM_Listing.cpp holds ReadFolderListing, SortPanelTables, StopIconThread,
//    StartIconThread, UpdateDriveBoxCaption and UpdateMarkStatus in their simplest working form;
//    replace their bodies there (the signatures are the contract ReadPanel calls).
//  - TPanelModel keeps the rows as numbers (TPanelEntry); add roles or columns to it, never parse
//    display text back. SetMarked/Marked are the mark state; the status counters are in TPanelState.
//  - TPanelView is a QTreeView per panel (ListView1, ListView2); key and mouse handling goes into
//    TForm1's event filter or a subclass of the view.
//  - ProgressForms is the table of running operations' windows that FormCloseQuery inspects.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTreeView>

#include "shell/DriveBox.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

// ---------------------------------------------------------------------------------------------
// Listing tables and rows

enum class TEntryKind : uint8_t { Parent, Folder, File };

// One listed entry: what a listing source found and what a row shows. Everything is kept as
// numbers; the texts of the columns are made from these when drawn.
struct TPanelEntry {
    QByteArray nameBytes;        // the name as the file system holds it
    QString name;                // shown name: UTF-8 when valid, else CP1251
    TEntryKind kind = TEntryKind::File;
    uint32_t attributes = 0;     // 0x10 folder, 0x01 read-only, 0x02 hidden, 0x04/0x20 on DOS media
    int64_t size = 0;            // bytes (64 bits)
    int64_t writeTime = 0;       // seconds since the epoch, 0 = no date
    int64_t creationTime = 0;    // birth time when the file system keeps it, else 0
    int64_t accessTime = 0;
    uint32_t dosDate = 0;        // packed DOS date and time in local time, 0 = no date
    int imageIndex = -1;         // icon or thumbnail tile; -1 = none yet
    bool marked = false;         // state image 1
    bool symlink = false;

    bool IsFolderRow() const { return kind != TEntryKind::File; }
};

// The shared listing tables. DirTable[0] is the parent entry (empty name: no parent row); folders
// follow from index 1. FileTable holds the files from index 0. Both grow as needed: a listing is
// never cut short.
extern std::vector<TPanelEntry> DirTable;
extern std::vector<TPanelEntry> FileTable;
inline int DirCount() { return DirTable.empty() ? 0 : int(DirTable.size()) - 1; }
inline int FileCount() { return int(FileTable.size()); }
void ClearListingTables();  // parent entry with an empty name, no folders, no files

// Packs a time (seconds since the epoch) as a DOS date and time in local time; 0 outside 1980-2107.
uint32_t LocalDosDateTime(int64_t unixSeconds);

// Shown name of file-system bytes: UTF-8 when valid, else CP1251 (the bytes stay in the entry).
QString DisplayName(const QByteArray& bytes);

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
    void Clear();
    const std::vector<TPanelEntry>& Rows() const { return rows_; }
    const TPanelEntry& Row(int i) const { return rows_[size_t(i)]; }
    int FindCaption(const QString& caption) const;  // first row by name ignoring case, -1 if none

    void SetMarked(int row, bool marked);
    // Marks many rows with one change notification (mask marking on tens of thousands of rows).
    void SetMarkedRows(const std::vector<int>& rows, bool marked);
    void SetImageIndex(int row, int image);
    // Sets the images of many rows with one change notification (the icon worker's batches).
    void SetImageIndexes(const std::vector<std::pair<int, int>>& rowImages);

private:
    std::vector<TPanelEntry> rows_;
};

// Texts of the columns (the row-format rules may refine these).
QString SizeColumnText(const TPanelEntry& e);
QString DateColumnText(const TPanelEntry& e);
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

signals:
    void Entered(int panel);

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    int panel_;
    TPanelModel* model_;
};

// ---------------------------------------------------------------------------------------------
// Panel state (index 1 = left, 2 = right)

struct TPanelState {
    QString path;                 // the location (LeftPath / RightPath)
    QString arcDir;               // companion folder of an archive or FTP location
    QStringList history;          // PanelHistory
    TFolderMonitor* monitor = nullptr;
    bool iconThreadRunning = false;
    int64_t markedCount = 0;
    int64_t markedSize = 0;
    QString panelCache;
};

inline std::array<TPanelState, 3> Panels;  // [1] left, [2] right; [0] unused
inline QString& LeftPath = Panels[1].path;
inline QString& RightPath = Panels[2].path;
inline QString& LeftArcDir = Panels[1].arcDir;
inline QString& RightArcDir = Panels[2].arcDir;
QString& PanelPath(int panel);
QString& PanelArcDir(int panel);

enum TActivePanel : int { apLeft = 1, apRight = 2, apCommandLine = 3, apTree = 4 };

extern int ActivePanel;
extern QString ActivePath;
extern QString PassivePath;
extern QString ArcDir;
extern bool NoPanelFocus;
extern TPanelView* ActiveList;

extern QString ProgramFolder;    // executable's folder, trailing "/"
extern QString TempFolder;       // this user's working folder, trailing "/"
extern QString InstanceFolder;   // this instance's own sub-folder of TempFolder, trailing "/"
extern QString TempPanelFolder;  // DataFolder + "RECENT/"
extern QString StartDir1, StartDir2;
extern QString ArchiveExtensions;
extern bool RefreshBusy;
extern const QStringList HiddenSystemNames;
extern QStringList SavedDirs;
extern QStringList CommandHistory;
extern QString MarkMask;
extern uint8_t EnglishUI;
extern bool ClosingDown;
extern uint8_t VideoTag;
extern int ListSplitPermille;

// The found-files pseudo-location.
inline const QString kFoundFilesPath = QStringLiteral("пф/");
// The built-in archive extension list.
extern const QString kBuiltInArchiveExtensions;

// Location tests on QString (the platform's rules).
bool IsFileSystemPath(const QString& location);
bool IsArchivePath(const QString& location);
bool IsFtpPath(const QString& location);
bool IsSystemFoldersPath(const QString& location);
QString ArchiveOfPath(const QString& location);
QString PanelDrive(int panel);  // the mount point holding the panel's location


// Listing sources that come with their own subsystems (archives, FTP, the shell namespace) and
// the platform questions the failure handling asks. Unset entries mean "not available": an archive
// or FTP location then fails to read and the panel falls back.
struct TListingSources {
    // Lists the archive into the tables (the parent entry ".." is already set); 1 listed, 3 failed.
    std::function<int(TForm1&, const QString& archiveFile, int panel)> archive;
    // Lists the FTP folder (companion folder, "/" separators); 1 listed.
    std::function<int(TForm1&, const QString& folder, int panel)> ftp;
    // Lists a system-folders location.
    std::function<void(TForm1&, const QString& location, int panel)> systemFolders;
    // True for a "//" text naming a network level rather than a readable folder.
    std::function<bool(const QString& location)> isUnreadableNetwork;
    // True when the optical drive mounted at this location holds a blank medium (no message then).
    std::function<bool(const QString& driveRoot)> blankOpticalMedium;
};
extern TListingSources ListingSources;

// Work of other subsystems that the main window's life cycle calls at fixed points.
struct TMainWindowHooks {
    // Close: the directory tree is closed here (the viewers close through ViewerServices).
    std::function<void(TForm1&)> beforeClose;
    // The row-selection handler of a panel (status line, quick view), run by the enter handler.
    std::function<void(TForm1&, int panel)> selectionChanged;
    // Whether a change reported by a panel's folder monitor needs a re-read (unset: always).
    std::function<bool(TForm1&, int panel, const QString& location)> folderChanged;
};
extern TMainWindowHooks MainWindowHooks;

// ---------------------------------------------------------------------------------------------
// Listing hooks (shell/VexloM_Listing.cpp)

// Fills the listing tables from a file-system folder (path with trailing "/"). Returns 1 when
// listed (2: listed, nothing there), otherwise minus the errno of the failed open.
int ReadFolderListing(TForm1& form, const QString& path, int panel);
// Sorts the listing tables by the panel's sort choice; the parent entry stays first.
void SortPanelTables(TForm1& form, int panel);
void StopIconThread(TForm1& form, int panel);
void StartIconThread(TForm1& form, int panel);
void UpdateDriveBoxCaption(TForm1& form, int panel, const QString& location);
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
    void RefreshPanel(TPanelView* view);
    void RefreshPanelKeepFocus(TPanelView* view);
    void UpdRefClick(int panel);
    void RefClick();   // re-reads the left panel when visible
    void Ref2Click();  // re-reads the right panel when visible
    void FocusItemByCaption(const QString& caption, TPanelView* view);
    void ListViewEnter(int panel);  // ListView1Enter / ListView2Enter

    TPanelView* ListOf(int panel) const { return panel == 2 ? ListView2 : ListView1; }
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

    // The desktop-integration switch "&Встроить в оболочку" (on: register, off: remove).
    void WinMenegClick();

signals:
    void PanelRead(int panel);   // after every ReadPanel

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void BuildActions();
    void ApplyGridLines();
    void MoveToFallback(int panel, const QString& archiveFile);
    void DumpPanel(int panel);
    bool closed_ = false;
};

extern TForm1* Form1;

}  // namespace vexlo::ui
