// Progress windows: one TForm2 per running file operation, held in the table ProgressForms of at
// most 50 slots. The window carries the operation's state (cancel flag, answers given "for all",
// item lists, source and target) and keeps the interface alive while the operation works on the
// interface thread.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QPoint>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

// What the main window lends the progress windows. There is none in the command-line modes.
class ProgressHost {
public:
    virtual ~ProgressHost() = default;
    virtual QWidget* MainWindow() = 0;
    // The option "&Использовать функцию системного копирования".
    virtual bool SystemCopyEnabled() = 0;
    virtual void SetFolderMonitors(bool on) = 0;
    // Re-reads the passive panel keeping its focus, then the active one; clears RefreshBusy.
    virtual void RefreshPanelsAfterOperation() = 0;
    virtual void PlayEventSound(const QString& event) = 0;
    // Abort the FTP client's current command (Esc on a progress window).
    virtual void AbortFtp() {}
    // The panel locations at the moment a window is created.
    virtual QString ActivePath() = 0;
    virtual QString PassivePath() = 0;
    virtual QString InnerDirForOperation() { return {}; }
};

void SetProgressHost(ProgressHost* host);
ProgressHost* CurrentProgressHost();

// One line of a folder listing: a depth-first walk in which a folder comes before its contents.
struct TreeEntry {
    std::string path;         // full path, bytes as on disk
    bool isDir = false;
    bool isLink = false;      // symlinks are leaves, never followed
    uint64_t size = 0;        // full 64-bit size (regular files; 0 otherwise)
    struct stat st {};        // lstat of the entry when it was listed
};

// The animation control: a small moving picture of what the operation does.
class TAnimate : public QWidget {
    Q_OBJECT
public:
    enum Clip { CopyOneFile, CopyFiles, DeleteFile };
    explicit TAnimate(QWidget* parent);
    void SetClip(Clip clip);
    void Start();
    void Stop();
    bool Active() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    Clip clip_ = CopyOneFile;
    int frame_ = 0;
    static constexpr int kStopFrame = 34;
};

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // FormCreate runs in the constructor.
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // --- state shared by the operations ---
    QString InnerDir;
    bool Cancelled = false;
    bool YesToAll = false;
    bool NoToAll = false;
    std::string SourceDir;                  // ActivePath at creation, bytes
    std::string TargetDir;                  // PassivePath at creation, bytes
    std::vector<std::string> ItemList;      // names (or full paths) of the operation's items
    std::vector<TreeEntry> TreeList;        // listing of the folder tree being moved or deleted
    bool AppendMode = false;                // the last overwrite question was answered "&Дописать"
    // Set by the archive glue while a reader or writer runs: Esc calls it to cancel the component.
    std::function<void()> ArchiveCancel;
    // The system-copy option in force for this window (from the main window's menu at creation).
    bool SystemCopyOption = false;
    // Set when any item failed or the operation was cancelled; the command-line modes exit with 1.
    bool Failed = false;
    // The command-line form: argument 2 and 3 of "copy"/"move", argument 2 of "del" (bytes).
    std::vector<std::string> CommandLine;

    // --- controls ---
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label5;
    QLabel* Label6;
    QProgressBar* ProgBar1;
    QLabel* Label4;
    QProgressBar* ProgBar2;
    QToolButton* SpeedButton1;
    TAnimate* Animate1;

    // Sets the source and target lines; an empty text leaves its line as it is.
    void ShowFromTo(const QString& from, const QString& to);
    void ShowFromTo(const std::string& from, const std::string& to);
    void SetStatus(const QString& text);

    // Processes pending events at most every ~30 ms (never per byte or per entry).
    void ProcessEvents();
    // Processes events now (after an item, before a question).
    void ProcessEventsNow();

    // The centre of the window on screen: where its questions are placed.
    QPoint Center() const;
    // A yes/no question placed at the window's centre; true only for "&Да".
    bool Ask(const QString& text) const;
    bool HasMainWindow() const;

    void SpeedButton1Click();
    // Runs the close handler: sound, panels re-read; hides the window.
    void CloseOperation();
    int CloseCount() const { return closeCount_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void FormShow();
    void FormClose();
    void FormKeyUp(int key);

    QElapsedTimer lastEvents_;
    int closeCount_ = 0;
};

// The hidden progress window made at start-up, a ready window and list holder for the clipboard and
// drag code. Created by InstallFileCommands (operations/FileCommands.h) with the main window.
extern TForm2* Form2;

// The table ProgressForms of at most 50 windows and FreeProgressSlot live with the main window
// (shell/VexloM.h), whose close is refused while one of them is visible.

// Closes an operation's window on every way out of its routine (normal end, early exit, exception),
// with the item bar full.
class CloseOnExit {
public:
    explicit CloseOnExit(TForm2& window) : w_(window) {}
    ~CloseOnExit();
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    TForm2& w_;
};

// The progress protocol of every command: takes the first free slot and creates the window in it;
// frees the window and empties the slot when the command's scope ends (also on an exception).
class ProgressSlot {
public:
    ProgressSlot();
    ~ProgressSlot();
    ProgressSlot(const ProgressSlot&) = delete;
    ProgressSlot& operator=(const ProgressSlot&) = delete;
    bool ok() const { return window_ != nullptr; }
    // The slot's number, 1 to 50 (0 when every slot was taken).
    int slot() const { return index_ + 1; }
    TForm2& window() { return *window_; }

private:
    int index_ = -1;
    TForm2* window_ = nullptr;
};

// A path in bytes shown to the person: UTF-8 as it is, any other byte string decoded as CP1251.
QString DisplayPath(const std::string& bytes);
// A path typed or shown (QString) back to bytes; the inverse of DisplayPath for valid UTF-8.
std::string PathBytes(const QString& text);

}  // namespace vexlo::ui
