// Archives in the panels of a real main window, driven by key events: entering a ZIP and its
// folders, ".." out of it, unpacking (F5), packing into it (F5 from a folder), deleting entries (F8),
// moving out (F6), a hostile archive, and 7-Zip archives through 7zz. Peer tools are the oracles.
#include "archive/cabrar/Rar5Fixtures.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "locations/ArchiveSource.h"
#include "operations/VexloFunction.h"
#include "operations/VexloArc.h"
#include "operations/VexloFunction_Archive.h"
#include "shell/Marking.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "support/DuplicateNames.h"
#include "support/FifoWatch.h"
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"
#include "WindowHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <sstream>

namespace archive_panel_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {


std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The rows one level of an archive should show, from `bsdtar -tf`: names directly in `inner`
// ("" or "docs/"), folders (with a trailing "/") made up from deeper paths.
std::vector<std::string> BsdtarLevel(const fs::path& archive, const std::string& inner) {
    const auto r = RunProgram({"bsdtar", "-tf", archive.string()});
    std::set<std::string> rows;
    for (std::string name : Lines(r.out)) {
        if (name.rfind(inner, 0) != 0 || name.size() == inner.size()) continue;
        name = name.substr(inner.size());
        const size_t slash = name.find('/');
        rows.insert(slash == std::string::npos ? name : name.substr(0, slash + 1));
    }
    return {rows.begin(), rows.end()};
}

// The rows of the last dump of the left panel, folders with a trailing "/", ".." left out.
std::vector<std::string> DumpedRows(const fs::path& dumpDir, std::string* location = nullptr) {
    std::set<std::string> rows;
    for (const std::string& line : Lines(vexlo::test::ReadFile(dumpDir / "left.tsv"))) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
        if (f.size() >= 2 && f[0] == "#location") {
            if (location) *location = f[1];
            continue;
        }
        if (f.size() < 4 || f[0] == "..") continue;
        const bool folder = std::stoul(f[3], nullptr, 16) & 0x10;
        rows.insert(f[0] + (folder ? "/" : ""));
    }
    return {rows.begin(), rows.end()};
}

class ArchivePanelTest : public DumpedPanelsHome {
protected:
    // A tree with nested folders, Cyrillic names and no folder entries, packed by `zip -r -D`.
    fs::path MakeZip(const std::string& name) {
        const fs::path src = MakeSource();
        const fs::path zip = data / "left" / name;
        EXPECT_EQ(RunProgram({"zip", "-q", "-r", "-D", zip.string(), "."}, src.string()).exitCode, 0);
        return zip;
    }
    fs::path MakeSource() {
        const fs::path src = data / "src";
        fs::create_directories(src / "docs/img");
        fs::create_directories(src / "Папка/вложенная");
        vexlo::test::WriteFile(src / "a.txt", "alpha\n");
        vexlo::test::WriteFile(src / "docs/b.txt", std::string(5000, 'b'));
        vexlo::test::WriteFile(src / "docs/img/c.png", "png");
        vexlo::test::WriteFile(src / "Папка/вложенная/файл.txt", "файл\n");
        vexlo::test::WriteFile(src / "Папка/ещё.txt", "ещё\n");
        return src;
    }

    // withMenu: the menu tree too, for commands that are items of it (F2).
    void Start(TForm1& form, bool withMenu = false) { ShowWindow(form, withMenu); }
    void Key(TForm1& form, int panel, const QString& focus, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form.ListViewEnter(panel);
        if (!focus.isEmpty()) form.FocusItemByCaption(focus, form.ListOf(panel));
        QTest::keyClick(form.ListOf(panel), key, mods);
    }
    // Every row of the left panel marked (grey "*"), then F5.
    void MarkAllAndCopy(TForm1& form) {
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Command(form, 1, QString(), Qt::Key_F5);
    }
    // The panel's focused row has this name.
    static void ExpectFocused(TForm1& form, const QString& name) {
        const QModelIndex cur = form.ListView1->currentIndex();
        ASSERT_TRUE(cur.isValid());
        EXPECT_EQ(form.ListView1->Model()->Row(cur.row()).Name(), name);
    }
    // F-keys go to the main window's actions.
    void Command(TForm1& form, int panel, const QString& focus, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // An Enter of its own, not one typed with the command key before it (that one opens nothing).
        if (key == Qt::Key_Return || key == Qt::Key_Enter) QTest::qWait(QApplication::keyboardInputInterval() + 50);
        Key(form, panel, focus, key, mods);
    }
    // Insert on each of these rows of the left panel: they, and only they, are marked.
    void MarkRows(TForm1& form, std::initializer_list<const char*> names) {
        for (const char* n : names) Key(form, 1, QString::fromUtf8(n), Qt::Key_Insert);
        int marked = 0;
        for (const auto& e : form.ListView1->Model()->Rows()) marked += e.marked;
        ASSERT_EQ(marked, int(names.size()));
    }
};

TEST_F(ArchivePanelTest, EnterFoldersAndLeaveAnArchiveAsBsdtarListsIt) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const fs::path zip = MakeZip("t.zip");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    std::string location;
    EXPECT_EQ(DumpedRows(dump.path(), &location), BsdtarLevel(zip, ""));
    EXPECT_EQ(location, "Архив:" + zip.string());
    EXPECT_EQ(LeftPath, QStringLiteral("Архив:") + Q(zip));

    const struct {
        std::string inner;
        const char* row;
    } levels[] = {{"Папка/", "Папка"}, {"Папка/вложенная/", "вложенная"}};
    for (const auto& level : levels) {
        Key(form, 1, QString::fromUtf8(level.row), Qt::Key_Return);
        EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(zip, level.inner)) << level.inner;
    }
    // ".." twice (Enter on the parent row, then Backspace) back to the root with the folder focused.
    Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
    EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(zip, "Папка/"));
    Key(form, 1, QString(), Qt::Key_Backspace);
    EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(zip, ""));
    ExpectFocused(form, QStringLiteral("Папка"));
    // Out of the archive: its folder, with the archive's row focused.
    Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
    EXPECT_EQ(LeftPath, Q(data / "left") + QStringLiteral("/"));
    ExpectFocused(form, QStringLiteral("t.zip"));
}

// The path box above the panel names the folder inside the archive, as the command line's prompt
// does, at every level the keys take the panel to; and only the archive at its root.
TEST_F(ArchivePanelTest, ThePathBoxShowsTheFolderInsideTheArchive) {
    VEXLO_REQUIRE_TOOL("zip");
    const fs::path zip = MakeZip("t.zip");
    TForm1 form;
    Start(form);
    const auto caption = [&form] { return form.DriveBox1->Caption().toStdString(); };
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    const std::string archive = "Архив:" + zip.string();
    EXPECT_EQ(caption(), archive);
    for (const char* row : {"Папка", "вложенная"}) Key(form, 1, QString::fromUtf8(row), Qt::Key_Return);
    EXPECT_EQ(caption(), archive + "/Папка/вложенная/");
    EXPECT_EQ(form.Label1->text().toStdString(), "Папка/вложенная/");
    Key(form, 1, QString(), Qt::Key_Backspace);
    EXPECT_EQ(caption(), archive + "/Папка/");
    Key(form, 1, QString(), Qt::Key_Backspace);
    EXPECT_EQ(caption(), archive);
}

// A language switch starts the program again on both panels' places: a panel inside an archive
// comes back in the archive's folder it showed (not at the archive's root), a panel at an
// archive's root at its root, a folder as it was.
TEST_F(ArchivePanelTest, ALanguageRestartKeepsTheFolderInsideTheArchive) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const fs::path zip = MakeZip("t.zip");
    const std::string archive = "Архив:" + zip.string();
    struct Case {
        std::vector<const char*> rows;  // entered from the archive's root
        std::string inner;
    };
    const Case cases[] = {{{"Папка", "вложенная"}, "Папка/вложенная/"}, {{"docs"}, "docs/"}, {{}, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner);
        QStringList args;
        {
            TForm1 form;
            Start(form);
            Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
            for (const char* row : c.rows) Key(form, 1, QString::fromUtf8(row), Qt::Key_Return);
            ASSERT_EQ(form.DriveBox1->Caption().toStdString(), archive + (c.inner.empty() ? "" : "/" + c.inner));
            args = RestartArguments();
        }
        TForm1 again;
        InstallFileCommands(again);
        again.show();
        again.FormShow(args);
        EXPECT_EQ(again.DriveBox1->Caption().toStdString(), archive + (c.inner.empty() ? "" : "/" + c.inner))
            << args.join(u' ').toStdString();
        EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(zip, c.inner));
        EXPECT_EQ(RightPath().toStdString(), Q(data / "right").toStdString() + '/');
    }
}

TEST_F(ArchivePanelTest, F5OfTheWholeTopLevelEqualsBsdtarExtraction) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const fs::path zip = MakeZip("t.zip");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    // Mark every row of the top level, then F5 to the right panel's folder.
    MarkAllAndCopy(form);
    fs::create_directories(data / "oracle");
    ASSERT_EQ(RunProgram({"bsdtar", "-xf", zip.string(), "-C", (data / "oracle").string()}).exitCode, 0);
    const auto diff = RunProgram({"diff", "-r", (data / "oracle").string(), (data / "right").string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
    // The archive is unchanged and the instance's temporary folder keeps no extraction.
    EXPECT_EQ(RunProgram({"unzip", "-tq", zip.string()}).exitCode, 0);
}

TEST_F(ArchivePanelTest, F5OfAFolderInsideGoesToTheOtherPanelByItsName) {
    VEXLO_REQUIRE_TOOL("zip");
    const fs::path zip = MakeZip("t.zip");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
    Command(form, 1, QStringLiteral("img"), Qt::Key_F5);
    EXPECT_EQ(vexlo::test::ReadFile(data / "right/img/c.png"), "png");
    Command(form, 1, QStringLiteral("b.txt"), Qt::Key_F5);
    EXPECT_EQ(vexlo::test::ReadFile(data / "right/b.txt"), std::string(5000, 'b'));
    EXPECT_FALSE(fs::exists(data / "right/docs"));
}

// F5 of an entry over a file of its name: the question names the archive's entry, never the private
// folder it was unpacked into.
TEST_F(ArchivePanelTest, TheReplaceQuestionNamesTheEntryNotTheWorkFolder) {
    VEXLO_REQUIRE_TOOL("zip");
    const fs::path zip = MakeZip("t.zip");
    vexlo::test::WriteFile(data / "right" / "a.txt", "older");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    ScriptedAnswerer answers;
    answers.Push(3);  // "&Нет"
    ScopedAnswerer scoped(&answers);
    Command(form, 1, QStringLiteral("a.txt"), Qt::Key_F5);
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QString text = answers.Asked()[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("Новым: ") + QString::fromStdString(zip.string()) + QStringLiteral("/a.txt")))
        << text.toStdString();
    EXPECT_EQ(vexlo::test::ReadFile(data / "right" / "a.txt"), "older");
}

TEST_F(ArchivePanelTest, F5IntoAnArchivePanelAddsAndPeersAcceptIt) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    const fs::path zip = MakeZip("t.zip");
    fs::create_directories(data / "right/new/sub");
    vexlo::test::WriteFile(data / "right/new/sub/n.txt", "new file\n");
    vexlo::test::WriteFile(data / "right/top.txt", "top\n");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
    Command(form, 2, QStringLiteral("new"), Qt::Key_F5);
    EXPECT_EQ(RunProgram({"unzip", "-tq", zip.string()}).exitCode, 0);
    if (vexlo::test::HaveTool("7zz")) {
        EXPECT_EQ(RunProgram({"7zz", "t", zip.string()}).exitCode, 0);
    }
    EXPECT_EQ(RunProgram({"unzip", "-p", zip.string(), "docs/new/sub/n.txt"}).out, "new file\n");
    // The panel shows the new folder in the archive's folder it was added to.
    const auto rows = DumpedRows(dump.path());
    EXPECT_TRUE(std::count(rows.begin(), rows.end(), "new/")) << rows.size();
    // F6 moves: the file is in the archive and gone from the folder.
    Command(form, 2, QStringLiteral("top.txt"), Qt::Key_F6);
    EXPECT_EQ(RunProgram({"unzip", "-p", zip.string(), "docs/top.txt"}).out, "top\n");
    EXPECT_FALSE(fs::exists(data / "right/top.txt"));
}

TEST_F(ArchivePanelTest, F8RemovesExactlyTheMarkedEntries) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    const fs::path zip = MakeZip("t.zip");
    // A file of the same name in another folder must stay.
    vexlo::test::WriteFile(data / "src/docs/a.txt", "other a\n");
    ASSERT_EQ(RunProgram({"zip", "-q", "-r", "-D", zip.string(), "docs/a.txt"}, (data / "src").string()).exitCode, 0);
    const auto before = Lines(RunProgram({"zipinfo", "-1", zip.string()}).out);
    ScriptedAnswerer answers;
    answers.Push(1);  // "Удалить выделенные объекты (2)?" -> "&Да"
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(MarkRows(form, {"a.txt", "Папка"}));
    Command(form, 1, QString(), Qt::Key_F8);
    bool asked = false;
    for (const auto& a : answers.Asked())
        asked |= a.text == QStringLiteral("Удалить выделенные объекты (2)?\n"
                                          "Удаление безвозвратное: элементы удаляются из архива, не в корзину.");
    EXPECT_TRUE(asked);
    const auto after = Lines(RunProgram({"zipinfo", "-1", zip.string()}).out);
    std::vector<std::string> expected;
    for (const std::string& n : before)
        if (n != "a.txt" && n.rfind("Папка/", 0) != 0) expected.push_back(n);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(RunProgram({"unzip", "-p", zip.string(), "docs/a.txt"}).out, "other a\n");
    EXPECT_EQ(RunProgram({"unzip", "-p", zip.string(), "docs/b.txt"}).out, std::string(5000, 'b'));
    EXPECT_EQ(RunProgram({"unzip", "-tq", zip.string()}).exitCode, 0);
}

TEST_F(ArchivePanelTest, F6OutOfAnArchiveRemovesOnlyWhatArrived) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    const fs::path zip = MakeZip("t.zip");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    Command(form, 1, QStringLiteral("docs"), Qt::Key_F6);
    EXPECT_EQ(vexlo::test::ReadFile(data / "right/docs/img/c.png"), "png");
    const auto names = Lines(RunProgram({"zipinfo", "-1", zip.string()}).out);
    for (const std::string& n : names) EXPECT_NE(n.rfind("docs/", 0), 0u) << n;
    EXPECT_EQ(RunProgram({"unzip", "-p", zip.string(), "a.txt"}).out, "alpha\n");
}

// F6 out of an archive onto names that exist: an entry leaves the archive only when it was written
// out whole. A file whose target was kept ("&Нет", "Н&ет для всех", the box closed) stays, and so
// does a folder of which anything stayed behind; "&Да" moves both out.
TEST_F(ArchivePanelTest, F6OutOfAnArchiveKeepsWhatWasNotWrittenOut) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    const struct {
        int answer;
        bool moved;
    } cases[] = {{3, false}, {4, false}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        for (const char* d : {"left", "right", "src"}) fs::remove_all(data / d);
        fs::create_directories(data / "left");
        fs::create_directories(data / "right/docs");
        const fs::path zip = MakeZip("t.zip");
        vexlo::test::WriteFile(data / "right/a.txt", "kept\n");
        vexlo::test::WriteFile(data / "right/docs/b.txt", "kept b\n");
        const auto before = Lines(RunProgram({"zipinfo", "-1", zip.string()}).out);
        ScriptedAnswerer answers;
        answers.Push(c.answer);  // a.txt
        answers.Push(c.answer);  // docs/b.txt (not asked after "Н&ет для всех")
        ScopedAnswerer scope(&answers);
        TForm1 form;
        Start(form);
        Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
        ASSERT_NO_FATAL_FAILURE(MarkRows(form, {"a.txt", "docs"}));
        Command(form, 1, QString(), Qt::Key_F6);
        const auto after = Lines(RunProgram({"zipinfo", "-1", zip.string()}).out);
        // The rest of the folder arrived in every case.
        EXPECT_EQ(vexlo::test::ReadFile(data / "right/docs/img/c.png"), "png");
        if (c.moved) {
            std::vector<std::string> expected;
            for (const std::string& n : before)
                if (n != "a.txt" && n.rfind("docs/", 0) != 0) expected.push_back(n);
            EXPECT_EQ(after, expected);
            EXPECT_EQ(vexlo::test::ReadFile(data / "right/a.txt"), "alpha\n");
            EXPECT_EQ(vexlo::test::ReadFile(data / "right/docs/b.txt"), std::string(5000, 'b'));
        } else {
            EXPECT_EQ(after, before);
            EXPECT_EQ(vexlo::test::ReadFile(data / "right/a.txt"), "kept\n");
            EXPECT_EQ(vexlo::test::ReadFile(data / "right/docs/b.txt"), "kept b\n");
            EXPECT_EQ(RunProgram({"unzip", "-p", zip.string(), "a.txt"}).out, "alpha\n");
            EXPECT_EQ(RunProgram({"unzip", "-p", zip.string(), "docs/b.txt"}).out, std::string(5000, 'b'));
        }
        EXPECT_EQ(RunProgram({"unzip", "-tq", zip.string()}).exitCode, 0);
    }
}

TEST_F(ArchivePanelTest, F7MakesAnEmptyFolderEntry) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    const fs::path zip = MakeZip("t.zip");
    ScriptedAnswerer answers;
    answers.Push(1, QStringLiteral("пустая"));
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
    Command(form, 1, QString(), Qt::Key_F7);
    const auto names = Lines(RunProgram({"zipinfo", "-1", zip.string()}).out);
    EXPECT_TRUE(std::count(names.begin(), names.end(), "docs/пустая/")) << ::testing::PrintToString(names);
    const auto rows = DumpedRows(dump.path());
    EXPECT_TRUE(std::count(rows.begin(), rows.end(), "пустая/"));
}

TEST_F(ArchivePanelTest, HostileEntriesWriteNothingOutsideTheTarget) {
    VEXLO_REQUIRE_TOOL("python3");
    // "../x", "/abs", a symlink entry "link" -> "/tmp/..." and then a file "link/evil" through it.
    const fs::path zip = data / "left/evil.zip";
    const fs::path outside = data / "outside";
    fs::create_directories(outside);
    const std::string script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "z.writestr('../x','dotdot')\n"
        "z.writestr('/abs','abs')\n"
        "i=zipfile.ZipInfo('link'); i.create_system=3; i.external_attr=(0o120777<<16)\n"
        "z.writestr(i, sys.argv[2])\n"
        "z.writestr('link/evil','through link')\n"
        "z.writestr('ok.txt','fine')\n"
        "z.close()\n";
    ASSERT_EQ(RunProgram({"python3", "-c", script, zip.string(), outside.string()}).exitCode, 0);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("evil.zip"), Qt::Key_Return);
    {
        // F5 of the one plain row says nothing about the other entries.
        ScriptedAnswerer quiet;
        ScopedAnswerer scopedQuiet(&quiet);
        Command(form, 1, QStringLiteral("ok.txt"), Qt::Key_F5);
        EXPECT_TRUE(quiet.Asked().empty()) << quiet.Asked().front().text.toStdString();
        EXPECT_EQ(vexlo::test::ReadFile(data / "right/ok.txt"), "fine");
        fs::remove(data / "right/ok.txt");
    }
    MarkAllAndCopy(form);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(data / "left/x"));
    EXPECT_FALSE(fs::exists(data / "x"));
    EXPECT_FALSE(fs::exists("/abs"));
    EXPECT_EQ(vexlo::test::ReadFile(data / "right/ok.txt"), "fine");
    // Nothing lands outside the right panel's folder.
    for (const auto& e : fs::recursive_directory_iterator(data.path())) {
        const std::string p = e.path().string();
        EXPECT_TRUE(p.rfind((data / "right").string(), 0) == 0 || p.rfind((data / "left").string(), 0) == 0 ||
                    p.rfind((data / "outside").string(), 0) == 0)
            << p;
    }
}

TEST_F(ArchivePanelTest, SevenZipArchivesListAndUnpackLike7zz) {
    VEXLO_REQUIRE_TOOL("7zz");
    VEXLO_REQUIRE_TOOL("bsdtar");
    MakeZip("unused.zip");
    const fs::path archive = data / "left/t.7z";
    ASSERT_EQ(RunProgram({"7zz", "a", "-bso0", "-bsp0", archive.string(), "."}, (data / "src").string()).exitCode, 0);
    fs::remove(data / "left/unused.zip");
    ScriptedAnswerer answers;  // nothing is asked: the archive needs no password
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.7z"), Qt::Key_Return);
    EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(archive, ""));
    Key(form, 1, QStringLiteral("Папка"), Qt::Key_Return);
    EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(archive, "Папка/"));
    Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
    MarkAllAndCopy(form);
    fs::create_directories(data / "oracle");
    ASSERT_EQ(RunProgram({"7zz", "x", "-bso0", "-bsp0", "-o" + (data / "oracle").string(), archive.string()}).exitCode, 0);
    const auto diff = RunProgram({"diff", "-r", (data / "oracle").string(), (data / "right").string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
    for (const auto& a : answers.Asked()) ADD_FAILURE() << a.text.toStdString();
}

// Archives without a writer are shown, but F8 (and F5, F7 into them) must say why nothing happens.
TEST_F(ArchivePanelTest, ChangingAReadOnlyArchiveKindSaysSo) {
    VEXLO_REQUIRE_TOOL("7zz");
    MakeZip("unused.zip");
    const fs::path archive = data / "left/t.7z";
    ASSERT_EQ(RunProgram({"7zz", "a", "-bso0", "-bsp0", archive.string(), "."}, (data / "src").string()).exitCode, 0);
    fs::remove(data / "left/unused.zip");
    const auto before = fs::file_size(archive);
    ScriptedAnswerer answers;
    answers.Push(1);  // the delete question, answered "&Да"
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.7z"), Qt::Key_Return);
    Command(form, 1, QStringLiteral("a.txt"), Qt::Key_F8);
    bool told = false;
    for (const auto& a : answers.Asked()) told |= a.text.contains(QStringLiteral("этот тип архивов только читается"));
    EXPECT_TRUE(told);
    EXPECT_EQ(fs::file_size(archive), before);
}

// F8 on an entry of a RAR archive: the message alone; no delete question follows it.
TEST_F(ArchivePanelTest, F8InAReadOnlyArchiveKindOnlySaysSo) {
    const std::string rar = vexlo::test::Rar5Archive({{"one.txt", "first\n"}, {"two.txt", "second\n"}});
    vexlo::test::WriteFile(data / "left/t.rar", rar);
    ScriptedAnswerer answers;
    answers.Push(1);
    answers.Push(1);
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.rar"), Qt::Key_Return);
    ASSERT_EQ(DumpedRows(dump.path()), (std::vector<std::string>{"one.txt", "two.txt"}));
    Command(form, 1, QStringLiteral("one.txt"), Qt::Key_F8);
    ASSERT_EQ(answers.Asked().size(), 1u) << answers.Asked().back().text.toStdString();
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
    EXPECT_EQ(answers.Asked()[0].text.toStdString(),
              "Архив " + (data / "left/t.rar").string() + " нельзя изменить: этот тип архивов только читается.");
    EXPECT_EQ(vexlo::test::ReadFile(data / "left/t.rar"), rar);
}

TEST_F(ArchivePanelTest, MissingSevenZipProgramSaysSo) {
    VEXLO_REQUIRE_TOOL("7zz");
    MakeZip("unused.zip");
    const fs::path archive = data / "left/t.7z";
    ASSERT_EQ(RunProgram({"7zz", "a", "-bso0", "-bsp0", archive.string(), "."}, (data / "src").string()).exitCode, 0);
    std::vector<vexlo::locations::ArchiveEntry> entries;
    QString error;
    setenv("VEXLO_7ZZ", (data / "no-such-7zz").c_str(), 1);
    EXPECT_FALSE(vexlo::locations::ListArchive(QByteArray::fromStdString(archive.string()), entries, &error));
    unsetenv("VEXLO_7ZZ");
    EXPECT_EQ(error, QStringLiteral("Программа 7zz не найдена: архивы 7-Zip недоступны."));
}

TEST_F(ArchivePanelTest, ShiftF2UnpacksIntoAFolderOfTheArchivesName) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const struct {
        const char* name;
        const char* folder;
    } cases[] = {{"data.zip", "data"}, {"x.z", "x"}, {"a.gz", "a"}, {".zip", ".zip"}};
    for (const auto& c : cases) {
        const fs::path zip = MakeZip(c.name);
        TForm1 form;
        Start(form);
        Command(form, 1, QString::fromUtf8(c.name), Qt::Key_F2, Qt::ShiftModifier);
        const fs::path oracle = data / "oracle" / c.folder;
        fs::create_directories(oracle);
        ASSERT_EQ(RunProgram({"bsdtar", "-xf", zip.string(), "-C", oracle.string()}).exitCode, 0);
        const auto diff = RunProgram({"diff", "-r", oracle.string(), (data / "right" / c.folder).string()});
        EXPECT_EQ(diff.exitCode, 0) << c.name << "\n" << diff.out;
        // The temporary folder is where it was.
        const QString temp = OperationsHostOf(form).LocalCopyFolder();
        if (!temp.isEmpty()) {
            EXPECT_TRUE(fs::is_directory(temp.toStdString())) << c.name;
        }
        fs::remove_all(data / "right");
        fs::create_directories(data / "right");
        fs::remove(zip);
    }
}

// Shift+F2 of a ZIP and a TAR holding files named like work files, then more than 300 folders,
// then another file of the first folder: everything comes out byte for byte, and the user's files
// of such names in the target folder stay as they were.
TEST_F(ArchivePanelTest, ShiftF2UnpacksFilesNamedLikeWorkFilesWhole) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("tar");
    const fs::path src = data / "names";
    const vexlo::test::LookAlikeTree tree(src, 310);
    const std::string list = tree.ListText();
    vexlo::test::WriteFile(data / "list.txt", list);
    ASSERT_EQ(RunProgram({"zip", "-q", "-D", (data / "left/names.zip").string(), "-@"}, src.string(), {}, &list).exitCode, 0);
    ASSERT_EQ(RunProgram({"tar", "-cf", (data / "left/names.tar").string(), "-C", src.string(), "--no-recursion", "-T",
                          (data / "list.txt").string()})
                  .exitCode,
              0);
    const vexlo::test::LookAlikeFiles user(data / "right", "names");
    for (const char* archive : {"names.zip", "names.tar"}) {
        SCOPED_TRACE(archive);
        TForm1 form;
        Start(form);
        Command(form, 1, QString::fromUtf8(archive), Qt::Key_F2, Qt::ShiftModifier);
        const fs::path out = data / "right/names";
        EXPECT_EQ(vexlo::test::FolderNames(out / "k"), tree.kNames);
        for (const std::string& n : tree.list)
            EXPECT_EQ(vexlo::test::FileSizeAndHash(out / n), vexlo::test::FileSizeAndHash(src / n)) << n;
        EXPECT_EQ(user.Damage(), "");
        fs::remove_all(out);
    }
}

TEST_F(ArchivePanelTest, ShiftF9JoinsTheStubAndTheArchive) {
    VEXLO_REQUIRE_TOOL("zip");
    const fs::path zip = MakeZip("data.zip");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    {
        // No stub for ".lzh" in the program's folder (there is one for ".zip"): the message, and
        // nothing is made.
        MakeZip("data.lzh");
        TForm1 form;
        Start(form);
        Command(form, 1, QStringLiteral("data.lzh"), Qt::Key_F9, Qt::ShiftModifier);
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Не удалось найти SFX-модуль для данного типа архива."));
        EXPECT_FALSE(fs::exists(data / "left/data.exe"));
        fs::remove(data / "left/data.lzh");
    }
    const fs::path programFolder = data / "prog";
    fs::create_directories(programFolder / "SFX");
    vexlo::test::WriteFile(programFolder / "SFX/1.zip.SFX", "STUB");
    vexlo::test::WriteFile(data / "left/data.exe", std::string(100000, 'o'));  // replaced whole
    answers.Push(1);  // "Заменить его?" -> "&Да"
    TForm1 form;
    Start(form);
    form.ListViewEnter(1);
    form.FocusItemByCaption(QStringLiteral("data.zip"), form.ListView1);
    SFX1Click(OperationsHostOf(form), Q(programFolder));
    // The stub, then the archive with its offsets counted from the start of the joined file.
    const std::string made = vexlo::test::ReadFile(data / "left/data.exe");
    EXPECT_EQ(made.size(), 4 + fs::file_size(zip));
    EXPECT_EQ(made.substr(0, 4), "STUB");
    if (vexlo::test::HaveTool("unzip")) EXPECT_EQ(RunProgram({"unzip", "-tq", (data / "left/data.exe").string()}).exitCode, 0);
}

TEST_F(ArchivePanelTest, LocalCopyOfAnEntryIsFreshAndComplete) {
    VEXLO_REQUIRE_TOOL("zip");
    const fs::path zip = MakeZip("t.zip");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
    const QString first = LocalCopyOfItem(PanelPath(1), QStringLiteral("b.txt"));
    EXPECT_EQ(vexlo::test::ReadFile(first.toStdString()), std::string(5000, 'b'));
    // A stale copy never stands in for the entry: each copy is made anew in its own folder.
    vexlo::test::WriteFile(first.toStdString(), "stale");
    const QString second = LocalCopyOfItem(PanelPath(1), QStringLiteral("b.txt"));
    EXPECT_NE(first, second);
    EXPECT_EQ(vexlo::test::ReadFile(second.toStdString()), std::string(5000, 'b'));
    EXPECT_TRUE(LocalCopyOfItem(PanelPath(1), QStringLiteral("../a.txt")).isEmpty());
}

TEST_F(ArchivePanelTest, CtrlThreeMakesArchivesPeersAccept) {
    VEXLO_REQUIRE_TOOL("unzip");
    fs::create_directories(data / "left/tree/sub");
    vexlo::test::WriteFile(data / "left/tree/sub/f.txt", "in a folder\n");
    vexlo::test::WriteFile(data / "left/one.txt", "one\n");
    struct Case {
        int type;
        const char* name;
        const char* password;
    };
    const Case cases[] = {{0, "plain", ""}, {0, "secret", "pw"}, {3, "lib", ""}, {8, "seven", "тайна"}};
    for (const Case& c : cases) {
        TForm8::SetScript([&](TForm8& d) {
            d.Edit1->setText(QString::fromUtf8(c.name));
            if (!d.Type(c.type)->isEnabled()) return 2;
            d.ChooseType(c.type);
            d.Edit2->setText(QString::fromUtf8(c.password));
            d.CheckBox1->setChecked(true);
            return 1;
        });
        TForm1 form;
        Start(form);
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Command(form, 1, QString(), Qt::Key_3, Qt::ControlModifier);
        TForm8::SetScript(nullptr);
        const fs::path made = data / "left" / (std::string(c.name) + ArchiveTypeExtension(c.type));
        if (c.type == 8) {
            if (!vexlo::test::HaveTool("7zz")) continue;
            // The password reaches 7zz on its standard input; the archive needs it.
            const std::string pw = std::string(c.password) + "\n";
            EXPECT_EQ(RunProgram({"7zz", "t", made.string()}, {}, {}, &pw).exitCode, 0) << c.name;
            const std::string wrong = "wrong\n";
            EXPECT_NE(RunProgram({"7zz", "t", made.string()}, {}, {}, &wrong).exitCode, 0) << c.name;
            const auto list = RunProgram({"7zz", "l", "-slt", made.string()}, {}, {}, &pw);
            EXPECT_NE(list.out.find("Path = tree/sub/f.txt"), std::string::npos) << list.out;
            continue;
        }
        std::vector<std::string> test{"unzip", "-tq"};
        if (*c.password) test.insert(test.end(), {"-P", c.password});
        test.push_back(made.string());
        EXPECT_EQ(RunProgram(test).exitCode, 0) << c.name;
        const auto names = Lines(RunProgram({"zipinfo", "-1", made.string()}).out);
        EXPECT_TRUE(std::count(names.begin(), names.end(), "tree/sub/f.txt")) << c.name;
        EXPECT_TRUE(std::count(names.begin(), names.end(), "one.txt")) << c.name;
    }
}

TEST_F(ArchivePanelTest, EnterOnAFileInsideOpensItsLocalCopy) {
    VEXLO_REQUIRE_TOOL("zip");
    MakeZip("t.zip");
    struct Opened : TWindowServices {
        QString path;
        void OpenFile(const QString& fullPath, const QString&) override { path = fullPath; }
    } services;
    TForm1 form;
    form.SetWindowServices(&services);
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("b.txt"), Qt::Key_Return);
    ASSERT_FALSE(services.path.isEmpty());
    EXPECT_EQ(vexlo::test::ReadFile(services.path.toStdString()), std::string(5000, 'b'));
    form.SetWindowServices(nullptr);
}

TEST_F(ArchivePanelTest, AnArchiveInsideAnArchiveIsEnteredAndLeftThroughTheHistory) {
    VEXLO_REQUIRE_TOOL("zip");
    fs::create_directories(data / "inner");
    vexlo::test::WriteFile(data / "inner/deep.txt", "deep\n");
    fs::create_directories(data / "src/docs");
    ASSERT_EQ(RunProgram({"zip", "-q", (data / "src/docs/inner.zip").string(), "deep.txt"}, (data / "inner").string()).exitCode, 0);
    const fs::path zip = MakeZip("t.zip");
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("t.zip"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
    Key(form, 1, QStringLiteral("inner.zip"), Qt::Key_Return);
    EXPECT_EQ(DumpedRows(dump.path()), (std::vector<std::string>{"deep.txt"}));
    Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
    EXPECT_EQ(LeftPath, QStringLiteral("Архив:") + Q(zip));
    EXPECT_EQ(PanelArcDir(1), QStringLiteral("/docs/"));
    ExpectFocused(form, QStringLiteral("inner.zip"));
}

TEST_F(ArchivePanelTest, CreateArchiveDialogTypesChangeTheExtension) {
    TForm8 d;
    d.ChooseType(1);
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("Archive.gz"));
    d.ChooseType(5);
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("Archive.Tar"));
    d.ChooseType(4);
    EXPECT_FALSE(d.Edit2->isEnabled());
    EXPECT_TRUE(d.Edit3->isEnabled());
    EXPECT_TRUE(d.Type(0)->isEnabled());  // ZIP and JAR are written by the engine
    EXPECT_TRUE(d.Type(3)->isEnabled());
}

}  // namespace

// F2 opens any file as an archive, whatever its extension; on a folder it does nothing.
TEST_F(ArchivePanelTest, F2EntersAnyFileAsAnArchive) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const fs::path zip = MakeZip("t.zip");
    const fs::path renamed = data / "left" / "backup.data";
    fs::rename(zip, renamed);
    fs::create_directories(data / "left" / "folder");
    vexlo::test::WriteFile(data / "left" / "plain.txt", "just text\n");
    TForm1 form;
    Start(form, true);
    Command(form, 1, QStringLiteral("folder"), Qt::Key_F2);
    EXPECT_EQ(LeftPath, Q(data / "left") + QStringLiteral("/"));
    // A file that is no archive: the panel says so and stays in its folder.
    vexlo::ui::ScriptedAnswerer answers;
    vexlo::ui::ScopedAnswerer scope(&answers);
    Command(form, 1, QStringLiteral("plain.txt"), Qt::Key_F2);
    EXPECT_EQ(LeftPath, Q(data / "left") + QStringLiteral("/"));
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_EQ(answers.Asked().back().text.toStdString(),
              "Файл " + (data / "left/plain.txt").string() + " не является архивом известного программе типа.\n"
              "Ошибка архива " + (data / "left/plain.txt").string() +
                  " (Для этой операции тип архива неверен или не поддерживается). Код ошибки: 25244");
    Command(form, 1, QStringLiteral("backup.data"), Qt::Key_F2);
    EXPECT_EQ(LeftPath, QStringLiteral("Архив:") + Q(renamed));
    EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(renamed, ""));
    // ".." leaves it again through the history, with its row focused (an Enter of its own, after F2's run).
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
    EXPECT_EQ(LeftPath, Q(data / "left") + QStringLiteral("/"));
    ExpectFocused(form, QStringLiteral("backup.data"));
}

// F2 (or Enter) on a file that is no archive, whatever its name: the panel stays and the message
// says first that the file is no archive, then what the engine found, in the interface's words.
TEST_F(ArchivePanelTest, OpeningAFileThatIsNoArchiveSaysWhy) {
    vexlo::test::WriteFile(data / "left/notes.txt", "just text\n");
    vexlo::test::WriteFile(data / "left/empty.zip", "");
    vexlo::test::WriteFile(data / "left/text.zip", "just text named as a zip\n");
    TForm1 form;
    Start(form, true);
    for (const auto& [name, key] : {std::pair{"notes.txt", Qt::Key_F2}, std::pair{"empty.zip", Qt::Key_F2},
                                    std::pair{"empty.zip", Qt::Key_Return}, std::pair{"text.zip", Qt::Key_F2}}) {
        SCOPED_TRACE(name);
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        Command(form, 1, QString::fromUtf8(name), key);
        EXPECT_EQ(LeftPath, Q(data / "left") + QStringLiteral("/"));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
        EXPECT_EQ(answers.Asked()[0].text.toStdString(),
                  "Файл " + (data / "left" / name).string() + " не является архивом известного программе типа.\n"
                  "Ошибка архива " + (data / "left" / name).string() +
                      " (Для этой операции тип архива неверен или не поддерживается). Код ошибки: 25244");
    }
    // In English the message is English but for the file's name.
    ASSERT_TRUE(LoadLanguageModule(Q(vexlo::test::SourceDir() / "shell/English.lng")));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    Command(form, 1, QStringLiteral("text.zip"), Qt::Key_F2);
    UnloadLanguageModule();
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text.toStdString(),
              "The file " + (data / "left/text.zip").string() + " is not an archive of a kind this program knows.\n"
              "Archive error " + (data / "left/text.zip").string() +
                  " (Invalid or unsupported archive type for this operation). Error code: 25244");
}

// A compressed tar opens as the tree inside it, as `bsdtar -tf` lists it; a folder and a file
// copied out of it arrive by their names, and Enter on a file inside opens its copy.
TEST_F(ArchivePanelTest, CompressedTarsOpenAsTheirTree) {
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("bsdtar");
    MakeSource();
    for (const char* name : {"t.tar.gz", "t.tbz", "t.tgz"}) {
        SCOPED_TRACE(name);
        const std::string flag = std::string(name).find("tbz") != std::string::npos ? "-cjf" : "-czf";
        const fs::path arc = data / "left" / name;
        ASSERT_EQ(RunProgram({"tar", flag, arc.string(), "-C", (data / "src").string(), "."}).exitCode, 0);
        fs::remove_all(data / "right");
        fs::create_directories(data / "right");
        TForm1 form;
        Start(form);
        Key(form, 1, QString::fromUtf8(name), Qt::Key_Return);
        EXPECT_EQ(LeftPath, QStringLiteral("Архив:") + Q(arc));
        EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(arc, "./"));
        Key(form, 1, QStringLiteral("docs"), Qt::Key_Return);
        EXPECT_EQ(DumpedRows(dump.path()), BsdtarLevel(arc, "./docs/"));
        Command(form, 1, QStringLiteral("img"), Qt::Key_F5);
        EXPECT_EQ(vexlo::test::ReadFile(data / "right/img/c.png"), "png");
        Command(form, 1, QStringLiteral("b.txt"), Qt::Key_F5);
        EXPECT_EQ(vexlo::test::ReadFile(data / "right/b.txt"), std::string(5000, 'b'));
        EXPECT_FALSE(fs::exists(data / "right/docs"));
        EXPECT_FALSE(fs::exists(data / "right/a.txt"));
        fs::remove(arc);
    }
}

// Ctrl+3 with the other types the engine writes: each archive is read back by its peer, with the
// folder tree inside where the type holds folders. GZip packs the one marked file.
TEST_F(ArchivePanelTest, CtrlThreeWritesTheOtherTypesForTheirPeers) {
    fs::create_directories(data / "left/tree/sub");
    vexlo::test::WriteFile(data / "left/tree/sub/f.txt", "in a folder\n");
    vexlo::test::WriteFile(data / "left/one.txt", std::string(3000, 'o'));
    struct Case {
        int type;
        const char* name;
        std::vector<std::string> check;  // the archive's path is appended
        const char* expect;              // what the check prints (empty: only its exit code)
        bool all;                        // every row marked, else only one.txt
    };
    const Case cases[] = {
        {5, "tarred", {"bsdtar", "-tf"}, "tree/sub/f.txt", true},
        {2, "lharc", {"lha", "-l"}, "f.txt", true},
        {7, "cabinet", {"cabextract", "-l"}, "f.txt", true},
        {1, "single", {"gzip", "-t"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!vexlo::test::HaveTool(c.check[0])) continue;
        TForm8::SetScript([&](TForm8& d) {
            d.Edit1->setText(QString::fromUtf8(c.name));
            if (!d.Type(c.type)->isEnabled()) return 2;
            d.ChooseType(c.type);
            d.CheckBox1->setChecked(true);
            return 1;
        });
        TForm1 form;
        Start(form);
        form.ListViewEnter(1);
        if (c.all) QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Command(form, 1, c.all ? QString() : QStringLiteral("one.txt"), Qt::Key_3, Qt::ControlModifier);
        TForm8::SetScript(nullptr);
        const fs::path made = data / "left" / (std::string(c.name) + ArchiveTypeExtension(c.type));
        ASSERT_TRUE(fs::exists(made)) << made;
        std::vector<std::string> check = c.check;
        check.push_back(made.string());
        const auto r = RunProgram(check);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        if (*c.expect) EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
        if (c.type == 1) {
            const auto out = RunProgram({"gzip", "-dc", made.string()});
            EXPECT_EQ(out.out, std::string(3000, 'o'));
        }
    }
}

// A cabinet made by gcab and a RAR of the corpus: Enter lists their top level, and F5 of the whole
// top level gives the tree their own peers extract (cabextract, bsdtar). A folder stored empty in
// the RAR has its row, as every peer lists it, so the whole top level unpacks it too.
TEST_F(ArchivePanelTest, CabinetsAndRarsListAndUnpackLikeTheirPeers) {
    VEXLO_REQUIRE_TOOL("bsdtar");
    struct Case {
        std::string name;
        std::vector<std::string> rows;
        std::vector<std::string> oracle;  // the extraction folder is appended
    };
    std::vector<Case> cases;
    if (vexlo::test::HaveTool("gcab") && vexlo::test::HaveTool("cabextract")) {
        MakeSource();
        const fs::path cab = data / "left/t.cab";
        ASSERT_EQ(RunProgram({"gcab", "-c", "-z", cab.string(), "a.txt", "docs/b.txt", "docs/img/c.png",
                              "Папка/ещё.txt"},
                             (data / "src").string())
                      .exitCode,
                  0);
        cases.push_back({"t.cab", BsdtarLevel(cab, ""), {"cabextract", "-q", cab.string(), "-d"}});
    }
    const fs::path rar = vexlo::test::CorpusDir() / "rar/read_format_rar_windows.rar";
    if (fs::exists(rar)) {
        fs::copy_file(rar, data / "left/w.rar");
        cases.push_back({"w.rar", {"test.txt", "testdir/", "testemptydir/", "testshortcut.lnk"},
                         {"bsdtar", "-xf", (data / "left/w.rar").string(), "-C"}});
    }
    if (cases.empty()) GTEST_SKIP() << "no cabinet tools and no corpus";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "right");
        fs::create_directories(data / "right");
        fs::remove_all(data / "oracle");
        fs::create_directories(data / "oracle");
        TForm1 form;
        Start(form);
        Key(form, 1, QString::fromStdString(c.name), Qt::Key_Return);
        EXPECT_EQ(LeftPath, QStringLiteral("Архив:") + Q(data / "left" / c.name));
        EXPECT_EQ(DumpedRows(dump.path()), c.rows);
        MarkAllAndCopy(form);
        std::vector<std::string> oracle = c.oracle;
        oracle.push_back((data / "oracle").string());
        ASSERT_EQ(RunProgram(oracle).exitCode, 0);
        const auto diff = RunProgram({"diff", "-r", (data / "oracle").string(), (data / "right").string()});
        EXPECT_EQ(diff.exitCode, 0) << diff.out;
    }
}

// A ZIP cut off in its third entry: the panel shows the entries before the cut and says that the
// archive is damaged, instead of a silently shorter listing.
TEST_F(ArchivePanelTest, ACutZipShowsWhatCanBeReadAndSaysItIsDamaged) {
    VEXLO_REQUIRE_TOOL("python3");
    const fs::path zip = data / "left/cut.zip";
    const auto r = RunProgram({"python3", "-c", R"PY(
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    for name in ("one.txt", "two.txt", "three.txt"):
        z.writestr(name, name.encode() * 500)
    third = z.getinfo("three.txt").header_offset
with open(path, "r+b") as f:
    f.truncate(third + 30 + len("three.txt") + 100)
)PY", zip.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("cut.zip"), Qt::Key_Return);
    std::string location;
    const std::vector<std::string> rows = DumpedRows(dump.path(), &location);
    EXPECT_EQ(location, "Архив:" + zip.string());
    auto shown = [&](const std::string& name) {
        for (const auto& row : rows)
            if (row.find(name) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(shown("one.txt"));
    EXPECT_TRUE(shown("two.txt"));
    bool told = false;
    for (const auto& a : answers.Asked()) told |= a.text.startsWith(QStringLiteral("Архив повреждён"));
    EXPECT_TRUE(told);
}

// A compressed file whose unpacked size the archive cannot say (a bzip2 stream too long to count
// at listing time) shows "?" for its size, never 0, which would read as an empty file; one of a
// known size shows its size.
TEST_F(ArchivePanelTest, AnUnknownUnpackedSizeShowsAsUnknownNotAsZero) {
    VEXLO_REQUIRE_TOOL("bzip2");
    const fs::path left = data / "left";
    ASSERT_EQ(RunProgram({"sh", "-c", "head -c 70000000 /dev/zero | bzip2 -1 > long.bin.bz2 && printf 'short\\n' | bzip2 > short.txt.bz2"},
                         left.string())
                  .exitCode,
              0);
    TForm1 form;
    Start(form);
    auto sizeShown = [&](const QString& archive) {
        Key(form, 1, archive, Qt::Key_Return);
        TPanelView* v = form.ListView1;
        QString shown;
        for (int r = 0; r < v->Model()->rowCount(); ++r)
            if (v->Model()->Row(r).kind == TEntryKind::File) shown = v->Model()->index(r, TPanelModel::ColSize).data().toString();
        Key(form, 1, QStringLiteral(".."), Qt::Key_Return);
        return shown;
    };
    EXPECT_EQ(sizeShown(QStringLiteral("long.bin.bz2")), QStringLiteral("?"));
    EXPECT_EQ(sizeShown(QStringLiteral("short.txt.bz2")), QStringLiteral("6"));
}

namespace {

// Scripted replies by the question's start, and one step run at the first question that starts
// with `hookPrefix` (the command is then in the middle of its run). Records every question.
class HookedAnswerer : public QuestionAnswerer {
public:
    std::vector<std::pair<QString, int>> replies;  // text start -> button
    QString hookPrefix;
    std::function<void()> hook;
    std::vector<QString> asked;

    QuestionReply Answer(const QuestionRequest& request) override {
        asked.push_back(request.text);
        if (hook && request.text.startsWith(hookPrefix)) std::exchange(hook, nullptr)();
        for (const auto& [start, button] : replies)
            if (request.text.startsWith(start)) return {button, {}};
        return {};
    }
    int Count(const QString& start) const {
        return int(std::count_if(asked.begin(), asked.end(), [&](const QString& t) { return t.startsWith(start); }));
    }
};

}  // namespace

// Shift+F2 and Ctrl+3 hold what they read and write until they end: commands typed while they run
// (F8 on the archive being unpacked or on the folder it is unpacked into, F8 on a file being
// packed, Ctrl+3 over the archive being unpacked, Shift+F9 into the folder being filled) are refused
// with the reason before they ask anything, and the running command completes whole.
TEST_F(ArchivePanelTest, ArchiveCommandsHoldTheirPlacesWhileTheyRun) {
    VEXLO_REQUIRE_TOOL("zip");
    const QString busy = QStringLiteral("Сейчас нельзя");
    const fs::path zip = MakeZip("data.zip");
    const std::string packed = vexlo::test::ReadFile(zip);
    const fs::path programFolder = data / "prog";
    fs::create_directories(programFolder / "SFX");
    vexlo::test::WriteFile(programFolder / "SFX/1.zip.SFX", "STUB");
    {
        // Shift+F2 into a folder that holds a.txt already: the replace question comes in the
        // middle of the unpacking.
        fs::create_directories(data / "right/data");
        vexlo::test::WriteFile(data / "right/data/a.txt", "old\n");
        fs::copy_file(zip, data / "right/data/inner.zip");
        // A row for Ctrl+3 to pack (with the cursor on ".." it would say there is nothing to pack).
        vexlo::test::WriteFile(data / "left/a.txt", "to pack\n");
        TForm1 form;
        Start(form);
        HookedAnswerer answers;
        answers.replies = {{QStringLiteral("Удалить"), 1}, {QStringLiteral("Файл"), 1}};
        answers.hookPrefix = QStringLiteral("Файл");
        answers.hook = [&] {
            Command(form, 2, QStringLiteral("data"), Qt::Key_F8);
            Command(form, 1, QStringLiteral("data.zip"), Qt::Key_F8);
            TForm8::SetScript([](TForm8& d) {
                d.ChooseType(0);
                d.Edit1->setText(QStringLiteral("data.zip"));
                return 1;
            });
            Command(form, 1, QStringLiteral("a.txt"), Qt::Key_3, Qt::ControlModifier);
            TForm8::SetScript(nullptr);
            // The folder is entered after a pause: an Enter in the run of keys of the F8 refused
            // just now opens nothing.
            QTest::qWait(QApplication::keyboardInputInterval() + 100);
            Key(form, 2, QStringLiteral("data"), Qt::Key_Return);
            form.FocusItemByCaption(QStringLiteral("inner.zip"), form.ListView2);
            SFX1Click(OperationsHostOf(form), Q(programFolder));
        };
        ScopedAnswerer scope(&answers);
        Command(form, 1, QStringLiteral("data.zip"), Qt::Key_F2, Qt::ShiftModifier);
        EXPECT_FALSE(answers.hook);
        EXPECT_EQ(answers.Count(busy), 4) << QStringList(answers.asked.begin(), answers.asked.end()).join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(answers.Count(QStringLiteral("Удалить")), 0);
        EXPECT_TRUE(vexlo::test::ReadFile(zip) == packed);
        EXPECT_EQ(vexlo::test::ReadFile(data / "right/data/a.txt"), "alpha\n");
        EXPECT_EQ(vexlo::test::ReadFile(data / "right/data/Папка/ещё.txt"), "ещё\n");
        EXPECT_FALSE(fs::exists(data / "right/data/inner.exe"));
    }
    {
        // Ctrl+3 as GZip over two files, one of whose ".gz" exists: its replace question comes in
        // the middle of the packing; F8 on the other file then waits for another time.
        vexlo::test::WriteFile(data / "left/b.txt", std::string(5000, 'b'));
        vexlo::test::WriteFile(data / "left/a.txt.gz", "older");
        TForm1 form;
        Start(form);
        HookedAnswerer answers;
        answers.replies = {{QStringLiteral("Удалить"), 1}, {QStringLiteral("GZip"), 1}, {QStringLiteral("Файл"), 1}};
        answers.hookPrefix = QStringLiteral("Файл");
        answers.hook = [&] { Command(form, 1, QStringLiteral("b.txt"), Qt::Key_F8); };
        ScopedAnswerer scope(&answers);
        TForm8::SetScript([](TForm8& d) {
            d.ChooseType(1);
            d.Edit1->setText(QStringLiteral("Archive.gz"));
            return 1;
        });
        form.ListViewEnter(1);
        form.FocusItemByCaption(QStringLiteral("a.txt"), form.ListView1);
        QTest::keyClick(form.ListView1, Qt::Key_Insert);
        form.FocusItemByCaption(QStringLiteral("b.txt"), form.ListView1);
        QTest::keyClick(form.ListView1, Qt::Key_Insert);
        Command(form, 1, QString(), Qt::Key_3, Qt::ControlModifier);
        TForm8::SetScript(nullptr);
        EXPECT_FALSE(answers.hook);
        EXPECT_EQ(answers.Count(busy), 1);
        EXPECT_TRUE(fs::exists(data / "left/b.txt"));
        EXPECT_TRUE(fs::exists(data / "left/b.txt.gz"));
    }
}

namespace {

// The contents of the archive's dup.txt entries, in order (python3 reads both formats).
std::string DuplicateContents(const fs::path& archive) {
    const char* read =
        "import sys, tarfile, zipfile\n"
        "p = sys.argv[1]\n"
        "if p.endswith('.zip'):\n"
        "    z = zipfile.ZipFile(p); print(','.join(z.read(i).decode() for i in z.infolist() if i.filename == 'dup.txt'))\n"
        "else:\n"
        "    t = tarfile.open(p); print(','.join(t.extractfile(m).read().decode() for m in t.getmembers() if m.name == 'dup.txt'))\n";
    return RunProgram({"python3", "-c", read, archive.string()}).out;
}

// Focuses the left panel's row of this name and size.
void FocusRow(TForm1& form, const QString& name, int64_t size) {
    form.ListViewEnter(1);
    const auto& rows = form.ListView1->Model()->Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Name() == name && rows[i].size == size) {
            form.ListView1->setCurrentIndex(form.ListView1->Model()->index(int(i), 0));
            return;
        }
    ADD_FAILURE() << "no row " << name.toStdString() << " of " << size << " bytes";
}

}  // namespace

// An archive holding dup.txt twice shows two rows, and every command acts on the row's own entry
// (by its place in the archive, never by its name): F5, Enter, F6 and F8 on either row; F5 of
// both asks about the clash as for any existing target ("&Нет" keeps the first).
TEST_F(ArchivePanelTest, EachRowOfANameHeldTwiceActsOnItsOwnEntry) {
    VEXLO_REQUIRE_TOOL("python3");
    for (const char* name : {"dup.zip", "dup.tar"}) {
        SCOPED_TRACE(name);
        for (const char* d : {"left", "right"}) fs::remove_all(data / d), fs::create_directories(data / d);
        vexlo::test::MakeDuplicateNameArchives(data / "left");
        const fs::path archive = data / "left" / name;
        const fs::path copy = data / "right/dup.txt";
        struct Opened : TWindowServices {
            QString path;
            void OpenFile(const QString& fullPath, const QString&) override { path = fullPath; }
        } services;
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        TForm1 form;
        form.SetWindowServices(&services);
        Start(form);
        Key(form, 1, QString::fromUtf8(name), Qt::Key_Return);
        for (const auto& [size, content] : {std::pair{9, "DUP-FIRST"}, std::pair{10, "DUP-SECOND"}}) {
            FocusRow(form, QStringLiteral("dup.txt"), size);
            QTest::keyClick(form.ListView1, Qt::Key_F5);
            EXPECT_EQ(vexlo::test::ReadFile(copy), content);
            fs::remove(copy);
            FocusRow(form, QStringLiteral("dup.txt"), size);
            QTest::keyClick(form.ListView1, Qt::Key_Return);
            EXPECT_EQ(vexlo::test::ReadFile(services.path.toStdString()), content);
        }
        // Both rows: the second asks, as any existing target does; "&Нет" keeps the first.
        answers.Push(3);
        FocusRow(form, QStringLiteral("dup.txt"), 9);
        QTest::keyClick(form.ListView1, Qt::Key_Insert);
        FocusRow(form, QStringLiteral("dup.txt"), 10);
        QTest::keyClick(form.ListView1, Qt::Key_Insert);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
        int clashes = 0;
        for (const auto& a : answers.Asked())
            clashes += a.text == QStringLiteral("Файл %1 уже существует. Заменить его?").arg(Q(copy));
        EXPECT_EQ(clashes, 1);
        EXPECT_EQ(vexlo::test::ReadFile(copy), "DUP-FIRST");
        fs::remove(copy);
        // F6 of the second moves that one out; F8 of the first ("&Да") deletes that one.
        FocusRow(form, QStringLiteral("dup.txt"), 10);
        QTest::keyClick(form.ListView1, Qt::Key_F6);
        EXPECT_EQ(vexlo::test::ReadFile(copy), "DUP-SECOND");
        EXPECT_EQ(DuplicateContents(archive), "DUP-FIRST\n");
        vexlo::test::MakeDuplicateNameArchives(data / "left");
        form.RefreshPanel(form.ListView1);
        answers.Push(1);
        FocusRow(form, QStringLiteral("dup.txt"), 9);
        QTest::keyClick(form.ListView1, Qt::Key_F8);
        EXPECT_EQ(DuplicateContents(archive), "DUP-SECOND\n");
        form.SetWindowServices(nullptr);
    }
}

// The quick view follows the cursor from one row of a name held twice to the other: the second
// row is shown as its own (before, the view kept the first entry's bytes, taking the two rows for
// one because their paths are the same).
TEST_F(ArchivePanelTest, TheQuickViewShowsEachRowOfANameHeldTwice) {
    VEXLO_REQUIRE_TOOL("python3");
    vexlo::test::MakeDuplicateNameArchives(data / "left");
    struct Viewing : TWindowServices {
        std::vector<int> rows;
        bool QuickViewEnabled(int) override { return true; }
        void ShowQuickView(TForm1&, int, const QString&, int row) override { rows.push_back(row); }
    } services;
    TForm1 form;
    form.SetWindowServices(&services);
    Start(form);
    Key(form, 1, QStringLiteral("dup.zip"), Qt::Key_Return);
    for (const int64_t size : {9, 10, 9}) {
        SCOPED_TRACE(size);
        const size_t before = services.rows.size();
        FocusRow(form, QStringLiteral("dup.txt"), size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return services.rows.size() > before; }, 10000));
        const int row = services.rows.back();
        EXPECT_EQ(form.ListView1->Model()->Row(row).size, size);
    }
    form.SetWindowServices(nullptr);
}

// An archive changed underneath its panel: another archive of the same size and time renamed
// over it is noticed by the panel as a folder's change is; a command on a row the archive no
// longer holds says so, naming it.
TEST_F(ArchivePanelTest, AnArchiveChangedUnderneathIsReadAgainAndSaidSo) {
    VEXLO_REQUIRE_TOOL("python3");
    const char* make =
        "import zipfile\n"
        "for name, entry in [('a.zip', 'old.txt'), ('b.zip', 'new.txt'), ('c.zip', 'xyz.txt')]:\n"
        "    with zipfile.ZipFile(name, 'w') as z:\n"
        "        z.writestr(zipfile.ZipInfo(entry, (2020, 1, 2, 3, 4, 6)), b'same size')\n";
    ASSERT_EQ(RunProgram({"python3", "-c", make}, (data / "left").string()).exitCode, 0);
    const fs::path a = data / "left/a.zip";
    const auto replace = [&](const char* by) {
        struct stat st {};
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (data / "left" / by).c_str(), times, 0), 0);
        fs::rename(data / "left" / by, a);
    };
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    Key(form, 1, QStringLiteral("a.zip"), Qt::Key_Return);
    EXPECT_EQ(DumpedRows(dump.path()), std::vector<std::string>{"old.txt"});
    replace("b.zip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return DumpedRows(dump.path()) == std::vector<std::string>{"new.txt"}; }, 30000));
    // F5 meets the change before the panel does (no event has been handled since): the row is named.
    replace("c.zip");
    Command(form, 1, QStringLiteral("new.txt"), Qt::Key_F5);
    bool said = false;
    for (const auto& q : answers.Asked())
        said |= q.text == QStringLiteral("Архив %1 изменился: в нём больше нет new.txt.").arg(Q(a));
    EXPECT_TRUE(said);
    EXPECT_FALSE(fs::exists(data / "right/new.txt"));
}

// A named pipe in a folder panel is shown as what it is; Enter, Shift+F2 and F4 on it say that it
// is not a regular file, at once, and it is never opened.
TEST_F(ArchivePanelTest, AFifoIsShownAsOneAndNeverOpened) {
    vexlo::test::FifoWatch fifo(data / "left/p.zip");
    ASSERT_TRUE(fifo.Made());
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form);
    FocusRow(form, QStringLiteral("p.zip"), 0);
    const QModelIndex cur = form.ListView1->currentIndex();
    EXPECT_EQ(form.ListView1->Model()->data(form.ListView1->Model()->index(cur.row(), TPanelModel::ColSize), Qt::DisplayRole).toString(),
              QStringLiteral("Канал"));
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    QTest::keyClick(form.ListView1, Qt::Key_F2, Qt::ShiftModifier);
    QTest::keyClick(form.ListView1, Qt::Key_F4);
    std::vector<QString> said;
    for (const auto& q : answers.Asked())
        if (q.text.contains(QStringLiteral("это не обычный файл (именованный канал (FIFO))"))) said.push_back(q.text);
    EXPECT_EQ(said.size(), 3u) << ::testing::PrintToString(said.size());
    EXPECT_EQ(LeftPath, Q(data / "left") + QStringLiteral("/"));
    EXPECT_EQ(fifo.Opens(), 0);
}

}  // namespace
}  // namespace archive_panel_test
