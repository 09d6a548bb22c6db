/*
 * Turns each kind of message, question or prompt into a QuestionRequest, passes it to AskQuestion
 * and reduces the reply to a bool, a button number or a text. Buttons count from 1, and a reply
 * outside the expected range means no answer was given. The list pop-up's flag and the close
 * handler are plain globals shared with the balloon window, which installs the handler at
 * start-up.
 */
#include "kit/CoolHintMemo.h"

#include "kit/Questions.h"

namespace vexlo::ui {

namespace {

void (*g_closeHandler)() = nullptr;
bool g_infoShown = false;

QuestionReply Ask(QuestionKind kind, int x, int y, const QString& text, const QString& title = {},
                  const QString& input = {}, QChar passwordChar = QChar()) {
    QuestionRequest q;
    q.kind = kind;
    q.at = QPoint(x, y);
    q.text = text;
    q.title = title;
    q.input = input;
    q.passwordChar = passwordChar;
    return AskQuestion(q);
}

// Maps a pressed button to its result; anything else (closed without an answer) gives `closed`.
int Pick(const QuestionReply& r, int buttons, int closed) {
    return r.button >= 1 && r.button <= buttons ? r.button : closed;
}

}  // namespace

void BalloonMessage(int x, int y, const QString& text, bool isError) {
    Ask(isError ? QuestionKind::ErrorMessage : QuestionKind::Message, x, y, text);
}

void BalloonNote(int x, int y, const QString& text, bool isError, QObject* closeWith) {
    QuestionRequest q;
    q.kind = isError ? QuestionKind::ErrorMessage : QuestionKind::Message;
    q.at = QPoint(x, y);
    q.text = text;
    q.waits = false;
    // With waits off, the balloon answerer shows the box and returns, so there is a window to
    // connect only after this call. The box is the connection's receiver: if it is deleted first,
    // Qt drops the connection.
    AskQuestion(q);
    // The note on screen is the box now (none when a script answered).
    if (closeWith && BalloonWindow() && !BalloonWindow()->isHidden())
        QObject::connect(closeWith, &QObject::destroyed, BalloonWindow(), &QWidget::close);
}

bool AskYesNo(int x, int y, const QString& text) { return Ask(QuestionKind::YesNo, x, y, text).button == 1; }

bool AskYesNoDefaultNo(int x, int y, const QString& text) {
    QuestionRequest q;
    q.kind = QuestionKind::YesNo;
    q.at = QPoint(x, y);
    q.text = text;
    // Makes the balloon refuse an Enter typed in the command's run of keys, unless the safe button
    // is the current one.
    q.destructive = true;
    return AskQuestion(q).button == 1;
}

int AskYesNoCancel(int x, int y, const QString& text) {
    return Pick(Ask(QuestionKind::YesNoCancel, x, y, text), 3, 3);
}

namespace {

QuestionReply AskReplacing(QuestionKind kind, int x, int y, const QString& text) {
    QuestionRequest q;
    q.kind = kind;
    q.at = QPoint(x, y);
    q.text = text;
    q.replaces = true;
    return AskQuestion(q);
}

}  // namespace

bool AskReplaceFile(int x, int y, const QString& text) { return AskReplacing(QuestionKind::YesNo, x, y, text).button == 1; }

int AskYesAllNoAll(int x, int y, const QString& text) {
    // Esc presses the balloon's third button and gives 3; a box closed unanswered gives 4, the
    // same as its fourth button.
    return Pick(AskReplacing(QuestionKind::YesAllNoAll, x, y, text), 4, 4);
}

int AskOverwriteAppend(int x, int y, const QString& text) {
    return Pick(AskReplacing(QuestionKind::OverwriteAppend, x, y, text), 5, 3);
}

bool InputBalloon(int x, int y, const QString& prompt, QString& text, QChar passwordChar) {
    QuestionReply r = Ask(QuestionKind::Input, x, y, prompt, {}, text, passwordChar);
    // The button is tested before the text is copied: the balloon fills the reply's input for
    // button 1 alone, so copying first would lose the caller's text on a cancel.
    if (r.button != 1) return false;
    text = r.input;
    return true;
}

bool InputText(int x, int y, const QString& prompt, QString& text) {
    return InputBalloon(x, y, prompt, text, QChar());
}

QString InputTextDefault(int x, int y, const QString& prompt, const QString& defaultText) {
    QString text = defaultText;
    // An accepted empty text and a cancelled box look the same here; InputText tells them apart.
    return InputBalloon(x, y, prompt, text, QChar()) ? text : QString();
}

bool ShowInfoBalloon(int x, int y, const QString& title, const QString& text, const QIcon&) {
    // Set around the wait, because code run from the pop-up's event loop may ask InfoBalloonShown
    // meanwhile.
    g_infoShown = true;
    Ask(QuestionKind::InfoList, x, y, text, title);
    g_infoShown = false;
    return true;
}

void CloseBalloon() {
    g_infoShown = false;
    // Null until a handler is installed; closing then just clears the flag.
    if (g_closeHandler) g_closeHandler();
}

bool InfoBalloonShown() { return g_infoShown; }
void SetCloseBalloonHandler(void (*handler)()) { g_closeHandler = handler; }
void SetInfoBalloonShown(bool shown) { g_infoShown = shown; }

}  // namespace vexlo::ui
