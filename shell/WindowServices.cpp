// The main window's own answers to what it asks of the parts around it (TWindowServices).
#include "shell/EditedCopies.h"
#include "shell/VexloM.h"

#include "operations/VexloFunction.h"
#include "platform/Process.h"
#include "shell/Marking.h"
#include "shell/ViewerServices.h"
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "operations/PanelHost.h"
#include "shell/MediaModule.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {
namespace {

// Calls `ended` once with the child's exit code when it ends. The watcher is switched off before
// `ended` runs: an ended child's pidfd stays readable, and a watcher left on would fire without
// pause for as long as a question asked from `ended` waits.
void WhenChildEnds(std::shared_ptr<platform::ChildProcess> child, std::function<void(int)> ended) {
    auto* watch = new QObject(QCoreApplication::instance());
    auto done = std::make_shared<bool>(false);
    auto finished = [child, watch, done, ended = std::move(ended)] {
        if (*done) return;
        const std::optional<int> code = child->TryWait();
        if (!code) return;
        *done = true;
        for (QSocketNotifier* n : watch->findChildren<QSocketNotifier*>()) n->setEnabled(false);
        for (QTimer* t : watch->findChildren<QTimer*>()) t->stop();
        watch->deleteLater();
        ended(*code);
    };
    if (child->PidFd() >= 0) {
        auto* notifier = new QSocketNotifier(child->PidFd(), QSocketNotifier::Read, watch);
        QObject::connect(notifier, &QSocketNotifier::activated, watch, finished);
    } else {
        auto* poll = new QTimer(watch);
        QObject::connect(poll, &QTimer::timeout, watch, finished);
        poll->start(100);
    }
}

}  // namespace

void TWindowServices::SelectionChanged(TForm1& form, int panel) { ShowRowStatus(form, panel); }

bool TWindowServices::QuickViewEnabled(int) { return ViewerServices() && ViewerServices()->QuickViewShown(); }

void TWindowServices::ShowQuickView(TForm1& form, int panel, const QString& path, int row) {
    if (ViewerServices()) ViewerServices()->ShowQuickView(form, path, panel, row);
}

namespace {

QPoint OpenBalloonPoint() { return Form1->BalloonPoint(ActivePanel == apRight ? 2 : 1); }

}  // namespace

void TWindowServices::OfferOwnViewers(const QString& fullPath, const QString& why) {
    if (!Form1) return;
    const QPoint at = OpenBalloonPoint();
    QuestionRequest q;
    q.kind = QuestionKind::Choice;
    q.at = at;
    q.text = why + QStringLiteral("\nПоказать файл в быстром просмотре (Ctrl+Q) или открыть в редакторе (F4)?");
    q.buttons = {QStringLiteral("&Просмотр (Ctrl+Q)"), QStringLiteral("&Редактор (F4)"), QStringLiteral("&Отмена")};
    const int answer = AskQuestion(q).button;
    if (answer == 2) {
        EditFile(fullPath);
    } else if (answer == 1) {
        const int panel = ActivePanel == apRight ? 2 : 1;
        TPanelView* list = Form1->ListOf(panel);
        const int row = list->currentIndex().isValid() ? list->currentIndex().row() : -1;
        if (!QuickViewEnabled(panel) && ViewerServices()) ViewerServices()->BistrClick(*Form1);
        ShowQuickView(*Form1, panel, fullPath, row);
    }
}

void TWindowServices::OpenFile(const QString& fullPath, const QString& folder) {
    // By the name's bytes: a name that is not UTF-8 is found as it is named.
    const QByteArray bytes = locations::PathBytes(fullPath);
    struct stat sb {};
    const bool regular = ::stat(bytes.constData(), &sb) == 0 && S_ISREG(sb.st_mode);
    // Sounds and videos play in the program's own player window.
    if (regular && mediamod::OpenMediaPlayer(fullPath)) return;
    // Programs start as they are; documents go to the desktop's handler, whose answer is watched
    // so that a file nothing can open is reported instead of passing in silence.
    if (!regular || ::access(bytes.constData(), X_OK) == 0) {
        if (!RunFile(fullPath, folder) && Form1) {
            const QPoint at = OpenBalloonPoint();
            BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось открыть файл."), true);
        }
        return;
    }
    if (IPanelHost* host = CurrentPanelHost()) host->AddToCommandHistory(fullPath, folder);
    platform::StartOptions options;
    options.workFolder = locations::PathBytes(folder).toStdString();
    options.nullStdio = true;
    options.newSession = true;
    std::string arg = locations::PathBytes(fullPath).toStdString();
    if (!arg.empty() && arg[0] == '-') arg = "./" + arg;
    auto child = std::make_shared<platform::ChildProcess>(platform::StartProgram({"xdg-open", arg}, options));
    if (!child->Started()) {
        OfferOwnViewers(fullPath, QStringLiteral("Не удалось открыть файл: не найдена программа xdg-open."));
        return;
    }
    // xdg-open's documented exit codes: 3 "a required tool could not be found" (nothing is
    // registered for the file's type), 4 "the action failed" (the registered program failed).
    WhenChildEnds(child, [fullPath](int code) {
        if (code == 0 || !Form1) return;
        Form1->WindowServices().OfferOwnViewers(fullPath, code == 3 ? QStringLiteral("Не удалось открыть файл: нет программы для файлов этого типа.")
                                                                    : QStringLiteral("Не удалось открыть файл."));
    });
}

bool TWindowServices::RunCommandLine(const QString& text, const QString& folder) {
    // The user's own command: through the user's shell, in the panel's folder.
    auto child = std::make_shared<platform::ChildProcess>(
        platform::RunUserCommandLine(locations::PathBytes(text).toStdString(), locations::PathBytes(folder).toStdString()));
    const auto failed = [text] {
        if (!Form1) return;
        const QPoint at = OpenBalloonPoint();
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось выполнить команду: ") + text, true);
    };
    if (!child->Started()) {
        // The folder is gone or the shell cannot be started.
        failed();
        return false;
    }
    // The shell answers 127 when it finds no such command and 126 when it cannot start it: said
    // when it happens. Any other end is the command's own business.
    WhenChildEnds(child, [failed](int code) {
        if (code == 126 || code == 127) failed();
    });
    return true;
}

void TWindowServices::StartProgram(const QStringList& argv, const QString& folder) {
    std::vector<std::string> args;
    for (const QString& a : argv) args.push_back(locations::PathBytes(a).toStdString());
    platform::StartDetached(args, locations::PathBytes(folder).toStdString());
}

void TWindowServices::EditFile(const QString& path) {
    // A copy of an archive entry: the editor is told what it is a copy of.
    if (const QString origin = EditedCopyOrigin(path); !origin.isEmpty()) StartTextEditorOnCopy(path, origin);
    else StartTextEditor(path);
}

}  // namespace vexlo::ui
