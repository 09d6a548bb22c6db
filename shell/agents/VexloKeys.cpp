/*
 * Runs a layout fixer, a launcher or a clipboard history as a resident process driven by global
 * hot keys. A mode function checks for an X11 platform, puts the form on the stack and calls its
 * entry point, which reads the settings, takes a lock file, opens the key connection, registers
 * numbered hot keys and stays in the Qt event loop. A pressed key comes back as its number in
 * WMHotKeys, which picks the action. Recording and restoring clips share ClipCaptureOn and
 * ClipHistorySelected. The lock is taken before the keys and given up after them.
 */
#include "shell/agents/VexloKeys.h"

#include "shell/agents/ClipRing.h"
#include "shell/agents/LayoutFixer.h"
#include "shell/agents/XHotKeys.h"
#include "shell/HistoryDialog.h"
#include "shell/VexloMain.h"
#include "shell/VexloModes.h"

#include "kit/CoolHintMemo.h"
#include "platform/Folders.h"
#include "platform/Power.h"
#include "platform/Process.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexlo::agents {

namespace {

constexpr int kExitAlreadyRunning = 3;
constexpr int kExitNoX11 = 4;

const QString kClipTitle = QStringLiteral("Буфер обмена Vexlo:");

QString DisplayName() { return QString::fromLocal8Bit(qgetenv("DISPLAY")); }

// Says on stderr, and in a short balloon where a screen exists, that the session has no global hot keys.
int RefuseWithoutX11(const char* mode) {
    std::fprintf(stderr,
                 "vexlo: the \"%s\" agent needs an X11 session: global hot keys are not available under Wayland "
                 "or without a display\n",
                 mode);
    const QString platform = QGuiApplication::platformName();
    // The balloon is left out on platforms without a visible screen. The timer is a local, so it
    // can close the balloon only while ShowInfoBalloon is still processing events.
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") && QGuiApplication::primaryScreen()) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [] { ui::CloseBalloon(); });
        timer.start(4000);
        const QPoint at = ui::DesktopCentre();
        ui::ShowInfoBalloon(at.x(), at.y(), QStringLiteral("Vexlo"),
                            QStringLiteral("Глобальные горячие клавиши недоступны в сеансе Wayland: агент не запущен."),
                            QIcon());
    }
    return kExitNoX11;
}

}  // namespace

// The file is opened and closed for each line, so a reader sees a line as soon as it is written; a
// file that cannot be opened drops the line silently. The temporary stream flushes at the end of
// its statement, before the file closes.
void AgentLog(const QString& line) {
    const QByteArray path = qgetenv("VEXLO_AGENT_LOG");
    if (path.isEmpty()) return;
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    QTextStream(&f) << line << '\n';
}

// With XDG_RUNTIME_DIR=/run/user/1000, mode "lang" and display ":0" the result is
// /run/user/1000/vexlo-agent-lang-_0.lock. Replacing everything but letters, digits and dots keeps
// a slash in the display name from adding a folder to the path.
QString AgentLockPath(const QString& mode, const QString& display) {
    QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir())
        folder = QString::fromStdString(platform::TempFolder());
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    QString screen = display.isEmpty() ? QStringLiteral("none") : display;
    for (QChar& c : screen)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.')) c = QLatin1Char('_');
    return folder + QStringLiteral("vexlo-agent-%1-%2.lock").arg(mode, screen);
}

// The lock belongs to the open descriptor, so the kernel drops it when the process ends, even
// after a crash; the file itself stays and is reused. O_CLOEXEC keeps programs the agent starts
// from inheriting the lock and holding it on. A file that cannot be opened also gives -1.
int TakeAgentLock(const QString& path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TForm10::TForm10() {
    setObjectName(QStringLiteral("Form10"));
    // A tool window that is never shown: no task-bar entry, no frame buttons.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFixedSize(413, 97);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    Label1->setFont(bold);
    Label1->setGeometry(0, 0, 413, 97);
}

// The order matters: the callback that captures this goes first, then the key grabs, and the lock
// last, so a successor that gets the lock does not meet this agent's grabs.
TForm10::~TForm10() {
    SetRestoreClipboardSlot({});
    keys_.reset();  // ungrabs every key and leaves the raw key events
    if (lockFd_ >= 0) ::close(lockFd_);
}

// On false, lockFd_ tells the callers why: negative means the lock was not obtained, a valid
// descriptor means the X connection failed.
bool TForm10::StartAgent(const char* mode) {
    lockFd_ = TakeAgentLock(AgentLockPath(QString::fromLatin1(mode), DisplayName()));
    if (lockFd_ < 0) {
        std::fprintf(stderr, "vexlo: the \"%s\" agent already runs for this user on display %s\n", mode,
                     DisplayName().toLocal8Bit().constData());
        return false;
    }
    keys_ = TXHotKeys::Open();
    if (!keys_) {
        std::fprintf(stderr, "vexlo: the \"%s\" agent cannot open the X display\n", mode);
        return false;
    }
    keys_->onHotKey = [this](int id) { WMHotKeys(id); };
    // The agent shows nothing; a closing picker must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGTERM, SIGINT and SIGHUP end the wait loop, so the agent gives its keys back on the way out.
    ui::InstallSignalPipe(this, [] { QCoreApplication::quit(); });
    return true;
}

// The entry points call this after registering their keys, which is what makes "ready" a usable
// signal. Resetting keys_ right after the loop gives the grabs back before the form is destroyed,
// and the destructor's own reset then finds nothing to do.
int TForm10::WaitApp() {
    AgentLog(QStringLiteral("ready"));
    // The Qt event loop waits for hot keys and clipboard notices without polling; whenever it runs
    // empty, free heap pages go back to the system (at most once a second).
    const int code = QApplication::exec();
    keys_.reset();
    return code;
}

namespace {

// A failure is only reported and the agent keeps running. Text that is no shortcut becomes a chord
// with keysym 0, which Register refuses, so both causes end in the same message.
void RegisterOrSay(TXHotKeys& keys, int id, const QString& shortcut) {
    const TKeyChord chord = ChordFromShortcut(shortcut);
    if (!keys.Register(id, chord))
        std::fprintf(stderr, "vexlo: the hot key \"%s\" could not be taken (unknown, or held by another program)\n",
                     shortcut.toLocal8Bit().constData());
}

}  // namespace

int TForm10::RunOneKeyAgent(const char* mode, int id, const QString& hotKey) {
    // Tested before StartAgent, so an agent without a hot key ends with 0 without touching the
    // lock or the display.
    if (hotKey.trimmed().isEmpty()) return 0;
    if (!StartAgent(mode)) return lockFd_ < 0 ? kExitAlreadyRunning : kExitNoX11;
    RegisterOrSay(*keys_, id, hotKey);
    return WaitApp();
}

int TForm10::TransLang() {
    // The settings are read once per run; a changed hot key or key table takes effect when the
    // agent is started again.
    settings_ = ReadAgentSettings(AgentIniPath(), Defaults::Agent);
    return RunOneKeyAgent("lang", 101, settings_.translationHotKey);
}

int TForm10::RunN() {
    settings_ = ReadAgentSettings(AgentIniPath(), Defaults::Agent);
    return RunOneKeyAgent("runn", 102, settings_.runHotKey);
}

int TForm10::ClipBrd() {
    settings_ = ReadAgentSettings(AgentIniPath(), Defaults::Agent);
    // Unlike the one-key agents, this one goes on with an empty hot key, because it still records
    // clips and serves the Ctrl+Alt keys.
    if (!StartAgent("clipbrd")) return lockFd_ < 0 ? kExitAlreadyRunning : kExitNoX11;
    ClipCaptureOn = true;
    if (!settings_.clipHotKey.trimmed().isEmpty()) RegisterOrSay(*keys_, 103, settings_.clipHotKey);
    if (!keys_->RegisterCtrlAltAlone(114))
        std::fprintf(stderr, "vexlo: the X server has no raw key events: Ctrl+Alt alone does nothing\n");
    // Ids 104 to 113 stand for Ctrl+Alt+0 to Ctrl+Alt+9: id 107 gives '0' + 3, the key 3. A digit
    // that cannot be grabbed is skipped without a message.
    for (int id = 104; id <= 113; ++id) {
        TKeyChord chord;
        chord.keysym = std::uint32_t('0' + (id - 104));
        chord.modifiers = kModControl | kModAlt;
        keys_->Register(id, chord);
    }
    ClipHistory().Clear();
    SetRestoreClipboardSlot([this] { RestoreClipboardSlot(); });
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        // X11 also reports changes of the mouse selection, which would otherwise trigger a capture
        // whenever text is marked.
        if (mode == QClipboard::Clipboard) CaptureClipboard();
    });
    // What the clipboard holds at the start is the first clip.
    CaptureClipboard();
    return WaitApp();
}

void TForm10::WMHotKeys(int id) {
    AgentLog(QStringLiteral("hotkey\t%1").arg(id));
    switch (id) {
    case 101:
        FixLayout();
        break;
    case 102: {
        // The launcher starts this same executable without arguments, so no agent mode word is
        // passed on.
        const std::string program = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
        if (platform::SafeMode() && qgetenv("VEXLO_AGENT_REAL_START") != "1")
            platform::RecordSafeAction("StartProgram", {program});
        else
            platform::StartDetached({program});
        break;
    }
    case 103:
        ShowClipPicker();
        break;
    case 114:
        ShowClipQuickView();
        break;
    default:
        if (SlotOfHotKey(id) >= 0) {
            // RestoreClipboardSlot takes its slot from ClipHistorySelected, not from a parameter,
            // so it has to be set first.
            ClipHistorySelected = SlotOfHotKey(id);
            RestoreClipboardSlot();
        }
        break;
    }
}

// Works on the clipboard's text, not on the marked text. With auto-insert on, Ctrl+V is sent even
// when there was no text to convert.
void TForm10::FixLayout() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (!text.isEmpty()) {
        const QString result = TranslateLayout(text, settings_.rus, settings_.lat);
        clipboard->setText(result, QClipboard::Clipboard);
        AgentLog(QStringLiteral("fixed\t%1").arg(result));
    }
    // The corrected text is pasted where the user is typing: Ctrl+V through XTest, once the hot
    // key's own modifiers are up (Shift or Alt still held would turn it into another key).
    if (settings_.autoInsert) InsertWhenKeysAreUp(0);
}

// Each call arms one 50 ms timer, so the event loop stays free between checks. Attempts 0 to 59
// reschedule while a modifier is held; attempt 60, about 3 s in, sends Ctrl+V regardless. An empty
// keys_ means the agent is already shutting down.
void TForm10::InsertWhenKeysAreUp(int attempt) {
    QTimer::singleShot(50, this, [this, attempt] {
        if (!keys_) return;
        if (keys_->HeldModifiers() != 0 && attempt < 60) {
            InsertWhenKeysAreUp(attempt + 1);
            return;
        }
        AgentLog(QStringLiteral("inserted\t%1").arg(keys_->SendCtrlV() ? 1 : 0));
    });
}

void TForm10::CaptureClipboard() {
    if (!ClipCaptureOn) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A clip this agent put back is no new clip.
    if (clipboard->ownsClipboard()) return;
    std::optional<TClip> clip = ClipFromMime(clipboard->mimeData(QClipboard::Clipboard));
    if (!clip) return;
    const int slot = ClipHistory().Add(std::move(*clip));
    AgentLog(QStringLiteral("capture\t%1").arg(slot));
}

void TForm10::RestoreClipboardSlot() {
    // Copied first, because the nested event loops below can deliver another hot key that changes
    // ClipHistorySelected, and the log line must still name this slot. For the same reason the
    // clip pointer is not used after the loops.
    const int slot = ClipHistorySelected;
    const TClip* clip = ClipHistory().Slot(slot);
    if (!clip) return;
    ClipCaptureOn = false;
    QGuiApplication::clipboard()->setMimeData(MimeFromClip(*clip), QClipboard::Clipboard);
    // The change notices the copy causes arrive while capturing is off.
    QCoreApplication::processEvents();
    // Gives notices that arrive a little later another 10 ms before capturing is switched on
    // again.
    QEventLoop pause;
    QTimer::singleShot(10, &pause, &QEventLoop::quit);
    pause.exec();
    QCoreApplication::processEvents();
    ClipCaptureOn = true;
    AgentLog(QStringLiteral("restore\t%1").arg(slot));
}

// The picker's exec() runs its own event loop, in which the same hot key can arrive again;
// pickerOpen_ turns that second press into nothing.
void TForm10::ShowClipPicker() {
    if (pickerOpen_) return;
    pickerOpen_ = true;
    ui::TForm7 picker(nullptr);
    picker.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    picker.FillClipboard();
    QStringList shown;
    for (int i = 0; i < picker.ListBox1->count(); ++i) shown << picker.ListBox1->item(i)->text();
    AgentLog(QStringLiteral("picker\t%1").arg(shown.join(QLatin1Char('\t'))));
    // A zero timer fires once the loop of exec() runs, when the window is already shown; raising
    // or focusing it before that would come too early.
    QTimer::singleShot(0, &picker, [&picker] {
        picker.raise();
        picker.activateWindow();
        picker.ListBox1->setFocus();
    });
    picker.exec();
    pickerOpen_ = false;
}

// Pressing Ctrl+Alt again while a balloon is up does nothing. The balloon is centred on the
// primary screen, at (960, 540) for 1920x1080, and at (0, 0) without a screen.
void TForm10::ShowClipQuickView() {
    if (ui::BalloonWindow() || ui::InfoBalloonShown()) return;
    const QStringList lines = ui::ClipboardHistoryList();
    QString text;
    for (const QString& line : lines) text += line + QStringLiteral("\r\n");
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] { ui::CloseBalloon(); });
    timer.start(4000);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect r = screen ? screen->geometry() : QRect();
    ui::ShowInfoBalloon(r.width() / 2, r.height() / 2, kClipTitle, text, icon);
}

// Uses just the arguments and the environment, since no application object exists yet. A set
// DISPLAY lets the start go on even under Wayland; RunAgent then decides by the platform Qt really
// loaded.
int AgentSessionCheck(int argc, char** argv) {
    if (argc < 2) return -1;
    const QString word = ui::FoldAsciiCase(QString::fromLocal8Bit(argv[1]));
    if (word != QLatin1String("lang") && word != QLatin1String("runn") && word != QLatin1String("clipbrd")) return -1;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return -1;
    std::fprintf(stderr,
                 "vexlo: the \"%s\" agent needs an X11 session: global hot keys are not available under Wayland\n",
                 word.toLocal8Bit().constData());
    return kExitNoX11;
}

namespace {

// The form lives until the entry point returns, so its destructor has released keys and lock
// before the exit code is passed on.
int RunAgent(const char* mode, int (TForm10::*entry)()) {
    if (!X11Session(QGuiApplication::platformName())) return RefuseWithoutX11(mode);
    TForm10 form;
    return (form.*entry)();
}

}  // namespace

int ModeLang(const QStringList&) { return RunAgent("lang", &TForm10::TransLang); }
int ModeRunN(const QStringList&) { return RunAgent("runn", &TForm10::RunN); }
int ModeClipBrd(const QStringList&) { return RunAgent("clipbrd", &TForm10::ClipBrd); }

}  // namespace vexlo::agents
