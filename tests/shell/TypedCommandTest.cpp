// A command typed at a focused panel arrives whole on the command line: "/" (which gives the
// command line the keys) is kept there, and the letters typed at the panel's type-ahead just
// before it go along ("./tool", "cd /srv"); a blank after letters that name no row belongs to the
// command, while one after a row's name still marks that row. "cd" on the command line moves the
// panel: absolute, relative, "~", "-", quoted, $NAME; a folder that cannot be entered is said.
#include "kit/Questions.h"
#include "shell/Marking.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"
#include "WindowHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

class TypedCommand : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        CommandHistory.clear();
        for (const char* n : {"alpha.txt", "beta.txt", ".hidden"}) vexlo::test::WriteFile(data / "left" / n, n);
        fs::create_directories(data / "left" / "sub dir" / "deeper");
        fs::create_directories(data / "home" / "docs");
        oldHome_ = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString((data / "home").string()));
    }
    void TearDown() override {
        qputenv("HOME", oldHome_);
        CommandHistory.clear();
        WindowHome::TearDown();
    }
    // The left panel has the keys, its cursor on `row`.
    static void KeysOn(TForm1& form, const QString& row) {
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(row, form.ListView1);
    }
    static QString Cursor(TForm1& form) {
        const QModelIndex at = form.ListView1->currentIndex();
        return at.isValid() ? form.ListView1->Model()->Row(at.row()).Name() : QString();
    }
    // Typed as a person types: each key goes where the keyboard is at that moment.
    static void TypeHere(const QString& text) {
        for (const QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    QString Folder(const fs::path& p) const { return Q(p) + QLatin1Char('/'); }

private:
    QByteArray oldHome_;
};

}  // namespace

// What is typed at the panel before "/" and after it reaches the command line whole; the cursor
// goes back to the row the typing started on, and nothing is marked.
TEST_F(TypedCommand, TextTypedAtThePanelArrivesWholeOnTheCommandLine) {
    const char* const cases[] = {"./tool", "cd /srv/x", "../x", "~/bin/run -v", "ls /tmp", "/usr/bin/env"};
    for (const char* typed : cases) {
        SCOPED_TRACE(typed);
        TForm1 form;
        ShowWindow(form);
        KeysOn(form, QStringLiteral("beta.txt"));
        TypeHere(QString::fromUtf8(typed));
        EXPECT_EQ(form.Edit1->text(), QString::fromUtf8(typed));
        EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
        EXPECT_EQ(Cursor(form), QStringLiteral("beta.txt"));
        EXPECT_EQ(form.Panel(1).markedCount, 0);
    }
}

// A blank after the name of a row marks it as before; so does a blank once the typing is over.
TEST_F(TypedCommand, BlankAfterARowsNameStillMarksIt) {
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral(".."));
    TypeHere(QStringLiteral("al "));
    EXPECT_TRUE(CountsAsMarked(form.ListView1, form.ListView1->Model()->FindCaption(QStringLiteral("alpha.txt"))));
    EXPECT_EQ(form.Panel(1).markedCount, 1);
    EXPECT_EQ(form.Edit1->text(), QString());
    KeysOn(form, QStringLiteral("beta.txt"));
    QTest::keyClick(form.ListView1, Qt::Key_Q);
    QTest::qWait(QApplication::keyboardInputInterval() + 100);  // the typing is over
    QTest::keyClick(form.ListView1, Qt::Key_Space);
    EXPECT_TRUE(CountsAsMarked(form.ListView1, form.ListView1->Model()->FindCaption(QStringLiteral("beta.txt"))));
}

// "cd" typed on the command line moves the panel that was active; the line empties and keeps the
// keys, and the command comes back from the history as it was typed.
TEST_F(TypedCommand, CdMovesThePanel) {
    const fs::path left = data / "left";
    qputenv("VEXLO_TEST_FOLDER", QByteArray::fromStdString((left / "sub dir").string()));
    struct Case {
        std::string line;
        fs::path to;
    };
    const Case cases[] = {
        {"cd /", "/"},
        {"cd", data / "home"},
        {"cd ~", data / "home"},
        {"cd ~/docs", data / "home" / "docs"},
        {"cd 'sub dir'", left / "sub dir"},
        {"cd sub\\ dir/deeper", left / "sub dir" / "deeper"},
        {"  cd \"sub dir\"/deeper/..  ", left / "sub dir"},
        {"cd ..", data.path()},
        {"cd $VEXLO_TEST_FOLDER/deeper", left / "sub dir" / "deeper"},
        {"cd ${VEXLO_TEST_FOLDER}", left / "sub dir"},
        {"cd '" + (left / "sub dir" / "deeper").string() + "'", left / "sub dir" / "deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CommandHistory.clear();
        TForm1 form;
        ShowWindow(form);
        form.ListViewEnter(1);
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, QString::fromStdString(c.line));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        EXPECT_EQ(form.Panel(1).path, c.to == "/" ? QStringLiteral("/") : Folder(c.to));
        EXPECT_EQ(form.Panel(2).path, Folder(data / "right"));
        EXPECT_TRUE(form.Edit1->text().isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
        EXPECT_EQ(CommandHistory, QStringList{QString::fromStdString(c.line)});
    }
    qunsetenv("VEXLO_TEST_FOLDER");
}

// "cd -" goes back to the folder the panel showed before, however it got here, and again.
TEST_F(TypedCommand, CdMinusGoesBack) {
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("sub dir"));
    QTest::keyClick(form.ListView1, Qt::Key_Return);  // Enter on the folder
    ASSERT_EQ(form.Panel(1).path, Folder(data / "left" / "sub dir"));
    for (const fs::path& back : {data / "left", data / "left" / "sub dir"}) {
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, QStringLiteral("cd -"));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        EXPECT_EQ(form.Panel(1).path, Folder(back));
    }
}

// A cd that cannot go says why in a balloon; the panel stays and the line stays typed. A line that
// is more than a cd ("cd x && ...") is the shell's.
TEST_F(TypedCommand, CdThatCannotGoSaysWhy) {
    vexlo::test::WriteFile(data / "left" / "file", "f");
    struct Case {
        const char* line;
        const char* said;
    };
    const Case cases[] = {
        {"cd missing", "Не удалось перейти в каталог "},
        {"cd file", "Не удалось перейти в каталог "},
        {"cd sub dir", "Команде cd нужен один каталог"},
        {"cd -", "Предыдущего каталога у панели ещё нет."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TForm1 form;
        ShowWindow(form);
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        form.ListViewEnter(1);
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, QString::fromUtf8(c.line));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QString::fromUtf8(c.said))) << answers.Asked()[0].text.toStdString();
        EXPECT_EQ(form.Panel(1).path, Folder(data / "left"));
        EXPECT_EQ(form.Edit1->text(), QString::fromUtf8(c.line));
    }

    TForm1 form;
    ShowWindow(form);
    form.ListViewEnter(1);
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, QStringLiteral("cd 'sub dir' && touch made-there"));
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(data / "left" / "sub dir" / "made-there"); }, 10000));
    EXPECT_EQ(form.Panel(1).path, Folder(data / "left"));
}

// The real program under an X server, typed at by xdotool with the panel focused: "./tool" and
// Enter runs the folder's tool, not one of that name on PATH; "cd" and a folder typed at the panel
// moves the panel there.
TEST(TypedCommandProcess, TypedAtThePanelUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path left = data / "left", right = data / "right", bin = data / "bin", target = data / "srv" / "x";
    for (const fs::path& p : {left, right, bin, target}) fs::create_directories(p);
    const auto tool = [&](const fs::path& p, const char* said) {
        vexlo::test::WriteFile(p, std::string("#!/bin/sh\necho ") + said + " > '" + (data / "ran.txt").string() + "'\n");
        fs::permissions(p, fs::perms::owner_all);
    };
    tool(left / "tool", "folder");
    tool(bin / "tool", "path");
    vexlo::test::WriteFile(left / "a.txt", "a");
    const std::string path = "PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
        x, left, right,
        "xdotool key --delay 50 Home Down; xdotool type './tool'; xdotool key Return\n"
        "n=0; while [ $n -lt 300 ] && [ ! -s '" + (data / "ran.txt").string() + "' ]; do sleep 0.1; n=$((n+1)); done\n",
        {path});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(vexlo::test::ReadFile(data / "ran.txt"), "folder\n");

    run = vexlo::test::RunKeysUnderX(x, left, right,
                                     "xdotool key --delay 50 Home Down; xdotool type 'cd " + target.string() +
                                         "'; xdotool key Return\n"
                                         "n=0; while [ $n -lt 300 ] && ! head -n 1 \"$DUMP/left.tsv\" | grep -qxF '#location\t" +
                                         target.string() + "/'; do sleep 0.1; n=$((n+1)); done\n",
                                     {path});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + target.string() + "/");
}
