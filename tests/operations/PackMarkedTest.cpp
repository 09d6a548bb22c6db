// Ctrl+3 packs exactly the marked rows (or the cursor's row): each marked file by its own name,
// never as a mask, each marked folder with what it holds, nothing beside them. Every type the box
// offers, read back by the system's own tool for it. The password field is open only for the types
// that encrypt, and what could not be packed is said once, its mark kept.
#include "kit/Language.h"
#include "kit/Questions.h"
#include "operations/VexloArc.h"
#include "shell/VexloModes.h"
#include "support/PeerListings.h"
#include "tests/transfer/TransferTestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace pack_marked_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;

namespace {

// A file with its folders.
void Put(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    vexlo::test::WriteFile(p, data);
}

using namespace vexlo::test::listings;

Names Listing(int type, const fs::path& archive, std::string& tool) {
    const std::string a = archive.string();
    switch (type) {
    case 0:
    case 3: {
        tool = "unzip";
        Names all = FileLines(RunProgram({"unzip", "-Z1", a}).out);
        std::erase_if(all, [](const std::string& n) { return n.rfind("META-INF/", 0) == 0; });
        return all;
    }
    case 2: tool = "lhasa"; return LhaNames(RunProgram({"lhasa", "l", a}).out);
    case 4:
    case 7: tool = "cabextract"; return CabNames(RunProgram({"cabextract", "-l", a}).out);
    case 5: tool = "tar"; return FileLines(RunProgram({"tar", "-tf", a}).out);
    case 6: tool = "vexlo-arc"; return EngineNames(RunProgram({vexlo::test::ArcBinary().string(), "list", a}).out);
    case 8: tool = "7zz"; return SevenZipNames(RunProgram({"7zz", "l", "-ba", "-slt", a}).out);
    case 9: tool = "tar"; return FileLines(RunProgram({"tar", "-tzf", a}).out);
    case 10: tool = "tar"; return FileLines(RunProgram({"tar", "-tjf", a}).out);
    default: tool.clear(); return {};
    }
}

// L/ as the report found it: names that repeat in unmarked folders, names that are masks, and an
// unmarked folder nobody may read.
void MakeFolder(const fs::path& l) {
    fs::create_directories(l / "Docs" / "sub");
    Put(l / "Docs" / "one.txt", "one");
    Put(l / "Docs" / "two.txt", "two");
    Put(l / "Docs" / "sub" / "three.txt", "three");
    // Hidden ones are part of the folder too.
    Put(l / "Docs" / ".dotfile", "dot");
    Put(l / "Docs" / ".hid" / "h.txt", "hidden folder's file");
    Put(l / "readme.txt", "public readme");
    Put(l / "other folder" / "readme.txt", "private text");
    Put(l / "own.txt", "own");
    Put(l / "mydir" / "own.txt", "mine");
    Put(l / "rootdir" / "own.txt", "another user's");
    Put(l / "locked" / "readme.txt", "locked away");
    Put(l / "locked" / "own.txt", "locked away");
    for (const char* n : {"a?.txt", "ab.txt", "ac.txt", "b*.txt", "bb.txt", "[x].txt", "x.txt", "-n.txt", "n.txt"})
        Put(l / n, std::string("text of ") + n);
    ::chmod((l / "locked").c_str(), 0);
}

struct Selection {
    const char* what;
    std::vector<const char*> marked;   // empty: the cursor's row
    const char* cursor;
    Names expected;
};

const std::vector<Selection>& Selections() {
    static const std::vector<Selection> rows = {
        {"a folder and a file whose name repeats in unmarked folders", {"Docs", "readme.txt"}, nullptr,
         {"Docs/one.txt", "Docs/two.txt", "Docs/sub/three.txt", "Docs/.dotfile", "Docs/.hid/h.txt", "readme.txt"}},
        {"a folder and a file of the name its file has", {"mydir", "own.txt"}, nullptr, {"mydir/own.txt", "own.txt"}},
        {"the cursor on a name holding ?", {}, "a?.txt", {"a?.txt"}},
        {"names holding *, [ ] and a leading -", {"b*.txt", "[x].txt", "-n.txt"}, nullptr, {"b*.txt", "[x].txt", "-n.txt"}},
    };
    return rows;
}

void Select(TransferWindow& w, const Selection& s) {
    if (s.marked.empty()) {
        w.Focus(1, QString::fromUtf8(s.cursor));
        return;
    }
    for (const char* name : s.marked) w.Mark(1, QString::fromUtf8(name));
}

}  // namespace

TEST(PackMarked, EveryTypeTakesExactlyTheMarkedRows) {
    TempDir left, right;
    MakeFolder(left.path());
    for (int type = 0; type < 11; ++type) {
        if (type == 1) continue;   // GZip: one file per .gz, below
        for (size_t row = 0; row < Selections().size(); ++row) {
            const Selection& s = Selections()[row];
            SCOPED_TRACE("type " + std::to_string(type) + ", " + s.what);
            const fs::path made = right / ("t" + std::to_string(type) + "s" + std::to_string(row) + ArchiveTypeExtension(type));
            bool offered = true;
            TForm8::SetScript([&](TForm8& d) {
                if (!d.Type(type)->isEnabled()) {
                    offered = false;
                    return 2;
                }
                d.ChooseType(type);
                d.Edit1->setText(QString::fromStdString(made.string()));
                d.CheckBox1->setChecked(true);
                return 1;
            });
            ScriptedAnswerer answers;
            {
                TransferWindow w(DirText(left.path()), DirText(right.path()));
                ScopedAnswerer scope(&answers);
                Select(w, s);
                w.Key(1, Qt::Key_3, Qt::ControlModifier);
            }
            TForm8::SetScript(nullptr);
            if (!offered) break;
            // Nothing unmarked was opened: no word about the locked folder or anything else.
            for (const auto& a : answers.Asked()) ADD_FAILURE() << a.text.toStdString();
            std::string tool;
            const Names got = Listing(type, made, tool);
            if (!vexlo::test::HaveTool(tool) && tool != "vexlo-arc") continue;
            EXPECT_EQ(got, s.expected) << tool << ": " << Joined(got);
        }
    }
}

// GZip makes one .gz of the one file named: a name holding "?" is that file, not its neighbours.
TEST(PackMarked, GzipOfANameHoldingAWildcardIsThatFileAlone) {
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir left, right;
    MakeFolder(left.path());
    const fs::path made = right / "one.gz";
    TForm8::SetScript([&](TForm8& d) {
        d.ChooseType(1);
        d.Edit1->setText(QString::fromStdString(made.string()));
        return 1;
    });
    ScriptedAnswerer answers;
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("a?.txt"));
        w.Key(1, Qt::Key_3, Qt::ControlModifier);
    }
    TForm8::SetScript(nullptr);
    EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text.toStdString();
    EXPECT_EQ(RunProgram({"gzip", "-dc", made.string()}).out, "text of a?.txt");
    for (const char* n : {"ab.txt.gz", "ac.txt.gz", "a?.txt.gz"}) EXPECT_FALSE(fs::exists(left / n)) << n;
}

// The password field is open for the types that encrypt, and what they make needs the password;
// for the others it is closed, and a password that reaches the box anyway is refused in words,
// nothing made.
TEST(PackMarked, PasswordIsKeptOrRefusedForEveryType) {
    TempDir left, right;
    Put(left / "secret.txt", "the secret text");
    const std::set<int> encrypting = {0, 3, 6, 8};
    for (int type = 0; type < 11; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const fs::path made = right / ("p" + std::string(ArchiveTypeExtension(type)));
        bool offered = true, open = false;
        QString hint;
        TForm8::SetScript([&](TForm8& d) {
            if (!d.Type(type)->isEnabled()) {
                offered = false;
                return 2;
            }
            d.Edit2->setText(QStringLiteral("typed first"));
            d.ChooseType(type);
            open = d.Edit2->isEnabled();
            hint = d.Edit2->placeholderText();
            d.Edit2->setText(QStringLiteral("pw-9"));
            d.Edit1->setText(QString::fromStdString(made.string()));
            return 1;
        });
        ScriptedAnswerer answers;
        {
            TransferWindow w(DirText(left.path()), DirText(right.path()));
            ScopedAnswerer scope(&answers);
            w.Focus(1, QStringLiteral("secret.txt"));
            w.Key(1, Qt::Key_3, Qt::ControlModifier);
        }
        TForm8::SetScript(nullptr);
        if (!offered) continue;
        EXPECT_EQ(open, encrypting.count(type) != 0);
        if (!open) {
            EXPECT_FALSE(hint.isEmpty());
            ASSERT_EQ(answers.Asked().size(), 1u);
            EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("нельзя защитить паролем")))
                << answers.Asked()[0].text.toStdString();
            EXPECT_FALSE(fs::exists(made));
            continue;
        }
        EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text.toStdString();
        ASSERT_TRUE(fs::exists(made));
        const std::string a = made.string();
        if (type == 0 || type == 3 || type == 8) {
            if (!vexlo::test::HaveTool("7zz")) continue;
            EXPECT_NE(RunProgram({"7zz", "t", "-pwrong", a}).exitCode, 0);
            EXPECT_EQ(RunProgram({"7zz", "e", "-so", "-ppw-9", a, "secret.txt"}).out, "the secret text");
        } else {
            EXPECT_NE(RunProgram({vexlo::test::ArcBinary().string(), "test", a, "-p", "wrong"}).exitCode, 0);
            EXPECT_EQ(RunProgram({vexlo::test::ArcBinary().string(), "test", a, "-p", "pw-9"}).exitCode, 0);
        }
    }
}

// A marked FIFO cannot be packed: the one summary says the archive was made and names it, and its
// mark stays while the packed file's goes.
TEST(PackMarked, WhatWasNotPackedIsSaidOnceAndKeepsItsMark) {
    VEXLO_REQUIRE_TOOL("unzip");
    TempDir left, right;
    Put(left / "readme.txt", "readme");
    ASSERT_EQ(::mkfifo((left / "pipe").c_str(), 0644), 0);
    const fs::path made = right / "m.zip";
    TForm8::SetScript([&](TForm8& d) {
        d.Edit1->setText(QString::fromStdString(made.string()));
        return 1;
    });
    ScriptedAnswerer answers;
    bool pipeMarked = false, readmeMarked = true;
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        ScopedAnswerer scope(&answers);
        w.Mark(1, QStringLiteral("pipe"));
        w.Mark(1, QStringLiteral("readme.txt"));
        w.Key(1, Qt::Key_3, Qt::ControlModifier);
        pipeMarked = w.Marked(1, QStringLiteral("pipe"));
        readmeMarked = w.Marked(1, QStringLiteral("readme.txt"));
    }
    TForm8::SetScript(nullptr);
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QString said = answers.Asked()[0].text;
    EXPECT_TRUE(said.endsWith(QStringLiteral("Архив ") + QString::fromStdString(made.string()) +
                              QStringLiteral(" создан: в нём всё выделенное, кроме названного выше.")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("pipe"))) << said.toStdString();
    EXPECT_TRUE(pipeMarked);
    EXPECT_FALSE(readmeMarked);
    EXPECT_EQ(FileLines(RunProgram({"unzip", "-Z1", made.string()}).out), Names{"readme.txt"});
}

// F5 of marked rows into the archive the other panel shows adds exactly them, for the kinds that
// can be changed, and names nothing that was not marked.
TEST(PackMarked, F5IntoAnArchiveAddsExactlyTheMarkedRows) {
    TempDir left, right;
    MakeFolder(left.path());
    Put(right / "old.txt", "old");
    const std::vector<std::pair<int, const char*>> kinds = {{0, ".zip"}, {5, ".tar"}, {2, ".lzh"}, {4, ".cab"}};
    const std::vector<std::vector<const char*>> rows = {{"Docs", "readme.txt"}, {"a?.txt"}, {"b*.txt", "[x].txt", "-n.txt"}};
    const std::vector<Names> expected = {{"old.txt", "Docs/one.txt", "Docs/two.txt", "Docs/sub/three.txt", "Docs/.dotfile", "Docs/.hid/h.txt", "readme.txt"},
                                         {"old.txt", "a?.txt"},
                                         {"old.txt", "b*.txt", "[x].txt", "-n.txt"}};
    // Enter opens an archive of a known extension in the panel.
    ArchiveExtensions = BuildArchiveExtensions({});
    int n = 0;
    for (const auto& [type, ext] : kinds) {
        for (size_t row = 0; row < rows.size(); ++row) {
            const std::string name = "in" + std::to_string(++n) + ext;
            SCOPED_TRACE(name);
            ASSERT_EQ(RunProgram({vexlo::test::ArcBinary().string(), "add", name, "old.txt"}, right.path().string()).exitCode, 0);
            ScriptedAnswerer answers;
            {
                TransferWindow w(DirText(left.path()), DirText(right.path()));
                ScopedAnswerer scope(&answers);
                w.Focus(2, QString::fromStdString(name));
                w.Key(2, Qt::Key_Return);
                w.Focus(1, {});
                for (const char* marked : rows[row]) w.Mark(1, QString::fromUtf8(marked));
                w.Key(1, Qt::Key_F5);
            }
            for (const auto& a : answers.Asked()) ADD_FAILURE() << a.text.toStdString();
            std::string tool;
            const Names got = Listing(type, right / name, tool);
            if (!vexlo::test::HaveTool(tool)) continue;
            EXPECT_EQ(got, expected[row]) << tool << ": " << Joined(got);
        }
    }
}

// F5 of a marked FIFO and a file into an archive: the file goes in, the one summary names the FIFO
// and says the archive was changed, in the interface's language, and only the FIFO keeps its mark.
TEST(PackMarked, F5IntoAnArchiveKeepsTheMarkOfWhatDidNotGoIn) {
    VEXLO_REQUIRE_TOOL("unzip");
    struct Language {
        bool english;
        QString leftOut, lastLine;
    };
    const std::vector<Language> languages = {
        {false, QStringLiteral("Файлы пропущены при упаковке: 1"),
         QStringLiteral(" изменён: в него добавлено всё выделенное, кроме названного выше.")},
        {true, QStringLiteral("Files left out while packing: 1"),
         QStringLiteral(" was changed: everything marked except what is named above was added to it.")},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.english ? "English" : "Russian");
        if (language.english)
            ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
        struct Unload {
            bool on;
            ~Unload() {
                if (on) UnloadLanguageModule();
            }
        } unload{language.english};
        TempDir left, right;
        Put(left / "readme.txt", "readme");
        ASSERT_EQ(::mkfifo((left / "pipe").c_str(), 0644), 0);
        Put(right / "old.txt", "old");
        ASSERT_EQ(RunProgram({vexlo::test::ArcBinary().string(), "add", "in.zip", "old.txt"}, right.path().string()).exitCode, 0);
        ArchiveExtensions = BuildArchiveExtensions({});
        ScriptedAnswerer answers;
        bool pipeMarked = false, readmeMarked = true;
        {
            TransferWindow w(DirText(left.path()), DirText(right.path()));
            ScopedAnswerer scope(&answers);
            w.Focus(2, QStringLiteral("in.zip"));
            w.Key(2, Qt::Key_Return);
            w.Mark(1, QStringLiteral("pipe"));
            w.Mark(1, QStringLiteral("readme.txt"));
            w.Key(1, Qt::Key_F5);
            pipeMarked = w.Marked(1, QStringLiteral("pipe"));
            readmeMarked = w.Marked(1, QStringLiteral("readme.txt"));
        }
        ASSERT_EQ(answers.Asked().size(), 1u);
        const QString said = answers.Asked()[0].text;
        EXPECT_TRUE(said.contains(QStringLiteral("pipe"))) << said.toStdString();
        EXPECT_TRUE(said.contains(language.leftOut)) << said.toStdString();
        EXPECT_TRUE(said.endsWith(language.lastLine)) << said.toStdString();
        EXPECT_TRUE(pipeMarked);
        EXPECT_FALSE(readmeMarked);
        EXPECT_EQ(FileLines(RunProgram({"unzip", "-Z1", (right / "in.zip").string()}).out), (Names{"old.txt", "readme.txt"}));
    }
}

}  // namespace
}  // namespace pack_marked_test
