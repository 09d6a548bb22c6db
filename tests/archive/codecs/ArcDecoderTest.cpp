// The ARC methods: archives made by arc (stored, packed, squeezed, crunched, squashed) and, for
// the older crunch variants arc no longer writes, archives from a small test writer that nomarch
// must read back first; every entry decoded by ours equals the file that went in.
#include "archive/codecs/ArcDecoder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "LegacyCodecSupport.h"
#include "support/TestSupport.h"

namespace arc_decoder_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::legacy;

namespace {

// Builds ARC archives and bare packed streams, runs them through ArcDecoder and compares what
// comes out with the source bytes. Whole archives pass through ParseArc, which cuts them into
// entries, and ExpectEntriesDecode, which finds the source of each entry by name in the map from
// SampleFiles. For the methods written here, Rle comes first, Crunch second, and ArcRecord puts
// the header in front; an external tool must accept such an archive before ArcDecoder sees it.
// Other tests hand the decoder small hand-made, mutated, halved or cancelled streams directly.
struct ArcEntry {
    int method;
    std::string name;
    std::string packed;
    uint32_t size;
    uint16_t crc;
};

// Reads n bytes as a little-endian number by starting at the last one: bytes 34 12 with n = 2 give
// 0x12, then 0x1234. The caller checks that at + n lies inside s; n above 4 would push the high
// bytes out of the result.
uint32_t Le(const std::string& s, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

// Just enough of the header chain to find each entry's method and packed data.
std::vector<ArcEntry> ParseArc(const std::string& arc)
{
    std::vector<ArcEntry> out;
    size_t pos = 0;
    // A method byte of 0 is the end marker, which has no header behind it, so the walk stops there
    // as well as at a missing 0x1A.
    while (pos + 2 <= arc.size() && arc[pos] == 0x1A && arc[pos + 1] != 0) {
        const int method = uint8_t(arc[pos + 1]);
        // Method 1 has the short header without the unpacked size: 2 bytes of marker and method,
        // 13 of name, 4 of packed size, 2 each of date, time and CRC make 25; the other methods
        // add 4 for the size.
        const size_t head = method == 1 ? 25 : 29;
        if (pos + head > arc.size()) break;
        ArcEntry e;
        e.method = method;
        e.name = std::string(arc.c_str() + pos + 2);
        const uint32_t packed = Le(arc, pos + 15, 4);
        e.crc = uint16_t(Le(arc, pos + 23, 2));
        // Method 1 stores the data as it is, so the packed size serves as the unpacked one; offset
        // 25 would already be inside the data.
        e.size = method == 1 ? packed : Le(arc, pos + 25, 4);
        e.packed = arc.substr(pos + head, packed);
        out.push_back(e);
        pos += head + packed;
    }
    return out;
}

// Writes the 29-byte header, so it does not suit method 1. `packed` is the stream as stored, while
// `data` must be the original bytes before any run-length coding, since the CRC and the size field
// describe those.
std::string ArcRecord(int method, const std::string& name, const std::string& packed, const std::string& data)
{
    std::string r = "\x1A";
    r += char(method);
    std::string n = name;
    // The name field is 13 bytes with its terminating NUL, so a name may have at most 12
    // characters; ParseArc reads it up to that NUL.
    n.resize(13, '\0');
    r += n;
    Put32(r, uint32_t(packed.size()));
    Put16(r, 0x5A21);
    Put16(r, 0x6000);
    Put16(r, Crc16(data));
    Put32(r, uint32_t(data.size()));
    return r + packed;
}

// Run-length coding as ARC writes it: a byte, then 0x90 and the run length (the byte included).
std::string Rle(const std::string& data)
{
    std::string out;
    for (size_t i = 0; i < data.size();) {
        const char c = data[i];
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == c && run < 255) ++run;
        // 0x90 marks a run, so a literal one is written as 90 00, and a row of them is escaped one
        // by one: 600 of them become 1200 bytes.
        if (uint8_t(c) == 0x90) {
            out += std::string("\x90\x00", 2);
            ++i;
            continue;
        }
        out += c;
        // A coded run costs three bytes, so shorter ones stay literal. "AAAAA" becomes 41 90 05.
        // The count is one byte, which is why the scan above stops at 255: 600 equal bytes come
        // out as runs of 255, 255 and 90.
        if (run >= 3) {
            out += char(0x90);
            out += char(run);
            i += run;
        } else {
            ++i;
        }
    }
    return out;
}

// Crunch: 12-bit LZW whose codes are the table slots a hash of (prefix, byte) chooses.
std::string Crunch(const std::string& data, bool newHash)
{
    constexpr unsigned kSize = 4096;
    constexpr uint32_t kNone = 0xFFFF;
    struct Slot {
        bool used = false;
        unsigned next = 0;
    };
    std::vector<Slot> table(kSize);
    std::map<std::pair<uint32_t, uint8_t>, unsigned> dict;
    // The sum wraps at 16 bits, so for single bytes, whose prefix is 0xFFFF, 'A' (0x41) gives k =
    // 0x40. The new hash puts it at 64 * 15073 mod 4096 = 2112; the old one squares 0x840 and
    // takes the 12 bits above the lowest 6, which is 64.
    auto hash = [&](uint32_t p, uint8_t f) {
        const uint32_t k = (p + f) & 0xFFFF;
        if (newHash) return (k * 15073u) & (kSize - 1);
        const uint32_t q = k | 0x800;
        return ((q * q) >> 6) & (kSize - 1);
    };
    // The slot is the code, so it depends on which slots are already taken: entries have to be
    // added in the order in which the decoder adds them. On a collision the new entry goes 101
    // past the end of the chain, or to the next free slot after that, and is linked to the chain.
    // The search needs a free slot to end, which freeEntries sees to.
    auto add = [&](uint32_t p, uint8_t f) {
        unsigned slot = hash(p, f);
        if (table[slot].used) {
            unsigned end = slot;
            while (table[end].next) end = table[end].next;
            slot = (end + 101) & (kSize - 1);
            while (table[slot].used) slot = (slot + 1) & (kSize - 1);
            table[end].next = slot;
        }
        table[slot] = Slot{true, 0};
        dict[{p, f}] = slot;
    };
    // The single bytes go in first, in ascending order, so every later lookup of a lone byte finds
    // its code.
    for (unsigned c = 0; c < 256; ++c) add(kNone, uint8_t(c));
    std::vector<unsigned> codes;
    unsigned freeEntries = kSize - 256;
    if (!data.empty()) {
        unsigned w = dict[{kNone, uint8_t(data[0])}];
        for (size_t i = 1; i < data.size(); ++i) {
            const uint8_t c = uint8_t(data[i]);
            const auto it = dict.find({w, c});
            if (it != dict.end()) {
                w = it->second;
                continue;
            }
            codes.push_back(w);
            // After 4096 - 256 = 3840 added strings the table is full and stays as it is; coding
            // goes on with the strings it has, without a reset.
            if (freeEntries) {
                add(w, c);
                --freeEntries;
            }
            w = dict[{kNone, c}];
        }
        // The string still being matched when the data ends has not been written yet. For one byte
        // of input this is the sole code.
        codes.push_back(w);
    }
    std::string out;
    for (size_t i = 0; i < codes.size(); i += 2) {
        out += char(codes[i] >> 4);
        // Two 12-bit codes share three bytes, high bits first: 0x123 and 0x456 give 12 34 56. An
        // odd last code takes two bytes with a zero low nibble, so 0x123 alone gives 12 30.
        const unsigned second = i + 1 < codes.size() ? codes[i + 1] : 0;
        out += char(((codes[i] & 15) << 4) | (second >> 8));
        if (i + 1 < codes.size()) out += char(second & 0xFF);
    }
    return out;
}

// The fixed seed keeps the files the same from run to run. The names also serve as ARC entry
// names, so they must fit the 12 characters ArcRecord allows.
std::map<std::string, std::string> SampleFiles()
{
    std::mt19937 rng(5);
    std::map<std::string, std::string> f;
    std::string random, runs, skew;
    for (int i = 0; i < 5000; ++i) random += char(rng());
    for (int i = 0; i < 300; ++i) runs += std::string(3 + rng() % 40, char(rng()));
    // Covers the escape byte in a long row and next to other bytes. The literal is split before
    // "b" because b is a hex digit and would otherwise be taken into the \x90 escape.
    runs += std::string(600, '\x90') + "a\x90\x90" "b";
    // A skewed distribution without repeats: squeezing beats crunching.
    for (int i = 0; i < 20000; ++i) {
        const unsigned k = rng() % 600;
        // Out of 600 draws about 200 give 0, 100 give 1 and 50 give 2; the other 250 spread over 3
        // to 255.
        skew += char(k < 200 ? 0 : k < 300 ? 1 : k < 350 ? 2 : 3 + rng() % 253);
    }
    f["RANDOM.BIN"] = random;
    f["RUNS.BIN"] = runs;
    f["SKEW.BIN"] = skew;
    f["TEXT.TXT"] = SampleData(60000, 9);
    f["ONE.TXT"] = "x";
    return f;
}

// Checks the entries the archive holds, not that each file has an entry. A failed ASSERT leaves
// this helper alone and the calling test goes on. When `methods` is given, the method numbers seen
// are added to it.
void ExpectEntriesDecode(const std::string& arc, const std::map<std::string, std::string>& files,
                         std::set<int>* methods = nullptr)
{
    const auto entries = ParseArc(arc);
    // Without this an archive ParseArc cannot read would pass, as the loop would have nothing to
    // check.
    ASSERT_FALSE(entries.empty());
    for (const ArcEntry& e : entries) {
        SCOPED_TRACE(e.name + " method " + std::to_string(e.method));
        ASSERT_TRUE(files.count(e.name));
        const std::string& want = files.at(e.name);
        ArcDecoder dec(e.method);
        const Decoded d = RunDecoder(dec, e.packed, e.size);
        EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
        EXPECT_TRUE(d.out == want) << d.out.size() << " of " << want.size();
        EXPECT_EQ(Crc16(d.out), e.crc);
        if (methods) methods->insert(e.method);
    }
}

}  // namespace

TEST(ArcDecoder, ArchivesWrittenByArc)
{
    VEXLO_REQUIRE_TOOL("arc");
    VEXLO_REQUIRE_TOOL("nomarch");
    const auto files = SampleFiles();
    // Collected over both option passes, since neither has to yield each expected method by
    // itself.
    std::set<int> methods;
    for (const std::string opts : {"a", "aq"}) {
        SCOPED_TRACE(opts);
        TempDir t;
        std::string names;
        for (const auto& [name, data] : files) {
            WriteFile(t / name, data);
            names += " " + name;
        }
        // The semicolon drops arc's own exit code; the one checked is that of nomarch testing the
        // archive.
        ASSERT_EQ(Shell("arc " + opts + " x.arc" + names + " >/dev/null 2>&1; nomarch -t x.arc", t.path().string()).exitCode, 0);
        ExpectEntriesDecode(ReadFile(t / "x.arc"), files, &methods);
    }
    // arc picks the method per file: stored, squeezed, crunched and (with q) squashed; packed
    // alone comes from the test writer below.
    for (int m : {2, 4, 8, 9}) EXPECT_TRUE(methods.count(m)) << m;
}

TEST(ArcDecoder, OldCrunchAndPackedFromTheTestWriterCheckedByPeers)
{
    VEXLO_REQUIRE_TOOL("nomarch");
    const auto files = SampleFiles();
    TempDir t;
    struct Case {
        int method;
        bool rle, newHash;
    };
    for (const Case c : {Case{5, false, false}, Case{6, true, false}, Case{7, true, true}, Case{3, true, false}}) {
        SCOPED_TRACE(c.method);
        std::string arc;
        for (const auto& [name, data] : files) {
            const std::string pre = c.rle ? Rle(data) : data;
            // Method 3 is run-length coding alone, so newHash has no effect there. The header gets
            // `data`, not `pre`.
            arc += ArcRecord(c.method, name, c.method == 3 ? pre : Crunch(pre, c.newHash), data);
        }
        arc += std::string("\x1A\x00", 2);
        WriteFile(t / "x.arc", arc);
        // nomarch does not read the new-hash crunch; arc itself does.
        const bool useArc = c.method == 7;
        // Without arc no peer can confirm method 7, and this skips our own decoding of it too.
        if (useArc && !HaveTool("arc")) continue;
        const RunResult r = useArc ? RunProgram({"arc", "t", (t / "x.arc").string()})
                                   : RunProgram({"nomarch", "-t", (t / "x.arc").string()});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const auto& [name, data] : files) {
            const RunResult p = useArc ? RunProgram({"arc", "p", (t / "x.arc").string(), name})
                                       : RunProgram({"nomarch", "-p", "-U", (t / "x.arc").string(), name});
            // arc p frames the data with its own lines; nomarch -p gives the bytes alone.
            EXPECT_TRUE(useArc ? p.out.find(data) != std::string::npos : p.out == data) << name;
        }
        ExpectEntriesDecode(arc, files);
    }
}

TEST(ArcDecoder, RunLengthAndSqueezeDetails)
{
    struct Case {
        const char* what;
        int method;
        std::string packed;
        std::string want;
        CodecStatus status;
    };
    // Streams holding NUL bytes are given with their length, or the literal would end at the first
    // one. In the one-node tree, 01 00 is the count, BE FF is -66 ('A') and FF FE is -257 (the
    // end); data byte 02 is read from its lowest bit, 0 then 1, so it yields 'A' and stops.
    const Case cases[] = {
        {"a run", 3, std::string("\x41\x90\x05", 3), "AAAAA", CodecStatus::Ok},
        {"0x90 itself, then a run of the byte before it", 3, std::string("B\x90\x00\x90\x03", 5), "B\x90" "BB",
         CodecStatus::Ok},
        {"stored", 2, std::string("\x90\x05", 2), "\x90\x05", CodecStatus::Ok},
        {"old stored", 1, "abc", "abc", CodecStatus::Ok},
        {"squeeze with no nodes ends at once", 4, std::string("\x00\x00\x00", 3), "", CodecStatus::Ok},
        // One node: bit 0 gives 'A' (-('A'+1)), bit 1 the end (-257).
        {"one-node tree", 4, std::string("\x01\x00\xBE\xFF\xFF\xFE\x02", 7), "A", CodecStatus::Ok},
        {"node count over 256", 4, std::string("\x01\x01", 2), "", CodecStatus::BadData},
        {"negative node count", 4, std::string("\x00\x80", 2), "", CodecStatus::BadData},
        {"child outside the tree", 4, std::string("\x01\x00\x05\x00\xFF\xFE\x00", 7), "", CodecStatus::BadData},
        {"leaf value past the end symbol", 4, std::string("\x01\x00\x00\xFE\xFF\xFE\x00", 7), "", CodecStatus::BadData},
        {"dynamic LZW announcing 13 bits", 8, std::string("\x0D\x41\x00", 3), "", CodecStatus::BadData},
        {"unknown method", 10, "abc", "", CodecStatus::BadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArcDecoder dec(c.method);
        // The failing cases run without an output limit, because a limit of zero from their empty
        // `want` could show up as OutputLimit instead of BadData.
        const Decoded d = RunDecoder(dec, c.packed, c.status == CodecStatus::Ok ? c.want.size() : UINT64_MAX);
        EXPECT_EQ(d.r.status, c.status) << CodecStatusText(d.r.status);
        if (c.status == CodecStatus::Ok) {
            EXPECT_EQ(d.out, c.want);
        }
    }
    // A squeeze tree whose nodes point at each other ends (BadData), it never spins.
    ArcDecoder loop(4);
    // Both children of node 0 are node 1 and both of node 1 are node 0, so no bit of the 64 data
    // bytes can lead to a leaf.
    EXPECT_EQ(RunDecoder(loop, std::string("\x02\x00\x01\x00\x01\x00\x00\x00\x00\x00", 10) + std::string(64, '\x55')).r.status,
              CodecStatus::BadData);
}

TEST(ArcDecoder, RandomMutationsNeverCrashOrHang)
{
    const std::string data = SampleData(8000, 91);
    unsigned seed = 1;
    for (int method : {3, 5, 6, 7}) {
        const std::string pre = method == 5 ? data : Rle(data);
        const std::string packed = method == 3 ? pre : Crunch(pre, method == 7);
        MutationLoop([method] { return std::make_unique<ArcDecoder>(method); }, packed, data.size(), 800, seed++);
    }
    // The streams from the test writer have already been tried at this point; the skip affects the
    // rest of the test.
    if (!HaveTool("arc")) GTEST_SKIP() << "needs arc for squeezed and dynamic LZW streams";
    const auto files = SampleFiles();
    for (const std::string opts : {"a", "aq"}) {
        TempDir t;
        std::string names;
        for (const auto& [name, d] : files) {
            WriteFile(t / name, d);
            names += " " + name;
        }
        ASSERT_EQ(Shell("arc " + opts + " x.arc" + names + " >/dev/null 2>&1", t.path().string()).exitCode, 0);
        for (const ArcEntry& e : ParseArc(ReadFile(t / "x.arc"))) {
            // Stored entries have no coding to damage, and method 3 was covered in the loop above.
            if (e.method < 4) continue;
            const int method = e.method;
            // The entry is cut to its first 6000 bytes while the full unpacked size is still
            // passed on.
            MutationLoop([method] { return std::make_unique<ArcDecoder>(method); }, e.packed.substr(0, 6000), e.size,
                         800, seed++);
        }
    }
}

TEST(ArcDecoder, CutStreamsCancelAndDeclaredSize)
{
    const std::string data = SampleData(100000, 93);
    for (int method : {3, 5, 6, 7}) {
        SCOPED_TRACE(method);
        const std::string pre = method == 5 ? data : Rle(data);
        const std::string packed = method == 3 ? pre : Crunch(pre, method == 7);
        ArcDecoder cut(method);
        const Decoded c = RunDecoder(cut, packed.substr(0, packed.size() / 2), data.size());
        EXPECT_EQ(c.r.status, CodecStatus::Truncated);
        // What was written before the cut must be a true start of the data, not merely short.
        EXPECT_TRUE(data.compare(0, c.out.size(), c.out) == 0);
        ArcDecoder over(method);
        // One byte less than the stream really holds is enough to end with OutputLimit.
        EXPECT_EQ(RunDecoder(over, packed, data.size() - 1).r.status, CodecStatus::OutputLimit);
        ArcDecoder cancelled(method);
        const bool cancel = true;
        // The flag is set before the run starts, so not a single byte may come out.
        const Decoded k = RunDecoder(cancelled, packed, data.size(), 4096, &cancel);
        EXPECT_EQ(k.r.status, CodecStatus::Cancelled);
        EXPECT_TRUE(k.out.empty());
    }
}

}  // namespace
}  // namespace arc_decoder_test
