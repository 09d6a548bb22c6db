// The UUE/XXE/Base64 reader: texts made by uuencode and uuenview (UU, XX, Base64, MIME mails,
// split parts) decode as uudecode and uudeview decode them; the corpus agrees with its manifest;
// the header rules and hostile names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/uue/zivUUDecode.h"
#include "../lzh/LzhFormatTests.h"
#include "../writer/WriterFixture.h"
#include "LegacyFixtures.h"
#include "support/TestSupport.h"

namespace text_reader_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;
using namespace vexlo::test::legacy;
using vexlo::test::lzhformats::Tree;
using vexlo::test::writer::Arc;

namespace {

std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

bool OnlyWarnings(const std::string& err) {
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l.find("25241") == std::string::npos) return false;
    return true;
}

}  // namespace

// Each maker's text: our bytes equal the oracle's (uudecode, uudeview) and the original's.
TEST(TextReader, PeerTextsDecodeLikeTheirDecoders) {
    VEXLO_REQUIRE_TOOL("uuencode");
    VEXLO_REQUIRE_TOOL("uudecode");
    VEXLO_REQUIRE_TOOL("uuenview");
    VEXLO_REQUIRE_TOOL("uudeview");
    TempDir t;
    const std::string data = Bytes(30000, 3), small = "tiny file\n";
    WriteFile(t / "data.bin", data);
    WriteFile(t / "small.txt", small);
    struct Case {
        const char* what;
        std::string make;     // shell commands making the text in ./text
        std::string text;     // the file to open
        std::string oracle;   // shell commands putting the oracle's output in ./theirs
        std::string name;
        std::string content;
    } cases[] = {
        {"uuencode", "mkdir text && uuencode data.bin data.bin > text/d.uue", "text/d.uue",
         "uudecode -o theirs/data.bin text/d.uue", "data.bin", data},
        {"uuencode, one short line", "mkdir text && uuencode small.txt small.txt > text/s.uue", "text/s.uue",
         "uudecode -o theirs/small.txt text/s.uue", "small.txt", small},
        {"uuencode -m", "mkdir text && uuencode -m data.bin data.bin > text/d.b64", "text/d.b64",
         "uudecode -o theirs/data.bin text/d.b64", "data.bin", data},
        {"uuenview -x", "mkdir text && cd text && uuenview -x -o ../data.bin >/dev/null 2>&1", "text/data.001",
         "uudeview -i -q -p theirs/ text/data.001 >/dev/null 2>&1", "data.bin", data},
        {"uuenview -u in three parts", "mkdir text && cd text && uuenview -u -150 -o ../data.bin >/dev/null 2>&1",
         "text/data.001", "uudeview -i -q -p theirs/ text/data.00* >/dev/null 2>&1", "data.bin", data},
        {"uuenview -b in a MIME mail", "mkdir text && printf 'Hello\\nthere\\n' | uuenview -b -a data.bin > text/m.eml 2>/dev/null",
         "text/m.eml", "uudeview -i -q -p theirs/ text/m.eml >/dev/null 2>&1", "data.bin", data},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shell("rm -rf text ours theirs && mkdir theirs", t.path().string());
        ASSERT_EQ(Shell(c.make, t.path().string()).exitCode, 0);
        Shell(c.oracle, t.path().string());
        auto r = Arc({"extract", c.text, "ours"}, t.path());
        EXPECT_TRUE(r.exitCode == 0 || OnlyWarnings(r.err)) << r.err;
        EXPECT_EQ(TreeDiff(Tree(t / "ours"), Tree(t / "theirs")), "");
        EXPECT_EQ(TreeDiff(Tree(t / "ours"), {{c.name, c.content}}), "");
        auto l = Arc({"list", c.text}, t.path());
        EXPECT_EQ(l.out.rfind(c.name + "\t", 0), 0u) << l.out;
    }
}

// Every file of the corpus's uue folder: what the manifest records (files and hashes, or an error).
TEST(TextReader, CorpusAgreesWithManifest) {
    const fs::path corpus = CorpusDir();
    if (!fs::exists(corpus / "uue")) GTEST_SKIP() << "no corpus";
    std::ifstream mf(corpus / "MANIFEST.txt");
    std::string line, current;
    std::map<std::string, std::vector<std::string>> expect;
    while (std::getline(mf, line)) {
        if (line.rfind("== ./uue/", 0) == 0) current = line.substr(9);
        else if (line.rfind("== ", 0) == 0) current.clear();
        else if (!current.empty()) expect[current].push_back(line);
    }
    ASSERT_FALSE(expect.empty());
    for (auto& [file, lines] : expect) {
        SCOPED_TRACE(file);
        TempDir t;
        auto r = RunProgram({ArcBinary().string(), "extract", (corpus / "uue" / file).string(), (t / "x").string()});
        std::map<std::string, std::string> theirs;
        bool error = false;
        for (std::string l : lines) {
            l.erase(0, l.find_first_not_of(' '));
            if (l.rfind("bsdtar-error", 0) == 0) error = true;
            else theirs[l.substr(68)] = l.substr(0, 64);
        }
        std::map<std::string, std::string> ours;
        for (auto& [name, data] : Tree(t / "x")) {
            auto h = RunProgram({"sha256sum", (t / "x" / name).string()});
            ours[name] = h.out.substr(0, 64);
        }
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(r.exitCode != 0, error) << r.err;
    }
}

// Header and line rules: a name with a blank and no extension is cut, blank lines between data
// lines are passed over, the mode's permission bits are kept, a table header gives the alphabet,
// a "size" line must hold a number, mode 999 texts give a file per part.
TEST(TextReader, HeaderAndLineRules) {
    VEXLO_REQUIRE_TOOL("uuencode");
    TempDir t;
    const std::string data = Bytes(2000, 9);
    WriteFile(t / "d.bin", data);
    Shell("uuencode d.bin 'my file' | awk 'NR==3{print \"\"} {print}' | sed 's/^begin 644/begin 755/' > blank.uue",
          t.path().string());
    auto r = Arc({"extract", "blank.uue", "o1"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "o1/my"), data);
    struct stat st{};
    ASSERT_EQ(stat((t / "o1/my").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The same data under a table of our own (the UU alphabet shifted by one place).
    std::string uu = ReadFile(t / "blank.uue");
    const std::string from = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
    const std::string to = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
    std::string tabled = "table\n" + to.substr(0, 32) + "\n" + to.substr(32) + "\n";
    std::istringstream in(uu);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("begin", 0) == 0 || l == "end" || l.empty()) {
            tabled += (l.rfind("begin", 0) == 0 ? "begin 644 tabled.bin" : l) + "\n";
            continue;
        }
        for (char& c : l) c = c == ' ' ? to[0] : to[from.find(c)];
        tabled += l + "\n";
    }
    WriteFile(t / "tabled.uue", "size 2000\n" + tabled);
    r = Arc({"extract", "tabled.uue", "o2"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "o2/tabled.bin"), data);

    WriteFile(t / "badsize.uue", "size many\n" + tabled);
    r = Arc({"extract", "badsize.uue", "o3"}, t.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(t / "o3/tabled.bin"));

    // Mode 999: the second part's own begin line starts the second file.
    WriteFile(t / "small", "second file\n");
    Shell("uuencode d.bin one.bin | sed 's/^begin 644/begin 999/' | grep -v '^end' > multi.uue && "
          "printf 'From: someone\\n\\n' > multi.uu2 && uuencode small two.bin >> multi.uu2",
          t.path().string());
    r = Arc({"extract", "multi.uue", "o4"}, t.path());
    EXPECT_EQ(TreeDiff(Tree(t / "o4"), {{"one.bin", data}, {"two.bin", "second file\n"}}), "") << r.err;
}

// Hostile and faulty texts: names that climb out or are absolute are refused (25245), a text
// without its end is reported (25178) and leaves no file, data of an unknown alphabet is 25326;
// nothing is written outside the target, and an existing file is replaced only when the
// overwrite question says so.
TEST(TextReader, HostileTextsAndExistingFiles) {
    using namespace vexlo::archive;
    TempDir t;
    const std::string line = "M" + std::string(60, 'A') + "\n";
    struct Case {
        const char* what;
        std::string text;
        const char* code;
    } cases[] = {
        {"climbing name", "begin 644 ../x\n" + line + "`\nend\n", "25245"},
        {"deeper climb", "begin 644 a/../../x\n" + line + "`\nend\n", "25245"},
        {"absolute name", "begin 644 /tmp/x\n" + line + "`\nend\n", "25245"},
        // The next part is looked for; a missing part is reported as not found (vexlo-arc asks no one).
        {"no end line", "begin 644 x\n" + line + line, "25192"},
        {"unknown alphabet", "begin 644 x\n~~~~~~~~~~\n`\nend\n", "25326"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(t / "box");
        fs::create_directories(t / "box/out");
        WriteFile(t / "box/h.uue", c.text);
        auto r = Arc({"extract", "h.uue", "out"}, t / "box");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
        for (auto& e : fs::recursive_directory_iterator(t / "box")) {
            const std::string rel = fs::relative(e.path(), t / "box").string();
            EXPECT_TRUE(rel == "h.uue" || rel == "out") << rel;
        }
    }
    EXPECT_FALSE(fs::exists(t / "x"));

    // An existing file: the reader asks; "skip" keeps it, "overwrite" replaces it.
    WriteFile(t / "e.uue", "begin 644 keep.txt\n" + line + "`\nend\n");
    fs::create_directories(t / "dest");
    WriteFile(t / "dest/keep.txt", "mine");
    for (TOverwriteMode answer : {omSkip, omOverwrite}) {
        auto reader = CreateReader(RecogniseArchive((t / "e.uue").string()));
        ASSERT_NE(reader, nullptr);
        reader->SetArchiveFile((t / "e.uue").string());
        reader->SetExtractDir((t / "dest").string());
        reader->ConfirmOverwrites = true;
        int asked = 0;
        reader->OnExtractFileExists = [&](TObject*, const std::string&, std::string&, TOverwriteMode& m) {
            ++asked;
            m = answer;
        };
        reader->Extract();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(ReadFile(t / "dest/keep.txt").size(), answer == omSkip ? 4u : 45u);
    }
}

// A text split in two parts whose second part starts with the headers of the mail it came in:
// the file comes out whole, 25241 is said as a warning and vexlo-arc ends with 0 (a part that
// really lacks its data still ends with 1).
TEST(TextReader, PartWithMailHeadersBeforeItsDataIsOnlyAWarning) {
    VEXLO_REQUIRE_TOOL("uuencode");
    TempDir t;
    const std::string data = Bytes(9000, 21);
    WriteFile(t / "d.bin", data);
    ASSERT_EQ(Shell("uuencode d.bin d.bin > whole.uue", t.path().string()).exitCode, 0);
    std::vector<std::string> lines;
    {
        std::istringstream in(ReadFile(t / "whole.uue"));
        for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    }
    ASSERT_GT(lines.size(), 100u);
    std::string first, second = "From: sender@example.org\nSubject: d.bin (2/2)\nDate: Mon, 14 Dec 2026 10:00:00 +0000\n\n";
    for (size_t i = 0; i < lines.size(); ++i) (i < 100 ? first : second) += lines[i];
    WriteFile(t / "part.uue", first);
    WriteFile(t / "part.uu2", second);
    auto r = Arc({"extract", "part.uue", "out"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning 25241"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    EXPECT_EQ(FileSizeAndHash(t / "out/d.bin"), SizeAndHash(data));
    // Without its second part the file is not whole: an error, exit code 1.
    fs::remove(t / "part.uu2");
    r = Arc({"extract", "part.uue", "out2"}, t.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
}

}  // namespace
}  // namespace text_reader_test
