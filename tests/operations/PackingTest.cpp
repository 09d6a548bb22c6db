// Packing with the create-archive dialog (Ctrl+3) and unpacking into a folder (Shift+F2): the name
// proposed and the extension each type gives, sub-folders only when asked for, a compressed tar in
// one step, and one folder level where the archive holds its own folder. Peer tools check what
// was made.
#include "kit/Language.h"
#include "kit/Questions.h"
#include "operations/VexloArc.h"
#include "tests/transfer/TransferTestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace packing_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;

namespace {

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.back() != '/') out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

// myproject/ with eight files of its own and two in myproject/img/.
void MakeProject(const fs::path& folder) {
    fs::create_directories(folder / "myproject" / "img");
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "README"})
        WriteFile(folder / "myproject" / n, std::string("text of ") + n + "\n");
    WriteFile(folder / "myproject" / "img" / "1.png", "png one");
    WriteFile(folder / "myproject" / "img" / "2.png", "png two");
}

// Every path below a folder, for a failure message.
std::string DirList(const fs::path& folder) {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out += fs::relative(e.path(), folder).string() + " ";
    return out;
}

const std::vector<std::string> kOwnFiles = {"myproject/README", "myproject/a.txt", "myproject/b.txt", "myproject/c.txt",
                                            "myproject/d.txt",  "myproject/e.txt", "myproject/f.txt", "myproject/g.txt"};

std::vector<std::string> WithImages() {
    std::vector<std::string> all = kOwnFiles;
    all.insert(all.end(), {"myproject/img/1.png", "myproject/img/2.png"});
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace

// The dialog's name: the one marked item's (a file without its extension), or the folder's; a
// type's extension replaces the archive extension the name ends in (".tar.gz" whole), so it is
// there once, and a name without one keeps all of it.
TEST(CreateArchiveDialog, ProposesTheItemsNameAndEndsInTheTypesExtensionOnce) {
    const auto item = [](const char* name, bool folder) { return PanelItem{QByteArray(name), QString::fromUtf8(name), folder}; };
    EXPECT_EQ(ProposedArchiveName("/home/u/work/", {item("myproject", true)}), QStringLiteral("myproject.zip"));
    EXPECT_EQ(ProposedArchiveName("/home/u/work/", {item("report.txt", false)}), QStringLiteral("report.zip"));
    EXPECT_EQ(ProposedArchiveName("/home/u/work/", {item("old.tar.gz", false)}), QStringLiteral("old.zip"));
    EXPECT_EQ(ProposedArchiveName("/home/u/work/", {item(".bashrc", false)}), QStringLiteral(".bashrc.zip"));
    EXPECT_EQ(ProposedArchiveName("/home/u/work/", {item("a", false), item("b", true)}), QStringLiteral("work.zip"));
    EXPECT_EQ(ProposedArchiveName("/", {item("a", false), item("b", false)}), QStringLiteral("Archive.zip"));

    struct Case {
        const char* name;
        int type;
        const char* after;
    };
    const Case cases[] = {
        {"myproject.tar.gz", 5, "myproject.Tar"},       {"myproject.tar.gz", 9, "myproject.tar.gz"},
        {"myproject.tar.gz", 0, "myproject.zip"},       {"myproject.zip", 10, "myproject.tar.bz2"},
        {"myproject.Tar", 1, "myproject.gz"},           {"Archive.zip", 1, "Archive.gz"},
        {"notes.2024", 0, "notes.2024.zip"},            {"/tmp/x.y/pack", 3, "/tmp/x.y/pack.jar"},
    };
    for (const Case& c : cases) {
        TForm8 d;
        d.Edit1->setText(QString::fromUtf8(c.name));
        d.ChooseType(c.type);
        EXPECT_EQ(d.Edit1->text(), QString::fromUtf8(c.after)) << c.name << " type " << c.type;
    }
}

// The pack dialog is as large as its controls need, in both languages: fixed, so the window
// manager adds no resize strip below its buttons, and nothing of it cut off.
TEST(CreateArchive, DialogHasTheFixedSizeOfItsControls) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        if (english) ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
        TForm8 d;
        d.show();
        QApplication::processEvents();
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        EXPECT_GE(d.width(), d.sizeHint().width());
        EXPECT_GE(d.height(), d.sizeHint().height());
        d.hide();
        UnloadLanguageModule();
    }
}

// Ctrl+3 on a folder: proposed under the folder's name; "Включая подкаталоги" (checked at first,
// since a folder is marked) decides whether its sub-folders go in, for ZIP, a tar compressed in one
// step and 7-Zip.
TEST(CreateArchive, SubFoldersGoInOnlyWithTheOption) {
    VEXLO_REQUIRE_TOOL("zipinfo");
    VEXLO_REQUIRE_TOOL("tar");
    struct Case {
        int type;
        bool recurse;
        std::vector<std::string> list;  // the peer's listing command; the archive is appended
    };
    const std::vector<Case> cases = {
        {0, false, {"zipinfo", "-1"}}, {0, true, {"zipinfo", "-1"}}, {9, false, {"tar", "-tzf"}},
        {9, true, {"tar", "-tzf"}},    {10, true, {"tar", "-tjf"}},  {8, false, {"7zz", "l", "-ba", "-slt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.recurse ? " with sub-folders" : ""));
        if (!vexlo::test::HaveTool(c.list[0])) continue;
        TempDir left, right;
        MakeProject(left.path());
        QString proposed;
        bool checkedAtFirst = false;
        TForm8::SetScript([&](TForm8& d) {
            proposed = d.Edit1->text();
            checkedAtFirst = d.CheckBox1->isChecked();
            if (!d.Type(c.type)->isEnabled()) return 2;
            d.ChooseType(c.type);
            d.CheckBox1->setChecked(c.recurse);
            return 1;
        });
        {
            TransferWindow w(DirText(left.path()), DirText(right.path()));
            ScriptedAnswerer answers;
            ScopedAnswerer scope(&answers);
            w.Focus(1, QStringLiteral("myproject"));
            w.Key(1, Qt::Key_3, Qt::ControlModifier);
            EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text.toStdString();
        }
        TForm8::SetScript(nullptr);
        EXPECT_EQ(proposed, QStringLiteral("myproject.zip"));
        EXPECT_TRUE(checkedAtFirst);
        const fs::path made = left / ("myproject" + std::string(ArchiveTypeExtension(c.type)));
        ASSERT_TRUE(fs::exists(made)) << made;
        std::vector<std::string> list = c.list;
        list.push_back(made.string());
        const auto r = RunProgram(list);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string names = r.out;
        if (c.type == 8) {
            // "Path = ..." lines of the technical listing, files only.
            std::string files;
            std::istringstream in(r.out);
            bool folder = false;
            std::string path;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
                if (line.rfind("Folder = ", 0) == 0) folder = line == "Folder = +";
                if (line.empty() && !path.empty()) {
                    if (!folder) files += path + "\n";
                    path.clear();
                }
            }
            if (!path.empty() && !folder) files += path + "\n";
            names = files;
        }
        EXPECT_EQ(SortedLines(names), c.recurse ? WithImages() : kOwnFiles) << names;
    }
}

// Shift+F2 on an archive whose entries all lie in a folder of its own name unpacks that folder
// into the other panel once (not myproject/myproject); an archive of several top-level items
// still gets a folder of its name; "x.tar.gz" gives the folder "x".
TEST(UnpackToFolder, AnArchiveOfItsOwnFolderGivesThatFolderOnce) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("tar");
    TempDir left, right, src;
    MakeProject(src.path());
    WriteFile(src / "loose.txt", "loose");
    ASSERT_EQ(RunProgram({"zip", "-qr", (left / "myproject.zip").string(), "myproject"}, src.path().string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"zip", "-qr", (left / "mixed.zip").string(), "myproject", "loose.txt"}, src.path().string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"tar", "-czf", (left / "myproject.tar.gz").string(), "myproject"}, src.path().string()).exitCode, 0);
    struct Case {
        const char* archive;
        const char* folder;          // made in the other panel
        const char* oneFileInside;   // relative to it
    };
    const Case cases[] = {
        {"myproject.zip", "myproject", "img/1.png"},
        {"mixed.zip", "mixed", "myproject/img/1.png"},
        {"myproject.tar.gz", "myproject", "img/2.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(right / c.folder);
        {
            TransferWindow w(DirText(left.path()), DirText(right.path()));
            ScriptedAnswerer answers;
            ScopedAnswerer scope(&answers);
            w.Focus(1, QString::fromUtf8(c.archive));
            w.Key(1, Qt::Key_F2, Qt::ShiftModifier);
            EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text.toStdString();
        }
        EXPECT_TRUE(fs::exists(right / c.folder / c.oneFileInside)) << DirList(right.path());
        EXPECT_FALSE(fs::exists(right / c.folder / c.folder / c.oneFileInside));
    }
}

// Ctrl+3 with sub-folders on a folder holding paths of 4,217 and 12,018 bytes and an empty folder,
// as ZIP and as a tar compressed in one step: every file and the empty folder are in the archive.
TEST(CreateArchive, DeepPathsAndEmptyFoldersGoIn) {
    VEXLO_REQUIRE_TOOL("7zz");
    VEXLO_REQUIRE_TOOL("tar");
    TempDir left, right;
    const int top = ::open(left.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    ASSERT_EQ(::mkdirat(top, "mix", 0755), 0);
    ASSERT_EQ(::mkdirat(top, "mix/empty", 0755), 0);
    const std::vector<std::string> files = {vexlo::test::MakeFolderChain(top, "mix", 'b', 4217, "b"),
                                            vexlo::test::MakeFolderChain(top, "mix", 'c', 12018, "c")};
    ::close(top);
    for (const int type : {0, 9}) {
        SCOPED_TRACE("type " + std::to_string(type));
        TForm8::SetScript([&](TForm8& d) {
            d.ChooseType(type);
            d.CheckBox1->setChecked(true);
            return 1;
        });
        {
            TransferWindow w(DirText(left.path()), DirText(right.path()));
            ScriptedAnswerer answers;
            ScopedAnswerer scope(&answers);
            w.Focus(1, QStringLiteral("mix"));
            w.Key(1, Qt::Key_3, Qt::ControlModifier);
            EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text.toStdString();
        }
        TForm8::SetScript(nullptr);
        const fs::path made = left / ("mix" + std::string(ArchiveTypeExtension(type)));
        const auto r = type == 0 ? RunProgram({"7zz", "l", "-ba", "-slt", made.string()})
                                 : RunProgram({"tar", "-tzf", made.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& f : files)
            EXPECT_NE(r.out.find((type == 0 ? "Path = " : "") + f + "\n"), std::string::npos) << f.size() << " bytes";
        EXPECT_NE(r.out.find(type == 0 ? "Path = mix/empty\n" : "mix/empty/\n"), std::string::npos);
        fs::remove(made);
    }
    RunProgram({"rm", "-rf", (left / "mix").string()});
}

// The option starts checked only when a folder is among the marked items; a folder whose files all
// lie in sub-folders, packed without them, is said to be so in the option's words, and nothing is
// made.
TEST(CreateArchive, TheSubFolderOptionStartsCheckedForFoldersAndIsNamedWhenItLeftEverythingOut) {
    TempDir left, right;
    fs::create_directories(left / "only" / "inner");
    WriteFile(left / "only" / "inner" / "x.txt", "x");
    WriteFile(left / "plain.txt", "plain");
    struct Case {
        const char* focus;
        bool checkedAtFirst;
    };
    for (const Case& c : {Case{"only", true}, Case{"plain.txt", false}}) {
        SCOPED_TRACE(c.focus);
        bool checked = !c.checkedAtFirst;
        TForm8::SetScript([&](TForm8& d) {
            checked = d.CheckBox1->isChecked();
            return 2;
        });
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        w.Focus(1, QString::fromUtf8(c.focus));
        w.Key(1, Qt::Key_3, Qt::ControlModifier);
        TForm8::SetScript(nullptr);
        EXPECT_EQ(checked, c.checkedAtFirst);
    }
    TForm8::SetScript([](TForm8& d) {
        d.CheckBox1->setChecked(false);
        return 1;
    });
    ScriptedAnswerer answers;
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("only"));
        w.Key(1, Qt::Key_3, Qt::ControlModifier);
    }
    TForm8::SetScript(nullptr);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("«Включая подкаталоги» не отмечено")))
        << answers.Asked()[0].text.toStdString();
    EXPECT_FALSE(fs::exists(left / "only.zip"));
}

// A marked folder packed into a 7z archive without its sub-folders: 7zz gets the folder's own
// files by name (read from the folder taken when Ctrl+3 was pressed), each under the folder's name,
// and nothing of its sub-folders.
TEST(CreateArchive, A7zWithoutSubFoldersHoldsTheFoldersOwnFilesUnderItsName) {
    if (!vexlo::test::HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    TempDir left, right;
    fs::create_directories(left / "only" / "inner");
    WriteFile(left / "only" / "inner" / "x.txt", "x");
    WriteFile(left / "only" / "a.txt", "a");
    WriteFile(left / "only" / "b.txt", "b");
    const fs::path made = left / "only.7z";
    TForm8::SetScript([&made](TForm8& d) {
        d.ChooseType(8);
        d.Edit1->setText(QString::fromStdString(made.string()));
        d.CheckBox1->setChecked(false);
        return 1;
    });
    ScriptedAnswerer answers;
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("only"));
        w.Key(1, Qt::Key_3, Qt::ControlModifier);
    }
    TForm8::SetScript(nullptr);
    for (const auto& asked : answers.Asked()) ADD_FAILURE() << asked.text.toStdString();
    ASSERT_TRUE(fs::exists(made));
    std::vector<std::string> names;
    std::istringstream listed(RunProgram({"7zz", "l", "-ba", "-slt", made.string()}).out);
    for (std::string line; std::getline(listed, line);)
        if (line.rfind("Path = ", 0) == 0) names.push_back(line.substr(7));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"only/a.txt", "only/b.txt"}));
}

}  // namespace
}  // namespace packing_test
