#include "shell/VexloMain.h"
#include "shell/agents/VexloKeys.h"

#include "shell/OperationsHost.h"
#include "shell/SearchForm.h"
#include "kit/CoolHintMemo.h"
#include "kit/EventSounds.h"
#include "kit/Language.h"
#include "kit/StyleIcons.h"
#include "kit/Questions.h"
#include "locations/Location.h"
#include "operations/ProgressForms.h"
#include "operations/VexloProgress.h"
#include "platform/Folders.h"
#include "platform/PageHeap.h"
#include "shell/Settings.h"
#include "shell/StartOptions.h"
#include "shell/StyleRules.h"
#include "shell/QuickViewHost.h"
#include "shell/VexloM.h"
#include "shell/MediaModule.h"
#include "viewers/pdf/PdfModule.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "shell/ViewerLinks.h"
#include "shell/Tutorial.h"
#include "platform/SystemErrors.h"
#include "viewers/pictures/DecodeCancel.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <xcb/xcb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

// Exceptions never cross an event handler: they are logged and dropped here.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexlo: dropped exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "vexlo: dropped exception\n");
        }
        return false;
    }
};

// SIGTERM, SIGINT and SIGHUP reach the event loop through a socket pair, so the main window closes
// the normal way (settings saved, temporary files cleaned) instead of the process dying mid-write.
int g_signalFds[2] = {-1, -1};

void OnSignal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(g_signalFds[0], &b, 1);
}

}  // namespace

void InstallSignalPipe(QObject* owner, std::function<void()> onSignal) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) return;
    fcntl(g_signalFds[0], F_SETFL, O_NONBLOCK);
    fcntl(g_signalFds[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal = std::move(onSignal)] {
        char buf[16];
        while (read(g_signalFds[1], buf, sizeof buf) > 0) {
        }
        onSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

namespace {

// The X server or the window manager may destroy the main window's X window behind Qt's back
// (xdotool windowclose, a killed frame): the window is then closed the normal way, so the program
// saves its settings and ends instead of running on without a window. While an operation runs the
// close is refused as always; it is asked again until it goes through.
class WindowDestroyedFilter : public QAbstractNativeEventFilter {
public:
    explicit WindowDestroyedFilter(TForm1& form) : form_(form) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || gone_) return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (!form_.testAttribute(Qt::WA_WState_Created) || destroyed->window != xcb_window_t(form_.winId())) return false;
        gone_ = true;
        QTimer::singleShot(0, &form_, [this] { CloseNow(); });
        return false;
    }

private:
    void CloseNow() {
        if (form_.close()) return;
        QTimer::singleShot(500, &form_, [this] { CloseNow(); });
    }
    TForm1& form_;
    bool gone_ = false;
};

}  // namespace

QString FoldAsciiCase(const QString& word) {
    QString s = word;
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return s;
}

QPoint DesktopCentre() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect r = screen->virtualGeometry();
    return QPoint(r.x() + r.width() / 2, r.y() + r.height() / 2);
}

QString BuildArchiveExtensions(const QStringList& archiveRuleMasks) {
    QString s;
    for (const QString& masks : archiveRuleMasks) s += masks + QLatin1Char(';');
    return s + kBuiltInArchiveExtensions;
}

void LoadHighlightingRules() {
    InstallDefaultStyleRules();
    ReloadStyleRules();
    ArchiveExtensions = BuildArchiveExtensions(ArchiveRuleMaskLists(StyleRules()));
}

namespace {

// An end asked from outside (SIGTERM, SIGINT, SIGHUP) ends the program at any moment, the way a
// close by the person does: whatever waits for an answer is closed as if closed without one, so
// no modal loop holds the request up; running operations are cancelled; then the main window
// closes normally (settings written, temporary files cleaned) and the event loop ends.
class TQuitRequest {
public:
    ~TQuitRequest() {
        if (requested_ && CurrentAnswerer() == &noAnswers_) SetAnswerer(nullptr);
    }
    void Request(TForm1* form) {
        form_ = form;
        if (requested_) {
            CloseWaitingWindows();
            return;
        }
        requested_ = true;
        // Questions asked from here on are answered at once, "closed without an answer" (never
        // destructive), so the way out never waits for a person.
        SetAnswerer(&noAnswers_);
        CloseWaitingWindows();
        CancelOperations();
        Schedule(0);
    }
    bool Requested() const { return requested_; }
    // Set once the main event loop runs: the window closes from there, never from inside a
    // nested wait whose caller would go on working on a closed window.
    void MainLoopRunning() { mainLoop_ = true; }

private:
    static void CloseWaitingWindows() {
        CloseBalloon();
        for (int guard = 0; guard < 64; ++guard) {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
                continue;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) break;
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            else modal->close();
            // A window that refuses to close still stops being modal when hidden: its loop ends.
            if (QApplication::activeModalWidget() == modal) modal->hide();
        }
    }
    static void CancelOperations() {
        for (const QPointer<QWidget>& w : ProgressForms)
            if (auto* progress = qobject_cast<TForm2*>(w.data()))
                if (Operation* op = progress->CurrentOperation()) op->Cancel();
    }
    void Schedule(int ms) {
        QTimer::singleShot(ms, &context_, [this] { Close(); });
    }
    void Close() {
        CloseWaitingWindows();
        // A wait that is no window (a local loop of some part) gets two seconds to unwind.
        const bool nested = QThread::currentThread()->loopLevel() > 1 && ++nestedWaits_ < 100;
        if (!mainLoop_ || !form_ || nested) {
            Schedule(20);
            return;
        }
        // Refused while an operation's window is up: it has been cancelled and goes soon.
        if (!form_->close()) {
            CancelOperations();
            Schedule(100);
            return;
        }
        QCoreApplication::exit(0);
    }

    bool requested_ = false;
    bool mainLoop_ = false;
    int nestedWaits_ = 0;
    QPointer<TForm1> form_;
    ScriptedAnswerer noAnswers_;
    QObject context_;  // the timers' receiver: they die with the request
};

}  // namespace

namespace {

// Whether the end after the main window's close may skip the teardown. Not while the program owns
// the clipboard: the platform hands what was copied over to the desktop's clipboard keeper as the
// application object goes, so a copy outlives the program. Not in a build with the address
// sanitizer either, whose leak report runs at the normal end.
bool EndsWithoutTeardown() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return !clipboard || !(clipboard->ownsClipboard() || clipboard->ownsSelection());
#endif
}

}  // namespace

int NormalStart(const QStringList& args) {
    // The signals are taken before the window exists: one that comes while it is being made is
    // acted on as soon as the window is there.
    TQuitRequest quit;
    TForm1* mainWindow = nullptr;
    QObject signalOwner;
    InstallSignalPipe(&signalOwner, [&quit, &mainWindow] { quit.Request(mainWindow); });
    TForm1 form;
    mainWindow = &form;
    if (quit.Requested()) quit.Request(&form);
    InstallFileCommands(form);
    InstallSearchCommands(form);
    InstallQuickView(form);
    InstallPictureViewers(form);
    LinkViewers();
    LoadMediaAhead(form);
    LoadHighlightingRules();
    WindowDestroyedFilter destroyedFilter(form);
    QCoreApplication::instance()->installNativeEventFilter(&destroyedFilter);
    InstallMainMenu(form);  // after every installer of commands: it reuses their actions
    if (form.Tag == 1) {
        form.showMaximized();
        form.Tag = 0;
    } else {
        form.show();
    }
    form.FormShow(args);
    GuardKeysAfterTour(form);
    ShowSettingsNotices(form);
    if (FoldAsciiCase(args.value(1)) == QLatin1String("find") && !quit.Requested()) {
        FindFilesMenuClick(form);
        if (TForm6* search = SearchWindow()) search->findMode = true;
    }
    // For benchmarks and tests: end once both panels are read (the normal close runs).
    if (qEnvironmentVariableIsSet("VEXLO_EXIT_AFTER_READ"))
        QTimer::singleShot(0, &form, [&form] { form.close(); });
    QTimer::singleShot(0, &form, [&quit] { quit.MainLoopRunning(); });
    QApplication::exec();
    QCoreApplication::instance()->removeNativeEventFilter(&destroyedFilter);
    // The window has closed: the settings are saved, the temporary files cleaned, the thumbnail
    // cache closed. What is left is work nobody waits for (decodes, players' and freeing threads)
    // and memory: the process ends here, at once, instead of joining and freeing all of that (on a
    // busy machine that took seconds after the window had gone).
    StopAllDecodes();
    if (EndsWithoutTeardown()) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    // The full teardown: the picture decodes were told to stop, and those that ask do so within
    // moments. One inside a library that cannot be asked does not keep the process alive after
    // its window: it ends without waiting for it.
    if (!DecodesEnded(300)) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    return 0;
}

int VexloMain(int argc, char** argv) {
    // The media player's disc navigation (viewers/media/DvdNavChild.h): a child of the player,
    // with no window, settings or language of its own.
    if (argc == 3 && std::strcmp(argv[1], "--dvd-nav") == 0) {
        QCoreApplication core(argc, argv);
        return mediamod::ServeDvdNav(locations::PathText(QByteArrayView(argv[2])));
    }
    // The pages of a PDF file drawn for the quick view (viewers/pdf/PdfPages.h): a child of the
    // window with no window of its own, the file on its descriptor 3.
    if (argc == 2 && std::strcmp(argv[1], "--pdf-pages") == 0) {
        QCoreApplication core(argc, argv);
        return pdfmod::ServePdfPages();
    }
    // "--help", "--version", an unknown option and "--": said and settled before anything needs a
    // display (the words are never taken as folders).
    if (const int status = TakeStartOptions(argc, argv); status >= 0) return status;
    if (const int refused = agents::AgentSessionCheck(argc, argv); refused >= 0) return refused;
    TApplication app(argc, argv);
    // Fusion's standard icons shown at start come from built-in pixels, so no image-format plugin
    // loads before a picture is opened.
    UseStandardIconStyle(app);
    QApplication::setApplicationName(QStringLiteral("vexlo"));
    QApplication::setQuitOnLastWindowClosed(true);
    // Whenever the event queue runs empty (at most once a second), free heap pages go back to the
    // system: in the main window, the editor and the resident agents alike.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [] {
        platform::ReleaseUnusedPagesInBackground();
    });
    InstallBalloonBoxes();
    // For tests of the process: every question box, once it is on screen and waits, is noted
    // (its text, one line) in the file this names.
    // With VEXLO_QUESTIONS_SHOTS (a folder) each box is also read back from the screen as it shows
    // there (boxN.png) with what it draws in it (boxN.txt: the box's and its text's rectangles, the
    // lines its text takes, whether it scrolls).
    if (const QString shown = qEnvironmentVariable("VEXLO_QUESTIONS_SHOWN"); !shown.isEmpty()) {
        const QString shots = qEnvironmentVariable("VEXLO_QUESTIONS_SHOTS");
        SetBalloonShownHook([shown, shots](TCoolHintWindowMemo* box) {
            QFile f(shown);
            if (f.open(QIODevice::Append)) f.write(box->Text.toUtf8().replace('\n', ' ') + '\n');
            if (shots.isEmpty() || !box->screen()) return;
            static int count = 0;
            const QString base = shots + QStringLiteral("/box%1").arg(++count);
            box->repaint();
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(100);
            }
            const QRect at = box->frameGeometry();
            box->screen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).save(base + QStringLiteral(".png"));
            QFont font = box->font();
            font.setPointSize(8);
            const QFontMetrics fm(font);
            const QRect area = box->TextRect();
            const int height = fm.boundingRect(QRect(0, 0, area.width(), 1 << 24), Qt::AlignHCenter | Qt::TextWordWrap,
                                               box->ShownText()).height();
            QFile info(base + QStringLiteral(".txt"));
            if (info.open(QIODevice::WriteOnly))
                info.write(QStringLiteral("box %1 %2 %3 %4\ntext %5 %6 %7 %8\nlines %9\nscrolls %10\n")
                               .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                               .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                               .arg(qRound(double(height) / fm.lineSpacing()))
                               .arg(box->TextScroll && box->TextScroll->isVisible() ? 1 : 0)
                               .toUtf8());
        });
    }
    SetSoundPlayer([](const QString& file, bool wait) { mediamod::PlaySoundFile(file, wait); });
    if (CheckLanguageSetting())
        LoadLanguageModule(QString::fromStdString(platform::ResourceFolder()) + QStringLiteral("English.lng"));
    // Qt's own dialogs speak the interface's language too.
    UseQtRussian(!LanguageModuleLoaded());
    platform::SetMessagesEnglish(LanguageModuleLoaded());
    platform::ApplyMessagesLanguageToProcess();

    // The arguments keep their bytes (a folder or file whose name is not UTF-8 is reached as it is
    // named); Qt's own list would have decoded them with losses. argv holds what Qt left of them.
    QStringList args;
    for (int i = 0; i < argc; ++i) args << locations::PathText(QByteArrayView(argv[i]));
    const QString startParam = FoldAsciiCase(args.value(1));
    for (const TModeEntry& mode : ModeTable()) {
        if (startParam == QLatin1String(mode.word)) return mode.run(args);
    }
    return NormalStart(args);
}

}  // namespace vexlo::ui
