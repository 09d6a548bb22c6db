// What F7, F11, F6 and F5 say when the system refuses them: the message, the name and the system's
// reason in parentheses, as a failed copy says it, and a retry only where one may help. Real keys
// in a real window; the read-only folder is tried by a window of an ordinary user in a process of
// its own (root may write anywhere).
#include "kit/Questions.h"
#include "operations/Attributes.h"
#include "operations/FileSystemIO.h"
#include "operations/OperationsTestUtil.h"
#include "operations/OperationTexts.h"
#include "platform/SystemErrors.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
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

namespace command_failures_test {
namespace {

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

// F5 that fails: a retry "в защищённом режиме" (reading on past bad blocks) is offered only for a
// block of the source that cannot be read; a full disk, a source that shrank while it was copied
// and a target that may not be written (protected mode cannot help there) get a plain retry, and
// the file itself through a hard link is refused without one (no retry can change it).
TEST_F(CommandFailures, F5OffersProtectedModeOnlyForReadErrors) {
    const std::string big = vexlo::test::RandomBytes(200000);
    const fs::path source = data / "left/a.txt", target = data / "right/a.txt";
    const QString plain = QStringLiteral("Не удалось произвести запись в файл %1 (%2), повторить?");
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
         QuestionKind::YesNo, plain, EROFS},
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

// F5 and F6 onto a read-only file: the replace question says that it is read-only (a file with write
// permission gets the general one); No keeps it as it was.
TEST_F(CommandFailures, ReplacingAReadOnlyFileAsksSoInWords) {
    TForm1 form;
    ShowWindow(form);
    const QString readOnly = QStringLiteral("Файл %1 уже существует и доступен только для чтения.\n");
    const QString general = QStringLiteral("Файл %1 уже существует.\n");
    for (const Qt::Key key : {Qt::Key_F5, Qt::Key_F6}) {
        for (const bool locked : {true, false}) {
            SCOPED_TRACE(std::string(key == Qt::Key_F5 ? "F5" : "F6") + (locked ? " read-only" : " writable"));
            const fs::path target = data / "right/r.txt";
            vexlo::test::WriteFile(data / "left/r.txt", "new\n");
            if (fs::exists(target)) fs::permissions(target, fs::perms::owner_all);
            vexlo::test::WriteFile(target, "old\n");
            if (locked) fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            ScriptedAnswerer answers;  // the question closed: nothing replaced
            ScopedAnswerer scoped(&answers);
            form.ListViewEnter(1);
            form.RefreshPanel(form.ListView1);
            form.FocusItemByCaption(QStringLiteral("r.txt"), form.ListView1);
            QTest::keyClick(form.ListView1, key);
            ASSERT_GE(answers.Asked().size(), 1u);
            EXPECT_TRUE(answers.Asked()[0].text.startsWith((locked ? readOnly : general).arg(Q(target))))
                << answers.Asked()[0].text.toStdString();
            EXPECT_EQ(vexlo::test::ReadFile(target), "old\n");
        }
    }
}

// Shift+F2 onto a disk that fills up (the test's full-disk hook; the work folder is taken for
// another file system, so its files are copied): the questions name places in the target and speak
// of unpacking, the end says how many files were written into which folder and that the rest were
// not; nothing names the program's work folder as a place where files stay.
TEST_F(CommandFailures, AnUnpackingOntoAFullDiskSaysWhatWasWrittenWhere) {
    VEXLO_REQUIRE_TOOL("tar");
    fs::create_directories(data / "src");
    for (int i = 0; i < 30; ++i)
        vexlo::test::WriteFile(data / "src" / ("file" + std::to_string(100 + i) + ".bin"), vexlo::test::RandomBytes(20000, unsigned(i + 1)));
    ASSERT_EQ(vexlo::test::RunProgram({"tar", "cf", (data / "left/arc.tar").string(), "."}, (data / "src").string()).exitCode, 0);
    TForm1 form;
    ShowWindow(form);
    const std::string work = OperationsHostOf(form).LocalCopyFolder().toStdString();
    ASSERT_FALSE(work.empty());
    vexlo::test::FaultyIO io;
    io.exdevPrefix = work;
    io.failAfter = 200000;   // about ten of the thirty files
    io.failErrno = ENOSPC;
    vexlo::ui::ScopedIO scopedIO(&io);
    ScriptedAnswerer answers;  // "повторить?" and "Продолжить распаковку?" closed: No
    ScopedAnswerer scoped(&answers);
    form.ListViewEnter(1);
    form.RefreshPanel(form.ListView1);
    form.FocusItemByCaption(QStringLiteral("arc.tar"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_F2, Qt::ShiftModifier);
    ASSERT_FALSE(answers.Asked().empty());
    const fs::path folder = data / "right/arc";
    size_t written = 0;
    for (const auto& e : fs::directory_iterator(folder)) written += e.is_regular_file();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 30u);
    std::string all;
    for (const QuestionRequest& q : answers.Asked()) all += q.text.toStdString() + "\n";
    EXPECT_EQ(all.find(work), std::string::npos) << all;
    EXPECT_EQ(all.find("перемещ"), std::string::npos) << all;
    EXPECT_NE(all.find("Продолжить распаковку?"), std::string::npos) << all;
    EXPECT_EQ(answers.Asked().back().text,
              QStringLiteral("Распаковка в папку %1 не завершена: записано файлов: %2 из 30, остальные не записаны.")
                  .arg(Q(folder))
                  .arg(written));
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

// Runs in a process of its own as an ordinary user (started by AnOrdinaryUserIsToldWhatFailedAndWhy):
// the failures such a user meets are said with their object and the system's reason.
TEST_F(CommandFailures, DISABLED_OrdinaryUserFailures) {
    const char* given = std::getenv("VEXLO_USER_CASES");
    if (!given) GTEST_SKIP() << "started by AnOrdinaryUserIsToldWhatFailedAndWhy only";
    const fs::path cases = given;
    const bool othersFile = fs::exists(cases / "left/theirs.txt");
    TForm1 form;
    InstallFileCommands(form);
    ArchiveExtensions = BuildArchiveExtensions({});
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(cases / "left"), Q(cases / "readonly")});
    QApplication::setActiveWindow(&form);
    auto press = [&](const QString& row, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QApplication::setActiveWindow(&form);   // again after a dialog
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(row, form.ListView1);
        EXPECT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name(), row);
        QTest::keyClick(form.ListView1, key, mods);
    };
    // Ctrl+A on a file of another user: the change of the bits and of the date is refused, and
    // said (before: the dialog closed as if done).
    if (othersFile) {
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        SetAttributesDialogHook([](TForm4& dialog) {
            dialog.ReadOnly->setChecked(!dialog.ReadOnly->isChecked());
            dialog.Edit3->setText(QStringLiteral("01.02.2020 10:00:00"));
            dialog.Edit3->setModified(true);
            QTest::mouseClick(dialog.Ok, Qt::LeftButton);
        });
        press(QStringLiteral("theirs.txt"), Qt::Key_A, Qt::ControlModifier);
        SetAttributesDialogHook(nullptr);
        ASSERT_EQ(answers.Asked().size(), 1u);
        const QString file = Q(cases / "left/theirs.txt");
        EXPECT_EQ(answers.Asked()[0].text,
                  QStringLiteral("Не удалось изменить атрибут «Только чтение» файла %1 (%2).\nНе удалось изменить дату файла %1 (%2).")
                      .arg(file, ErrorMessage(EPERM)));
    }
    // Shift+F2 into a folder this user may not write: said with the folder, before any work.
    {
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        press(QStringLiteral("arc.zip"), Qt::Key_F2, Qt::ShiftModifier);
        std::string all;
        for (const QuestionRequest& q : answers.Asked()) all += q.text.toStdString() + "\n";
        ASSERT_EQ(answers.Asked().size(), 1u) << all;
        EXPECT_EQ(answers.Asked()[0].text.toStdString(),
                  QStringLiteral("Не удалось распаковать архив в папку %1 (%2).").arg(Q(cases / "readonly"), ErrorMessage(EACCES)).toStdString());
        EXPECT_TRUE(fs::is_empty(cases / "readonly"));
    }
    // Enter on an archive this user may not read: "Permission denied", not "no archive".
    {
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        press(QStringLiteral("secret.zip"), Qt::Key_Return);
        ASSERT_GE(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Нет доступа к файлу или каталогу %1 (%2).")
                                                .arg(Q(cases / "left/secret.zip"), ErrorMessage(EACCES)));
    }
}

// As an ordinary user (nobody where the tests run as root): Ctrl+A, Enter on an archive and
// Shift+F2 say what failed and why; packing names the folder it could not read.
TEST(CommandFailuresAsUser, AnOrdinaryUserIsToldWhatFailedAndWhy) {
    const bool root = ::geteuid() == 0;
    if (root) VEXLO_REQUIRE_TOOL("setpriv");
    VEXLO_REQUIRE_TOOL("zip");
    vexlo::test::TempDir dir;
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    fs::permissions(dir.path(), open);
    const fs::path cases = dir / "cases";
    fs::create_directories(cases / "left");
    fs::create_directories(cases / "readonly");
    fs::create_directories(cases / "pack/locked");
    vexlo::test::WriteFile(cases / "pack/locked/in.txt", "in\n");
    vexlo::test::WriteFile(cases / "pack/open.txt", "open\n");
    vexlo::test::WriteFile(cases / "left/a.txt", "a\n");
    ASSERT_EQ(vexlo::test::RunProgram({"zip", "-q", "arc.zip", "a.txt"}, (cases / "left").string()).exitCode, 0);
    fs::copy_file(cases / "left/arc.zip", cases / "left/secret.zip");
    fs::remove(cases / "left/a.txt");
    fs::permissions(cases / "left/secret.zip", fs::perms::owner_read | fs::perms::owner_write);
    if (root) {
        // A file of root's in a folder everybody may write (sticky, as /tmp).
        vexlo::test::WriteFile(cases / "left/theirs.txt", "root's\n");
        fs::permissions(cases / "left/theirs.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(cases / "left", fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(cases / "pack", fs::perms::all);
        fs::permissions(cases / "pack/locked", fs::perms::owner_all);
    } else {
        fs::permissions(cases / "left/secret.zip", fs::perms::none);
        fs::permissions(cases / "pack/locked", fs::perms::none);
    }
    fs::permissions(cases / "readonly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> user;
    if (root) user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> argv = user;
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=CommandFailures.DISABLED_OrdinaryUserFailures");
    argv.push_back("--gtest_also_run_disabled_tests");
    const vexlo::test::RunResult r = vexlo::test::RunProgram(argv, {}, {"VEXLO_USER_CASES=" + cases.string(), "HOME=/tmp"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    // Packing a folder the user cannot read: the folder is named with the reason, the rest packed.
    const std::string packFile = "/tmp/vexlo-user-pack-" + std::to_string(::getpid()) + ".zip";
    std::vector<std::string> pack = user;
    for (const std::string& a : {vexlo::test::ArcBinary().string(), std::string("add"), packFile, std::string("pack")})
        pack.push_back(a);
    const vexlo::test::RunResult packed = vexlo::test::RunProgram(pack, cases.string());
    fs::remove(packFile);
    EXPECT_NE(packed.exitCode, 0);
    EXPECT_NE(packed.err.find("25170"), std::string::npos) << packed.err;
    EXPECT_NE(packed.err.find("pack/locked"), std::string::npos) << packed.err;
    // vexlo-arc speaks English: the system's reason is the C library's English text.
    EXPECT_NE(packed.err.find("[Permission denied]"), std::string::npos) << packed.err;
}

}  // namespace

}  // namespace
}  // namespace command_failures_test
