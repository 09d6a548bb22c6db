// The balloon message and input boxes: every message, question and text prompt of the program.
// Each entry point asks through AskQuestion (kit/Questions.h), so a scripted answerer can stand in
// for the person; interactively the balloon window answers.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QString>

class QKeyEvent;
class QScrollBar;

#include <cstdint>
#include <functional>

namespace vexlo::ui {

void BalloonMessage(int x, int y, const QString& text, bool isError);
// A message that does not wait: the caller goes on at once while it shows (without taking the
// keys) until its button, the next box or CloseBalloon closes it, or `closeWith` is destroyed.
void BalloonNote(int x, int y, const QString& text, bool isError, QObject* closeWith = nullptr);
// True only for "&Да".
bool AskYesNo(int x, int y, const QString& text);
// As AskYesNo, with "&Нет" as the button Enter presses: for questions whose "yes" destroys data.
bool AskYesNoDefaultNo(int x, int y, const QString& text);
// 1 "&Да", 2 "&Нет", otherwise 3.
int AskYesNoCancel(int x, int y, const QString& text);
// As AskYesNo, for a question whose "&Да" replaces a file that is in the way (QuestionRequest::
// replaces: an Enter of the run of keys that started the command does not answer it).
bool AskReplaceFile(int x, int y, const QString& text);
// 1 "&Да", 2 "Да для &всех", 3 "&Нет", otherwise 4. The question replaces what is in the way
// (QuestionRequest::replaces), as AskOverwriteAppend's does.
int AskYesAllNoAll(int x, int y, const QString& text);
// As AskYesAllNoAll, 5 "&Дописать"; a box closed without an answer means "&Нет" (3): closing must
// never append to or overwrite a file.
int AskOverwriteAppend(int x, int y, const QString& text);
// True when "&Да" was pressed; text then holds the edit's text, otherwise it is unchanged.
bool InputBalloon(int x, int y, const QString& prompt, QString& text, QChar passwordChar);
bool InputText(int x, int y, const QString& prompt, QString& text);
// The edited text when "&Да" was pressed, otherwise the empty string.
QString InputTextDefault(int x, int y, const QString& prompt, const QString& defaultText);
// The list pop-up without buttons; returns after it has been closed. Always true.
bool ShowInfoBalloon(int x, int y, const QString& title, const QString& text, const QIcon& icon);
// Closes the box on screen, if any; its entry point returns its "closed without an answer" value.
void CloseBalloon();

// Set while a list pop-up is on screen.
bool InfoBalloonShown();

// Hook for the interactive balloon window: CloseBalloon forwards to it.
void SetCloseBalloonHandler(void (*handler)());
void SetInfoBalloonShown(bool shown);

class TSpeedButtons;
class TEdit2;
class QuestionAnswerer;

// The balloon window itself: a borderless, stay-on-top window shaped as a rounded rectangle with
// a pointer at its upper left. Boxes with buttons run modally; the list pop-up waits in a local
// event loop until a key release or CloseBalloon ends it.
class TCoolHintWindowMemo : public QDialog {
    Q_OBJECT
public:
    explicit TCoolHintWindowMemo(QWidget* parent = nullptr);
    ~TCoolHintWindowMemo() override;

    std::uint8_t State = 0;  // 0 new, 1 list pop-up on screen, 2 list pop-up finished
    QRect BalloonBounds;
    QIcon Icon;
    QString Title;
    QString Text;
    TSpeedButtons* DefaultButton = nullptr;
    TSpeedButtons* CancelButton = nullptr;
    int ButtonIndex = 1;
    bool ArrowKeysLocked = false;
    int TailHeight = 0;
    TEdit2* Edit = nullptr;
    QRegion Shape;  // the window's shape once placed
    // Shown only for a text taller than the screen leaves room for: the text scrolls above the
    // buttons (the wheel, Up, Down, Page Up, Page Down; Home and End outside the input box).
    QScrollBar* TextScroll = nullptr;
    // The question replaces or destroys something (QuestionRequest::replaces, destructive): an
    // Enter of the run of keys that started the command presses no button but SafeButtonNumber;
    // the box says once to press Enter again.
    bool GuardsEnterOfTheRun = false;
    int SafeButtonNumber = 0;

    // The buttons "SP1".."SP5" in order from the left.
    QList<TSpeedButtons*> Buttons() const;
    // The window's shape for a window of this size (TailHeight must be set).
    QRegion BalloonRegion(int width, int height) const;
    // The text as the box draws it, with the places it may break at. A box with buttons draws its
    // whole text (scrolled when it is taller than the room the screen leaves); the list pop-up's
    // text too long for the screen keeps its first lines, a line "…" and its last lines.
    QString ShownText() const;
    // The rectangle the text of a box with buttons is drawn in (its visible part when it scrolls).
    QRect TextRect() const;

    // Ends the box's wait: hidden, never closed (a closed window loses its native window at once,
    // and keys already on their way to it would be dropped instead of handed on).
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent*) override;

private:
    QFont TextFont() const;
    bool BalloonKeyPress(int key);
    // The button whose underlined letter the key types (either layout's letter on the key);
    // nullptr when none, or when several share it (the next of them becomes the default).
    TSpeedButtons* ButtonForLetter(const QKeyEvent* e);
    // The enabled buttons whose underlined letter the key types.
    QList<TSpeedButtons*> ButtonsOfLetter(const QKeyEvent* e) const;
    bool ScrollText(int key);
    bool BalloonKeyDown(int key);
    // True when `e` is a key that would answer this question (Enter, Esc, a button's letter) and
    // must not: typed before the box was on screen (KeyTypedBeforeShown), or of the command's run of
    // keys where the question replaces or destroys (see GuardsEnterOfTheRun). The box then says
    // once to press the key again; the key is dropped.
    bool RefusesKeyOfTheRun(const QKeyEvent* e);
    // The key `e` presses `button` of this question: the run of keys it belongs to has answered one.
    void NoteAnswerBy(const QKeyEvent* e, const TSpeedButtons* button);
    quint64 actedKey_ = 0;  // the last key press the box acted on (an arrow, a letter, a scroll)
    bool enterNoteShown_ = false;
};

// The one box on screen, or nullptr.
TCoolHintWindowMemo* BalloonWindow();

// Places, shapes and shows a box, then waits: modally for a box with a default button, else until
// the list pop-up is finished. Callers pass the top-left corner; the box is kept on screen.
void ShowBalloon(TCoolHintWindowMemo* box, const QRect& rect, const QString& text);

// 1 + the number of carriage returns in the text.
int CountTextLines(const QString& text);

// The interactive answerer: builds the balloon box for a question and waits for the person.
QuestionAnswerer* BalloonAnswerer();
// Start-up installs the balloon boxes as the program's interactive answerer.
void InstallBalloonBoxes();

// Keys typed while a command of the window runs on the interface thread (it counts, asks, works
// and puts the panel right) are held while an object of this class lives and handed on in the
// order typed once the last one has gone: to a box the command opens meanwhile first (keys typed
// before the box showed are its keys), then to the window. Esc is not held while no box waits: it
// reaches the command as soon as the keys typed before it have had their turn (its progress window
// stops).
class KeysHeldWhileRunning {
public:
    KeysHeldWhileRunning();
    ~KeysHeldWhileRunning();
    KeysHeldWhileRunning(const KeysHeldWhileRunning&) = delete;
    KeysHeldWhileRunning& operator=(const KeysHeldWhileRunning&) = delete;

private:
    QPointer<QWidget> window_;
};

// The keys typed on with the key that started a command, in one run with it (each within the
// keyboard's input interval of the one before: "F5 Enter" typed at once, a held pair), are the
// command's: while an object of this class lives they are held, go to the first box the command
// opens (typed before it showed, they are its keys) and otherwise to the window once the command
// has ended, in the order typed. The first key after a pause ends the run: keys typed after it act
// where they were typed, as during any command that lets the window go on (unless keys of the
// run are still held: then they wait behind them). Esc still reaches the command at once.
class KeysOfTheRunHeld {
public:
    KeysOfTheRunHeld();
    ~KeysOfTheRunHeld();
    KeysOfTheRunHeld(const KeysOfTheRunHeld&) = delete;
    KeysOfTheRunHeld& operator=(const KeysOfTheRunHeld&) = delete;

private:
    QPointer<QWidget> window_;
};

// The key being handled has acted for the person without a box (the command line's Enter ran the
// line): its run of keys counts as answered, and a box that follows in that run (the message that
// the command could not run) takes no key of it but Esc.
void KeyOfTheRunActed();

// True while a key typed ahead (held while a box or a command had the keyboard) is handed on.
bool HandingOnTypedKey();

// True while a key pressed at a window of the program goes to a box that waits or is held for a
// command (KeysHeldWhileRunning, KeysOfTheRunHeld, keys held before it still to be handed on).
bool KeysHeldForTheWindow();

// The key press `e` repeats a key held down (the system's flag, or the server's time of the release
// just before it given to it again, as the server's own repeat does).
bool KeyRepeats(const QKeyEvent* e);

// The one rule for a key and the box, question or view it lands in: true when the key press `e`
// was typed before `window` was on the screen (it must then neither answer nor act there). Judged
// by the window system's time of the key and of the window (NoteWindowShown, kit/ShownTime.h) where
// both are known; without them, a key handed on from a command that held the keys counts as typed
// before. A repeat of a held key is never typed for what it lands in.
bool KeyTypedBeforeShown(const QKeyEvent* e, const QWidget* window);

// Tests: called with each box once it is on screen and waiting (from inside its wait), so key
// events can be delivered to the real window without timers racing.
void SetBalloonShownHook(std::function<void(TCoolHintWindowMemo*)> hook);

}  // namespace vexlo::ui
