// The fast decoding paths: bzip2 blocks decoded on several threads and deflate through the fast
// inflater. Outputs of the peer tools (bzip2, lbzip2, gzip, pigz, zip) decode to the original bytes;
// false block signatures in the packed bits do not break the chain of blocks; damaged streams end
// exactly as the sequential decoder ends them (status, bytes written, the bytes themselves); a
// damaged gzip member names zlib's fault.
#include <gtest/gtest.h>

#include <zlib.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "archive/codecs/BZip2Decoder.h"
#include "archive/codecs/BZip2Parallel.h"
#include "archive/codecs/ZlibInflate.h"
#include "support/TestSupport.h"

namespace fast_decode_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// Text-like runs and random stretches, the same on every run.
std::string MixedData(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size);
    static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta\t", "eta ", "theta "};
    while (s.size() < size) {
        if (rng() % 4 == 0) {
            for (int i = 0; i < 4096; ++i) s.push_back(char(rng()));
        } else {
            for (int i = 0; i < 600; ++i) s += words[rng() % 8];
        }
    }
    s.resize(size);
    return s;
}

// Random bytes drawn only from `alphabet`, never four alike in a row (bzip2 would write run
// lengths, bytes of its own, into the block).
std::string FromAlphabet(size_t size, const std::vector<uint8_t>& alphabet, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        char c = char(alphabet[rng() % alphabet.size()]);
        while (i >= 3 && s[i - 1] == c && s[i - 2] == c && s[i - 3] == c) c = char(alphabet[rng() % alphabet.size()]);
        s[i] = c;
    }
    return s;
}

// The byte values whose presence sets the given 16-bit words as the first three maps of used byte
// groups in a bzip2 block header (groups 0, 1 and 2).
std::vector<uint8_t> AlphabetForMaps(const uint16_t maps[3]) {
    std::vector<uint8_t> a;
    for (int g = 0; g < 3; ++g)
        for (int j = 0; j < 16; ++j)
            if (maps[g] & (0x8000 >> j)) a.push_back(uint8_t(16 * g + j));
    return a;
}

std::string Tool(const std::string& script, const fs::path& dir) {
    const RunResult r = Shell(script, dir.string());
    EXPECT_EQ(r.exitCode, 0) << script << ": " << r.err;
    return r.out;
}

// Occurrences of a 48-bit value at any bit position.
size_t CountSignature(const std::string& data, uint64_t magic) {
    size_t n = 0;
    uint64_t w = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        w = w << 8 | uint8_t(data[i]);
        if (i < 7) continue;
        for (unsigned s = 0; s < 8; ++s)
            if (((w >> s) & 0xFFFFFFFFFFFFULL) == magic) ++n;
    }
    return n;
}

struct Outcome {
    CodecStatus status;
    uint64_t bytesOut;
    std::string out;
};

// Decodes `packed` through BZip2Decoder with `threads` (1: sequential) and a rewindable input,
// handing the output to `sink`.
CodecResult DecodeBzTo(const std::string& packed, unsigned threads,
                       const std::function<bool(const uint8_t*, size_t)>& sink, uint64_t maxOutput = UINT64_MAX) {
    size_t pos = 0;
    BZip2Decoder dec;
    dec.threads = threads;
    dec.rewind = [&] {
        pos = 0;
        return true;
    };
    return dec.Run(
        [&](uint8_t* b, size_t cap) {
            const size_t n = std::min(cap, packed.size() - pos);
            std::memcpy(b, packed.data() + pos, n);
            pos += n;
            return n;
        },
        sink, maxOutput);
}

// The same, the output kept.
Outcome DecodeBz(const std::string& packed, unsigned threads, uint64_t maxOutput = UINT64_MAX) {
    Outcome o;
    const CodecResult r = DecodeBzTo(
        packed, threads,
        [&](const uint8_t* p, size_t n) {
            o.out.append(reinterpret_cast<const char*>(p), n);
            return true;
        },
        maxOutput);
    o.status = r.status;
    o.bytesOut = r.bytesOut;
    return o;
}

// The parallel pass alone: whether it finished without handing over to the sequential decoder.
Bz2ParallelOutcome Parallel(const std::string& packed, std::string& out, uint64_t inject = 0) {
    size_t pos = 0;
    out.clear();
    return DecodeBZip2Parallel(
        [&](uint8_t* b, size_t cap) {
            const size_t n = std::min(cap, packed.size() - pos);
            std::memcpy(b, packed.data() + pos, n);
            pos += n;
            return n;
        },
        [&](const uint8_t* p, size_t n) {
            out.append(reinterpret_cast<const char*>(p), n);
            return true;
        },
        UINT64_MAX, nullptr, 4, inject);
}

constexpr uint64_t kBlockMagic = 0x314159265359ULL;
constexpr uint64_t kEndMagic = 0x177245385090ULL;

}  // namespace

TEST(Bzip2Parallel, PeerStreamsDecodeOnSeveralThreads) {
    VEXLO_REQUIRE_TOOL("bzip2");
    TempDir t;
    const std::string data = MixedData(4 << 20, 1);
    WriteFile(t / "d", data);
    struct Case {
        const char* label;
        const char* script;
        size_t minBlocks;
        std::string expect;
    } cases[] = {
        {"bzip2 -1 (many blocks)", "bzip2 -1 -c d", 35, data},
        {"bzip2 -9", "bzip2 -9 -c d", 4, data},
        {"lbzip2 -9", "lbzip2 -9 -c d", 4, data},
        {"three streams of mixed block sizes", "bzip2 -1 -c d; bzip2 -9 -c d; head -c 1000 d | bzip2 -5 -c", 40,
         data + data + data.substr(0, 1000)},
        {"an empty stream between two", "bzip2 -2 -c d; printf '' | bzip2 -c; bzip2 -c d", 20, data + data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.script).find("lbzip2") != std::string::npos && !HaveTool("lbzip2")) continue;
        const std::string packed = Tool(c.script, t.path());
        EXPECT_GE(CountSignature(packed, kBlockMagic), c.minBlocks);
        std::string out;
        const Bz2ParallelOutcome o = Parallel(packed, out);
        EXPECT_TRUE(o.done);
        EXPECT_EQ(o.result.status, CodecStatus::Ok);
        EXPECT_EQ(o.result.bytesIn, packed.size());
        EXPECT_EQ(SizeAndHash(out), SizeAndHash(c.expect));
        const Outcome full = DecodeBz(packed, 4);
        EXPECT_EQ(full.status, CodecStatus::Ok);
        EXPECT_EQ(SizeAndHash(full.out), SizeAndHash(c.expect));
    }
}

// A block header lists the byte values its data uses in 16-bit maps; data made of the right bytes
// puts a block or end signature there, at a bit position inside every block.
TEST(Bzip2Parallel, FalseSignaturesInsideBlocksAreJoinedOver) {
    VEXLO_REQUIRE_TOOL("bzip2");
    TempDir t;
    const uint16_t blockMaps[3] = {0x3141, 0x5926, 0x5359};
    const uint16_t endMaps[3] = {0x1772, 0x4538, 0x5090};
    struct Case {
        const char* label;
        std::string data;
        uint64_t magic;
    } cases[] = {
        {"block signature in every block", FromAlphabet(3 << 20, AlphabetForMaps(blockMaps), 2), kBlockMagic},
        {"end signature in every block", FromAlphabet(3 << 20, AlphabetForMaps(endMaps), 3), kEndMagic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(t / "d", c.data);
        const std::string packed = Tool("bzip2 -1 -c d", t.path());
        // About 30 blocks, each with one false signature of the kind asked for besides its own.
        if (c.magic == kBlockMagic) EXPECT_GE(CountSignature(packed, kBlockMagic), 2 * 25u);
        else EXPECT_GE(CountSignature(packed, kEndMagic), 25u);
        std::string out;
        const Bz2ParallelOutcome o = Parallel(packed, out);
        EXPECT_TRUE(o.done);
        EXPECT_EQ(o.result.status, CodecStatus::Ok);
        EXPECT_EQ(SizeAndHash(out), SizeAndHash(c.data));
    }
}

TEST(Bzip2Parallel, ManyFalseSignaturesStillDecode) {
    VEXLO_REQUIRE_TOOL("bzip2");
    TempDir t;
    const std::string data = MixedData(3 << 20, 4);
    WriteFile(t / "d", data);
    const std::string packed = Tool("bzip2 -1 -c d; bzip2 -1 -c d", t.path());
    for (uint64_t every : {150001u, 333333u, 1000003u}) {
        SCOPED_TRACE(every);
        std::string out;
        const Bz2ParallelOutcome o = Parallel(packed, out, every);
        ASSERT_TRUE(o.done);
        EXPECT_EQ(o.result.status, CodecStatus::Ok);
        EXPECT_EQ(SizeAndHash(out), SizeAndHash(data + data));
    }
}

// Thousands of one-byte streams: the parallel pass hands over to the sequential decoder after a
// few dozen pieces (what it wrote is the start of the output), and the whole decodes to the byte.
TEST(Bzip2Parallel, ManyTinyStreamsAreHandedToTheSequentialDecoder) {
    VEXLO_REQUIRE_TOOL("bzip2");
    TempDir t;
    const std::string one = Tool("printf y | bzip2 -9 -c", t.path());
    std::string packed;
    for (int i = 0; i < 20000; ++i) packed += one;
    std::string out;
    const Bz2ParallelOutcome o = Parallel(packed, out);
    EXPECT_FALSE(o.done);
    EXPECT_LT(o.written, 1000u);
    EXPECT_EQ(out, std::string(size_t(o.written), 'y'));
    const Outcome full = DecodeBz(packed, 4);
    EXPECT_EQ(full.status, CodecStatus::Ok);
    EXPECT_EQ(full.out, std::string(20000, 'y'));
}

// Blocks of long runs (a stream of zeros: a block of 900,000 symbols is 45 MB of output) are
// never held whole: the parallel pass hands them to the sequential decoder before keeping one, and
// the heap in use while the output is handed on stays within a few blocks' tables, far below the
// output's size.
TEST(Bzip2Parallel, BlocksOfLongRunsAreNeverHeldWhole) {
    VEXLO_REQUIRE_TOOL("bzip2");
    TempDir t;
    const std::string packed = Tool("head -c 100000000 /dev/zero | bzip2 -9 -c", t.path());
    ASSERT_LT(packed.size(), 1000u);
    std::string out;
    const Bz2ParallelOutcome o = Parallel(packed, out);
    EXPECT_FALSE(o.done);
    EXPECT_EQ(o.written, 0u);
    std::string().swap(out);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        size_t peak = 0;
        uint64_t got = 0;
        bool zeros = true;
        const CodecResult r = DecodeBzTo(packed, threads, [&](const uint8_t* p, size_t n) {
            const struct mallinfo2 m = mallinfo2();
            peak = std::max(peak, m.uordblks + m.hblkhd);
            zeros = zeros && std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
            got += n;
            return true;
        });
        EXPECT_EQ(r.status, CodecStatus::Ok);
        EXPECT_EQ(got, 100000000u);
        EXPECT_TRUE(zeros);
        EXPECT_LT(peak, size_t(32) << 20);
    }
}

// Damaged streams: the same status, the same count and the same bytes as the sequential decoder.
TEST(Bzip2Parallel, DamagedStreamsEndAsTheSequentialDecoderEndsThem) {
    VEXLO_REQUIRE_TOOL("bzip2");
    TempDir t;
    const std::string data = MixedData(2 << 20, 5);
    WriteFile(t / "d", data);
    const std::string good = Tool("bzip2 -1 -c d", t.path());
    const std::string two = good + good;
    auto flip = [](std::string s, size_t at, uint8_t mask) {
        s[at] = char(uint8_t(s[at]) ^ mask);
        return s;
    };
    struct Case {
        const char* label;
        std::string packed;
        uint64_t maxOutput;
    } cases[] = {
        {"cut in the middle", good.substr(0, good.size() / 2), UINT64_MAX},
        {"cut before the stream CRC", good.substr(0, good.size() - 6), UINT64_MAX},
        {"cut inside the header", good.substr(0, 3), UINT64_MAX},
        {"empty input", std::string(), UINT64_MAX},
        {"bit flipped in the first block", flip(good, 200, 0x10), UINT64_MAX},
        {"bit flipped in a middle block", flip(good, good.size() / 2, 0x01), UINT64_MAX},
        {"stream CRC broken", flip(good, good.size() - 2, 0x40), UINT64_MAX},
        {"block CRC broken", flip(good, 7, 0x01), UINT64_MAX},
        {"second stream damaged", flip(two, good.size() + good.size() / 3, 0x08), UINT64_MAX},
        {"second stream cut", two.substr(0, good.size() + 5000), UINT64_MAX},
        {"trailing bytes that start no stream", good + "garbage after the stream", UINT64_MAX},
        {"trailing stream header alone", good + "BZh9", UINT64_MAX},
        {"trailing two bytes", good + "BZ", UINT64_MAX},
        {"not bzip2 at all", data.substr(0, 100000), UINT64_MAX},
        {"more data than declared", good, data.size() / 3},
        {"exactly the declared size", good, data.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome seq = DecodeBz(c.packed, 1, c.maxOutput);
        const Outcome par = DecodeBz(c.packed, 4, c.maxOutput);
        EXPECT_EQ(CodecStatusText(par.status), std::string(CodecStatusText(seq.status)));
        EXPECT_EQ(par.bytesOut, seq.bytesOut);
        EXPECT_EQ(SizeAndHash(par.out), SizeAndHash(seq.out));
    }
}

TEST(FastInflate, PeerOutputsExtractByteIdentical) {
    VEXLO_REQUIRE_TOOL("gzip");
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    const std::string data = MixedData(5 << 20, 6);
    WriteFile(t / "d", data);
    struct Case {
        const char* label;
        const char* make;   // makes the archive "a.EXT" in the folder
        const char* archive;
        const char* expect;   // the script that prints the expected bytes of the entry
        const char* entry;
    } cases[] = {
        {"gzip, three members", "gzip -1 -c d > a.gz; gzip -9 -c d >> a.gz; printf 'tail\\n' | gzip -c >> a.gz", "a.gz",
         "cat d d; printf 'tail\\n'", "d"},
        {"pigz", "pigz -c d > a.gz", "a.gz", "cat d", "d"},
        {"pigz independent blocks", "pigz -i -b 128 -c d > a.gz", "a.gz", "cat d", "d"},
        {"zip deflate entry", "zip -q -9 a.zip d", "a.zip", "cat d", "d"},
        {"tgz", "mkdir -p s && cp d s/d && tar -czf a.tgz s", "a.tgz", "cat d", "s/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.make).find("pigz") != std::string::npos && !HaveTool("pigz")) continue;
        fs::remove_all(t / "out");
        fs::create_directories(t / "out");
        Tool(c.make, t.path());
        const RunResult r = RunProgram({ArcBinary().string(), "extract", (t / c.archive).string(), (t / "out").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string expect = Tool(c.expect, t.path());
        EXPECT_EQ(FileSizeAndHash(t / "out" / c.entry), SizeAndHash(expect));
        fs::remove(t / c.archive);
    }
}

// zlib's verdict on a raw deflate stream: "ok", "cut" or its message.
std::string ZlibVerdict(const std::string& raw) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return "init";
    std::string sink(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = uInt(raw.size());
    std::string verdict = "cut";
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(sink.data());
        z.avail_out = uInt(sink.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            verdict = "ok";
            break;
        }
        if (rc != Z_OK) {
            if (rc != Z_BUF_ERROR) verdict = z.msg ? z.msg : "?";
            break;
        }
    }
    inflateEnd(&z);
    return verdict;
}

// A damaged member is reported with zlib's words for the fault.
TEST(FastInflate, DamagedGzipMembersNameZlibsFault) {
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir t;
    const std::string data = MixedData(1 << 20, 7);
    WriteFile(t / "d", data);
    const std::string good = Tool("gzip -6 -n -c d", t.path());   // 10-byte header, no name
    int named = 0;
    for (size_t at : {10u, 11u, 40u, 1000u, 5000u, 60000u, 200000u}) {
        for (uint8_t mask : {uint8_t(0x07), uint8_t(0x80), uint8_t(0x3C)}) {
            SCOPED_TRACE(std::to_string(at) + "/" + std::to_string(mask));
            std::string bad = good;
            bad[at] = char(uint8_t(bad[at]) ^ mask);
            WriteFile(t / "x.gz", bad);
            const std::string fault = ZlibVerdict(bad.substr(10));
            fs::remove_all(t / "out");
            fs::create_directories(t / "out");
            const RunResult r = RunProgram({ArcBinary().string(), "extract", (t / "x.gz").string(), (t / "out").string()});
            EXPECT_NE(r.exitCode, 0);
            if (fault == "ok") {
                EXPECT_NE((r.out + r.err).find("CRC"), std::string::npos) << r.out << r.err;
            } else if (fault == "cut") {
                EXPECT_NE((r.out + r.err).find("gzip member cut short"), std::string::npos) << r.out << r.err;
            } else {
                ++named;
                EXPECT_NE((r.out + r.err).find("[" + fault + "]"), std::string::npos) << fault << ": " << r.out << r.err;
            }
        }
    }
    EXPECT_GT(named, 3);
}

// The inflater reads ahead; the count of packed bytes it answers stops at the stream's end.
TEST(FastInflate, RawStreamCountsItsOwnBytesAndLimits) {
    const std::string data = MixedData(3 << 20, 8);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = uInt(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    struct Case {
        const char* label;
        std::string input;
        uint64_t maxOutput;
        CodecStatus status;
        uint64_t bytesOut;
    } cases[] = {
        {"followed by other data", packed + std::string(100, 'x'), UINT64_MAX, CodecStatus::Ok, data.size()},
        {"alone", packed, UINT64_MAX, CodecStatus::Ok, data.size()},
        {"cut short", packed.substr(0, packed.size() / 2), UINT64_MAX, CodecStatus::Truncated, 0},
        {"more than declared", packed, 1000, CodecStatus::OutputLimit, 1000},
        {"broken block type", "\x07" + packed.substr(1), UINT64_MAX, CodecStatus::BadData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (size_t chunk : {size_t(7), size_t(4096), size_t(65536)}) {
            SCOPED_TRACE(chunk);
            size_t pos = 0;
            std::string out;
            FastInflater inf;
            const CodecResult r = inf.Run(
                [&](uint8_t* b, size_t cap) {
                    const size_t n = std::min({cap, chunk, c.input.size() - pos});
                    std::memcpy(b, c.input.data() + pos, n);
                    pos += n;
                    return n;
                },
                [&](const uint8_t* p, size_t n) {
                    out.append(reinterpret_cast<const char*>(p), n);
                    return true;
                },
                c.maxOutput);
            EXPECT_EQ(CodecStatusText(r.status), std::string(CodecStatusText(c.status)));
            if (c.status == CodecStatus::Ok) {
                EXPECT_EQ(r.bytesIn, packed.size());
                EXPECT_EQ(SizeAndHash(out), SizeAndHash(data));
            } else if (c.status == CodecStatus::OutputLimit) {
                EXPECT_EQ(r.bytesOut, c.bytesOut);
                EXPECT_EQ(out, data.substr(0, 1000));
            } else {
                EXPECT_EQ(out, data.substr(0, out.size()));
            }
        }
    }
}

}  // namespace
}  // namespace fast_decode_test
