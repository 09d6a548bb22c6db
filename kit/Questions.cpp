#include "kit/Questions.h"

#include "kit/Language.h"
#include "kit/WindowWaits.h"
#include "platform/CodePages.h"

#include <QFile>
#include <QTextStream>

#include <cstdlib>

namespace vexlo::ui {

namespace {

QuestionAnswerer* g_answerer = nullptr;
QuestionAnswerer* g_interactive = nullptr;

// Replies scripted for the whole process through the environment.
class EnvironmentAnswerer : public QuestionAnswerer {
public:
    EnvironmentAnswerer() {
        const QString answers = QString::fromUtf8(qgetenv("VEXLO_ANSWERS"));
        for (const QString& item : answers.split(',', Qt::SkipEmptyParts)) {
            const int colon = item.indexOf(':');
            QuestionReply r;
            r.button = (colon < 0 ? item : item.left(colon)).trimmed().toInt();
            if (colon >= 0) r.input = item.mid(colon + 1);
            replies_.push_back(r);
        }
    }
    QuestionReply Answer(const QuestionRequest& request) override {
        if (replies_.empty() || !request.waits) return {};
        QuestionReply r = replies_.front();
        replies_.pop_front();
        return r;
    }

private:
    std::deque<QuestionReply> replies_;
};

void LogQuestion(const QuestionRequest& request, const QuestionReply& reply) {
    const QByteArray path = qgetenv("VEXLO_QUESTIONS_LOG");
    if (path.isEmpty()) return;
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    QString text = request.text;
    text.replace('\t', ' ').replace('\r', ' ').replace('\n', ' ');
    QTextStream(&f) << QuestionKindName(request.kind) << '\t' << text << '\t' << reply.button << '\n';
}

}  // namespace

ScriptedAnswerer::ScriptedAnswerer(std::vector<QuestionReply> replies)
    : replies_(replies.begin(), replies.end()) {}

void ScriptedAnswerer::Push(int button, const QString& input) { replies_.push_back({button, input}); }

QuestionReply ScriptedAnswerer::Answer(const QuestionRequest& request) {
    asked_.push_back(request);
    if (replies_.empty() || !request.waits) return {};
    QuestionReply r = replies_.front();
    replies_.pop_front();
    return r;
}

ScopedAnswerer::ScopedAnswerer(QuestionAnswerer* answerer) : previous_(g_answerer) { g_answerer = answerer; }
ScopedAnswerer::~ScopedAnswerer() { g_answerer = previous_; }

QuestionAnswerer* CurrentAnswerer() { return g_answerer; }
void SetAnswerer(QuestionAnswerer* answerer) { g_answerer = answerer; }
void SetInteractiveAnswerer(QuestionAnswerer* answerer) { g_interactive = answerer; }

// A text with the characters that would not show themselves, but turn or hide what follows
// (a right-to-left override in a name the question quotes), as their marks ("[U+202E]"). The
// line breaks and tabs of the text itself stay.
QString WithFormatMarks(const QString& text) {
    std::u16string marked;
    return platform::MarkHiddenCharacters(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())), true,
                                          marked) ? QString::fromStdU16String(marked) : text;
}

QuestionReply AskQuestion(const QuestionRequest& asked) {
    // The question in the interface language; the edit's starting text is the caller's (a file
    // name must not change), callers translate a fixed default themselves.
    QuestionRequest request = asked;
    request.title = LangText(request.title);
    // Sizes in bytes in the form their numbers ask for ("4 байта"), whoever composed the text.
    request.text = WithFormatMarks(LangText(WithCountedBytes(request.text)));
    for (QString& b : request.buttons) b = LangText(b);
    if (request.destructive && request.defaultButton == 0)
        request.defaultButton = SafeButton(request.kind, int(request.buttons.size()));
    static EnvironmentAnswerer* fromEnvironment =
        qEnvironmentVariableIsSet("VEXLO_ANSWERS") ? new EnvironmentAnswerer : nullptr;
    QuestionAnswerer* answerer = g_answerer;
    if (!answerer) answerer = fromEnvironment;
    if (!answerer) answerer = g_interactive;
    QuestionReply reply;
    if (answerer && request.waits) {
        // The box waits in a loop of its own: no window closes under it meanwhile.
        const WaitingInLoop wait;
        reply = answerer->Answer(request);
    } else if (answerer) {
        reply = answerer->Answer(request);
    }
    LogQuestion(request, reply);
    return reply;
}

QString QuestionKindName(QuestionKind kind) {
    switch (kind) {
    case QuestionKind::Message: return QStringLiteral("message");
    case QuestionKind::ErrorMessage: return QStringLiteral("error");
    case QuestionKind::YesNo: return QStringLiteral("yesno");
    case QuestionKind::YesNoCancel: return QStringLiteral("yesnocancel");
    case QuestionKind::YesAllNoAll: return QStringLiteral("yesallnoall");
    case QuestionKind::OverwriteAppend: return QStringLiteral("overwriteappend");
    case QuestionKind::Input: return QStringLiteral("input");
    case QuestionKind::InfoList: return QStringLiteral("infolist");
    case QuestionKind::Choice: return QStringLiteral("choice");
    }
    return {};
}

int SafeButton(QuestionKind kind, int choiceButtons) {
    switch (kind) {
    case QuestionKind::YesNo:
    case QuestionKind::YesNoCancel:
    case QuestionKind::Input: return 2;
    case QuestionKind::YesAllNoAll:
    case QuestionKind::OverwriteAppend: return 3;
    case QuestionKind::Choice: return choiceButtons;
    case QuestionKind::Message:
    case QuestionKind::ErrorMessage:
    case QuestionKind::InfoList: return 0;
    }
    return 0;
}

}  // namespace vexlo::ui
