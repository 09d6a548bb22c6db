// "Параметры системы.": what the dialog shows on a fresh and on a used settings folder, what Ok
// writes (the agents' sections, the logon start entries, the starts), what Закрыть leaves, the
// failures it reports, the mode "params" and the main menu's item.
#include "kit/Language.h"
#include "kit/Questions.h"
#include "platform/IniFile.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "shell/agents/AgentSettings.h"
#include "shell/agents/ParamsDialog.h"
#include "support/TestSupport.h"
#include "support/XServer.h"
#include "platform/SystemErrors.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace params_dialog_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
namespace fs = std::filesystem;
namespace agents = vexlo::agents;

namespace {

const char* const kExe = "/opt/vexlo apps/bin/vexlo";

// A settings folder of its own with the autostart folder inside it (safe mode then writes the
// entries there and records every change and start).
class Sandbox {
public:
    Sandbox() {
        Set("VEXLO_HOME", home.path().string());
        Set("XDG_CONFIG_HOME", (home / "config").string());
        Set("XDG_CONFIG_DIRS", (home / "system-xdg").string());
        Set("VEXLO_SAFE_LOG", (home / "safe.log").string());
    }
    ~Sandbox() {
        for (const char* n : {"VEXLO_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "VEXLO_SAFE_LOG"}) unsetenv(n);
    }
    fs::path Ini() const { return home / "Vexlo.ini"; }
    fs::path Entry(const std::string& mode) const { return home / "config" / "autostart" / ("vexlo-" + mode + ".desktop"); }
    std::string Ini(const char* section, const char* key) const {
        vexlo::platform::TIniFile ini(Ini().string());
        return ini.ValueExists(section, key) ? ini.ReadString(section, key, "") : "<missing>";
    }
    std::string SafeLog() const { return fs::exists(home / "safe.log") ? ReadFile(home / "safe.log") : ""; }
    TempDir home;

private:
    static void Set(const char* name, const std::string& v) { setenv(name, v.c_str(), 1); }
};

void Show(QDialog& d) {
    d.show();
    QApplication::setActiveWindow(&d);
    (void)QTest::qWaitForWindowActive(&d);
}

// Shows the dialog and switches the three agents on with the space key.
void SwitchAllAgentsOn(TForm5& d) {
    Show(d);
    for (QCheckBox* c : {d.CheckBox1, d.CheckBox2, d.CheckBox3}) {
        c->setFocus();
        QTest::keyClick(c, Qt::Key_Space);
        EXPECT_TRUE(c->isChecked());
    }
}

std::string Validate(const fs::path& file) {
    if (!vexlo::test::HaveTool("desktop-file-validate")) return {};
    auto r = vexlo::test::RunProgram({"desktop-file-validate", file.string()});
    return r.exitCode == 0 ? std::string() : r.out + r.err;
}

std::string Exec(const fs::path& entry) {
    const std::string text = ReadFile(entry);
    const size_t at = text.find("\nExec=");
    return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at + 6) - at - 6);
}

// Runs `body` with the effective user "nobody" when the test runs as root, who could write into
// any folder; the folders it needs are opened to everyone first.
void AsUnprivileged(const Sandbox& box, const std::function<void()>& body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    chmod(box.home.path().c_str(), 0777);
    for (auto& e : fs::directory_iterator(box.home.path()))
        if (e.is_regular_file()) chmod(e.path().c_str(), 0666);
    if (!fs::exists(box.home / "safe.log")) vexlo::test::WriteFile(box.home / "safe.log", "");
    chmod((box.home / "safe.log").c_str(), 0666);
    ASSERT_EQ(setegid(65534), 0);
    ASSERT_EQ(seteuid(65534), 0);
    body();
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
}

}  // namespace

// A fresh settings folder: the default keys and tables, Auto checked, every agent off. Esc
// (Закрыть) writes nothing but the Russian table, which the dialog puts in the file on opening.
TEST(ParamsDialog, FreshFolderShowsDefaultsAndClosingKeepsOnlyTheRussianTable) {
    Sandbox box;
    TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Параметры системы."));
    EXPECT_EQ(d.HotKey1->text(), QStringLiteral("Ctrl+B"));
    EXPECT_EQ(d.HotKey2->text(), QStringLiteral("Ctrl+Alt+N"));
    EXPECT_EQ(d.HotKey3->text(), QStringLiteral("Ctrl+Alt+M"));
    EXPECT_EQ(d.Edit1->text(), agents::DefaultLatTable());
    EXPECT_EQ(d.Edit2->text(), agents::DefaultRusTable());
    EXPECT_EQ(d.Edit1->text().size(), 67);
    EXPECT_TRUE(d.CheckBox4->isChecked());
    EXPECT_FALSE(d.CheckBox1->isChecked());
    EXPECT_FALSE(d.CheckBox2->isChecked());
    EXPECT_FALSE(d.CheckBox3->isChecked());
    EXPECT_TRUE(d.StartLangAgent && d.StartRunAgent && d.StartClipAgent);
    EXPECT_EQ(box.Ini("Translation", "Rus"), agents::DefaultRusTable().toStdString());

    Show(d);
    QTest::keyClick(d.CheckBox1, Qt::Key_Space);  // switched on, then thrown away
    EXPECT_TRUE(d.CheckBox1->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(box.Ini("Translation", "Rus"), agents::DefaultRusTable().toStdString());
    for (auto [section, key] : {std::pair{"Translation", "HotKey"}, {"Translation", "Lat"}, {"Translation", "Auto"},
                                {"Run", "HotKey"}, {"ClipBoard", "HotKey"}})
        EXPECT_EQ(box.Ini(section, key), "<missing>") << section << " " << key;
    EXPECT_FALSE(fs::exists(box.home / "config" / "autostart"));
    EXPECT_EQ(box.SafeLog(), "");
}

// Keys switch agents on, take a new combination and empty another; Return is Ok: the sections of
// the agents that are on, valid entries for them, and a start of each newly switched-on agent.
// Opening again shows what is stored; switching an agent off removes its entry and keeps its keys.
TEST(ParamsDialog, OkWritesSectionsEntriesAndStartsThenReopensWithThem) {
    Sandbox box;
    {
        TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
        Show(d);
        ASSERT_EQ(QApplication::focusWidget(), d.CheckBox1);
        QTest::keyClick(d.CheckBox1, Qt::Key_Space);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), d.HotKey1);
        QTest::keyClick(d.HotKey1, Qt::Key_Control);  // a modifier alone changes nothing
        EXPECT_EQ(d.HotKey1->text(), QStringLiteral("Ctrl+B"));
        QTest::keyClick(d.HotKey1, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(d.HotKey1->text(), QStringLiteral("Ctrl+Shift+K"));
        QTest::keyClick(d.HotKey1, Qt::Key_F9, Qt::AltModifier);  // the last combination wins
        QTest::keyClick(d.HotKey1, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(d.HotKey1->text(), QStringLiteral("Ctrl+Shift+K"));
        d.CheckBox4->setFocus();
        QTest::keyClick(d.CheckBox4, Qt::Key_Space);
        d.CheckBox3->setFocus();
        QTest::keyClick(d.CheckBox3, Qt::Key_Space);
        d.HotKey3->setFocus();
        QTest::keyClick(d.HotKey3, Qt::Key_Backspace);
        EXPECT_EQ(d.HotKey3->text(), QString());
        QTest::keyClick(d.HotKey3, Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_FALSE(d.isVisible());
    }
    EXPECT_EQ(box.Ini("Translation", "HotKey"), "Ctrl+Shift+K");
    EXPECT_EQ(box.Ini("Translation", "Lat"), agents::DefaultLatTable().toStdString());
    EXPECT_EQ(box.Ini("Translation", "Rus"), agents::DefaultRusTable().toStdString());
    EXPECT_EQ(box.Ini("Translation", "Auto"), "0");
    EXPECT_EQ(box.Ini("Run", "HotKey"), "<missing>");  // the launcher stays off: its section untouched
    EXPECT_EQ(box.Ini("ClipBoard", "HotKey"), "");
    ASSERT_TRUE(fs::exists(box.Entry("lang")));
    ASSERT_TRUE(fs::exists(box.Entry("clipbrd")));
    EXPECT_FALSE(fs::exists(box.Entry("runn")));
    EXPECT_EQ(Validate(box.Entry("lang")), "");
    EXPECT_EQ(Validate(box.Entry("clipbrd")), "");
    EXPECT_EQ(Exec(box.Entry("lang")), "\"/opt/vexlo apps/bin/vexlo\" lang");
    EXPECT_EQ(Exec(box.Entry("clipbrd")), "\"/opt/vexlo apps/bin/vexlo\" clipbrd");
    const std::string exe = kExe;
    EXPECT_EQ(box.SafeLog(), "SetLogonStart\tlang\ton\t" + exe + "\n" +
                                 "StartSideMode\tlang\t" + exe + "\n" +
                                 "SetLogonStart\trunn\toff\t" + exe + "\n" +
                                 "SetLogonStart\tclipbrd\ton\t" + exe + "\n" +
                                 "StartSideMode\tclipbrd\t" + exe + "\n");

    {
        TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
        EXPECT_TRUE(d.CheckBox1->isChecked());
        EXPECT_FALSE(d.CheckBox2->isChecked());
        EXPECT_TRUE(d.CheckBox3->isChecked());
        EXPECT_FALSE(d.CheckBox4->isChecked());
        EXPECT_EQ(d.HotKey1->text(), QStringLiteral("Ctrl+Shift+K"));
        EXPECT_EQ(d.HotKey2->text(), QStringLiteral("Ctrl+Alt+N"));  // nothing stored: the default
        EXPECT_EQ(d.HotKey3->text(), QString());
        EXPECT_FALSE(d.StartLangAgent);
        EXPECT_FALSE(d.StartClipAgent);
        Show(d);
        QTest::keyClick(d.CheckBox1, Qt::Key_Space);  // the fixer off
        QTest::keyClick(d.Button1, Qt::Key_Space);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(fs::exists(box.Entry("lang")));
    EXPECT_TRUE(fs::exists(box.Entry("clipbrd")));
    EXPECT_EQ(box.Ini("Translation", "HotKey"), "Ctrl+Shift+K");  // an agent switched off keeps its keys
    // The clipboard history was on already: no second copy.
    const std::string log = box.SafeLog();
    EXPECT_EQ(log.find("StartSideMode\tclipbrd"), log.rfind("StartSideMode\tclipbrd"));
    EXPECT_NE(log.find("SetLogonStart\tlang\toff"), std::string::npos);
}

// A stored settings file and an entry that the desktop's settings hid.
TEST(ParamsDialog, ShowsWhatIsStored) {
    Sandbox box;
    vexlo::test::WriteFile(box.Ini(),
                           "[Translation]\nHotKey=Ctrl+Alt+L\nLat=qw\nRus=йц\nAuto=0\n"
                           "[Run]\nHotKey=Meta+F12\n[ClipBoard]\nHotKey=\n");
    fs::create_directories(box.home / "config" / "autostart");
    vexlo::test::WriteFile(box.Entry("runn"), "[Desktop Entry]\nType=Application\nName=r\nExec=vexlo runn\n");
    vexlo::test::WriteFile(box.Entry("clipbrd"), "[Desktop Entry]\nType=Application\nName=c\nExec=vexlo clipbrd\nHidden=true\n");
    TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
    EXPECT_EQ(d.HotKey1->text(), QStringLiteral("Ctrl+Alt+L"));
    EXPECT_EQ(d.HotKey2->text(), QStringLiteral("Meta+F12"));
    EXPECT_EQ(d.HotKey3->text(), QString());
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("qw"));
    EXPECT_EQ(d.Edit2->text(), QStringLiteral("йц"));
    EXPECT_FALSE(d.CheckBox4->isChecked());
    EXPECT_FALSE(d.CheckBox1->isChecked());
    EXPECT_TRUE(d.CheckBox2->isChecked());
    EXPECT_FALSE(d.CheckBox3->isChecked());
}

// A read-only autostart folder: one message names every file and the reason, the settings file is
// written all the same, nothing is started, and the dialog stays open.
TEST(ParamsDialog, ReadOnlyAutostartFolderIsReportedAndTheSettingsAreWritten) {
    Sandbox box;
    fs::create_directories(box.home / "config" / "autostart");
    chmod((box.home / "config" / "autostart").c_str(), 0555);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
    SwitchAllAgentsOn(d);
    AsUnprivileged(box, [&] { QTest::keyClick(d.CheckBox3, Qt::Key_Return); });
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QuestionRequest& q = answers.Asked()[0];
    EXPECT_EQ(q.kind, QuestionKind::ErrorMessage);
    for (const char* mode : {"lang", "runn", "clipbrd"})
        EXPECT_TRUE(q.text.contains(QString::fromStdString(box.Entry(mode).string()))) << q.text.toStdString();
    EXPECT_EQ(q.text.count(QString::fromStdString(vexlo::platform::SystemErrorText(EACCES))), 3) << q.text.toStdString();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(box.Ini("Translation", "HotKey"), "Ctrl+B");
    EXPECT_EQ(box.Ini("Run", "HotKey"), "Ctrl+Alt+N");
    EXPECT_EQ(box.Ini("ClipBoard", "HotKey"), "Ctrl+Alt+M");
    EXPECT_EQ(box.SafeLog().find("StartSideMode"), std::string::npos);
    chmod((box.home / "config" / "autostart").c_str(), 0755);
}

// One entry that cannot be written: the message names it, the agents before and after it are
// written and started; a second Ok after the cause is gone writes it and starts only that one.
TEST(ParamsDialog, OneFailedEntryDoesNotStopTheOthers) {
    Sandbox box;
    fs::create_directories(box.Entry("runn"));  // a folder where the launcher's entry belongs
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
    SwitchAllAgentsOn(d);
    QTest::keyClick(d.CheckBox3, Qt::Key_Return);
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QString text = answers.Asked()[0].text;
    EXPECT_TRUE(text.contains(QString::fromStdString(box.Entry("runn").string()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(vexlo::platform::SystemErrorText(EISDIR)))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("vexlo-lang"))) << text.toStdString();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(fs::is_regular_file(box.Entry("lang")));
    EXPECT_TRUE(fs::is_regular_file(box.Entry("clipbrd")));
    std::string log = box.SafeLog();
    EXPECT_NE(log.find("StartSideMode\tlang"), std::string::npos);
    EXPECT_NE(log.find("StartSideMode\tclipbrd"), std::string::npos);
    EXPECT_EQ(log.find("StartSideMode\trunn"), std::string::npos);

    fs::remove(box.Entry("runn"));
    QTest::keyClick(d.CheckBox3, Qt::Key_Return);
    EXPECT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(fs::is_regular_file(box.Entry("runn")));
    log = box.SafeLog();
    EXPECT_NE(log.find("StartSideMode\trunn"), std::string::npos);
    EXPECT_EQ(log.find("StartSideMode\tlang"), log.rfind("StartSideMode\tlang"));
    EXPECT_EQ(log.find("StartSideMode\tclipbrd"), log.rfind("StartSideMode\tclipbrd"));
}

// The window holds every caption whole in the fonts it gets, and is at least the designed size.
TEST(ParamsDialog, NothingIsClipped) {
    Sandbox box;
    TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
    Show(d);
    EXPECT_GE(d.width(), 339);
    EXPECT_GE(d.height(), 464);
    for (QWidget* w : d.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const QRect inDialog(w->mapTo(&d, QPoint(0, 0)), w->size());
        EXPECT_TRUE(d.rect().contains(inDialog)) << w->metaObject()->className();
        auto* label = qobject_cast<QLabel*>(w);
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QPushButton*>(w) || (label && !label->wordWrap())) {
            EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString() << " "
                                                          << w->metaObject()->className();
        }
        if (label && label->wordWrap()) {
            EXPECT_GE(w->height(), label->heightForWidth(w->width()));
        }
    }
    const int editWidth = d.Edit1->fontMetrics().horizontalAdvance(d.Edit1->text());
    EXPECT_GT(editWidth, 0);
}

// The mode "params" from the mode table: the dialog opens, Ok with the launcher switched on writes
// its entry for this program and starts it.
TEST(ParamsDialog, ModeParamsShowsTheDialogAndEndsWithIt) {
    Sandbox box;
    const TModeEntry* mode = nullptr;
    for (const TModeEntry& m : ModeTable())
        if (std::string(m.word) == "params") mode = &m;
    ASSERT_NE(mode, nullptr);

    // Once the dialog is on screen, keys are sent to it through the event queue.
    struct OnShow : QObject {
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && o->objectName() == QLatin1String("Form5") && !seen) {
                seen = true;
                auto* d = static_cast<TForm5*>(o);
                QMetaObject::invokeMethod(
                    d,
                    [d] {
                        QTest::keyClick(d->CheckBox2, Qt::Key_Space);
                        QTest::keyClick(d->CheckBox2, Qt::Key_Return);
                    },
                    Qt::QueuedConnection);
            }
            return false;
        }
        bool seen = false;
    } filter;
    qApp->installEventFilter(&filter);
    const int rc = mode->run({QStringLiteral("vexlo"), QStringLiteral("params")});
    qApp->removeEventFilter(&filter);
    EXPECT_TRUE(filter.seen);
    EXPECT_EQ(rc, 0);
    const std::string exe = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    ASSERT_TRUE(fs::exists(box.Entry("runn")));
    EXPECT_EQ(Validate(box.Entry("runn")), "");
    EXPECT_NE(Exec(box.Entry("runn")).find(" runn"), std::string::npos);
    EXPECT_NE(box.SafeLog().find("StartSideMode\trunn\t" + exe + "\n"), std::string::npos) << box.SafeLog();
    EXPECT_EQ(box.Ini("Run", "HotKey"), "Ctrl+Alt+N");
}

// The main window's "&Параметры" menu starts the dialog as a process of its own.
TEST(ParamsDialog, MainMenuItemStartsTheParamsMode) {
    Sandbox box;
    TempDir root;
    auto form = std::make_unique<TForm1>();
    InstallFileCommands(*form);
    InstallMainMenu(*form);
    form->resize(900, 600);
    form->show();
    const QString dir = QString::fromStdString(root.path().string()) + '/';
    form->FormShow({"vexlo", dir, dir});
    QAction* item = form->findChild<QAction*>(QStringLiteral("SystemParams"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Параметры &системы..."));
    bool inOptionsMenu = false;
    for (QMenu* m : form->findChildren<QMenu*>())
        if (m->title() == QStringLiteral("&Параметры") && m->actions().contains(item)) inOptionsMenu = true;
    EXPECT_TRUE(inOptionsMenu);
    item->trigger();
    const std::string exe = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    EXPECT_NE(box.SafeLog().find("StartSideMode\tparams\t" + exe + "\n"), std::string::npos) << box.SafeLog();
    StopIconPass(1);
    StopIconPass(2);
    form->close();
}

// With the English module loaded the dialog speaks English; only the Russian key table stays.
TEST(ParamsDialog, EnglishModuleTranslatesTheDialog) {
    Sandbox box;
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    TForm5 d(nullptr, {}, QString::fromUtf8(kExe));
    Show(d);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("System parameters."));
    EXPECT_EQ(d.Button2->text(), QStringLiteral("&Close"));
    EXPECT_TRUE(d.Label6->text().contains(QStringLiteral("Ctrl+Alt+[digit]\nFor a quick look"))) << d.Label6->text().toStdString();
    const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    for (QLabel* l : d.findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains(cyrillic)) << l->text().toStdString();
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>())
        EXPECT_FALSE(b->text().contains(cyrillic)) << b->text().toStdString();
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
}

// The program itself under Xvfb: `vexlo params` shows the dialog; space (the fixer's check box has
// the focus) and Return, typed through the X server, write a valid entry and the fixer's keys, start
// the fixer, and end the process with code 0.
TEST(ParamsDialog, ParamsProcessUnderXvfb) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    TempDir home, tmp;
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    const std::string h = home.path().string();
    const std::string script =
        "QT_QPA_PLATFORM=xcb VEXLO_HOME='" + h + "' VEXLO_SAFE=1 VEXLO_SAFE_LOG='" + h + "/safe.log' XDG_CONFIG_HOME='" + h +
        "/config' XDG_CONFIG_DIRS='" + h + "/none' TMPDIR='" + tmp.path().string() + "' '" +
        vexlo::test::VexloBinary().string() + "' PARAMS & pid=$!\n"
        "wid=$(timeout 60 xdotool search --sync --onlyvisible --name 'Параметры системы')\n"
        "xdotool windowfocus --sync $wid && xdotool key --clearmodifiers space && xdotool key --clearmodifiers Return\n"
        "timeout 60 sh -c \"while kill -0 $pid 2>/dev/null; do sleep 0.1; done\" || kill -TERM $pid\n"
        "wait $pid; echo \"exit=$?\"\n";
    vexlo::test::WriteFile(home / "params.sh", script);
    auto r = vexlo::test::RunProgram({"timeout", "150", "sh", (home / "params.sh").string()}, {}, {x.Env()});
    EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out << r.err;
    const fs::path entry = home / "config/autostart/vexlo-lang.desktop";
    ASSERT_TRUE(fs::exists(entry)) << r.out << r.err;
    EXPECT_EQ(Validate(entry), "");
    EXPECT_EQ(Exec(entry), vexlo::test::VexloBinary().string() + " lang");
    EXPECT_FALSE(fs::exists(home / "config/autostart/vexlo-runn.desktop"));
    vexlo::platform::TIniFile ini((home / "Vexlo.ini").string());
    EXPECT_EQ(ini.ReadString("Translation", "HotKey", "<missing>"), "Ctrl+B");
    EXPECT_EQ(ini.ReadString("Translation", "Auto", "<missing>"), "1");
    EXPECT_EQ(ini.ReadString("Run", "HotKey", "<missing>"), "<missing>");
    EXPECT_NE(ReadFile(home / "safe.log").find("StartSideMode\tlang\t" + vexlo::test::VexloBinary().string() + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace params_dialog_test
