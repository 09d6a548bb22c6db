// The one road from a file operation to the person: its progress (the from/to lines, the status
// line, the item and file bars), its questions and its error messages. The progress window TForm2
// implements it; tests may script it with their own implementation. Placement of the balloons and
// the window's look stay on the interface's side.
#pragma once

#include <QString>

namespace vexlo::ui {

class Operation;

// The animation an operation's window plays.
enum class OperationClip { CopyOneFile, CopyFiles, DeleteFile };

class OperationUi {
public:
    virtual ~OperationUi() = default;

    // The operation this interface shows; Esc on it cancels that operation. nullptr detaches.
    virtual void Attach(Operation* operation) { (void)operation; }

    // The window appears with its title and animation.
    virtual void Begin(const QString& title, OperationClip clip) = 0;
    // An operation that asks before its work (a delete) has nothing to show until it is answered:
    // the window gets its title and animation but stays hidden, and Esc already stops the
    // operation. Work before the question that lasts (counting a large selection) shows it meanwhile
    // (ShowWhilePreparing), and a question hides it again; Begin shows it for the work itself.
    virtual void Prepare(const QString& title, OperationClip clip) {
        (void)title;
        (void)clip;
    }
    virtual void ShowWhilePreparing() {}
    // The operation is over: the item bar is full, then the close handler runs (sound, panels).
    virtual void End() = 0;
    // The operation does not run after all (refused before its work began): the window goes
    // without its close handler (no sound, no re-read) and End does nothing more, so a refused
    // command never leaves an empty window of its own over the one that runs.
    virtual void Withdraw() {}

    // An empty text leaves its line as it is.
    virtual void ShowFromTo(const QString& from, const QString& to) = 0;
    virtual void SetStatus(const QString& text) = 0;
    virtual void SetItemRange(int maximum) = 0;
    virtual void SetItemPosition(int value) = 0;
    // The second bar, for one large file: 0..100, -1 hides it. FilePercent is -1 while hidden.
    virtual void SetFilePercent(int percent) = 0;
    virtual int FilePercent() const = 0;

    // Keeps the interface alive: at most every ~30 ms, or at once.
    virtual void ProcessEvents() = 0;
    virtual void ProcessEventsNow() = 0;

    // Questions, placed where the operation's window is. True only for "&Да".
    virtual bool AskYesNo(const QString& text) = 0;
    // As AskYesNo with "&Нет" as the button Enter presses: for questions whose "yes" destroys data.
    virtual bool AskYesNoDefaultNo(const QString& text) { return AskYesNo(text); }
    // 1 "&Да", 2 "Да для &всех", 3 "&Нет", 4 "Н&ет для всех", 5 "&Дописать"; closed = 3.
    virtual int AskOverwriteAppend(const QString& text) = 0;
    // True when "&Да" was pressed; text then holds the answer.
    virtual bool AskText(const QString& prompt, QString& text) = 0;
    // The edited text when "&Да" was pressed, otherwise "".
    virtual QString AskTextDefault(const QString& prompt, const QString& defaultText) = 0;
    // 1 "&Да", 2 "Да для &всех", 3 "&Нет", 4 "Н&ет для всех" (also a box closed without an answer).
    virtual int AskYesAllNoAll(const QString& text) {
        const int a = AskOverwriteAppend(text);
        return a == 5 ? 3 : a;
    }
    // A password: the edit shows "*" for each character. True when "&Да" was pressed.
    virtual bool AskPassword(const QString& prompt, QString& text) { return AskText(prompt, text); }
    // An error message with the error icon.
    virtual void ShowError(const QString& text) = 0;
    // A warning: the work went on; the message box without the error icon.
    virtual void ShowWarning(const QString& text) { ShowError(text); }
};

}  // namespace vexlo::ui
