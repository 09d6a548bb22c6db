// Splitting a file into pieces and joining pieces back, through the command's own routine.
#include "operations/VexloFunction_Split.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FakePanel;
using vexlo::test::RandomBytes;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// Runs the command on the items with the given answers: the common name, then the piece size.
void RunSplitOrJoin(const fs::path& from, const fs::path& to, std::vector<std::string> items,
                    const QString& name, const QString& sizeText) {
    ScriptedAnswerer answers;
    answers.Push(1, name);
    if (!sizeText.isNull()) answers.Push(1, sizeText);
    ScopedAnswerer scoped(&answers);
    TForm2 window;
    Operation w(window);
    w.SourceDir = from.string();
    w.TargetDir = to.string();
    FakePanel panel(std::move(items));
    SplitOrJoin(w, &panel);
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
        {2 * 1048576, "1 мб", {1048576, 1048576, 0}},        // a multiple ends with an empty piece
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
        {65536, "32768", {32768, 32768, 0}},                   // a multiple of at least a block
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

TEST(SplitJoin, JoinAppendsToAnExistingFile) {
    TempDir dir;
    fs::create_directories(dir / "a");
    WriteFile(dir / "a" / "x", "X");
    WriteFile(dir / "a" / "y", "Y");
    WriteFile(dir / "t", "T");
    RunSplitOrJoin(dir / "a", dir.path(), {"y", "x"}, QStringLiteral("t"), QString());
    EXPECT_EQ(ReadFile(dir / "t"), "TYX");  // not numbered pieces: the panel's order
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
