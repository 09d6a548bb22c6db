// The command line of a real main window, typed into with keys: where a command runs (a folder, an
// archive's folder, a location with no folder), its history (newest first on Down, one line per
// command, deleting and repeating from the history dialog) and the saved-folders balloon.
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "shell/HistoryDialog.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace command_line_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
namespace fs = std::filesystem;

namespace {

class CommandLine : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        CommandHistory.clear();
    }
    void TearDown() override {
        CommandHistory.clear();
        SavedDirs.clear();
        WindowHome::TearDown();
    }
    // Types the text into the command line and presses Enter, with `panel` the panel last active.
    static void Type(TForm1& form, int panel, const QString& text) {
        form.ListViewEnter(panel);
        form.ListOf(panel)->setFocus();
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, text);
        QTest::keyClick(form.Edit1, Qt::Key_Return);
    }
    static bool WaitForFile(const fs::path& p) {
        return QTest::qWaitFor([&] { return fs::exists(p); }, 10000);
    }
    static void SelectHistoryLine(TForm7& dialog, const QString& line) {
        const auto items = dialog.ListBox1->findItems(line, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << line.toStdString();
        dialog.ListBox1->setCurrentItem(items[0]);
    }
};

TEST_F(CommandLine, FirstDownShowsTheNewestCommandAndUpTheOldest) {
    TForm1 form;
    ShowWindow(form);
    Type(form, 1, QStringLiteral("echo 1 > one.txt"));
    Type(form, 1, QStringLiteral("echo 2 > two.txt"));
    Type(form, 1, QStringLiteral("echo 3 > three.txt"));
    ASSERT_TRUE(WaitForFile(data / "left/three.txt"));
    form.ListView1->setFocus();
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Down);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("echo 3 > three.txt"));
    QTest::keyClick(form.Edit1, Qt::Key_Down);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("echo 2 > two.txt"));
    form.ListView1->setFocus();
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Up);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("echo 2 > two.txt"));  // the second-oldest
}

TEST_F(CommandLine, OneHistoryLinePerCommandAndDeletingItRemovesIt) {
    TForm1 form;
    ShowWindow(form);
    Type(form, 1, QStringLiteral("echo same >> same.txt"));
    Type(form, 1, QStringLiteral("echo other > other.txt"));
    Type(form, 1, QStringLiteral("echo same >> same.txt"));
    Type(form, 1, QStringLiteral("Echo other > other.txt"));  // another case: another command
    ASSERT_TRUE(QTest::qWaitFor([&] { return vexlo::test::ReadFile(data / "left/same.txt") == "same\nsame\n"; }, 10000));
    EXPECT_EQ(CommandHistory, (QStringList{"echo same >> same.txt", "echo other > other.txt", "Echo other > other.txt"}));

    TForm7 dialog(&form);
    dialog.FillHistory();
    SelectHistoryLine(dialog, QStringLiteral("echo same >> same.txt"));
    QTest::mouseClick(dialog.Delete, Qt::LeftButton);
    EXPECT_FALSE(CommandHistory.contains(QStringLiteral("echo same >> same.txt")));
    EXPECT_EQ(dialog.ListBox1->count(), 2);
    // The command line no longer offers it.
    form.ListView1->setFocus();
    form.Edit1->setFocus();
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(form.Edit1, Qt::Key_Down);
        EXPECT_NE(form.Edit1->text(), QStringLiteral("echo same >> same.txt"));
    }
}

// "Повторить" of a command typed without a path runs it again in the folder it first ran in, with
// the panel elsewhere by now, and adds no second line.
TEST_F(CommandLine, RepeatRunsInTheFolderTheCommandFirstRanIn) {
    const QString name = QStringLiteral("repeat-made-%1").arg(::getpid());
    TForm1 form;
    ShowWindow(form);
    Type(form, 1, QStringLiteral("touch ") + name);
    ASSERT_TRUE(WaitForFile(data / "left" / name.toStdString()));
    fs::remove(data / "left" / name.toStdString());
    form.Panel(1).path = Q(data / "right") + QLatin1Char('/');
    form.RefreshPanel(form.ListView1);

    TForm7 dialog(&form);
    dialog.FillHistory();
    SelectHistoryLine(dialog, QStringLiteral("touch ") + name);
    QTest::mouseClick(dialog.Ok, Qt::LeftButton);
    const bool made = WaitForFile(data / "left" / name.toStdString());
    fs::remove(fs::current_path() / name.toStdString());  // where the command went astray before
    EXPECT_TRUE(made);
    EXPECT_FALSE(fs::exists(data / "right" / name.toStdString()));
    EXPECT_EQ(CommandHistory, QStringList{QStringLiteral("touch ") + name});
}

// A repeat that cannot start (its folder is gone) says so; so does a typed command the shell does
// not find.
TEST_F(CommandLine, AStartThatFailsSaysSo) {
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    fs::create_directories(data / "gone");
    TForm1 form;
    ShowWindow(form);
    form.Panel(1).path = Q(data / "gone") + QLatin1Char('/');
    form.RefreshPanel(form.ListView1);
    Type(form, 1, QStringLiteral("echo here > here.txt"));
    ASSERT_TRUE(WaitForFile(data / "gone/here.txt"));
    form.Panel(1).path = Q(data / "left") + QLatin1Char('/');
    form.RefreshPanel(form.ListView1);
    fs::remove_all(data / "gone");
    ASSERT_TRUE(answers.Asked().empty());

    TForm7 dialog(&form);
    dialog.FillHistory();
    SelectHistoryLine(dialog, QStringLiteral("echo here > here.txt"));
    QTest::mouseClick(dialog.Ok, Qt::LeftButton);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось выполнить команду: echo here > here.txt"));
    EXPECT_FALSE(fs::exists(data / "left/here.txt"));

    Type(form, 1, QStringLiteral("no-such-command-of-vexlo-tests"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.Asked().size() == 2; }, 10000));
    EXPECT_EQ(answers.Asked()[1].text, QStringLiteral("Не удалось выполнить команду: no-such-command-of-vexlo-tests"));
}

// A command typed while the panel shows a folder of an archive runs in that folder of the
// extracted archive; where no folder stands for the location, it is not run anywhere.
TEST_F(CommandLine, InAnArchiveFolderRunsInTheExtractedFolder) {
    VEXLO_REQUIRE_TOOL("zip");
    fs::create_directories(data / "src/docs");
    vexlo::test::WriteFile(data / "src/docs/inside.txt", "inside\n");
    vexlo::test::WriteFile(data / "src/top.txt", "top\n");
    const fs::path zip = data / "left/test.zip";
    ASSERT_EQ(RunProgram({"zip", "-q", "-r", zip.string(), "."}, (data / "src").string()).exitCode, 0);
    const fs::path out = data / "out.txt";
    TForm1 form;
    ShowWindow(form);
    form.ListViewEnter(1);
    form.FocusItemByCaption(QStringLiteral("test.zip"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    form.FocusItemByCaption(QStringLiteral("docs"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    ASSERT_EQ(form.Panel(1).arcDir, QStringLiteral("/docs/"));
    Type(form, 1, QStringLiteral("(pwd; ls; cat ../top.txt) > ") + Q(out) + QStringLiteral(".tmp; mv ") + Q(out) +
                      QStringLiteral(".tmp ") + Q(out));
    ASSERT_TRUE(WaitForFile(out));
    const std::string text = vexlo::test::ReadFile(out);
    const std::string pwd = text.substr(0, text.find('\n'));
    EXPECT_TRUE(pwd.size() > 5 && pwd.compare(pwd.size() - 5, 5, "/docs") == 0) << pwd;
    EXPECT_NE(pwd + "/", std::string(getenv("HOME") ? getenv("HOME") : "") + "/");
    EXPECT_EQ(text.substr(text.find('\n') + 1), "inside.txt\ntop\n");
    EXPECT_TRUE(form.Edit1->text().isEmpty());

    // The found-files list has no folder of its own: the command is refused and stays typed.
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    fs::remove(out);
    LeftPath = kFoundFilesPath;
    form.ListView1->Model()->SetRows({});
    form.RefreshPanel(form.ListView1);
    Type(form, 1, QStringLiteral("pwd > ") + Q(out));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Здесь команду выполнить нельзя: панель показывает не каталог на диске."));
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("pwd > ") + Q(out));
    QTest::qWait(300);  // nothing was started that could still write the file
    EXPECT_FALSE(fs::exists(out));
}

// A command comes back from the history as it was typed: "./ls" stays "./ls" (never the system's
// ls), an absolute program path stays whole. A program started by Enter on its row comes back as
// its path quoted for the shell: a name with a blank, ";" and "'" runs that file again and nothing
// else.
TEST_F(CommandLine, RecalledCommandsRunWhatRanBefore) {
    const auto script = [](const fs::path& p, const std::string& marker) {
        vexlo::test::WriteFile(p, "#!/bin/sh\necho ran >> " + marker + "\n");
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    };
    const fs::path left = data / "left";
    script(left / "ls", "ran-ls.txt");
    const std::string odd = "it's; touch pwned";
    script(left / odd, "ran-odd.txt");
    const auto ranTimes = [&](const char* marker, int times) {
        std::string expected;
        for (int i = 0; i < times; ++i) expected += "ran\n";
        return QTest::qWaitFor([&] { return vexlo::test::ReadFile(left / marker) == expected; }, 10000);
    };
    TForm1 form;
    ShowWindow(form);
    Type(form, 1, QStringLiteral("./ls"));
    ASSERT_TRUE(ranTimes("ran-ls.txt", 1));
    Type(form, 1, QStringLiteral("/usr/bin/touch touched.txt"));
    ASSERT_TRUE(WaitForFile(left / "touched.txt"));
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QString::fromStdString(odd), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    ASSERT_TRUE(ranTimes("ran-odd.txt", 1));
    ASSERT_EQ(CommandHistory.size(), 3);

    QString quoted = Q(left / odd);
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    quoted = QLatin1Char('\'') + quoted + QLatin1Char('\'');
    form.ListView1->setFocus();
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Down);
    EXPECT_EQ(form.Edit1->text(), quoted);
    QTest::keyClick(form.Edit1, Qt::Key_Down);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("/usr/bin/touch touched.txt"));
    QTest::keyClick(form.Edit1, Qt::Key_Down);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("./ls"));
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_TRUE(ranTimes("ran-ls.txt", 2));

    form.ListView1->setFocus();
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Up);
    QTest::keyClick(form.Edit1, Qt::Key_Up);
    EXPECT_EQ(form.Edit1->text(), quoted);
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_TRUE(ranTimes("ran-odd.txt", 2));
    EXPECT_FALSE(fs::exists(left / "pwned"));
}

// Shift held alone shows every saved folder: the balloon is as high as its lines need.
TEST_F(CommandLine, SavedFoldersBalloonShowsEveryFolder) {
    TForm1 form;
    ShowWindow(form);
    SavedDirs = QStringList{"1 /home/user/", "2 /tmp/", "3 /usr/share/doc/", "4 /" + QString(37, 'a')};
    ScopedAnswerer scoped(BalloonAnswerer());
    InstallBalloonBoxes();
    struct Uninstall {
        ~Uninstall() {
            SetInteractiveAnswerer(nullptr);
            SetCloseBalloonHandler(nullptr);
            SetBalloonShownHook({});
        }
    } uninstall;
    int shown = 0, height = 0, needed = 0;
    QString text;
    SetBalloonShownHook([&](TCoolHintWindowMemo* box) {
        ++shown;
        text = box->Text;
        height = box->height();
        // The lines as the box draws them: 10-point text from 57 pixels down, 20 in from the left.
        QFont f = box->font();
        f.setPointSize(10);
        needed = 57 + QFontMetrics(f).boundingRect(QRect(20, 57, box->width() - 20, 10000), Qt::AlignLeft | Qt::TextWordWrap, box->Text).height();
        QTest::keyRelease(box, Qt::Key_Shift);
    });
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    QTest::keyPress(form.ListView1, Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyRelease(form.ListView1, Qt::Key_Shift);
    ASSERT_EQ(shown, 1);
    for (const QString& line : {QStringLiteral("1 /home/user/"), QStringLiteral("2 /tmp/"), QStringLiteral("3 /usr/share/doc/")})
        EXPECT_TRUE(text.contains(line)) << line.toStdString();
    EXPECT_GE(height, needed) << text.toStdString();
}

}  // namespace

}  // namespace
}  // namespace command_line_test
