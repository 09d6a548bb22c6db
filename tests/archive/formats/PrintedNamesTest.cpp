// Names vexlo-arc prints are escaped: `list` gives one TSV row of seven fields per entry whatever
// the stored names hold (tab, line feed, ESC sequences, direction controls, bytes that are no
// UTF-8), and `test`, `extract` and their warnings send nothing a terminal acts on. Each printed
// name reads back (unescaped) as the stored one.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// Hostile names, as bytes (latin-1 in Python): a forged row, a terminal title sequence, a
// right-to-left override, a zero-width space, a carriage return, a lone byte 0xFF, a backslash.
const char* const kMake = R"PY(
import io, sys, tarfile, zipfile
names = [b"innocent.txt\t999\t0\t2020-01-01 00:00:00\t0020\tStored\t0\n/etc/passwd",
         b"title\x1b]0;PWNED\x07.txt", "rtl\u202etxt.exe".encode(), "zero\u200bwidth".encode(),
         b"cr\rline", b"bad\xffbyte", b"back\\slash", b"c1\xc2\x9bcsi", b"../up\x1b[2J.txt"]
kind, out = sys.argv[1], sys.argv[2]
if kind == "tar":
    with tarfile.open(out, "w", format=tarfile.GNU_FORMAT, encoding="latin-1") as t:
        for n in names:
            i = tarfile.TarInfo(n.decode("latin-1")); i.size = 2; t.addfile(i, io.BytesIO(b"ok"))
else:
    # zipfile would store the names as UTF-8: same-length stand-ins are replaced by the raw bytes.
    stand = [(b"N%02d" % k).ljust(len(n), b"_") for k, n in enumerate(names)]
    with zipfile.ZipFile(out, "w") as z:
        for s in stand:
            i = zipfile.ZipInfo(s.decode()); i.create_system = 3
            z.writestr(i, b"ok")
    data = open(out, "rb").read()
    for s, n in zip(stand, names):
        assert data.count(s) == 2
        data = data.replace(s, n)
    open(out, "wb").write(data)
)PY";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    size_t i = 0;
    for (;;) {
        const size_t j = line.find('\t', i);
        f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) return f;
        i = j + 1;
    }
}

std::string Unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char k = s[++i];
        if (k == 't') out += '\t';
        else if (k == 'n') out += '\n';
        else if (k == 'r') out += '\r';
        else if (k == '\\') out += '\\';
        else if (k == 'x') {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (k == 'u') {
            const unsigned cp = unsigned(std::stoi(s.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (cp < 0x800) {
                out += char(0xC0 | (cp >> 6));
            } else {
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
            }
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Nothing a terminal acts on, nothing that breaks a line, valid UTF-8 without direction controls.
void ExpectInert(const std::string& text, const char* what) {
    SCOPED_TRACE(what);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE(c < 0x20 && c != '\n' && c != '\t') << "control byte " << int(c) << " at " << i;
        EXPECT_NE(c, 0x7F);
        EXPECT_NE(c, 0xFF) << "raw byte at " << i;
    }
    for (const char* hidden : {"\u202e", "\u200b", "\xc2\x9b"}) EXPECT_EQ(text.find(hidden), std::string::npos);
}

class PrintedNames : public ::testing::TestWithParam<std::string> {};

TEST_P(PrintedNames, EveryNameIsOneEscapedField) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const fs::path arc = t / ("hostile." + GetParam());
    const RunResult made = RunProgram({"python3", "-c", kMake, GetParam(), arc.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const RunResult list = RunProgram({ArcBinary().string(), "list", arc.string()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    ExpectInert(list.out, "list");
    const std::vector<std::string> rows = Lines(list.out);
    ASSERT_EQ(rows.size(), 9u) << list.out;
    std::set<std::string> names;
    for (const std::string& row : rows) {
        const std::vector<std::string> f = Fields(row);
        ASSERT_EQ(f.size(), 7u) << row;
        EXPECT_EQ(f[1], "2") << row;
        names.insert(Unescaped(f[0]));
    }
    EXPECT_TRUE(names.count("innocent.txt\t999\t0\t2020-01-01 00:00:00\t0020\tStored\t0\n/etc/passwd"));
    EXPECT_TRUE(names.count("title\x1b]0;PWNED\x07.txt"));
    EXPECT_TRUE(names.count("rtl\u202etxt.exe"));
    if (GetParam() == "tar") {
        EXPECT_TRUE(names.count("bad\xff" "byte"));   // a ZIP reads it as CP1251
    }
    EXPECT_TRUE(names.count("back\\slash"));

    const RunResult test = RunProgram({ArcBinary().string(), "test", arc.string()});
    ExpectInert(test.out, "test");
    ExpectInert(test.err, "test errors");
    EXPECT_EQ(Lines(test.out).size(), 10u) << test.out;   // nine entries and the sum

    const RunResult x = RunProgram({ArcBinary().string(), "extract", arc.string(), (t / "out").string()});
    ExpectInert(x.err, "extract warnings");
    EXPECT_NE(x.err.find("up\\x1b[2J.txt"), std::string::npos) << x.err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrintedNames, ::testing::Values("tar", "zip"));

}  // namespace
