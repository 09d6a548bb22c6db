// The ZIP reader and lister on archives that fooled them: an end record with a wrong comment
// length over a stored ZIP, overlap bombs split into parts, truncated archives, and local-header
// sizes that overflow the sums of the scan.
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/zip/zivUnZIP.h"
#include "platform/RemovableMedia.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "archive/reader/ZipExtractRun.h"
#include "archive/reader/ZipFixtures.h"
#include "support/TestSupport.h"

namespace zip_faults_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

std::set<std::string> ListNames(const fs::path& zip, std::vector<int>* codes = nullptr) {
    TRuzOV lister;
    std::set<std::string> names;
    lister.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
        if (codes) codes->push_back(code);
    };
    lister.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
    lister.OnNextVolume = [](TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    lister.OnRead = [&](TObject*, int64_t, int) { names.insert(lister.FileName); };
    lister.ShowEmptyDirs = true;
    lister.FileSpec = {"*.*"};
    lister.SetArchiveFile(zip.string());
    lister.Activate();
    return names;
}

std::set<std::string> Lines(const std::string& text, const std::string& prefix = {}) {
    std::set<std::string> s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.compare(0, prefix.size(), prefix) != 0) continue;
        s.insert(line.substr(prefix.size()));
    }
    return s;
}

// The names each installed peer lists (tool name -> names).
std::vector<std::pair<std::string, std::set<std::string>>> PeerNames(const fs::path& zip) {
    std::vector<std::pair<std::string, std::set<std::string>>> out;
    if (HaveTool("unzip")) out.emplace_back("unzip", Lines(RunProgram({"unzip", "-Z1", zip.string()}).out));
    if (HaveTool("bsdtar")) out.emplace_back("bsdtar", Lines(RunProgram({"bsdtar", "-tf", zip.string()}).out));
    if (HaveTool("7zz")) {
        std::set<std::string> s = Lines(RunProgram({"7zz", "l", "-slt", "-ba", zip.string()}).out, "Path = ");
        out.emplace_back("7zz", s);
    }
    return out;
}

size_t EndRecordAt(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

}  // namespace

// A ZIP that holds a stored ZIP and whose end record gives a wrong comment length: the archive's
// own end record is the one whose directory is where it says, not the stored archive's, whose
// comment happens to fit. The peers list the outer entries too.
TEST(ZipFaults, EndRecordWithWrongCommentLengthIsStillTheArchives) {
    TempDir t;
    const std::string inner = MakeZip({{"inner_a.txt", "inner-a\n"}, {"inner_b.txt", "inner-b\n"}});
    struct Case {
        const char* what;
        bool innerLast;
        std::string comment;   // the bytes after the end record
        int commentLength;     // what the record claims (-1: the truth)
    };
    const Case cases[] = {
        {"no comment, length 200", false, "", 200},
        {"no comment, length 200, stored ZIP last", true, "", 200},
        {"comment of 19, length 3", true, "outer comment text.", 3},
        {"comment of 19, length 0", false, "outer comment text.", 0},
        {"comment of 19, length 19", true, "outer comment text.", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipFixtureEntry> entries = {{"inner.zip", inner}, {"outer.txt", "outer\n"}};
        if (c.innerLast) std::swap(entries[0], entries[1]);
        std::string zip = MakeZip(entries);
        const size_t end = EndRecordAt(zip);
        ASSERT_EQ(end + 22, zip.size());
        const size_t claimed = c.commentLength < 0 ? c.comment.size() : size_t(c.commentLength);
        zip[end + 20] = char(claimed & 0xFF);
        zip[end + 21] = char(claimed >> 8);
        zip += c.comment;
        WriteFile(t / "a.zip", zip);
        const std::set<std::string> expected = {"inner.zip", "outer.txt"};
        for (const auto& [tool, names] : PeerNames(t / "a.zip")) EXPECT_EQ(names, expected) << tool;

        EXPECT_EQ(ListNames(t / "a.zip"), expected);
        const fs::path out = t / "out";
        fs::remove_all(out);
        const ZipOutcome r = ExtractZip(t / "a.zip", out);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(PathsBelow(out), expected);
        EXPECT_TRUE(ReadFile(out / "inner.zip") == inner);
        const RunResult l = RunProgram({ArcBinary().string(), "list", (t / "a.zip").string()});
        EXPECT_EQ(l.exitCode, 0) << l.err;
        std::set<std::string> listed;
        for (const std::string& line : Lines(l.out)) listed.insert(line.substr(0, line.find('\t')));
        EXPECT_EQ(listed, expected);
    }
}

namespace {

// A one-file ZIP (directory records without comments or extras after the name) made into a split
// set as zip -s writes it: name.z01 holds the span signature and the bytes before `cut`, name.zip
// the rest with the directory; every offset counts from the start of its own part.
void WriteSplitSet(const std::string& zip, size_t cut, const fs::path& last) {
    std::string z = zip;
    const size_t end = EndRecordAt(z);
    const uint32_t dirSize = GetLE32(reinterpret_cast<const uint8_t*>(z.data()) + end + 12);
    const uint32_t dirOffset = GetLE32(reinterpret_cast<const uint8_t*>(z.data()) + end + 16);
    ASSERT_LT(cut, dirOffset);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) z[at + size_t(i)] = char(v >> (8 * i));
    };
    const auto put16 = [&](size_t at, uint32_t v) {
        z[at] = char(v);
        z[at + 1] = char(v >> 8);
    };
    for (size_t p = dirOffset; p < size_t(dirOffset) + dirSize;) {
        const auto* c = reinterpret_cast<const uint8_t*>(z.data()) + p;
        ASSERT_EQ(GetLE32(c), 0x02014B50u);
        const uint32_t local = GetLE32(c + 42);
        if (local >= cut) {
            put16(p + 34, 1);
            put32(p + 42, uint32_t(local - cut));
        } else {
            put32(p + 42, local + 4);   // behind the span signature
        }
        p += 46 + GetLE16(c + 28) + GetLE16(c + 30) + GetLE16(c + 32);
    }
    put16(end + 4, 1);
    put16(end + 6, 1);
    put32(end + 16, uint32_t(dirOffset - cut));
    std::string first;
    PutLE(first, 0x08074B50, 4);
    first += z.substr(0, cut);
    fs::path part = last;
    part.replace_extension(".z01");
    WriteFile(part, first);
    WriteFile(last, z.substr(cut));
}

}  // namespace

// The overlap bomb split into parts: the parts are one stream, so the overlap is found there as in
// one file and nothing is written. The same set without the overlap extracts.
TEST(ZipFaults, OverlapBombSplitIntoPartsIsRefused) {
    TempDir t;
    uint64_t total = 0;
    const std::string bomb = QuotedOverlapBomb(250, 100000, &total);
    ASSERT_GT(total, 250u * 100000u);
    const size_t cut = bomb.size() / 3;
    fs::create_directories(t / "bomb");
    WriteSplitSet(bomb, cut, t / "bomb" / "x.zip");
    // Many directory records naming one local header, the header in the first part.
    const std::string kernel = RawDeflateOf(std::string(100000, '\0'));
    std::string same = LocalHeader("one", 8, Crc(std::string(100000, '\0')), kernel.size(), 100000) + kernel;
    std::string central;
    for (int i = 0; i < 200; ++i)
        central += CentralRecord("copy" + std::to_string(i), 8, Crc(std::string(100000, '\0')), kernel.size(), 100000, 0);
    const size_t dirOffset = same.size();
    same += central + EndRecord(200, central.size(), dirOffset);
    fs::create_directories(t / "same");
    WriteSplitSet(same, dirOffset - 10, t / "same" / "x.zip");

    for (const char* set : {"bomb", "same"}) {
        SCOPED_TRACE(set);
        const fs::path zip = t / set / "x.zip";
        ASSERT_EQ(RecogniseArchive(zip.string()), atZipMV);
        const ZipOutcome tested = ExtractZip(zip, {}, true, atZipMV);
        EXPECT_EQ(tested.passed, 0);
        EXPECT_TRUE(tested.HasCode(E_BADOFFSET));
        const fs::path out = t / (std::string(set) + ".out");
        const ZipOutcome r = ExtractZip(zip, out, false, atZipMV);
        EXPECT_EQ(r.result, 0);
        ASSERT_FALSE(r.extended.empty());
        EXPECT_NE(r.extended.front().find("ZIP bomb"), std::string::npos);
        EXPECT_EQ(PathsBelow(out), std::set<std::string>{});
        const RunResult arc = RunProgram({ArcBinary().string(), "extract", zip.string(), out.string()});
        EXPECT_EQ(arc.exitCode, 1);
        EXPECT_NE(arc.err.find("possible ZIP bomb"), std::string::npos) << arc.err;
    }

    // Without the overlap: a set split the same way, and one zip -s made, extract whole.
    std::vector<ZipFixtureEntry> files;
    for (int i = 0; i < 6; ++i) files.emplace_back("f" + std::to_string(i), std::string(4000 + size_t(i), char('a' + i)));
    const std::string plain = MakeZip(files);
    fs::create_directories(t / "plain");
    WriteSplitSet(plain, 10000, t / "plain" / "x.zip");
    const ZipOutcome ok = ExtractZip(t / "plain" / "x.zip", t / "plain.out", false, atZipMV);
    EXPECT_TRUE(ok.codes.empty());
    EXPECT_EQ(ok.result, 6);
    EXPECT_TRUE(ReadFile(t / "plain.out" / "f3") == std::string(4003, 'd'));
    if (HaveTool("zip")) {
        fs::create_directories(t / "src");
        std::string noise;
        for (int i = 0; i < 200000; ++i) noise += char((i * 7919) >> 3);
        WriteFile(t / "src" / "a.bin", noise);
        WriteFile(t / "src" / "b.bin", noise.substr(1000));
        ASSERT_EQ(Shell("zip -q -0 -s 64k ../z.zip a.bin b.bin", (t / "src").string()).exitCode, 0);
        const ZipOutcome z = ExtractZip(t / "z.zip", t / "z.out", false, RecogniseArchive((t / "z.zip").string()));
        EXPECT_TRUE(z.codes.empty());
        EXPECT_EQ(z.result, 2);
        EXPECT_TRUE(ReadFile(t / "z.out" / "b.bin") == noise.substr(1000));
    }
}

// The same bombs spanned over two floppies (removable disks, one in the drive at a time): refused
// before anything is written, as in one file.
TEST(ZipFaults, OverlapBombSpannedOverDisksIsRefused) {
    namespace vp = vexlo::platform;
    TempDir t;
    const std::string bomb = QuotedOverlapBomb(250, 100000, nullptr);
    const std::string kernel = RawDeflateOf(std::string(100000, '\0'));
    std::string same = LocalHeader("one", 8, Crc(std::string(100000, '\0')), kernel.size(), 100000) + kernel;
    std::string central;
    for (int i = 0; i < 200; ++i)
        central += CentralRecord("copy" + std::to_string(i), 8, Crc(std::string(100000, '\0')), kernel.size(), 100000, 0);
    const size_t dirOffset = same.size();
    same += central + EndRecord(200, central.size(), dirOffset);
    // Two entries, the second's local header alone on the last disk (one byte in), inside the
    // first's data that runs on from the first disk: seen once the first disk's size is known, after
    // the first entry.
    const std::string two = QuotedOverlapBomb(2, 100000, nullptr);
    const size_t secondHeader = 30 + 5 + 5;
    ASSERT_EQ(two.compare(secondHeader, 4, std::string("PK\x03\x04", 4)), 0);
    struct Set {
        const char* what;
        const std::string* zip;
        size_t cut;
        std::set<std::string> extracted;
    };
    const Set sets[] = {{"bomb", &bomb, bomb.size() / 3, {}},
                        {"same", &same, dirOffset - 10, {}},
                        {"across", &two, secondHeader - 1, {"bomb0"}}};
    for (const Set& set : sets) {
        const char* what = set.what;
        SCOPED_TRACE(what);
        const fs::path made = t / what / "x.zip";
        fs::create_directories(made.parent_path());
        WriteSplitSet(*set.zip, set.cut, made);
        vp::FolderDisks media;
        std::vector<fs::path> disks;
        for (int i = 1; i <= 2; ++i) {
            const fs::path d = t / what / ("disk" + std::to_string(i));
            fs::create_directories(d);
            media.AddDisk(d.string(), 1457664, 0xC0DE0000u + uint32_t(i));
            disks.push_back(d);
        }
        fs::copy_file(t / what / "x.z01", disks[0] / "set.zip");
        fs::copy_file(made, disks[1] / "set.zip");
        media.SetDrive((t / what / "A").string());
        media.Insert(disks[1].string());
        vp::InstallMedia(&media);
        struct Uninstall {
            ~Uninstall() { vp::InstallMedia(nullptr); }
        } uninstall;
        const std::string archive = (t / what / "A" / "set.zip").string();
        ASSERT_EQ(RecogniseArchive(archive), atZipDS);
        auto r = CreateReaderAs<TUnZip>(atZipDS);
        r->SetArchiveFile(archive);
        const fs::path out = t / what / "out";
        r->SetExtractDir(out.string());
        r->FileSpec = {"*"};
        std::vector<std::string> extended;
        r->OnError = [&](TObject*, const std::string&, const std::string& x, const std::string&, int) { extended.push_back(x); };
        const auto insert = [&](int n, bool& cancel) { cancel = !media.Insert(disks[size_t(n - 1)].string()); };
        r->OnGetZipLastDisk = [&](TObject*, bool& cancel) { insert(2, cancel); };
        r->OnGetZipFirstDisk = [&](TObject*, bool& cancel) { insert(1, cancel); };
        r->OnGetZipNextDisk = [&](TObject*, const std::string& n, bool& cancel) { insert(std::stoi(n), cancel); };
        EXPECT_EQ(r->Extract(), int(set.extracted.size()));
        ASSERT_FALSE(extended.empty());
        EXPECT_NE(extended.front().find("ZIP bomb"), std::string::npos) << extended.front();
        EXPECT_EQ(PathsBelow(out), set.extracted);
    }
}

// A damaged or cut ZIP: what its local headers hold is listed and extracted, and both the lister
// and the reader say that the archive is damaged (vexlo-arc exits 1 for every command), whether
// it is cut inside an entry's data, cut exactly after an entry or right before the directory (no
// end record at all), or its end record counts no entries over a directory area that holds no
// readable header. unzip refuses each of them too.
TEST(ZipFaults, CutArchiveSaysSoAndKeepsWhatCanBeRead) {
    TempDir t;
    std::vector<ZipFixtureEntry> files;
    for (int i = 1; i <= 5; ++i) files.emplace_back("f" + std::to_string(i) + ".bin", std::string(3000, char('0' + i)));
    const std::string whole = MakeZip(files);
    const size_t entryLen = 30 + 6 + 3000;
    std::string zeroCount = whole;
    {
        const size_t end = zeroCount.rfind("PK\x05\x06");
        ASSERT_NE(end, std::string::npos);
        for (size_t k : {end + 8, end + 9, end + 10, end + 11}) zeroCount[k] = 0;
        for (size_t at = 5 * entryLen; (at = zeroCount.find("PK\x01\x02", at)) < end; ++at) zeroCount[at] = 'X';
    }
    const std::set<std::string> two = {"f1.bin", "f2.bin"}, five = {"f1.bin", "f2.bin", "f3.bin", "f4.bin", "f5.bin"};
    const struct {
        const char* what;
        std::string bytes;
        std::set<std::string> kept;
        const char* words;   // in the reader's report
    } cases[] = {
        {"cut inside an entry", whole.substr(0, 8000), two, "missing"},
        {"cut after an entry", whole.substr(0, 2 * entryLen), two, "no end of central directory record"},
        {"cut before the directory", whole.substr(0, 5 * entryLen), five, "no end of central directory record"},
        {"end record counting no entries", zeroCount, five, "missing"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path zip = t / ("case" + std::to_string(n++) + ".zip");
        WriteFile(zip, c.bytes);
        if (HaveTool("unzip")) EXPECT_NE(RunProgram({"unzip", "-tq", zip.string()}).exitCode, 0);

        std::vector<int> listCodes;
        EXPECT_EQ(ListNames(zip, &listCodes), c.kept);
        EXPECT_NE(std::find(listCodes.begin(), listCodes.end(), E_BADHEADER), listCodes.end());

        const fs::path out = zip.string() + ".out";
        const ZipOutcome r = ExtractZip(zip, out);
        EXPECT_EQ(r.result, int(c.kept.size()));
        EXPECT_EQ(PathsBelow(out), c.kept);
        EXPECT_TRUE(r.HasCode(E_BADHEADER));
        ASSERT_FALSE(r.extended.empty());
        EXPECT_NE(r.extended.back().find(c.words), std::string::npos) << r.extended.back();
        const ZipOutcome tested = ExtractZip(zip, {}, true);
        EXPECT_EQ(tested.passed, int(c.kept.size()));
        EXPECT_TRUE(tested.HasCode(E_BADHEADER));
        for (const char* cmd : {"test", "extract", "list"}) {
            SCOPED_TRACE(cmd);
            std::vector<std::string> argv = {ArcBinary().string(), cmd, zip.string()};
            if (std::string(cmd) == "extract") argv.push_back(zip.string() + ".x");
            const RunResult a = RunProgram(argv);
            EXPECT_EQ(a.exitCode, 1) << a.out << a.err;
            EXPECT_NE(a.err.find("25114"), std::string::npos) << a.err;
        }
    }

    // The whole archive, and an empty one (an end record alone), are read without a word.
    WriteFile(t / "whole.zip", whole);
    const ZipOutcome all = ExtractZip(t / "whole.zip", t / "all");
    EXPECT_TRUE(all.codes.empty());
    EXPECT_EQ(all.result, 5);
    WriteFile(t / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    const ZipOutcome none = ExtractZip(t / "empty.zip", t / "none");
    EXPECT_TRUE(none.codes.empty());
    std::vector<int> emptyCodes;
    EXPECT_TRUE(ListNames(t / "empty.zip", &emptyCodes).empty());
    EXPECT_TRUE(emptyCodes.empty());
}

// Local headers (no directory) with a data descriptor and Zip64 sizes near the top of the signed
// range: the sums of the scan are checked, the header is refused, and nothing overflows (the
// sanitizer build aborts on the overflow this once had).
TEST(ZipFaults, DescriptorEntryWithHugeZip64SizesIsABadHeader) {
    TempDir t;
    const uint64_t sizes[] = {0x7FFFFFFFFFFFFFF0ull, 0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFF00ull,
                              0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0x0000FFFFFFFFFFFFull};
    for (const bool before : {false, true}) {
        for (const uint16_t method : {uint16_t(0), uint16_t(8)}) {
            for (const uint64_t packed : sizes) {
                SCOPED_TRACE(std::to_string(packed) + " method " + std::to_string(method) + (before ? " after a good entry" : ""));
                std::string z;
                if (before) z = LocalHeader("good.txt", 0, Crc("good\n"), 5, 5) + "good\n";
                std::string h;
                PutLE(h, 0x04034B50, 4);
                PutLE(h, 45, 2);
                PutLE(h, 0x0008, 2);   // sizes in a data descriptor
                PutLE(h, method, 2);
                PutLE(h, 0x5A210000, 4);
                PutLE(h, 0, 4);
                PutLE(h, 0xFFFFFFFFu, 4);
                PutLE(h, 0xFFFFFFFFu, 4);
                PutLE(h, 6, 2);
                PutLE(h, 20, 2);
                h += "ub.bin";
                PutLE(h, 0x0001, 2);
                PutLE(h, 16, 2);
                PutLE(h, 10, 8);       // unpacked
                PutLE(h, packed, 8);   // packed
                z += h + std::string(64, 'x');
                WriteFile(t / "ub.zip", z);
                const ZipOutcome r = ExtractZip(t / "ub.zip", {}, true);
                EXPECT_EQ(r.passed, before ? 1 : 0);
                EXPECT_TRUE(r.HasCode(E_BADHEADER));
                std::vector<int> codes;
                EXPECT_EQ(ListNames(t / "ub.zip", &codes).count("ub.bin"), 0u);
                EXPECT_FALSE(codes.empty());
            }
        }
    }
}

}  // namespace
}  // namespace zip_faults_test
