// Splitting a file into pieces and joining pieces back, through the command's own routine.
#include "operations/VexloFunction_Split.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "platform/SystemErrors.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include <sys/stat.h>

namespace split_join_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FakePanel;
using vexlo::test::RandomBytes;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// Runs the command on the items with the given answers: the common name, then the piece size, then
// the buttons of the questions that follow. Answers the texts of every question asked after the
// name and the size.
std::vector<std::string> RunSplitOrJoin(const fs::path& from, const fs::path& to, std::vector<std::string> items,
                                        const QString& name, const QString& sizeText, std::vector<int> more = {}) {
    ScriptedAnswerer answers;
    answers.Push(1, name);
    if (!sizeText.isNull()) answers.Push(1, sizeText);
    for (const int button : more) answers.Push(button);
    {
        ScopedAnswerer scoped(&answers);
        TForm2 window;
        Operation w(window);
        w.SourceDir = from.string();
        w.TargetDir = to.string();
        FakePanel panel(std::move(items));
        SplitOrJoin(w, &panel);
    }
    std::vector<std::string> asked;
    for (size_t i = sizeText.isNull() ? 1 : 2; i < answers.Asked().size(); ++i) asked.push_back(answers.Asked()[i].text.toStdString());
    return asked;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// No name left in the folder that a writer's work file would have (they all begin with ".").
bool NoHiddenNames(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().front() == '.') return false;
    return true;
}

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SplitJoin, DefaultSizeCutsThreeMegabytesAsExpected) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    WriteFile(dir / "a" / "file.bin", RandomBytes(3 * 1048576));
    RunSplitOrJoin(dir / "a", dir / "b", {"file.bin"}, QStringLiteral("file.bin"), QStringLiteral("1.4 мб"));
    EXPECT_EQ(fs::file_size(dir / "b" / "file.bin 1"), 1468006u);
    EXPECT_EQ(fs::file_size(dir / "b" / "file.bin 2"), 1468006u);
    EXPECT_EQ(fs::file_size(dir / "b" / "file.bin 3"), 209716u);
    EXPECT_FALSE(fs::exists(dir / "b" / "file.bin 4"));
    EXPECT_FALSE(fs::exists(dir / "b" / "file.bin"));
}

TEST(SplitJoin, TwelvePiecesJoinByTheirNumbers) {
    VEXLO_REQUIRE_TOOL("cmp");
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "pieces");
    fs::create_directories(dir / "out");
    const std::string data = RandomBytes(12 * 40000 - 123);
    WriteFile(dir / "a" / "orig", data);
    RunSplitOrJoin(dir / "a", dir / "pieces", {"orig"}, QStringLiteral("orig"), QStringLiteral("40000 байт"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "pieces")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 12u);
    // The panel's name sort: "orig 1", "orig 10", "orig 11", "orig 12", "orig 2", ...
    std::sort(names.begin(), names.end());
    RunSplitOrJoin(dir / "pieces", dir / "out", names, QStringLiteral("joined"), QString());
    const auto r = vexlo::test::RunProgram({"cmp", (dir / "a" / "orig").string(), (dir / "out" / "joined").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(SplitJoin, EdgeCasesOfPieces) {
    TempDir dir;
    struct Case {
        size_t size;
        const char* sizeText;
        std::vector<uintmax_t> pieces;
    };
    const Case cases[] = {
        {2 * 1048576, "1 мб", {1048576, 1048576}},           // a multiple: no empty piece after it
        {100000, "10", {32768, 32768, 32768, 1696}},           // no piece below one block
        {1000, "10 кб", {1000}},                               // smaller than a block: one piece
        // Read in one block: one piece holding the whole file, also when the file is larger than
        // the piece size, a multiple of it, or exactly one block long.
        {1000, "10", {1000}},
        {1001, "10", {1001}},
        {20000, "10000", {20000}},
        {1000, "1000", {1000}},
        {32768, "10", {32768}},
        {32769, "10", {32768, 1}},
        {65536, "32768", {32768, 32768}},                      // a multiple of at least a block
        {0, "10", {0}},                                        // an empty file: one empty piece
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path from = dir / ("from" + std::to_string(n));
        const fs::path to = dir / ("to" + std::to_string(n++));
        fs::create_directories(from);
        fs::create_directories(to);
        WriteFile(from / "f", RandomBytes(c.size));
        RunSplitOrJoin(from, to, {"f"}, QStringLiteral("f"), QString::fromUtf8(c.sizeText));
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(fs::file_size(to / ("f " + std::to_string(i + 1))), c.pieces[i]) << c.sizeText << " piece " << i + 1;
        EXPECT_FALSE(fs::exists(to / ("f " + std::to_string(c.pieces.size() + 1)))) << c.sizeText;
    }
}

TEST(SplitJoin, JoinIntoOneOfItsPiecesIsRefused) {
    TempDir dir;
    WriteFile(dir / "p 1", "one");
    WriteFile(dir / "p 2", "two");
    RunSplitOrJoin(dir.path(), dir.path(), {"p 1", "p 2"}, QStringLiteral("p 2"), QString());
    EXPECT_EQ(ReadFile(dir / "p 1"), "one");
    EXPECT_EQ(ReadFile(dir / "p 2"), "two");
}

// A join into a file of that name asks first and then replaces it whole (it keeps its mode); "Нет"
// leaves it as it was. It is never appended to.
TEST(SplitJoin, JoinIntoAnExistingFileAsksAndNeverAppends) {
    struct Case {
        int answer;          // to "Файл ... уже существует", 1 "&Да", 3 "&Нет"
        const char* result;  // t afterwards
    };
    for (const Case c : {Case{1, "YX"}, Case{3, "T"}}) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        fs::create_directories(dir / "a");
        WriteFile(dir / "a" / "x", "X");
        WriteFile(dir / "a" / "y", "Y");
        WriteFile(dir / "t", "T");
        ::chmod((dir / "t").c_str(), 0600);
        const auto asked = RunSplitOrJoin(dir / "a", dir.path(), {"y", "x"}, QStringLiteral("t"), QString(), {c.answer});
        ASSERT_EQ(asked.size(), 1u) << Joined(asked);
        EXPECT_EQ(asked[0].rfind("Файл " + (dir / "t").string() + " уже существует.", 0), 0u) << asked[0];
        EXPECT_EQ(ReadFile(dir / "t"), c.result);  // not numbered pieces: the panel's order
        EXPECT_EQ(ModeOf(dir / "t"), 0600u);
        EXPECT_TRUE(NoHiddenNames(dir.path())) << "a work file left";
    }
}

// The split knows every name it will write before it writes one: only an existing file of those
// names is asked about (never the bare common name, never a name it does not write), "Нет" writes
// nothing at all, and after a source whose size is a multiple of the piece size no empty piece
// is made (a user's file of the next number stays whole).
TEST(SplitJoin, SplitAsksOnTheNamesItWritesAndMakesNoEmptyPiece) {
    struct Case {
        const char* name;
        std::vector<int> answers;
        bool written;
    };
    for (const Case& c : {Case{"yes", {1}, true}, Case{"no", {3}, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "L");
        fs::create_directories(dir / "R");
        const std::string data = RandomBytes(200000);
        WriteFile(dir / "L" / "x.bin", data);
        WriteFile(dir / "R" / "piece", "bare name\n");
        WriteFile(dir / "R" / "piece 2", "user's two\n");
        WriteFile(dir / "R" / "piece 3", "user's three\n");
        ::chmod((dir / "R" / "piece 2").c_str(), 0600);
        const auto asked =
            RunSplitOrJoin(dir / "L", dir / "R", {"x.bin"}, QStringLiteral("piece"), QStringLiteral("100000"), c.answers);
        ASSERT_EQ(asked.size(), 1u) << Joined(asked);
        EXPECT_EQ(asked[0].rfind("Файл " + (dir / "R" / "piece 2").string() + " уже существует.", 0), 0u) << asked[0];
        EXPECT_EQ(ReadFile(dir / "R" / "piece"), "bare name\n");
        EXPECT_EQ(ReadFile(dir / "R" / "piece 3"), "user's three\n");
        if (c.written) {
            EXPECT_EQ(ReadFile(dir / "R" / "piece 1") + ReadFile(dir / "R" / "piece 2"), data);
            EXPECT_EQ(ModeOf(dir / "R" / "piece 2"), 0600u);  // the replaced file's mode
        } else {
            EXPECT_FALSE(fs::exists(dir / "R" / "piece 1"));
            EXPECT_EQ(ReadFile(dir / "R" / "piece 2"), "user's two\n");
        }
        EXPECT_TRUE(NoHiddenNames(dir / "R")) << "a work file left";
    }
}

// A piece that cannot be read stops the join: nothing stands under the joined name afterwards (a
// file of that name before stays as it was), and the message names the piece and the reason. A
// bad block ("Нет" to reading on byte by byte), a named pipe and a folder in a piece's place.
TEST(SplitJoin, APieceThatCannotBeReadStopsTheJoinAndLeavesNothing) {
    enum class Bad { Block, Fifo, Folder };
    for (const bool existed : {false, true}) {
        for (const Bad bad : {Bad::Block, Bad::Fifo, Bad::Folder}) {
            SCOPED_TRACE(std::to_string(int(bad)) + (existed ? ", over an existing file" : ""));
            TempDir dir;
            fs::create_directories(dir / "p");
            fs::create_directories(dir / "out");
            for (const char* n : {"data.001", "data.003", "data.004"}) WriteFile(dir / "p" / n, RandomBytes(50000));
            const fs::path second = dir / "p" / "data.002";
            std::string why;
            switch (bad) {
            case Bad::Block:
                WriteFile(second, RandomBytes(50000));
                vexlo::test::FailReads(second, 0, 50000);
                why = "(" + vexlo::platform::SystemErrorText(EIO) + ")";
                break;
            case Bad::Fifo:
                ASSERT_EQ(::mkfifo(second.c_str(), 0644), 0);
                why = "(это не обычный файл";
                break;
            case Bad::Folder:
                fs::create_directory(second);
                why = "(" + vexlo::platform::SystemErrorText(EISDIR) + ")";
                break;
            }
            vexlo::test::ScopedIoFaults faults;
            if (existed) WriteFile(dir / "out" / "joined.bin", "sixteen bytes...");
            std::vector<int> answers;
            if (existed) answers.push_back(1);   // replace it
            if (bad == Bad::Block) answers.push_back(2);  // no reading on byte by byte
            answers.push_back(1);  // the message
            const auto asked = RunSplitOrJoin(dir / "p", dir / "out", {"data.001", "data.002", "data.003", "data.004"},
                                              QStringLiteral("joined.bin"), QString(), answers);
            if (existed) {
                EXPECT_EQ(ReadFile(dir / "out" / "joined.bin"), "sixteen bytes...");
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / "joined.bin")));
            }
            EXPECT_TRUE(NoHiddenNames(dir / "out")) << "a work file left";
            const std::string said = Joined(asked);
            EXPECT_NE(said.find("Не удалось произвести чтение файла " + second.string() + " " + why), std::string::npos) << said;
        }
    }
}
TEST(SplitJoin, SizeTexts) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"1,5 Мб", 1572864}, {"1.5 mb", 1572864}, {"12 Кб", 12288}, {"300 байт", 300},
        {"", 0},             {"1.4 мб", 1468006}, {"4096", 4096},   {"2 гб", 2147483648u},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(PieceSizeFromText(QString::fromUtf8(text)), bytes) << text;
}

TEST(SplitJoin, JoinOrder) {
    EXPECT_EQ(JoinOrder({"a 1", "a 10", "a 2"}), (std::vector<std::string>{"a 1", "a 2", "a 10"}));
    EXPECT_EQ(JoinOrder({"b", "a 1"}), (std::vector<std::string>{"b", "a 1"}));
    EXPECT_EQ(JoinOrder({"a 2", "b 1"}), (std::vector<std::string>{"a 2", "b 1"}));
}

}  // namespace

}  // namespace
}  // namespace split_join_test
