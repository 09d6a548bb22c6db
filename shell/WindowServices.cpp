// The main window's own answers to what it asks of the parts around it (TWindowServices).
#include "shell/EditedCopies.h"
#include "shell/VexloM.h"

#include "operations/VexloFunction.h"
#include "operations/FileCommands.h"
#include "platform/Process.h"
#include "shell/Marking.h"
#include "shell/ViewerServices.h"
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "operations/PanelHost.h"
#include "operations/OperationTexts.h"
#include "locations/LocationSource.h"
#include "platform/CodePages.h"
#include "platform/FileInfo.h"
#include "shell/MediaModule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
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

// Calls `answered` once when the shell run for the command line has answered: it has gone on to
// the line's command (replaced itself with it, or started a process of its own), it has ended, or
// it has been at the line for kShellAnswersWithin ms (a line of the shell's own commands only).
constexpr int kShellAnswersWithin = 2000;
void WhenShellAnswers(std::shared_ptr<platform::ChildProcess> child, std::function<void()> answered) {
    auto* watch = new QObject(QCoreApplication::instance());
    auto* poll = new QTimer(watch);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(poll, &QTimer::timeout, watch, [child, watch, poll, since, answered = std::move(answered)] {
        if (!child->HasGoneOn() && !child->TryWait() && since->elapsed() < kShellAnswersWithin) return;
        poll->stop();
        watch->deleteLater();
        answered();
    });
    poll->start(5);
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
    // Enter acts on what the file is now, read afresh: the row was listed a while ago, and a name
    // is never read as a command line. By the name's bytes: a name that is not UTF-8 is found as it
    // is named.
    const QByteArray bytes = locations::PathBytes(fullPath);
    const QString name = locations::ShownName(bytes.mid(bytes.lastIndexOf('/') + 1));
    const auto refuse = [](const QString& text) {
        if (!Form1) return;
        const QPoint at = OpenBalloonPoint();
        BalloonMessage(at.x(), at.y(), text, true);
    };
    struct stat link {}, sb {};
    if (::lstat(bytes.constData(), &link) != 0) {
        refuse(QStringLiteral("Файл %1 не открыт: его уже нет (%2).").arg(name, ErrorMessage(errno)));
        return;
    }
    if (::stat(bytes.constData(), &sb) != 0) {
        // A link to nothing, or one that leads round in a loop.
        refuse(QStringLiteral("Файл %1 не открыт: это ссылка, которая никуда не ведёт (%2).").arg(name, ErrorMessage(errno)));
        return;
    }
    if (!S_ISREG(sb.st_mode)) {
        refuse(QStringLiteral("Файл %1 не открыт: %2.")
                   .arg(name, QString::fromStdString(platform::NotRegularFileText(platform::SpecialFileOf(sb.st_mode)))));
        return;
    }
    // Sounds and videos play in the program's own player window.
    if (mediamod::OpenMediaPlayer(fullPath)) return;
    // A program starts as it is; a file whose name says it is a document opens as one whatever its
    // executable bit says (a FAT or NTFS disk shows every file executable, an archive may store a
    // photo so). A program from someone else (a file of an archive, a downloaded one) starts only
    // once the person has been asked about it by name.
    const QString fileName = locations::PathText(bytes.mid(bytes.lastIndexOf('/') + 1));
    // Files of archives (and of FTP servers) are opened from their copies in the working folder.
    const bool fromArchive = !TempFolder.isEmpty() && fullPath.startsWith(TempFolder);
    const bool startsItself = ::access(bytes.constData(), X_OK) == 0 && !OpensAsDocument(fileName);
    if ((fromArchive || platform::IsDownloadedFile(bytes.toStdString())) &&
        (startsItself || IsProgramFile(fullPath, fileName))) {
        QuestionRequest q;
        q.kind = QuestionKind::Choice;
        q.at = OpenBalloonPoint();
        q.text = (fromArchive ? QStringLiteral("Файл %1 из архива — программа. Запустить её?")
                              : QStringLiteral("Файл %1 загружен из сети и это программа. Запустить её?"))
                     .arg(name);
        q.buttons = {QStringLiteral("&Запустить"), QStringLiteral("&Не запускать")};
        q.defaultButton = 2;
        if (AskQuestion(q).button != 1) return;
    }
    if (startsItself) {
        int error = 0;
        if (!RunProgramFile(fullPath, folder, &error))
            refuse(error == ENOEXEC ? QStringLiteral("Файл %1 не запущен: он помечен как программа, но это не программа и не "
                                                     "сценарий со строкой «#!», которая назвала бы, чем его выполнить.")
                                          .arg(name)
                                    : QStringLiteral("Файл %1 не запущен (%2).").arg(name, ErrorMessage(error)));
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
    // A line holding a character that shows nothing of itself yet turns or hides what follows (a
    // right-to-left override in pasted text) is not run: the shell would read another line than
    // the one shown. The message shows the line with such characters as their marks ("[U+202E]"),
    // as names and questions show them; the line stays typed.
    std::u16string marked;
    if (platform::MarkHiddenCharacters(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())),
                                       true, marked)) {
        if (Form1) {
            const QPoint at = OpenBalloonPoint();
            BalloonMessage(at.x(), at.y(),
                           QStringLiteral("Команда не выполнена: в ней есть невидимые знаки, меняющие вид текста: %1\n"
                                          "Удалите их и выполните команду снова.")
                               .arg(QString::fromStdU16String(marked)),
                           true);
        }
        return false;
    }
    // The Enter that runs the line is the person's act, and the keys typed on with it are its run's:
    // they wait (KeysOfTheRunHeld) until the shell has answered, then go to the box that says the
    // command could not run, which takes none of them but Esc, or to the window, where an Enter of
    // the run opens and runs nothing. Never to the panel as a new act, which would run the row under
    // the cursor. Held no longer than the shell takes to answer: the next command's run of keys is
    // its own.
    KeyOfTheRunActed();
    KeyStartedARun();
    auto keys = std::make_shared<std::optional<KeysOfTheRunHeld>>(std::in_place);
    const auto answered = [keys] { keys->reset(); };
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
        answered();
        failed();
        return false;
    }
    WhenShellAnswers(child, answered);
    // The shell answers 127 when it finds no such command and 126 when it cannot start it: said
    // when it happens. Any other end is the command's own business.
    WhenChildEnds(child, [failed, answered](int code) {
        answered();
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
