// What F7, F11, F6 and F5 say when the system refuses them: the message, the name and the system's
// reason in parentheses, as a failed copy says it, and a retry only where one may help. Real keys
// in a real window; the read-only folder is tried by a window of an ordinary user in a process of
// its own (root may write anywhere).
#include "kit/Questions.h"
#include "operations/FileSystemIO.h"
#include "operations/OperationsTestUtil.h"
#include "operations/OperationTexts.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

class CommandFailures : public WindowHome {
protected:
    // F7 in the left panel, `name` given to its question: what was asked after it.
    static std::vector<QuestionRequest> NewFolder(TForm1& form, const QString& name) {
        ScriptedAnswerer answers;
        answers.Push(1, name);
        ScopedAnswerer scoped(&answers);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        QTest::keyClick(form.ListView1, Qt::Key_F7);
        std::vector<QuestionRequest> asked = answers.Asked();
        if (!asked.empty()) asked.erase(asked.begin());
        return asked;
    }
    // F11 on the row `row` of the left panel, the new name typed over the old one, Enter.
    static std::vector<QuestionRequest> Rename(TForm1& form, const QString& row, const QString& name) {
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        TPanelModel* model = form.ListView1->Model();
        for (int r = 0; r < model->rowCount(); ++r)  // by the exact name: "case.txt" is not "Case.txt"
            if (model->Row(r).Name() == row) form.ListView1->setCurrentIndex(model->index(r, 0));
        QTest::keyClick(form.ListView1, Qt::Key_F11);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        EXPECT_NE(editor, nullptr);
        if (!editor) return {};
        editor->selectAll();
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        return answers.Asked();
    }
};

TEST_F(CommandFailures, F7SaysWhyTheFolderWasNotMade) {
    vexlo::test::WriteFile(data / "left/taken", "");
    TForm1 form;
    ShowWindow(form);
    const struct {
        QString name;
        int error;
    } cases[] = {{QStringLiteral("taken"), EEXIST}, {QString(300, QLatin1Char('n')), ENAMETOOLONG}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.left(20).toStdString());
        const std::vector<QuestionRequest> asked = NewFolder(form, c.name);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, QuestionKind::ErrorMessage);
        EXPECT_EQ(asked[0].text, QStringLiteral("Не удалось создать каталог %1 (%2).")
                                     .arg(Q(data / "left" / c.name.toStdString()), ErrorMessage(c.error)));
    }
    EXPECT_TRUE(fs::is_regular_file(data / "left/taken"));
    // A folder that can be made says nothing.
    EXPECT_TRUE(NewFolder(form, QStringLiteral("made")).empty());
    EXPECT_TRUE(fs::is_directory(data / "left/made"));
}

// A folder made beside its case-only twin takes the cursor itself: the next F8 must not reach the twin.
TEST_F(CommandFailures, F7BesideACaseTwinPutsTheCursorOnTheNewFolder) {
    for (const char* twin : {"b", "B"}) {
        fs::create_directories(data / "left" / twin);
        TForm1 form;
        ShowWindow(form);
        const QString made = QString::fromLatin1(twin) == QLatin1String("b") ? QStringLiteral("B") : QStringLiteral("b");
        EXPECT_TRUE(NewFolder(form, made).empty());
        ASSERT_TRUE(fs::is_directory(data / "left" / made.toStdString()));
        EXPECT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name(), made) << twin;
        fs::remove_all(data / "left");
        fs::create_directories(data / "left");
    }
}

TEST_F(CommandFailures, F11SaysWhyTheNameWasNotChanged) {
    vexlo::test::WriteFile(data / "left/case.txt", "lower");
    vexlo::test::WriteFile(data / "left/Case.txt", "upper");
    TForm1 form;
    ShowWindow(form);
    const struct {
        QString name;
        int error;
    } cases[] = {{QStringLiteral("Case.txt"), EEXIST}, {QString(256, QLatin1Char('n')), ENAMETOOLONG}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.left(20).toStdString());
        const std::vector<QuestionRequest> asked = Rename(form, QStringLiteral("case.txt"), c.name);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, QuestionKind::ErrorMessage);
        EXPECT_EQ(asked[0].text, QStringLiteral("Не удалось переименовать файл или каталог %1 в %2 (%3).")
                                     .arg(Q(data / "left/case.txt"), c.name, ErrorMessage(c.error)));
    }
    EXPECT_EQ(vexlo::test::ReadFile(data / "left/case.txt"), "lower");
    EXPECT_EQ(vexlo::test::ReadFile(data / "left/Case.txt"), "upper");
}

// F6 into a folder that is gone meanwhile (the panel still shows it): the question names the
// target that cannot be reached, not the source, which is there and stays.
TEST_F(CommandFailures, F6IntoAVanishedFolderNamesTheTarget) {
    vexlo::test::WriteFile(data / "left/p.txt", "p");
    TForm1 form;
    ShowWindow(form);
    fs::remove(data / "right");
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral("p.txt"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_F6);
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось переместить файл или каталог %1 (%2), продолжить перемещение?")
                                           .arg(Q(data / "right/p.txt"), ErrorMessage(ENOENT)));
    EXPECT_EQ(vexlo::test::ReadFile(data / "left/p.txt"), "p");
}

// F5 that fails: a retry "в защищённом режиме" is offered only where the rights are the cause; a
// full disk or a source that shrank while it was copied get a plain retry, and the file itself
// through a hard link is refused without one (no retry can change it).
TEST_F(CommandFailures, F5OffersProtectedModeOnlyWhereRightsAreTheCause) {
    const std::string big = vexlo::test::RandomBytes(200000);
    const fs::path source = data / "left/a.txt", target = data / "right/a.txt";
    const QString plain = QStringLiteral("Не удалось произвести запись в файл %1 (%2), повторить?");
    const QString rights = QStringLiteral("Не удалось произвести запись в файл %1 (%2), повторить в защищённом режиме?");
    const struct {
        const char* what;
        std::function<void(vexlo::test::FaultyIO&)> setUp;
        QuestionKind kind;
        QString text;
        int error;
    } cases[] = {
        {"disk full",
         [](vexlo::test::FaultyIO& io) {
             io.failAfter = 0;
             io.failErrno = ENOSPC;
         },
         QuestionKind::YesNo, plain, ENOSPC},
        {"shrunk source",
         [&](vexlo::test::FaultyIO& io) { io.onWrite = [&] { fs::resize_file(source, 1000); }; }, QuestionKind::YesNo,
         plain, vexlo::ui::kErrVerify},
        {"read-only file system", [&](vexlo::test::FaultyIO& io) { io.readOnlyPrefix = (data / "right").string(); },
         QuestionKind::YesNo, rights, EROFS},
        {"the same file", [&](vexlo::test::FaultyIO&) { fs::create_hard_link(source, target); },
         QuestionKind::ErrorMessage, QStringLiteral("Не удалось произвести запись в файл %1 (%2)."),
         vexlo::ui::kErrSameFile},
    };
    TForm1 form;
    ShowWindow(form);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target);
        vexlo::test::WriteFile(source, big);
        vexlo::test::FaultyIO io;
        c.setUp(io);
        vexlo::ui::ScopedIO scopedIO(&io);
        ScriptedAnswerer answers;  // every question closed: no retry, no going on
        ScopedAnswerer scoped(&answers);
        form.ListViewEnter(1);
        form.RefreshPanel(form.ListView1);
        form.FocusItemByCaption(QStringLiteral("a.txt"), form.ListView1);
        ASSERT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name(), QStringLiteral("a.txt"));
        QTest::keyClick(form.ListView1, Qt::Key_F5);
        ASSERT_EQ(answers.Asked().size(), 2u);
        EXPECT_EQ(answers.Asked()[0].kind, c.kind);
        EXPECT_EQ(answers.Asked()[0].text, c.text.arg(Q(target), ErrorMessage(c.error)));
        EXPECT_EQ(answers.Asked()[1].text, QStringLiteral("Продолжить копирование?"));
    }
}

// Runs in a process of its own, as the user the folder is not writable for (started below).
TEST_F(CommandFailures, DISABLED_F7InAFolderOfAnotherUser) {
    const char* folder = std::getenv("VEXLO_READONLY_FOLDER");
    if (!folder) GTEST_SKIP() << "started by F7InAReadOnlyFolderSaysPermissionDenied only";
    fs::create_directories(data / "right");
    TForm1 form;
    InstallFileCommands(form);
    InstallMainMenu(form);
    form.show();
    form.FormShow({QStringLiteral("vexlo"), QString::fromLocal8Bit(folder), Q(data / "right")});
    QApplication::setActiveWindow(&form);
    const std::vector<QuestionRequest> asked = NewFolder(form, QStringLiteral("new"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, QStringLiteral("Не удалось создать каталог %1/new (%2).")
                                 .arg(QString::fromLocal8Bit(folder), ErrorMessage(EACCES)));
}

// F7 where the user may not write: "Permission denied", as mkdir says.
TEST(CommandFailuresAsUser, F7InAReadOnlyFolderSaysPermissionDenied) {
    const bool root = ::geteuid() == 0;
    if (root) VEXLO_REQUIRE_TOOL("setpriv");
    vexlo::test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path folder = dir / "readonly";
    fs::create_directories(folder);
    // Root's own folder is read-only for nobody; the user's own one is made so.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> argv;
    if (root) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=CommandFailures.DISABLED_F7InAFolderOfAnotherUser");
    argv.push_back("--gtest_also_run_disabled_tests");
    const vexlo::test::RunResult r =
        vexlo::test::RunProgram(argv, {}, {"VEXLO_READONLY_FOLDER=" + folder.string(), "HOME=/tmp"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder / "new"));
}

}  // namespace
