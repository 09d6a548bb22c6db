// The main window's file commands on two file-system panels, with scripted answers.
#include "operations/FileCommands.h"
#include "operations/OperationTexts.h"
#include "operations/ProgressForms.h"
#include "operations/VexloFunction.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

#include <filesystem>

namespace file_commands_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Each test gets its own pair of temporary folders: left holds a.txt, b.txt and folder/inner/c,
// while right starts empty, so whatever turns up there was put there by the command under test.
// Tests call the command handlers directly on the form instead of sending keys, then look at the
// disk, the panels and the scripted answers.
class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the window is constructed, so that anything read from VEXLO_HOME while it
        // starts up comes from the temporary folder.
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        fs::create_directories(data / "left" / "folder" / "inner");
        fs::create_directories(data / "right");
        WriteFile(data / "left" / "a.txt", "A");
        WriteFile(data / "left" / "b.txt", "B");
        WriteFile(data / "left" / "folder" / "inner" / "c", "C");
        form = std::make_unique<TForm1>();
        actions = InstallFileCommands(*form);
        form->show();
        // The list is laid out like a command line: the program name first, then the folder for
        // each panel.
        form->FormShow({QStringLiteral("vexlo"), Q(data / "left"), Q(data / "right")});
        // Makes the left list the active panel. The tests read ActivePath and ActivePanel on the
        // assumption that this has happened.
        form->ListViewEnter(1);
    }
    void TearDown() override {
        // The window goes first, while the variable is still set and both folders still exist; the
        // TempDir members are destroyed only after TearDown.
        form.reset();
        unsetenv("VEXLO_HOME");
    }
    // A failed ASSERT leaves only this helper, not the calling test. It keeps a negative row away
    // from SetMarked, but the test body goes on after it.
    void Mark(TPanelView* v, const QString& name) {
        const int row = v->Model()->FindCaption(name);
        ASSERT_GE(row, 0) << name.toStdString();
        v->Model()->SetMarked(row, true);
    }
    // Moves the current row without marking anything, for the tests where a command has to act on
    // the focused item alone.
    void Focus(TPanelView* v, const QString& name) {
        const int row = v->Model()->FindCaption(name);
        ASSERT_GE(row, 0);
        v->setCurrentIndex(v->Model()->index(row, 0));
    }

    TempDir home;
    TempDir data;
    std::unique_ptr<TForm1> form;
    std::vector<QAction*> actions;
};

// b.txt stays unmarked on purpose: its absence on the right shows that only marked rows are
// copied. The folder goes over with its nested file, and no question is asked.
TEST_F(FileCommands, F5CopiesTheMarkedRowsAndRereadsBothPanels) {
    Mark(form->ListView1, QStringLiteral("a.txt"));
    Mark(form->ListView1, QStringLiteral("folder"));
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    CopysClick(*form);
    EXPECT_EQ(ReadFile(data / "right" / "a.txt"), "A");
    EXPECT_EQ(ReadFile(data / "right" / "folder" / "inner" / "c"), "C");
    EXPECT_FALSE(fs::exists(data / "right" / "b.txt"));
    EXPECT_GE(form->ListView2->Model()->FindCaption(QStringLiteral("folder")), 0);  // passive panel re-read
    EXPECT_EQ(ActivePanel, apLeft);
    EXPECT_EQ(FreeProgressSlot(), 0);  // the window was freed
    EXPECT_TRUE(answers.Asked().empty());
}

TEST_F(FileCommands, F5WithTheTreeFocusedOrOnTheSameFolderCopiesNothing) {
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    Focus(form->ListView1, QStringLiteral("a.txt"));
    // Set directly, with a.txt already focused in the list, so the only thing that keeps the copy
    // from running is which panel is active.
    ActivePanel = apTree;
    CopysClick(*form);
    EXPECT_FALSE(fs::exists(data / "right" / "a.txt"));
    EXPECT_TRUE(answers.Asked().empty());
    form->ListViewEnter(1);
    // Both paths now name the left folder without any navigation. Unlike the tree case above, this
    // refusal has to produce a message.
    PassivePath = ActivePath;
    CopysClick(*form);
    EXPECT_FALSE(fs::exists(data / "right" / "a.txt"));
    // Said, not silent.
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Копировать некуда")));
}

TEST_F(FileCommands, F6MovesAndF8DeletesWithOneQuestion) {
    Focus(form->ListView1, QStringLiteral("b.txt"));
    MovesClick(*form);
    EXPECT_FALSE(fs::exists(data / "left" / "b.txt"));
    EXPECT_EQ(ReadFile(data / "right" / "b.txt"), "B");

    // Makes the left list active again after the move, before the next item is focused.
    form->ListViewEnter(1);
    Focus(form->ListView1, QStringLiteral("folder"));
    ScriptedAnswerer answers;
    // One scripted answer for the one expected question; with 1 as the reply the deletion goes
    // ahead.
    answers.Push(1);
    ScopedAnswerer scoped(&answers);
    DeletesClick(*form);
    EXPECT_FALSE(fs::exists(data / "left" / "folder"));
    ASSERT_EQ(answers.Asked().size(), 1u);
    // The counts cover what is inside the folder: inner is the one folder and c the one file, of
    // one byte. The selected folder itself is not counted when it is the only item.
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Удалить folder?\n"
                                                      "В каталоге файлов: 1, каталогов: 1, размер: 1 байт.\n"
                                                      "Удаление безвозвратное: файлы не попадут в корзину."));
}

// The delete question: "Удалить <name>?" for one item, "Удалить выделенные объекты (N)?" for
// several, then what goes (a folder's contents, the totals of several, counted up to 20,000
// entries without following links), then that nothing goes to the Trash.
// What a command was not done with keeps its mark: the marks left are those of the items named,
// whether they come in the rows' order (a stopped copy's rest, walked once) or not.
TEST(KeepMarksOf, LeavesTheMarksOfTheItemsNamed) {
    // left holds the items a command did not finish, and kept the marks expected to survive, in
    // the order of the marked rows.
    struct Case {
        const char* name;
        std::vector<std::string> left;
        std::vector<const char*> kept;
    };
    // "a" is a prefix of "ab", so names have to be compared whole, and one name is longer than
    // sixteen bytes.
    const std::vector<const char*> marked = {"a", "ab", "b", "long name beyond sixteen bytes", "c", "d"};
    // The result follows the order of the marks, not that of left: d, a, c leaves a, c, d. A name
    // without a mark, such as zz, adds nothing.
    const Case cases[] = {
        {"none left", {}, {}},
        {"all left", {"a", "ab", "b", "long name beyond sixteen bytes", "c", "d"},
         {"a", "ab", "b", "long name beyond sixteen bytes", "c", "d"}},
        {"a stopped copy's rest", {"long name beyond sixteen bytes", "c", "d"}, {"long name beyond sixteen bytes", "c", "d"}},
        {"here and there, in order", {"ab", "c"}, {"ab", "c"}},
        {"a prefix is another name", {"ab"}, {"ab"}},
        {"out of order", {"d", "a", "c"}, {"a", "c", "d"}},
        {"a name that is not marked", {"a", "zz", "d"}, {"a", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for every case, because KeepMarksOf changes the vector in place.
        std::vector<QByteArray> marks;
        for (const char* m : marked) marks.emplace_back(m);
        KeepMarksOf(marks, c.left);
        std::vector<QByteArray> expected;
        for (const char* k : c.kept) expected.emplace_back(k);
        EXPECT_EQ(marks, expected);
    }
}

TEST(DeleteQuestion, SaysWhatGoesAndThatItIsForGood) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "tree" / "a" / "b");
    WriteFile(dir / "tree" / "one", std::string(700, 'x'));
    WriteFile(dir / "tree" / "a" / "b" / "two", std::string(300, 'y'));
    fs::create_directory_symlink(dir / "big", dir / "tree" / "link");  // counted as itself, never followed
    WriteFile(dir / "file", "12345");
    fs::create_directories(dir / "big");
    // The bound is inclusive, so 20,001 files are made, one more than the counting limit; that is
    // what brings up the "more than" wording.
    for (int i = 0; i <= 20000; ++i) WriteFile(dir / "big" / std::to_string(i), "");
    const QString forGood = QStringLiteral("\nУдаление безвозвратное: файлы не попадут в корзину.");
    const std::string folder = dir.path().string();
    struct Case {
        std::vector<std::string> items;
        QString contents;  // the line after the first one
    };
    // For tree alone, the files are one, two and the link (3), the folders a and b (2), and the
    // size 700 + 300 = 1000. With several items the selected folders count too: file, tree and
    // empty give 1 + 3 = 4 files, the folders tree, a, b and empty, and 5 + 1000 = 1005 bytes.
    const Case cases[] = {
        {{"file"}, {}},
        {{"empty"}, QStringLiteral("\nКаталог пуст.")},
        {{"tree"}, QStringLiteral("\nВ каталоге файлов: 3, каталогов: 2, размер: 1000 байт.")},
        {{"file", "tree", "empty"}, QStringLiteral("\nВсего файлов: 4, каталогов: 4, размер: 1005 байт.")},
        {{"big"}, QStringLiteral("\nВ каталоге больше %1 файлов и каталогов.").arg(FormatNumber(20000))},
        {{"file", "big"}, QStringLiteral("\nВсего больше %1 файлов и каталогов.").arg(FormatNumber(20000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.front() + " and " + std::to_string(c.items.size() - 1) + " more");
        const QString first = c.items.size() == 1 ? QStringLiteral("Удалить %1?").arg(QString::fromStdString(c.items[0]))
                                                  : QStringLiteral("Удалить выделенные объекты (%1)?").arg(c.items.size());
        EXPECT_EQ(DeleteQuestion(folder, c.items), first + c.contents + forGood);
    }
}

// A folder that cannot be read (a listing error) is never called empty, nor counted as if whole:
// the question names it with the reason.
TEST(DeleteQuestion, AFolderThatCannotBeReadIsNamedNotCalledEmpty) {
    vexlo::test::ScopedIoFaults faults;
    TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "tree" / "sub");
    for (const char* f : {"a", "b", "c"}) WriteFile(dir / "src" / f, "x");
    WriteFile(dir / "tree" / "one", "12");
    WriteFile(dir / "tree" / "sub" / "two", "3");
    const std::string folder = dir.path().string();
    const QString eio = ErrorMessage(EIO);
    const QString forGood = QStringLiteral("\nУдаление безвозвратное: файлы не попадут в корзину.");
    // Here the selected folder itself cannot be listed, so the question has no line of counts at
    // all, only the error.
    vexlo::test::FailListing(dir / "src");
    EXPECT_EQ(DeleteQuestion(folder, {"src"}),
              QStringLiteral("Удалить src?\nНе удалось прочитать каталог %1: %2.").arg(QString::fromStdString((dir / "src").string()), eio) +
                  forGood);
    // Now the failure lies one level down, and what was read is still reported: the file one (2
    // bytes) and sub itself as a folder. The byte in sub/two is left out.
    vexlo::test::FailListing(dir / "tree" / "sub");
    EXPECT_EQ(DeleteQuestion(folder, {"tree"}),
              QStringLiteral("Удалить tree?\nПрочитано в каталоге файлов: 1, каталогов: 1, размер: 2 байта.\n"
                             "Не удалось прочитать каталог %1: %2.")
                      .arg(QString::fromStdString((dir / "tree" / "sub").string()), eio) +
                  forGood);
    // With the faults cleared, the same folder gives its full count, three files of one byte each,
    // so the earlier text came from the failed listing and not from the folder's contents.
    vexlo::test::ClearIoFaults();
    EXPECT_EQ(DeleteQuestion(folder, {"src"}),
              QStringLiteral("Удалить src?\nВ каталоге файлов: 3, каталогов: 0, размер: 3 байта.") + forGood);
}

// The same-folder setup that makes F5 refuse is valid here: the copy gets a number before its
// extension, so a.txt gives "a 1.txt".
TEST_F(FileCommands, ShiftF5MakesCopiesUnderFreeNames) {
    Focus(form->ListView1, QStringLiteral("a.txt"));
    PassivePath = ActivePath;  // both panels on one folder: copies beside the sources
    CopyingMenuClick(*form);
    EXPECT_EQ(ReadFile(data / "left" / "a 1.txt"), "A");
}

TEST_F(FileCommands, F7MakesAFolderAndF11Renames) {
    ScriptedAnswerer answers;
    // The reply carries both the button value and the text typed as the new folder's name.
    answers.Push(1, QStringLiteral("Новая папка"));
    ScopedAnswerer scoped(&answers);
    NewDirClick(*form);
    EXPECT_TRUE(fs::is_directory(data / "left" / "Новая папка"));
    // The recorded input is not the scripted reply, which was a different name and is the one the
    // folder received.
    EXPECT_EQ(answers.Asked()[0].input, QStringLiteral("Новый каталог"));

    // This rename also prepares the next check: renamed.txt now exists and is in the way when
    // b.txt is given the same name.
    EXPECT_TRUE(RenameInPlace(*form, form->ListView1, QByteArray("a.txt"), QStringLiteral("renamed.txt")));
    EXPECT_EQ(ReadFile(data / "left" / "renamed.txt"), "A");
    // Never over an existing entry: the failure message, the old name stays.
    EXPECT_FALSE(RenameInPlace(*form, form->ListView1, QByteArray("b.txt"), QStringLiteral("renamed.txt")));
    EXPECT_EQ(ReadFile(data / "left" / "b.txt"), "B");
    // The failure message passes through the same answerer as the questions, so it is the last
    // entry recorded. It gives the full old path, but only the bare new name.
    EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Не удалось переименовать файл или каталог %1 в renamed.txt (%2).")
                                               .arg(Q(data / "left" / "b.txt"), ErrorMessage(EEXIST)));
}

TEST_F(FileCommands, ActionsCarryTheirKeys) {
    std::map<QString, QString> keys;
    // toString gives the portable key text by default, so the expected strings do not depend on
    // the language. An action missing from the list reads back as an empty string and fails its
    // comparison.
    for (QAction* a : actions) keys[a->objectName()] = a->shortcut().toString();
    EXPECT_EQ(keys[QStringLiteral("Copys")], QStringLiteral("F5"));
    EXPECT_EQ(keys[QStringLiteral("CopyingMenu")], QStringLiteral("Shift+F5"));
    EXPECT_EQ(keys[QStringLiteral("Moves")], QStringLiteral("F6"));
    EXPECT_EQ(keys[QStringLiteral("Deletes")], QStringLiteral("F8"));
    EXPECT_EQ(keys[QStringLiteral("NewName")], QStringLiteral("F11"));
}

}  // namespace

}  // namespace
}  // namespace file_commands_test
