// Progress windows: one TForm2 per running file operation, held in the table ProgressForms of at
// most 50 slots. The window shows its operation (OperationUi) and keeps the interface alive while
// the operation works on the interface thread; the operation's state lives in its Operation.
#pragma once

#include "operations/Operation.h"
#include "operations/OperationUi.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPoint>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <memory>

namespace vexlo::ui {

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

class TForm2 : public QWidget, public OperationUi {
    Q_OBJECT
public:
    // FormCreate runs in the constructor.
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // --- controls ---
    // The heading strip: the operation's caption and the button that cancels it; the window's
    // other controls lie on Body, below the strip.
    QWidget* TitleBar;
    QLabel* CaptionLabel;
    QPushButton* CancelButton;
    QWidget* Body;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label5;
    QLabel* Label6;
    QProgressBar* ProgBar1;
    QLabel* Label4;
    QProgressBar* ProgBar2;
    QToolButton* SpeedButton1;
    TAnimate* Animate1;

    // --- OperationUi ---
    void Attach(Operation* operation) override { operation_ = operation; }
    void Begin(const QString& title, OperationClip clip) override;
    void Prepare(const QString& title, OperationClip clip) override;
    void ShowWhilePreparing() override;
    void End() override;
    void Withdraw() override;
    // Sets the source and target lines; an empty text leaves its line as it is.
    void ShowFromTo(const QString& from, const QString& to) override;
    void SetStatus(const QString& text) override;
    void SetItemRange(int maximum) override;
    void SetItemPosition(int value) override;
    void SetFilePercent(int percent) override;
    int FilePercent() const override;
    // Processes pending events at most every ~30 ms (never per byte or per entry).
    void ProcessEvents() override;
    // Processes events now (after an item, before a question).
    void ProcessEventsNow() override;
    bool AskYesNo(const QString& text) override;
    bool AskYesNoDefaultNo(const QString& text) override;
    int AskOverwriteAppend(const QString& text) override;
    bool AskText(const QString& prompt, QString& text) override;
    int AskYesAllNoAll(const QString& text) override;
    bool AskPassword(const QString& prompt, QString& text) override;
    QString AskTextDefault(const QString& prompt, const QString& defaultText) override;
    void ShowError(const QString& text) override;
    void ShowWarning(const QString& text) override;

    // The operation the window shows (nullptr before and after it).
    Operation* CurrentOperation() const { return operation_; }
    // Prepared and not yet begun: the operation runs (Esc stops it) while the window may be hidden.
    bool Preparing() const { return preparing_; }

    // The centre of the window on screen: where its questions are placed.
    QPoint Center() const;
    bool HasMainWindow() const;

    void SpeedButton1Click();
    // Esc: cancels the operation and closes the window (the main window's Esc reaches the
    // innermost running operation here; a window of its own takes the key itself).
    void EscapePressed();
    // Runs the close handler: sound, panels re-read; hides the window.
    void CloseOperation();
    int CloseCount() const { return closeCount_; }
    // Reads the panels when Esc closed the window while its operation ran and the operation's own
    // end has not read them since (the operation is over).
    void RefreshOwed();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void FormShow();
    void FormClose();
    void FormKeyUp(int key);
    // Gives Body this size and the window the strip above it.
    void FitBody(const QSize& body);
    void FitCaption();
    void SetTitle(const QString& title, OperationClip clip);
    // Ends the prepared state (Begin, End, Withdraw, the window's end): Esc follows the windows shown.
    void StopPreparing();
    // A question or message over a window that has nothing to show yet hides it.
    void HideBeforeBox();
    static constexpr int kTitleHeight = 20;

    QElapsedTimer lastEvents_;
    int closeCount_ = 0;
    bool withdrawn_ = false;
    bool ending_ = false;       // the operation's own end (End) closes the window
    bool refreshOwed_ = false;  // closed by Esc while the operation ran: its panels not yet read
    bool preparing_ = false;
    Operation* operation_ = nullptr;
};

// The hidden progress window made at start-up, a ready window and list holder for the clipboard and
// drag code. Created by InstallFileCommands (shell/OperationsHost.h) with the main window.
extern TForm2* Form2;

class KeysOfTheRunHeld;

// The progress protocol of every command: takes the first free slot of ProgressForms
// (operations/ProgressForms.h), creates the window in it and the operation it shows; frees both and
// empties the slot when the command's scope ends (also on an exception).
// Whatever the command then does that lets the window's events run (its progress window, a worker
// thread, a question, a dialog), the keys typed on with the key that started it are held from the
// start until the slot is freed (KeysOfTheRunHeld): they answer what the command opens, or reach
// the window once the command has ended, where an Enter of the run opens nothing. No command has
// to remember it.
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
    Operation& operation() { return *operation_; }

private:
    // First made, last let go: the keys wait until the window and the operation are gone.
    std::unique_ptr<KeysOfTheRunHeld> runKeys_;
    int index_ = -1;
    TForm2* window_ = nullptr;
    std::unique_ptr<Operation> operation_;
};

}  // namespace vexlo::ui
