// Damaged headers, format by format: what the lister says and lists, and what an extraction says
// and keeps. Healthy archives come from the peer tools (zip, arj, jlha, gcab), from our own writers
// or fixtures where no tool writes the kind (LHA level 0, ZOO, cabinet sets) and from the corpus
// (ACE, RAR); each row then damages one header.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/core/zivConsts.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/ace/zivUnACE.h"
#include "archive/ExtractRun.h"
#include "archive/cabrar/CabFixtures.h"
#include "archive/legacy/LegacyFixtures.h"
#include "support/TestSupport.h"
#include "archive/writer/WriterFixture.h"

namespace fs = std::filesystem;
using namespace vexlo::archive;
using namespace vexlo::test;

namespace {

// What one side (listing or extraction) reported: the codes with the file name each named (its
// last component), and the entries listed or the files written.
struct Outcome {
    // `codes` and `who` run in parallel: `who[i]` names the file that `codes[i]` was reported for.
    // `Say` indexes `who` by the length of `codes`, so whoever fills an `Outcome` must add one
    // entry to both for each report.
    std::vector<int> codes;
    std::vector<std::string> who;
    std::vector<std::string> names;
    // Flat text for the failure messages: each code with its file in brackets, then a bar, then
    // the names.
    std::string Say() const {
        std::string s;
        for (size_t i = 0; i < codes.size(); ++i) s += std::to_string(codes[i]) + " (" + who[i] + ") ";
        s += "| ";
        for (const std::string& n : names) s += n + " ";
        return s;
    }
};

// Runs the lister over the whole archive and collects its reports through callbacks. The lambdas
// hold `o` and `l` by reference, so both must outlive `Activate`. Names stay in the order the
// lister gives them, so a row's `listed` is compared in that order, unlike the extracted names.
Outcome ListIt(const fs::path& file) {
    Outcome o;
    TRuzOV l;
    // Cutting the path to its last component keeps the expected values free of the temporary
    // folder, which differs from run to run.
    l.OnError = [&](TObject*, const std::string& f, const std::string&, const std::string&, int c) {
        o.codes.push_back(c);
        o.who.push_back(fs::path(f).filename().string());
    };
    // The callback carries no name, so it is read from the lister's own `FileName` while the entry
    // is current.
    l.OnRead = [&](TObject*, int64_t, int) { o.names.push_back(l.FileName); };
    // Declines to cancel on a damaged ZIP header, so the rows can check what is still listed after
    // it.
    l.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
    // Goes on to a next volume only if it exists; a set that lacks one is cancelled. The cabinet
    // set row needs this to get from A.cab to B.cab.
    l.OnNextVolume = [](TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
    l.ShowEmptyDirs = true;
    l.FileSpec = {"*"};
    l.SetArchiveFile(file.string());
    l.Activate();
    return o;
}

// Extracts into `dir` through the reader and then takes the names from the disk, not from the
// reader's reports, so `names` is what was really kept. Folders are not counted: an archive of
// which only folders came out gives an empty list.
Outcome ExtractIt(const fs::path& file, const fs::path& dir) {
    Outcome o;
    ExtractRun run = ExtractThroughReader(file, dir, [](TDecompressClass& r, ExtractRun&) {
        r.OnNextVolume = [](TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
    });
    o.codes = run.codes;
    // Each text starts with the file path, ended by " | ". If the separator is absent, `find`
    // gives `npos` and `substr` takes the whole text.
    for (const std::string& t : run.texts) o.who.push_back(fs::path(t.substr(0, t.find(" | "))).filename().string());
    std::error_code ec;
    // If `dir` was never created, the constructor sets `ec` and the loop is skipped, which gives
    // an empty list instead of an exception.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) o.names.push_back(fs::relative(it->path(), dir).generic_string());
    // Directory iteration has no fixed order, so the names are sorted here and the test sorts the
    // expected ones the same way.
    std::sort(o.names.begin(), o.names.end());
    return o;
}

// Byte helpers for the damage.
size_t Find(const std::string& s, const std::string& what, size_t from = 0) {
    const size_t at = s.find(what, from);
    EXPECT_NE(at, std::string::npos) << "no " << what.size() << "-byte marker in the fixture";
    // The failed expectation does not end the test, so the callers go on to index with this
    // result; 0 keeps them from computing with `npos`.
    return at == std::string::npos ? 0 : at;
}
// Overwrites two bytes in place, low byte first, and never grows the string: `at + 1` must already
// lie inside it. 40000 (0x9C40) is written as 40 9C.
void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
// The casts to `uint8_t` matter where `char` is signed: a byte such as 0xEA would otherwise be
// sign-extended and fill the upper bits of the result.
uint16_t Get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
// The high half is widened before the shift; as a promoted `int`, a value of 0x8000 or more would
// be shifted into the sign bit.
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | uint32_t(Get16(s, at + 2)) << 16; }

// The three files every peer-made archive holds.
void MakeSources(const fs::path& dir) {
    fs::create_directories(dir);
    WriteFile(dir / "a.txt", "one\n");
    std::string b;
    // Gives 8893 bytes (18 + 270 + 3600 + 5005 for the numbers of one to four digits), a file much
    // larger than its two neighbours.
    for (int i = 1; i <= 2000; ++i) b += std::to_string(i) + "\n";
    WriteFile(dir / "b.txt", b);
    WriteFile(dir / "c.txt", "three\n");
}

// A peer tool's archive of a.txt, b.txt and c.txt (in that order), read back as bytes.
std::string PeerArchive(const fs::path& t, const std::vector<std::string>& command, const std::string& name) {
    const fs::path src = t / "src";
    MakeSources(src);
    // The general form is command, archive path, then the three names. The names are relative and
    // the tool runs in `src`, so no folder gets into the stored names that the rows compare.
    std::vector<std::string> argv = command;
    argv.push_back((t / name).string());
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) argv.push_back(f);
    // gcab takes its options and the archive in its own order, so the argument list built above is
    // replaced as a whole.
    if (command[0] == "gcab") argv = {"gcab", "-c", "-z", (t / name).string(), "a.txt", "b.txt", "c.txt"};
    const RunResult r = RunProgram(argv, src.string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(t / name);
}

// Positions of the headers of an LHA archive (levels 0-2).
std::vector<size_t> LhaHeaders(const std::string& a) {
    std::vector<size_t> at;
    size_t p = 0;
    // A header needs its first 22 bytes present before the fields below can be read; a zero in
    // place of a size marks the end of the archive.
    while (p + 22 <= a.size() && a[p] != 0) {
        at.push_back(p);
        const uint32_t packed = Get32(a, p + 7);
        // Byte 20 is the level. Level 2 stores the full header size in 16 bits; the lower levels
        // store one byte that leaves out the first two bytes. With a size byte of 24 and 4 packed
        // bytes, the next header is at p + 26 + 4.
        p += (a[p + 20] == 2 ? Get16(a, p) : uint8_t(a[p]) + 2u) + packed;
    }
    return at;
}

// Positions of the file headers of a RAR 4 archive.
std::vector<size_t> RarFileHeaders(const std::string& a) {
    std::vector<size_t> at;
    // The walk starts after the 7-byte signature.
    size_t p = 7;
    while (p + 7 <= a.size()) {
        const uint8_t type = uint8_t(a[p + 2]);
        const uint16_t flags = Get16(a, p + 3), size = Get16(a, p + 5);
        // No block is shorter than its 7 common bytes. Stopping here also keeps a size of 0 from
        // holding the loop in place.
        if (size < 7) break;
        if (type == 0x74) at.push_back(p);
        // Flag 0x8000 says that data follows the header, with its length at offset 7. A header of
        // 45 bytes with 100 bytes of data moves p on by 145.
        p += size + ((flags & 0x8000) ? Get32(a, p + 7) : 0);
        if (type == 0x7B) break;
    }
    return at;
}

// The ACE blocks: position, body size and type.
struct AceBlock {
    // `pos` is where the check value starts. `size` counts the body alone, so the whole header
    // takes `size + 4` bytes and body offset k lies at `pos + 4 + k`.
    size_t pos;
    uint16_t size;
    uint8_t type;
};
std::vector<AceBlock> AceBlocks(const std::string& a) {
    std::vector<AceBlock> out;
    size_t p = 0;
    while (p + 7 <= a.size()) {
        const uint16_t n = Get16(a, p + 2);
        // An empty body would have no type or flags to read, so the walk ends.
        if (n == 0) break;
        const uint16_t flags = Get16(a, p + 5);
        out.push_back({p, n, uint8_t(a[p + 4])});
        // Flag bit 0 means data follows, its length at body offset 3. For b.txt as `AceStored`
        // writes it, that is 4 + 36 + 6 = 46 bytes to the next block.
        p += 4 + n + ((flags & 1) ? Get32(a, p + 7) : 0);
    }
    return out;
}

// A stored ACE archive of the given files (name with "\\" between folders, data), as the ACE
// reader's own tests build them: each block is its check value, its size and its body.
std::string AceStored(const std::vector<std::pair<std::string, std::string>>& files) {
    // Appends the low `n` bytes of `v`, lowest first; higher bits are dropped.
    auto le = [](std::string& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b += char((v >> (8 * i)) & 0xFF);
    };
    auto block = [&](const std::string& body) {
        std::string h;
        le(h, AceHeaderCheck(reinterpret_cast<const uint8_t*>(body.data()), body.size()), 2);
        le(h, uint32_t(body.size()), 2);
        return h + body;
    };
    std::string m(1, '\0');
    le(m, 0, 2);
    m += "**ACE**";
    m += "\x14\x14\x02";
    // Added as a single `char`, because a zero inside the string literal above would end it and be
    // lost.
    m += '\0';
    le(m, 0x5B8B7600, 4);
    m += std::string(8, '\0');
    std::string out = block(m);
    for (const auto& [name, data] : files) {
        std::string f(1, '\x01');
        // The flag that announces data after the header, the same bit `AceBlocks` tests when it
        // steps over a file.
        le(f, 0x0001, 2);
        // Packed and original size are equal because the data is stored as it is.
        le(f, uint32_t(data.size()), 4);
        le(f, uint32_t(data.size()), 4);
        le(f, 0x5B8B7600, 4);
        le(f, 0x20, 4);
        // zlib inverts its CRC at the end; the `~` undoes that, since ACE keeps the register
        // uninverted.
        le(f, ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))), 4);
        f += std::string(6, '\0');
        // The name length falls at body offset 29 and the name at 31, the offsets that the
        // damaged-name row relies on.
        le(f, uint32_t(name.size()), 2);
        out += block(f + name) + data;
    }
    return out;
}

// One damaged archive and what is expected of it. Codes and their `Who` lists pair up by index and
// are compared in the order reported. `listed` is in listing order; `extracted` may be in any
// order, as the test sorts it, and names files only.
struct Row {
    const char* name;
    std::vector<std::string> tools;                     // peers the fixture needs
    bool corpus = false;                                // the fixture comes from the corpus
    std::function<fs::path(const fs::path&)> make;      // writes the damaged archive, returns it
    std::vector<int> listCodes;
    std::vector<std::string> listWho, listed;
    std::vector<int> extractCodes;
    std::vector<std::string> extractWho, extracted;
};

}  // namespace

// Builds each row's archive in a fresh folder, lists it, extracts it and compares both outcomes.
// The two sides have separate expectations because they can read different headers of the same
// archive, and so may disagree about the damage.
TEST(DamagedHeaders, EachReaderAndTheListerSayWhatTheySeeAndKeepWhatTheyCan) {
    const int BAD = E_BADHEADER, OFFSET = E_BADOFFSET;
    const std::vector<Row> rows = {
        // ---- ZIP ---------------------------------------------------------------------------
        {"zip: the first central header does not classify (listed from the local headers)", {"zip"}, false,
         [](const fs::path& t) {
             std::string z = PeerArchive(t, {"zip", "-q"}, "x.zip");
             // Changes the third signature byte from 1 to 9. Nothing moves, so all stored offsets
             // stay right and the signature is the sole damage.
             z[Find(z, "PK\x01\x02") + 2] = 9;
             WriteFile(t / "x.zip", z);
             return t / "x.zip";
         },
         {BAD}, {"x.zip"}, {"a.txt", "b.txt", "c.txt"},
         {BAD}, {"x.zip"}, {"a.txt", "b.txt", "c.txt"}},
        {"zip: the second central header does not classify", {"zip"}, false,
         [](const fs::path& t) {
             std::string z = PeerArchive(t, {"zip", "-q"}, "x.zip");
             // The inner search finds the first central header; starting 4 bytes past it makes the
             // outer one find the second. c.txt is expected on neither side, though its own
             // headers are intact.
             z[Find(z, "PK\x01\x02", Find(z, "PK\x01\x02") + 4) + 2] = 9;
             WriteFile(t / "x.zip", z);
             return t / "x.zip";
         },
         {BAD}, {"x.zip"}, {"a.txt"},
         {BAD}, {"x.zip"}, {"a.txt"}},
        {"zip: the first local header is not where the directory says", {"zip"}, false,
         [](const fs::path& t) {
             std::string z = PeerArchive(t, {"zip", "-q"}, "x.zip");
             // The first local header starts at offset 0, so this spoils its signature while the
             // directory still points there. The listing reports each entry yet lists all three;
             // extraction loses a.txt alone.
             z[2] = 9;
             WriteFile(t / "x.zip", z);
             return t / "x.zip";
         },
         {BAD, BAD, BAD}, {"a.txt", "b.txt", "c.txt"}, {"a.txt", "b.txt", "c.txt"},
         {OFFSET}, {"a.txt"}, {"b.txt", "c.txt"}},
        {"zip: a later local header is damaged", {"zip"}, false,
         [](const fs::path& t) {
             std::string z = PeerArchive(t, {"zip", "-q"}, "x.zip");
             // Searching from 4 skips the signature at offset 0 and finds b.txt's local header.
             // The listing is expected to notice nothing; the damage shows when b.txt is
             // extracted.
             z[Find(z, "PK\x03\x04", 4) + 2] = 9;
             WriteFile(t / "x.zip", z);
             return t / "x.zip";
         },
         {}, {}, {"a.txt", "b.txt", "c.txt"},
         {OFFSET}, {"b.txt"}, {"a.txt", "c.txt"}},
        {"zip without its directory: the second local header is damaged", {"zip"}, false,
         [](const fs::path& t) {
             std::string z = PeerArchive(t, {"zip", "-q"}, "x.zip");
             // Cuts off the central directory and the end record behind it, so the local headers
             // are all that is left to go by.
             z.resize(Find(z, "PK\x01\x02"));
             z[Find(z, "PK\x03\x04", 4) + 2] = 9;
             WriteFile(t / "x.zip", z);
             return t / "x.zip";
         },
         {BAD}, {"x.zip"}, {"a.txt"},
         {BAD}, {"x.zip"}, {"a.txt"}},
        // ---- LHA ---------------------------------------------------------------------------
        {"lha level 0: the second header's size is below 22", {}, false,
         [](const fs::path& t) {
             MakeSources(t / "src");
             const RunResult r = writer::Arc({"add", (t / "x.lzh").string(), "a.txt", "b.txt", "c.txt"}, t / "src");
             EXPECT_EQ(r.exitCode, 0) << r.err;
             std::string a = ReadFile(t / "x.lzh");
             const auto at = LhaHeaders(a);
             EXPECT_EQ(at.size(), 3u);
             EXPECT_EQ(a[at[1] + 20], 0);
             // At level 0 the first byte alone is the size, and 5 cannot cover the fixed fields.
             // The expectation above makes sure the writer really produced level 0.
             a[at[1]] = 5;
             WriteFile(t / "x.lzh", a);
             return t / "x.lzh";
         },
         {BAD}, {"x.lzh"}, {"a.txt"},
         {BAD}, {"x.lzh"}, {"a.txt"}},
        {"lha level 0: a header of 20 bytes, with neither a name nor a CRC", {}, false,
         [](const fs::path& t) {
             // Early level-0 headers end with the name: header size 20 + name length.
             auto early = [](const std::string& name, const std::string& data) {
                 // `body` is everything after the size and checksum bytes, so a position in it is
                 // 2 less than in the header.
                 std::string body = "-lh0-";
                 for (uint32_t v : {uint32_t(data.size()), uint32_t(data.size()), 0x5A8E6000u})
                     for (int i = 0; i < 4; ++i) body += char((v >> (8 * i)) & 0xFF);
                 body += '\x20';
                 // The level byte: 5 + 12 + 1 bytes precede it in the body, which puts it at
                 // offset 20 of the header.
                 body += '\0';
                 body += char(name.size());
                 body += name;
                 // The checksum is the sum of the body's bytes modulo 256, so this header is
                 // refused for its size and not for a wrong sum.
                 uint8_t sum = 0;
                 for (char c : body) sum = uint8_t(sum + uint8_t(c));
                 return std::string(1, char(body.size())) + char(sum) + body + data;
             };
             // Sizes are 22 for "ab", 20 for the empty name and 22 for "yy": the first is just
             // long enough, the second too short, and the third is not reached. The final zero
             // ends the archive.
             WriteFile(t / "x.lzh", early("ab", "one\n") + early("", "two\n") + early("yy", "three\n") + '\0');
             return t / "x.lzh";
         },
         {BAD}, {"x.lzh"}, {"ab"},
         {BAD}, {"x.lzh"}, {"ab"}},
        {"lha level 2: the second header's size is below 22", {"lha"}, false,
         [](const fs::path& t) {
             std::string a = PeerArchive(t, {"lha", "a"}, "x.lzh");
             const auto at = LhaHeaders(a);
             EXPECT_EQ(at.size(), 3u);
             EXPECT_EQ(a[at[1] + 20], 2);
             // Level 2 has a 16-bit size, so both bytes are replaced; changing the low one alone
             // could leave a large size.
             Put16(a, at[1], 5);
             WriteFile(t / "x.lzh", a);
             return t / "x.lzh";
         },
         {BAD}, {"x.lzh"}, {"a.txt"},
         {BAD}, {"x.lzh"}, {"a.txt"}},
        // ---- ARJ ---------------------------------------------------------------------------
        {"arj: the main header's basic size is 0", {"arj"}, false,
         [](const fs::path& t) {
             std::string a = PeerArchive(t, {"arj", "a", "-y"}, "x.arj");
             Put16(a, 2, 0);
             WriteFile(t / "x.arj", a);
             return t / "x.arj";
         },
         {BAD}, {"x.arj"}, {},
         {BAD}, {"x.arj"}, {}},
        {"arj: the main header fails its CRC", {"arj"}, false,
         [](const fs::path& t) {
             std::string a = PeerArchive(t, {"arj", "a", "-y"}, "x.arj");
             // Offset 10 lies past the 4 bytes of marker and size, inside the bytes the CRC
             // covers, so the header is still found and measured correctly but fails its check.
             a[10] = char(a[10] ^ 0xFF);
             WriteFile(t / "x.arj", a);
             return t / "x.arj";
         },
         {BAD}, {"x.arj"}, {},
         {BAD}, {"x.arj"}, {}},
        {"arj: the second entry header fails its CRC", {"arj"}, false,
         [](const fs::path& t) {
             std::string a = PeerArchive(t, {"arj", "a", "-y"}, "x.arj");
             // From the inside out, the searches find the main header, the first entry and the
             // second entry; each `+ 2` steps over the marker just found.
             const size_t second = Find(a, "\x60\xEA", Find(a, "\x60\xEA", Find(a, "\x60\xEA") + 2) + 2);
             a[second + 10] = char(a[second + 10] ^ 0xFF);
             WriteFile(t / "x.arj", a);
             return t / "x.arj";
         },
         {BAD}, {"x.arj"}, {"a.txt"},
         {BAD}, {"x.arj"}, {"a.txt"}},
        {"arj: the second entry's basic header size is 40000", {"arj"}, false,
         [](const fs::path& t) {
             std::string a = PeerArchive(t, {"arj", "a", "-y"}, "x.arj");
             const size_t second = Find(a, "\x60\xEA", Find(a, "\x60\xEA", Find(a, "\x60\xEA") + 2) + 2);
             // 40000 is above 32767, so the row also covers a size that would turn negative in a
             // signed 16-bit variable.
             Put16(a, second + 2, 40000);
             WriteFile(t / "x.arj", a);
             return t / "x.arj";
         },
         {BAD}, {"x.arj"}, {"a.txt"},
         {BAD}, {"x.arj"}, {"a.txt"}},
        // ---- ZOO ---------------------------------------------------------------------------
        {"zoo: the second entry's tag is wrong", {}, false,
         [](const fs::path& t) {
             using legacy::ZooItem;
             std::string z = legacy::ZooArchive({ZooItem{0, "A.TXT", "one\n", "one\n", "", ""},
                                                 ZooItem{0, "B.TXT", "two\n", "two\n", "", ""},
                                                 ZooItem{0, "C.TXT", "three\n", "three\n", "", ""}});
             // Starting at 42 passes over the archive header, which carries the same tag. The
             // inner search then finds A.TXT's entry and the outer one B.TXT's.
             z[Find(z, "\xDC\xA7\xC4\xFD", Find(z, "\xDC\xA7\xC4\xFD", 42) + 4)] = 0;
             WriteFile(t / "x.zoo", z);
             return t / "x.zoo";
         },
         {BAD}, {"x.zoo"}, {"A.TXT"},
         {BAD}, {"x.zoo"}, {"A.TXT"}},
        // ---- CAB ---------------------------------------------------------------------------
        {"cab: the cabinet header counts no folder", {"gcab"}, false,
         [](const fs::path& t) {
             std::string c = PeerArchive(t, {"gcab"}, "x.cab");
             // Offset 26 of the cabinet header holds the folder count. The lister and the
             // extraction are expected to use different codes for it.
             Put16(c, 26, 0);
             WriteFile(t / "x.cab", c);
             return t / "x.cab";
         },
         {BAD}, {"x.cab"}, {},
         {E_CORRUPT}, {"x.cab"}, {}},
        {"cab: the file ends inside the cabinet header", {"gcab"}, false,
         [](const fs::path& t) {
             std::string c = PeerArchive(t, {"gcab"}, "x.cab");
             c.resize(40);
             WriteFile(t / "x.cab", c);
             return t / "x.cab";
         },
         {BAD}, {"x.cab"}, {},
         {E_READ}, {"x.cab"}, {}},
        {"cab set: the next cabinet's header counts no folder", {}, false,
         [](const fs::path& t) {
             WriteFile(t / "A.cab", MakeStoredCab({{"one.txt", "first\n"}}, "", "B.cab", 9, 0));
             std::string b = MakeStoredCab({{"two.txt", "second\n"}}, "A.cab", "", 9, 1);
             Put16(b, 26, 0);
             WriteFile(t / "B.cab", b);
             // The run starts from the intact first cabinet, so the error must name B.cab and
             // one.txt must survive.
             return t / "A.cab";
         },
         {BAD}, {"B.cab"}, {"one.txt"},
         {E_CORRUPT}, {"B.cab"}, {"one.txt"}},
        // ---- ACE ---------------------------------------------------------------------------
        {"ace: a file header whose name does not fit it (its check value right)", {}, true,
         [](const fs::path& t) {
             std::string a = ReadFile(CorpusDir() / "ace/Ace.store.ace");
             const auto blocks = AceBlocks(a);
             const auto it = std::find_if(blocks.begin(), blocks.end(), [](const AceBlock& b) {
                 return b.type == 1 && b.size > 31 + 4;   // the first file with data: exe/test.exe
             });
             EXPECT_NE(it, blocks.end());
             // The expectation above does not stop the row, so it returns a path never written
             // instead of dereferencing `end()`.
             if (it == blocks.end()) return t / "none.ace";
             // Body offset 29 is the name length; 600 claims more bytes than the header has.
             Put16(a, it->pos + 4 + 29, 600);
             // Must follow the change, as the check value covers the whole body. With it right,
             // the name length is all that can be refused, and the entries after this one are
             // still expected.
             const uint16_t check = AceHeaderCheck(reinterpret_cast<const uint8_t*>(a.data() + it->pos + 4), it->size);
             Put16(a, it->pos, check);
             WriteFile(t / "x.ace", a);
             return t / "x.ace";
         },
         {BAD}, {"x.ace"}, {"exe/", "jpg/", "jpg/test.jpg", "Tect.txt.txt"},
         {BAD}, {"x.ace"}, {"Tect.txt.txt", "jpg/test.jpg"}},
        {"ace: a header runs past the end of the file", {}, true,
         [](const fs::path& t) {
             std::string a = ReadFile(CorpusDir() / "ace/Ace.store.ace");
             const auto blocks = AceBlocks(a);
             EXPECT_GE(blocks.size(), 4u);
             // Block 0 is the main header and blocks 1 and 2 are the folders exe/ and jpg/, so the
             // damage hits the first entry after them. Nothing is expected from extraction because
             // `ExtractIt` leaves folders out.
             Put16(a, blocks[3].pos + 2, 60000);
             WriteFile(t / "x.ace", a);
             return t / "x.ace";
         },
         {BAD}, {"x.ace"}, {"exe/", "jpg/"},
         {BAD}, {"x.ace"}, {}},
        {"ace: a name of 303 bytes in a header of 338 (read, not refused as oversized)", {}, false,
         [](const fs::path& t) {
             // 150 + 1 + 152 = 303 bytes of name; with 31 fixed body bytes and the 4 in front, the
             // header is 338 bytes. The backslash is expected back as "/".
             WriteFile(t / "x.ace", AceStored({{std::string(150, 'd') + "\\" + std::string(152, 'f'), "long\n"},
                                              {"b.txt", "short\n"}}));
             return t / "x.ace";
         },
         {}, {}, {std::string(150, 'd') + "/" + std::string(152, 'f'), "b.txt"},
         {}, {}, {std::string(150, 'd') + "/" + std::string(152, 'f'), "b.txt"}},
        // ---- RAR ---------------------------------------------------------------------------
        {"rar: the third file header fails its CRC", {}, true,
         [](const fs::path& t) {
             std::string a = ReadFile(CorpusDir() / "rar/read_format_rar_compress_normal.rar");
             const auto at = RarFileHeaders(a);
             EXPECT_EQ(at.size(), 6u);
             if (at.size() < 3) return t / "none.rar";
             // Flips the stored CRC itself, at the start of the header, so every field it covers
             // stays intact.
             a[at[2]] = char(a[at[2]] ^ 0xFF);
             WriteFile(t / "x.rar", a);
             return t / "x.rar";
         },
         {BAD}, {"x.rar"}, {"LibarchiveAddingTest.html", "testlink"},
         {BAD}, {"x.rar"}, {"LibarchiveAddingTest.html", "testlink"}},
        {"rar: the first file header fails its CRC", {}, true,
         [](const fs::path& t) {
             std::string a = ReadFile(CorpusDir() / "rar/read_format_rar_compress_normal.rar");
             const auto at = RarFileHeaders(a);
             if (at.empty()) return t / "none.rar";
             // With the first file header refused, none of the later ones is expected, although
             // they are undamaged.
             a[at[0]] = char(a[at[0]] ^ 0xFF);
             WriteFile(t / "x.rar", a);
             return t / "x.rar";
         },
         {BAD}, {"x.rar"}, {},
         {BAD}, {"x.rar"}, {}},
    };
    for (const Row& row : rows) {
        // The rows share one test, so the trace is what ties a failure to its row.
        SCOPED_TRACE(row.name);
        bool missing = false;
        for (const std::string& tool : row.tools) missing = missing || !HaveTool(tool);
        if (row.corpus && !fs::exists(CorpusDir() / "MANIFEST.txt")) missing = true;
        if (missing) {
            // Skips this row alone; `GTEST_SKIP` would leave the whole test and drop the rows
            // after it.
            std::printf("[ skipped row ] %s: tool or corpus missing\n", row.name);
            continue;
        }
        TempDir t;
        const fs::path archive = row.make(t.path());
        const Outcome listed = ListIt(archive);
        EXPECT_EQ(listed.codes, row.listCodes) << listed.Say();
        EXPECT_EQ(listed.who, row.listWho) << listed.Say();
        EXPECT_EQ(listed.names, row.listed) << listed.Say();
        const Outcome extracted = ExtractIt(archive, t / "out");
        EXPECT_EQ(extracted.codes, row.extractCodes) << extracted.Say();
        EXPECT_EQ(extracted.who, row.extractWho) << extracted.Say();
        // The row is const, so a copy is sorted. The order is by byte value, which puts
        // "Tect.txt.txt" before "jpg/test.jpg".
        std::vector<std::string> want = row.extracted;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(extracted.names, want) << extracted.Say();
    }
}
