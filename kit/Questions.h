// The one road by which the program asks a person anything. The balloon boxes, progress-window
// questions and disk prompts all come through AskQuestion; a test installs a scripted answerer
// (or sets VEXLO_ANSWERS for a whole process) and nothing waits for a person or a timer.
#pragma once

#include <QChar>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

namespace vexlo::ui {

enum class QuestionKind {
    Message,          // "&Ok"
    ErrorMessage,     // "&Ok", error icon
    YesNo,            // 1 "&Да", 2 "&Нет"
    YesNoCancel,      // 1 "&Да", 2 "&Нет", 3 "&Отмена"
    YesAllNoAll,      // 1 "&Да", 2 "Да для &всех", 3 "&Нет", 4 "Н&ет для всех"
    OverwriteAppend,  // as YesAllNoAll, then 5 "&Дописать"
    Input,            // 1 "&Да" (text taken), 2 "&Нет"
    InfoList,         // list pop-up without buttons
    Choice,           // any other set of buttons: `buttons` names them, 1-based
};

struct QuestionRequest {
    QuestionKind kind = QuestionKind::Message;
    QPoint at;               // screen point of the box's top-left corner
    QString title;
    QString text;
    QString input;           // the edit's starting text (Input)
    QChar passwordChar;      // '\0' = plain text (Input)
    QStringList buttons;     // captions in order (Choice)
    int defaultButton = 0;   // the 1-based button Enter presses; 0: the box's own (the first)
    // Set by a question whose "yes" destroys data (a disk or medium overwritten or erased, a file
    // replaced, files deleted for good): unless defaultButton names another, Enter then presses the
    // box's safe answer (SafeButton). AskQuestion resolves it, so answerers see the button chosen.
    bool destructive = false;
    // Set by a question whose "yes" writes over something the command was not asked to change (a
    // file of the same name where a copy, move, unpack or download goes). Its default stays the
    // button the caller names, but an Enter of the run of keys that started the command (typed
    // before the box showed, repeating, or within the keyboard's input interval of a key the box
    // did not act on) answers neither such a box nor a destructive one whose Enter button
    // destroys: the box says to press Enter again.
    bool replaces = false;
    // False for a note that lets its caller go on at once (there is nothing to decide): the box
    // stays on screen, without taking the keys, until its button, the next box or CloseBalloon
    // closes it. Answerers reply "closed without an answer" and scripted replies are not used up.
    bool waits = true;
};

// What came back. button is the 1-based number of the pressed button, 0 when the box was closed
// without an answer; every caller maps 0 to its non-destructive result.
struct QuestionReply {
    int button = 0;
    QString input;
};

class QuestionAnswerer {
public:
    virtual ~QuestionAnswerer() = default;
    virtual QuestionReply Answer(const QuestionRequest& request) = 0;
};

// Answers from a list given in advance and records every question asked. When the list runs out
// it answers "closed without an answer", which is never destructive.
class ScriptedAnswerer : public QuestionAnswerer {
public:
    ScriptedAnswerer() = default;
    explicit ScriptedAnswerer(std::vector<QuestionReply> replies);
    void Push(int button, const QString& input = {});
    QuestionReply Answer(const QuestionRequest& request) override;
    const std::vector<QuestionRequest>& Asked() const { return asked_; }

private:
    std::deque<QuestionReply> replies_;
    std::vector<QuestionRequest> asked_;
};

// Installs an answerer for the current scope and restores the previous one when it ends.
class ScopedAnswerer {
public:
    explicit ScopedAnswerer(QuestionAnswerer* answerer);
    ~ScopedAnswerer();
    ScopedAnswerer(const ScopedAnswerer&) = delete;
    ScopedAnswerer& operator=(const ScopedAnswerer&) = delete;

private:
    QuestionAnswerer* previous_;
};

// The answerer in force (nullptr: questions go to the person through the interactive answerer).
QuestionAnswerer* CurrentAnswerer();
void SetAnswerer(QuestionAnswerer* answerer);

// The interactive answerer: the balloon windows. Installed once by the program's start-up.
void SetInteractiveAnswerer(QuestionAnswerer* answerer);

// The text with the characters that would not show themselves but turn or hide what follows
// (a right-to-left override in a quoted name) as their marks ("[U+202E]"); its own line breaks
// and tabs stay. Every question's text is shown so.
QString WithFormatMarks(const QString& text);

// Asks through the answerer in force. Order: an installed answerer; else, when the environment
// has VEXLO_ANSWERS (comma-separated replies: a button number, or "N:text" for an input box), the
// next of those; else the interactive answerer; else (no display) "closed without an answer".
// When VEXLO_QUESTIONS_LOG names a file, every question is appended to it as one line
// "kind<TAB>text<TAB>button".
QuestionReply AskQuestion(const QuestionRequest& request);

QString QuestionKindName(QuestionKind kind);

// The answer of a box that changes nothing: "&Нет" (2) for YesNo, YesNoCancel and Input, "&Нет" (3)
// for YesAllNoAll and OverwriteAppend, the last button of a Choice; 0 for boxes without a choice.
int SafeButton(QuestionKind kind, int choiceButtons = 0);

}  // namespace vexlo::ui
