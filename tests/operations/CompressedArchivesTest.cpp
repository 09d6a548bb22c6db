// Packing into gzip and bzip2 files through the operations layer, with tar, gzip and bsdtar as the
// judges: F5/F6/F8/F7 into an open .tgz, .tar.gz or .tbz change the tar inside (never replace the
// archive with the added file), a compressed single file refuses in a balloon, and Ctrl+3 "GZip"
// makes one gzip file per file.
#include "archive/formats/gzip/zivGZip.h"
#include "tests/support/QuietPanelHost.h"
#include "operations/PanelHost.h"
#include "operations/VexloArc.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"

#include <QRadioButton>
#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace compressed_archives_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
namespace archive = vexlo::archive;
using vexlo::test::RandomBytes;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::RunResult;
using vexlo::test::Shell;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

PanelItem Item(const std::string& name, bool folder = false) {
    return PanelItem{QByteArray::fromStdString(name), QString::fromStdString(name), folder};
}

// The sorted lines of a program's output.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A host with no main window whose local-copy folder is the test's own.
class Host : public vexlo::test::QuietPanelHost {
public:
    explicit Host(const fs::path& temp) : temp_(QString::fromStdString(temp.string() + "/")) {}
    QString active, passive;
    std::vector<PanelItem> selection;
    QString ActivePath() override { return active; }
    QString PassivePath() override { return passive; }
    std::vector<PanelItem> Selection(int) override { return selection; }
    QString LocalCopyFolder() override { return temp_; }

private:
    QString temp_;
};

class ScopedHost {
public:
    explicit ScopedHost(IPanelHost* host) : previous_(CurrentPanelHost()) { SetPanelHost(host); }
    ~ScopedHost() { SetPanelHost(previous_); }

private:
    IPanelHost* previous_;
};

struct NestedCase {
    const char* name;
    const char* archive;   // file name of the compressed tar
    const char* create;    // tar's option for that compression
    const char* test;      // the compressor's integrity test
};

void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.name; }

class NestedTar : public ::testing::TestWithParam<NestedCase> {
protected:
    void SetUp() override {
        VEXLO_REQUIRE_TOOL("tar");
        VEXLO_REQUIRE_TOOL("bsdtar");
        fs::create_directories(dir_ / "src" / "sub");
        fs::create_directories(dir_ / "temp");
        WriteFile(dir_ / "src" / "one.txt", "one\n");
        WriteFile(dir_ / "src" / "two.bin", RandomBytes(200000, 3));
        WriteFile(dir_ / "src" / "sub" / "three.txt", "three\n");
        archive_ = dir_ / GetParam().archive;
        const RunResult made = RunProgram({"tar", GetParam().create, "-cf", archive_.string(), "-C", (dir_ / "src").string(), "one.txt"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    // The members as tar and bsdtar list them; they must agree.
    std::vector<std::string> Members() {
        const RunResult t = RunProgram({"tar", "-tf", archive_.string()});
        const RunResult b = RunProgram({"bsdtar", "-tf", archive_.string()});
        EXPECT_EQ(t.exitCode, 0) << t.err;
        EXPECT_EQ(b.exitCode, 0) << b.err;
        EXPECT_EQ(Lines(t.out), Lines(b.out));
        return Lines(t.out);
    }
    void ExpectIntact() {
        const RunResult r = RunProgram({GetParam().test, "-t", archive_.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    std::string Member(const std::string& name) {
        return RunProgram({"tar", "-xOf", archive_.string(), name}).out;
    }
    bool Pack(archive::TSwitch mode, const std::vector<PanelItem>& items, ScriptedAnswerer& answers) {
        Host host(dir_ / "temp");
        ScopedHost scopedHost(&host);
        ScopedAnswerer scoped(&answers);
        ProgressSlot slot;
        EXPECT_TRUE(slot.ok());
        return PackSelection(slot.operation(), archive_.string(), (dir_ / "src").string(), mode, items, {}, false);
    }
    TempDir dir_;
    fs::path archive_;
};

// F5 of files and a folder into the open archive: the tar inside gains them, the old member stays,
// the compression is the archive's own, and nothing is asked.
TEST_P(NestedTar, CopyAddsToTheTarInside) {
    ScriptedAnswerer answers;
    EXPECT_TRUE(Pack(archive::swAdd, {Item("two.bin"), Item("sub", true)}, answers));
    EXPECT_TRUE(answers.Asked().empty());
    ExpectIntact();
    const std::vector<std::string> members = Members();
    for (const char* name : {"one.txt", "two.bin", "sub/three.txt"})
        EXPECT_NE(std::find(members.begin(), members.end(), name), members.end()) << name;
    EXPECT_EQ(Member("one.txt"), "one\n");
    EXPECT_TRUE(Member("two.bin") == ReadFile(dir_ / "src" / "two.bin"));
    EXPECT_EQ(Member("sub/three.txt"), "three\n");
    EXPECT_TRUE(fs::exists(dir_ / "src" / "two.bin"));
    // No working file is left beside the archive or in the temporary folder.
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{GetParam().archive, "src", "temp"}));
    EXPECT_TRUE(Names(dir_ / "temp").empty());
}

// F6: the moved files are in the archive and gone from the folder; F8: members deleted.
TEST_P(NestedTar, MoveAndDeleteChangeTheTarInside) {
    ScriptedAnswerer answers;
    EXPECT_TRUE(Pack(archive::swMove, {Item("two.bin")}, answers));
    ExpectIntact();
    EXPECT_EQ(Members(), (std::vector<std::string>{"one.txt", "two.bin"}));
    EXPECT_FALSE(fs::exists(dir_ / "src" / "two.bin"));
    EXPECT_TRUE(Pack(archive::swDelete, {Item("one.txt")}, answers));
    ExpectIntact();
    EXPECT_EQ(Members(), (std::vector<std::string>{"two.bin"}));
    EXPECT_TRUE(answers.Asked().empty());
}

// A member of the same name is asked about; "No" leaves the archive's bytes as they were.
TEST_P(NestedTar, ReplacingAMemberIsAskedAndNoKeepsTheArchive) {
    WriteFile(dir_ / "src" / "one.txt", "a newer one\n");
    const std::string before = ReadFile(archive_);
    ScriptedAnswerer answers;
    answers.Push(3);  // "Нет"
    Pack(archive::swAdd, {Item("one.txt")}, answers);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Файл ")));
    EXPECT_TRUE(ReadFile(archive_) == before);
    ScriptedAnswerer yes;
    yes.Push(1);
    EXPECT_TRUE(Pack(archive::swAdd, {Item("one.txt")}, yes));
    EXPECT_EQ(Member("one.txt"), "a newer one\n");
    ExpectIntact();
}

// Esc while the tar inside is being changed (here: on the replace question): the archive keeps its
// bytes and nothing is left beside it or in the temporary folder.
TEST_P(NestedTar, EscKeepsTheArchive) {
    WriteFile(dir_ / "src" / "one.txt", "a newer one\n");
    const std::string before = ReadFile(archive_);
    Host host(dir_ / "temp");
    ScopedHost scopedHost(&host);
    ProgressSlot slot;
    ASSERT_TRUE(slot.ok());
    Operation& op = slot.operation();
    struct EscOnQuestion : QuestionAnswerer {
        Operation* op = nullptr;
        int asked = 0;
        QuestionReply Answer(const QuestionRequest&) override {
            ++asked;
            op->Cancel();  // Esc while the question is up, then "Да"
            return QuestionReply{1, {}};
        }
    } answerer;
    answerer.op = &op;
    ScopedAnswerer scoped(&answerer);
    EXPECT_FALSE(PackSelection(op, archive_.string(), (dir_ / "src").string(), archive::swMove,
                               {Item("one.txt"), Item("two.bin")}, {}, false));
    EXPECT_EQ(answerer.asked, 1);
    EXPECT_TRUE(ReadFile(archive_) == before);
    EXPECT_TRUE(fs::exists(dir_ / "src" / "one.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "src" / "two.bin"));
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{GetParam().archive, "src", "temp"}));
    EXPECT_TRUE(Names(dir_ / "temp").empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, NestedTar,
                         ::testing::Values(NestedCase{"Tgz", "a.tgz", "-z", "gzip"},
                                           NestedCase{"TarGz", "a.tar.gz", "-z", "gzip"},
                                           NestedCase{"Tbz", "a.tbz", "-j", "bzip2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A gzip file of one plain file cannot take more: a balloon says so and the file is untouched.
TEST(CompressedFile, SingleFileRefusesPlainly) {
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "temp");
    WriteFile(dir / "notes.txt", "my notes\n");
    ASSERT_EQ(RunProgram({"gzip", (dir / "notes.txt").string()}).exitCode, 0);
    WriteFile(dir / "src" / "other.txt", "other\n");
    const std::string before = ReadFile(dir / "notes.txt.gz");
    for (const archive::TSwitch mode : {archive::swAdd, archive::swDelete}) {
        Host host(dir / "temp");
        ScopedHost scopedHost(&host);
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        ProgressSlot slot;
        EXPECT_FALSE(PackSelection(slot.operation(), (dir / "notes.txt.gz").string(), (dir / "src").string(), mode,
                                   {Item(mode == archive::swAdd ? "other.txt" : "notes.txt")}, {}, false));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
        EXPECT_EQ(answers.Asked()[0].text,
                  QStringLiteral("Сжатый файл %1 хранит только один файл: добавить в него файлы или удалить их из него нельзя.")
                      .arg(QString::fromStdString((dir / "notes.txt.gz").string())));
        EXPECT_TRUE(ReadFile(dir / "notes.txt.gz") == before);
        EXPECT_TRUE(Names(dir / "temp").empty());
    }
    const RunResult r = RunProgram({"gzip", "-dc", (dir / "notes.txt.gz").string()});
    EXPECT_EQ(r.out, "my notes\n");
}

// Ctrl+3 "GZip" over several marked files and a folder: one gzip file per file beside it, its whole
// name and ".gz" (a.c and a.h of one folder never aim at one name; gunzip gives the name back),
// each holding its file under its own name; a file whose gzip name is taken is asked about.
TEST(CreateGZip, OneGzipFilePerFile) {
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir dir;
    fs::create_directories(dir / "p" / "folder" / "deeper");
    fs::create_directories(dir / "temp");
    WriteFile(dir / "p" / "a.txt", "first\n");
    WriteFile(dir / "p" / "b.dat", RandomBytes(100000, 2));
    WriteFile(dir / "p" / "folder" / "c.txt", "third\n");
    WriteFile(dir / "p" / "folder" / "deeper" / "d", "fourth\n");
    WriteFile(dir / "p" / "folder" / "c.h", "fifth\n");  // the same name before its extension
    WriteFile(dir / "p" / "b.dat.gz", "an older b.dat.gz");
    Host host(dir / "temp");
    host.active = QString::fromStdString((dir / "p").string());
    host.passive = QString::fromStdString((dir / "temp").string());
    host.selection = {Item("folder", true), Item("a.txt"), Item("b.dat")};  // a folder first once failed
    ScopedHost scopedHost(&host);
    ScriptedAnswerer answers;
    answers.Push(1);  // each file its own gzip file, the typed name unused: go on
    answers.Push(1);  // b.dat.gz exists: replace it
    ScopedAnswerer scoped(&answers);
    TForm8::SetScript([](TForm8& d) {
        d.ChooseType(1);
        d.Edit1->setText(QStringLiteral("Archive.gz"));
        d.CheckBox1->setChecked(true);  // the folder's sub-folders too
        return 1;
    });
    NewArchiveMenuClick(host);
    TForm8::SetScript(nullptr);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("GZip сжимает каждый файл отдельно")))
        << answers.Asked()[0].text.toStdString();
    EXPECT_TRUE(answers.Asked()[1].text.contains(QStringLiteral("b.dat.gz"))) << answers.Asked()[1].text.toStdString();
    struct Made {
        fs::path gz;
        fs::path source;
        const char* stored;
    };
    for (const Made& m : {Made{dir / "p" / "a.txt.gz", dir / "p" / "a.txt", "a.txt"},
                          Made{dir / "p" / "b.dat.gz", dir / "p" / "b.dat", "b.dat"},
                          Made{dir / "p" / "folder" / "c.txt.gz", dir / "p" / "folder" / "c.txt", "c.txt"},
                          Made{dir / "p" / "folder" / "c.h.gz", dir / "p" / "folder" / "c.h", "c.h"},
                          Made{dir / "p" / "folder" / "deeper" / "d.gz", dir / "p" / "folder" / "deeper" / "d", "d"}}) {
        SCOPED_TRACE(m.gz.string());
        const fs::path& gz = m.gz;
        ASSERT_TRUE(fs::exists(gz));
        EXPECT_EQ(RunProgram({"gzip", "-t", gz.string()}).exitCode, 0);
        EXPECT_TRUE(RunProgram({"gzip", "-dc", gz.string()}).out == ReadFile(m.source));
        // gzip -lN shows the stored name.
        const RunResult named = RunProgram({"gzip", "-lN", gz.string()});
        EXPECT_NE(named.out.find(m.stored), std::string::npos) << named.out;
        struct stat g{}, s{};
        ::stat(gz.c_str(), &g);
        ::stat(m.source.c_str(), &s);
        EXPECT_EQ(g.st_mtim.tv_sec, s.st_mtim.tv_sec);
    }
    EXPECT_FALSE(fs::exists(dir / "p" / "Archive.gz"));
    // The sources stay; the folder was not packed as one.
    EXPECT_EQ(Names(dir / "p"), (std::vector<std::string>{"a.txt", "a.txt.gz", "b.dat", "b.dat.gz", "folder"}));
    EXPECT_EQ(Names(dir / "p" / "folder"), (std::vector<std::string>{"c.h", "c.h.gz", "c.txt", "c.txt.gz", "deeper"}));
    // gunzip gives each file its name back.
    fs::remove(dir / "p" / "a.txt");
    ASSERT_EQ(RunProgram({"gzip", "-d", (dir / "p" / "a.txt.gz").string()}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "p" / "a.txt"), "first\n");
}

// One marked file goes to the typed name; an existing file of that name answered "No" stays.
TEST(CreateGZip, OneFileGoesToTheTypedNameAndAnExistingOneIsAsked) {
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir dir;
    fs::create_directories(dir / "p");
    fs::create_directories(dir / "temp");
    WriteFile(dir / "p" / "a.txt", "first\n");
    WriteFile(dir / "p" / "pack.gz", "keep me");
    Host host(dir / "temp");
    host.active = QString::fromStdString((dir / "p").string());
    host.passive = QString::fromStdString((dir / "temp").string());
    host.selection = {Item("a.txt")};
    ScopedHost scopedHost(&host);
    for (const int answer : {3, 1}) {
        ScriptedAnswerer answers;
        answers.Push(answer);
        ScopedAnswerer scoped(&answers);
        TForm8::SetScript([](TForm8& d) {
            d.ChooseType(1);
            d.Edit1->setText(QStringLiteral("pack.gz"));
            return 1;
        });
        NewArchiveMenuClick(host);
        TForm8::SetScript(nullptr);
        EXPECT_EQ(answers.Asked().size(), 1u);
        if (answer == 3) EXPECT_EQ(ReadFile(dir / "p" / "pack.gz"), "keep me");
    }
    EXPECT_EQ(RunProgram({"gzip", "-dc", (dir / "p" / "pack.gz").string()}).out, "first\n");
}

// The name of each gzip file by the Extension rule.
TEST(CreateGZip, TargetNamesByExtensionRule) {
    using archive::TGZip;
    struct Case {
        const char* target;
        const char* source;
        archive::TGZipExt rule;
        const char* expected;
    } const cases[] = {
        {"/d/notes.txt", "/s/notes.txt", archive::exAppendGZ, "/d/notes.gz"},
        {"/d/README", "/s/README", archive::exAppendGZ, "/d/README.gz"},
        {"/d/a.b/README", "/s/README", archive::exAppendGZ, "/d/a.b/README.gz"},
        {"/d/archive.tar", "/s/archive.tar", archive::exAppendGZ, "/d/archive.gz"},
        {"/d/notes.txt", "/s/notes.txt", archive::exUnderScore, "/d/notes.tx_"},
        {"/d/notes.txt", "/s/notes.txt", archive::exNone, "/d/notes.txt"},
        {"/d/main.c", "/d/main.c", archive::exAddGZ, "/d/main.c.gz"},
        {"/d/README", "/d/README", archive::exAddGZ, "/d/README.gz"},
        {"/s/notes.txt", "/s/notes.txt", archive::exNone, "/s/notes.gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(TGZip::TargetName(c.target, c.source, c.rule, ".gz"), c.expected) << c.target;
}

// A marked gzip file is never replaced by a gzip file of itself: it gets "x.gz.gz" and stays.
TEST(CreateGZip, AGzipFileNeverReplacesItsOwnSource) {
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir dir;
    fs::create_directories(dir / "p");
    fs::create_directories(dir / "temp");
    WriteFile(dir / "p" / "x.gz", "not compressed at all");
    WriteFile(dir / "p" / "y.txt", "why\n");
    Host host(dir / "temp");
    host.active = QString::fromStdString((dir / "p").string());
    host.passive = QString::fromStdString((dir / "temp").string());
    host.selection = {Item("x.gz"), Item("y.txt")};
    ScopedHost scopedHost(&host);
    ScriptedAnswerer answers;
    answers.Push(1);  // each file its own gzip file: go on
    ScopedAnswerer scoped(&answers);
    TForm8::SetScript([](TForm8& d) {
        d.ChooseType(1);
        return 1;
    });
    NewArchiveMenuClick(host);
    TForm8::SetScript(nullptr);
    EXPECT_EQ(ReadFile(dir / "p" / "x.gz"), "not compressed at all");
    EXPECT_EQ(RunProgram({"gzip", "-dc", (dir / "p" / "x.gz.gz").string()}).out, "not compressed at all");
    EXPECT_EQ(RunProgram({"gzip", "-dc", (dir / "p" / "y.txt.gz").string()}).out, "why\n");
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::YesNo);
}

}  // namespace

}  // namespace
}  // namespace compressed_archives_test
