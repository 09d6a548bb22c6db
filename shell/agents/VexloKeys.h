// The resident hot-key agents: the keyboard-layout fixer ("lang"), the launcher ("runn") and the
// clipboard history ("clipbrd"). Each runs as a process of the program's own executable with a
// hidden agent window `TForm10`; one agent of a mode runs per user and display.
//
// Test hook: VEXLO_AGENT_LOG=FILE makes an agent append one line per event to FILE:
// "ready" once its keys are grabbed, "hotkey<TAB>id", "capture<TAB>slot", "restore<TAB>slot",
// "fixed<TAB>text", "inserted<TAB>1|0" (the Ctrl+V sent), "picker<TAB>line<TAB>line..." when the picker opens.
// VEXLO_AGENT_REAL_START=1 lets the launcher really start the program under VEXLO_SAFE (which
// otherwise only records the start).
#pragma once

#include "shell/agents/AgentSettings.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;

namespace vexlo::agents {

class TXHotKeys;

class TForm10 : public QWidget {
public:
    TForm10();
    ~TForm10() override;  // gives the hot keys back

    // The modes' entry points; each returns the process's exit code when the agent is told to quit
    // (or at once: no hot key configured 0, another agent of the mode running 3, no X display 4).
    int TransLang();
    int RunN();
    int ClipBrd();

    void WMHotKeys(int id);
    void CaptureClipboard();
    // Puts the clip of slot ClipHistorySelected back on the clipboard without capturing it again.
    void RestoreClipboardSlot();

    QLabel* Label1 = nullptr;  // the short wait notice's text (the drive tools show this window)
    bool ClipCaptureOn = false;

private:
    bool StartAgent(const char* mode);
    // The fixer and the launcher: one hot key each; an empty one ends the agent at once.
    int RunOneKeyAgent(const char* mode, int id, const QString& hotKey);
    int WaitApp();
    void FixLayout();
    // Sends the auto-insert Ctrl+V once no modifier is held (checked every 50 ms, for 3 s at most).
    void InsertWhenKeysAreUp(int attempt);
    void ShowClipPicker();
    void ShowClipQuickView();

    std::unique_ptr<TXHotKeys> keys_;
    AgentSettings settings_;
    int lockFd_ = -1;
    bool pickerOpen_ = false;
};

// Where the agent of a mode holds its one-instance lock: the user's runtime folder
// ($XDG_RUNTIME_DIR, else the private temporary folder), named after the mode and the display.
QString AgentLockPath(const QString& mode, const QString& display);
// Takes the lock without waiting; the open descriptor, or -1 when another process holds it.
int TakeAgentLock(const QString& path);

// What an agent writes to the log of VEXLO_AGENT_LOG (nothing when unset).
void AgentLog(const QString& line);

// The mode rows of "lang", "runn" and "clipbrd".
int ModeLang(const QStringList& args);
int ModeRunN(const QStringList& args);
int ModeClipBrd(const QStringList& args);

// Before the application object exists: an agent mode in a Wayland session without an X display
// says so and gives its exit code (4); -1 lets the start go on.
int AgentSessionCheck(int argc, char** argv);

}  // namespace vexlo::agents
