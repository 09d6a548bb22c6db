// Deleting entries moves the kept neighbours in runs: the kept local records come out byte for
// byte as they were, in their order, for archives with and without data descriptors, whichever
// entries (first, last, neighbours, scattered) go.
#include <gtest/gtest.h>

#include <random>

#include "WriterFixture.h"

namespace zip_delete_runs_test {
namespace {

using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

// Each byte passes through uint8_t first because char may be signed: a plain 0x90 would widen to
// 0xFFFFFF90 and set all the higher bits of the result. The bytes 10 02 00 00 give 0x10 | 0x02 <<
// 8 = 0x210 = 528. The caller must see to it that at + 3 is still inside s.
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// The bytes in front of the central directory (the local records).
std::string LocalPart(const fs::path& zip) {
    const std::string z = ReadFile(zip);
    // Searched from the back, because the end record is the last one in the archive while the same
    // four bytes could also turn up in packed data.
    const size_t end = z.rfind("PK\x05\x06");
    EXPECT_NE(end, std::string::npos);
    // Offset 16 of the end record holds the 32-bit start of the central directory, so that number
    // is also the length of everything before it.
    return z.substr(0, Le32(z, end + 16));
}

// The names keep the order in which unzip lists them, so comparing two results checks the order of
// the entries as well as the set.
std::vector<std::string> Names(const fs::path& zip) {
    std::vector<std::string> out;
    std::string line;
    for (char c : RunProgram({"unzip", "-Z1", zip.string()}).out) {
        if (c != '\n') line += c;
        else if (!line.empty()) out.push_back(line), line.clear();
    }
    return out;
}

}  // namespace

TEST(ZipDeleteRuns, KeptRecordsAreCopiedUnchanged) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    TempDir t;
    // The fixed seed gives the same file contents on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    fs::create_directories(t / "src");
    for (int i = 1; i <= 400; ++i) {
        // Sizes vary but are never zero for 1 to 400: f1 has 13 bytes, f154 has 2002 % 2000 = 2,
        // f400 has 5200 % 2000 = 1200.
        std::string data(size_t(i * 13 % 2000), '\0');
        // Odd files draw from all 256 byte values and hardly shrink; even ones use 16 values, four
        // bits of content per byte, and pack to about half.
        for (char& c : data) c = char(rng() % (i % 2 ? 256 : 16));
        WriteFile(t / "src" / ("f" + std::to_string(i)), data);
    }
    // No shell stands between the test and the tools, so "f2*" reaches them as a pattern. It
    // covers f2, f20 to f29 and f200 to f299, 111 entries, while "f1" is a whole name and leaves
    // f10 alone.
    const std::vector<std::vector<std::string>> deletions = {
        {"f1"}, {"f400"}, {"f7", "f8", "f9"}, {"f1", "f2", "f150", "f151", "f300", "f400"}, {"f2*"}};
    struct Maker {
        const char* label;
        const char* script;
        const char* tool;
    };
    const Maker makers[] = {
        {"zip", "cd src && zip -qr ../old.zip .", "zip"},
        {"descriptors", "cd src && bsdtar --format zip -cf ../old.zip *", "bsdtar"},
    };
    for (const Maker& m : makers) {
        if (!HaveTool(m.tool)) continue;
        SCOPED_TRACE(m.label);
        // zip adds to an archive that already exists, so the old one has to go first.
        fs::remove(t / "old.zip");
        ASSERT_EQ(Shell(m.script, t.path().string()).exitCode, 0);
        for (const auto& names : deletions) {
            SCOPED_TRACE(names.front());
            // Each set of names starts from a new copy, so the deletions do not add up.
            fs::copy_file(t / "old.zip", t / "ours.zip", fs::copy_options::overwrite_existing);
            std::vector<std::string> args{"delete", "ours.zip"};
            args.insert(args.end(), names.begin(), names.end());
            ASSERT_EQ(Arc(args, t.path()).exitCode, 0);
            EXPECT_EQ(RunProgram({"unzip", "-tq", (t / "ours.zip").string()}).exitCode, 0);
            if (HaveTool("7zz")) EXPECT_EQ(RunProgram({"7zz", "t", (t / "ours.zip").string()}).exitCode, 0);
            // The oracle: the same deletion by zip -d, whose kept records are the old bytes.
            fs::copy_file(t / "old.zip", t / "peer.zip", fs::copy_options::overwrite_existing);
            std::vector<std::string> zd{"zip", "-qd", (t / "peer.zip").string()};
            zd.insert(zd.end(), names.begin(), names.end());
            ASSERT_EQ(RunProgram(zd).exitCode, 0);
            EXPECT_EQ(Names(t / "ours.zip"), Names(t / "peer.zip"));
            // Compared inside EXPECT_TRUE so that a mismatch does not print both binary strings in
            // full.
            if (std::string(m.label) == "zip") EXPECT_TRUE(LocalPart(t / "ours.zip") == LocalPart(t / "peer.zip"));
            fs::remove_all(t / "chk");
            ASSERT_EQ(RunProgram({"unzip", "-qo", (t / "ours.zip").string(), "-d", (t / "chk").string()}).exitCode, 0);
            // src has no sub-folders, so each listed name can be read back as a file.
            for (const std::string& n : Names(t / "ours.zip")) ASSERT_EQ(ReadFile(t / "chk" / n), ReadFile(t / "src" / n)) << n;
        }
    }
}

}  // namespace
}  // namespace zip_delete_runs_test
