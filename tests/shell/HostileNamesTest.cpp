// File names that a shell would run, split or expand, and names that are not UTF-8, driven through
// the real window with keys: a name put on the command line stays one word of its own bytes, and
// every command on a row (quick view, editor, Enter, rename) acts on the file's own bytes.
#include "kit/Questions.h"
#include "locations/Location.h"
#include "platform/Process.h"
#include "shell/Navigation.h"
#include "shell/QuickViewHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/ViewerServices.h"
#include "support/TestSupport.h"
#include "viewers/quickview/QuickView.h"
#include "WindowHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace hostile_names_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// $SHELL for the scope of a test.
class ShellOf {
public:
    explicit ShellOf(const char* shell) : had_(std::getenv("SHELL") != nullptr), old_(had_ ? std::getenv("SHELL") : "") {
        ::setenv("SHELL", shell, 1);
    }
    ~ShellOf() {
        if (had_) {
            ::setenv("SHELL", old_.c_str(), 1);
        } else {
            ::unsetenv("SHELL");
        }
    }

private:
    bool had_;
    std::string old_;
};

class HostileNames : public WindowHome {
protected:
    void TearDown() override {
        if (form) {
            form->SetWindowServices(nullptr);
            form.reset();
        }
        SetViewerServices(nullptr);
        CommandHistory.clear();
        WindowHome::TearDown();
    }
    void Start(const fs::path& left) {
        form = std::make_unique<TForm1>();
        InstallPanelKeys(*form);
        InstallFileCommands(*form);
        InstallQuickView(*form);
        InstallMainMenu(*form);
        ArchiveExtensions = BuildArchiveExtensions({});
        form->show();
        form->FormShow({QStringLiteral("vexlo"), Q(left), Q(data / "right")});
        QApplication::setActiveWindow(form.get());
    }
    // The cursor on the row of these name bytes in the left panel, the keys there.
    void FocusRow(const QByteArray& name) {
        TPanelView* v = form->ListView1;
        form->ListViewEnter(1);
        v->setFocus();
        for (int r = 0; r < v->Model()->rowCount(); ++r)
            if (v->Model()->Row(r).nameBytes == name) v->setCurrentIndex(v->Model()->index(r, 0));
        ASSERT_EQ(v->Model()->Row(v->currentIndex().row()).nameBytes, name);
    }
    void TypeInCommandLine(const QString& text) {
        form->Edit1->setFocus();
        form->Edit1->setCursorPosition(int(form->Edit1->text().size()));
        QTest::keyClicks(form->Edit1, text);
    }
    static fs::path Named(const fs::path& folder, const QByteArray& name) { return folder / name.toStdString(); }
    std::unique_ptr<TForm1> form;
};

}  // namespace

// "cp ", Ctrl+Enter on the row, "copy", Enter: the file is copied, whatever its name holds, and
// nothing in the name runs, in a shell with escapes of its own (bash, fish) and in one without (dash).
TEST_F(HostileNames, CtrlEnterPutsTheNameOnTheCommandLineAsOneWord) {
    const QByteArray names[] = {"$(touch pwned).txt", "`touch pwned`; x", "it's a \"b\".txt", "two\nlines.txt",
                                "-50%\n'x\r.txt", "caf\xE9.txt", "-n", "plain.txt"};
    const fs::path left = data / "left";
    for (const QByteArray& name : names) WriteFile(Named(left, name), "content of " + name.toStdString());
    Start(left);
    int n = 0;
    for (const char* shellName : {"bash", "dash", "fish"}) {
        const std::string path = vexlo::platform::FindExecutable(shellName);
        if (path.empty()) continue;
        ShellOf shell(path.c_str());
        for (const QByteArray& name : names) {
            SCOPED_TRACE(path + " " + name.toStdString());
            const std::string copy = "copy" + std::to_string(++n);
            form->Edit1->clear();
            TypeInCommandLine(QStringLiteral("cp "));
            FocusRow(name);
            QTest::keyClick(form->ListView1, Qt::Key_Return, Qt::ControlModifier);
            EXPECT_FALSE(form->Edit1->text().contains(QLatin1Char('\n')));
            if (name == "plain.txt") {
                EXPECT_EQ(form->Edit1->text(), QStringLiteral("cp plain.txt "));
            }
            TypeInCommandLine(QString::fromStdString(copy));
            QTest::keyClick(form->Edit1, Qt::Key_Return);
            // (cp makes the file before it writes it: the content is waited for.)
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return fs::exists(left / copy) && ReadFile(left / copy) == "content of " + name.toStdString(); },
                60000));
        }
    }
    EXPECT_GE(n, 2 * int(std::size(names)));
    EXPECT_FALSE(fs::exists(left / "pwned"));
}

// A name ending in a line break has no one-line word in a shell without escapes (dash): Ctrl+Enter
// leaves the line as it was and says why, and the line's Enter runs what it shows.
TEST_F(HostileNames, ANameEndingInALineBreakIsNotCutForAShellWithoutEscapes) {
    const fs::path left = data / "left";
    const QByteArray name = "trail\n";
    WriteFile(Named(left, name), "content");
    ShellOf shell("/bin/dash");
    Start(left);
    form->Edit1->clear();
    TypeInCommandLine(QStringLiteral("echo x >> seen.txt; cp "));
    FocusRow(name);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    QTest::keyClick(form->ListView1, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("echo x >> seen.txt; cp "));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text,
              QStringLiteral("Имя кончается переводом строки, а оболочка /bin/dash не может прочесть его из одной строки."));
    TypeInCommandLine(QStringLiteral("plain"));
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(left / "seen.txt") == "x\n"; }, 60000));
    EXPECT_FALSE(fs::exists(left / "trail"));
}

// A file Enter started is in the history by its path; Down puts that path back on the command line
// as one word, and Enter hands the shell that word: the same file runs again and nothing in its
// name runs.
TEST_F(HostileNames, AFileRecalledFromTheHistoryStaysOneWord) {
    const fs::path left = data / "left";
    const QByteArray name = "run $(touch pwned).sh";
    WriteFile(Named(left, name), "#!/bin/sh\necho ran >> ran.txt\n");
    ::chmod(Named(left, name).c_str(), 0755);
    Start(left);
    FocusRow(name);
    QTest::keyClick(form->ListView1, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(left / "ran.txt") == "ran\n"; }, 60000));
    form->ListView1->setFocus();
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Down);
    const QString path = QString::fromStdString((left / name.toStdString()).string());
    EXPECT_EQ(form->Edit1->text(), QLatin1Char('\'') + path + QLatin1Char('\''));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFile(left / "ran.txt") == "ran\nran\n"; }, 60000));
    EXPECT_FALSE(fs::exists(left / "pwned"));
}

namespace {

// The editor and the documents the window would start, noted instead.
class NotedServices : public TWindowServices {
public:
    void EditFile(const QString& path) override { edited << vexlo::locations::PathBytes(path); }
    QList<QByteArray> edited;
};

}  // namespace

// A Latin-1 name ("caf\xE9.txt") and a file inside a folder whose name is not UTF-8 ("d\xFF"):
// the quick view shows what they hold, F4 hands the editor their own bytes, Enter starts a program
// of such a name, and F11 keeps the bytes of the part left as it was.
TEST_F(HostileNames, EveryCommandOnARowUsesTheNamesOwnBytes) {
    const fs::path left = data / "left";
    const fs::path odd = Named(left, "d\xFF");
    fs::create_directories(odd);
    WriteFile(Named(left, "caf\xE9.txt"), "latin one text");
    WriteFile(odd / "a.txt", "inside the odd folder");
    WriteFile(Named(odd, "prog\xE9.sh"), "#!/bin/sh\necho ran > ran.txt\n");
    ::chmod(Named(odd, "prog\xE9.sh").c_str(), 0755);
    Start(left);
    NotedServices services;
    form->SetWindowServices(&services);

    // Ctrl+Q: the text, not "no such file".
    FocusRow("caf\xE9.txt");
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(ViewerServices() && ViewerServices()->QuickViewShown());
    TQuickView* view = QuickViewWidget(*form);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->RichEdit1->toPlainText() == QStringLiteral("latin one text"); }, 60000))
        << view->RichEdit1->toPlainText().toStdString();
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);

    // F4: the editor gets the file's own bytes.
    QTest::keyClick(form->ListView1, Qt::Key_F4);
    ASSERT_EQ(services.edited.size(), 1);
    EXPECT_EQ(services.edited[0], QByteArray::fromStdString(Named(left, "caf\xE9.txt").string()));

    // Into the folder; Ctrl+Q and F4 on a file there.
    FocusRow("d\xFF");
    QTest::qWait(QApplication::keyboardInputInterval() + 50);  // an Enter of its own, not F4's
    QTest::keyClick(form->ListView1, Qt::Key_Return);
    FocusRow("a.txt");
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    view = QuickViewWidget(*form);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->RichEdit1->toPlainText() == QStringLiteral("inside the odd folder"); }, 60000))
        << view->RichEdit1->toPlainText().toStdString();
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(form->ListView1, Qt::Key_F4);
    ASSERT_EQ(services.edited.size(), 2);
    EXPECT_EQ(services.edited[1], QByteArray::fromStdString((odd / "a.txt").string()));

    // Enter on a program whose name is not UTF-8: it runs.
    form->SetWindowServices(nullptr);
    FocusRow("prog\xE9.sh");
    QTest::qWait(QApplication::keyboardInputInterval() + 50);  // an Enter of its own, not F4's
    QTest::keyClick(form->ListView1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(odd / "ran.txt"); }, 60000));

    // F11, "_r" typed at the end: only the typed part is new.
    FocusRow("prog\xE9.sh");
    QTest::keyClick(form->ListView1, Qt::Key_F11);
    QPointer<QLineEdit> editor = form->ListView1->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor.data(), nullptr);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, QStringLiteral("_r"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(Named(odd, "prog\xE9.sh_r")); }, 60000));
    EXPECT_FALSE(fs::exists(Named(odd, "prog\xE9.sh")));
}

}  // namespace
}  // namespace hostile_names_test
