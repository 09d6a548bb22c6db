// Deflate on several threads: the pieces joined are one raw deflate stream that inflates to the
// input, with the right CRC; ZIP archives packed that way (many small entries read ahead, one large
// entry in pieces, AES too) pass unzip, 7zz, bsdtar and our own reader.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/codecs/ParallelDeflate.h"
#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// Mixed data: runs of words (compressible, with repeats far apart), random bytes and zeros.
std::string MixedData(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) words.push_back("w" + std::to_string(rng() % 100000));
    std::string out;
    out.reserve(size + 8192);
    while (out.size() < size) {
        uint32_t kind = rng() % 10;
        if (kind < 7) {
            for (int i = 0; i < 150; ++i) out += words[rng() % words.size()] + (i % 15 == 14 ? "\n" : " ");
        } else if (kind < 9) {
            for (int i = 0; i < 3000; ++i) out += static_cast<char>(rng());
        } else {
            out.append(4000 + rng() % 4000, '\0');
        }
    }
    out.resize(size);
    return out;
}

// Inflates a raw deflate stream; answers false when it is not one whole stream.
bool RawInflate(const std::string& packed, std::string& out) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::vector<uint8_t> buf(1 << 20);
    int rc;
    do {
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    } while (rc == Z_OK);
    bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return whole;
}

size_t CountSyncMarks(const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find(std::string("\0\0\xff\xff", 4)); at != std::string::npos;
         at = s.find(std::string("\0\0\xff\xff", 4), at + 4))
        ++n;
    return n;
}

TEST(ParallelDeflate, PiecesJoinIntoOneStreamWithTheWholeCrc) {
    const std::string data = MixedData(6 << 20, 11);
    const uint32_t wholeCrc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    DeflateWorkers pool(4);
    struct Row {
        size_t piece, write, size;
        int level;
    } rows[] = {
        {32 * 1024, 1000, data.size(), 6},          // dictionary as large as the piece
        {128 * 1024, 65536, data.size(), 1},
        {256 * 1024, 7, 300 * 1024, 9},             // tiny writes
        {256 * 1024, 256 * 1024, 1024 * 1024, 6},   // an exact multiple of the piece
        {1024 * 1024, 1 << 22, data.size(), 6},
        {256 * 1024, 4096, 0, 6},                   // nothing at all
    };
    for (const Row& r : rows) {
        std::string packed;
        ParallelDeflateEncoder enc(pool, r.level, [&](const uint8_t* d, size_t n) { packed.append(reinterpret_cast<const char*>(d), n); },
                                   r.piece, 3);
        for (size_t at = 0; at < r.size; at += r.write)
            enc.Write(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min(r.write, r.size - at));
        enc.Finish();
        std::string back;
        SCOPED_TRACE("piece " + std::to_string(r.piece) + " size " + std::to_string(r.size));
        ASSERT_TRUE(RawInflate(packed, back));
        EXPECT_EQ(SizeAndHash(back), SizeAndHash(data.substr(0, r.size)));
        EXPECT_EQ(enc.Crc(), r.size == data.size() ? wholeCrc
                                                     : static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), r.size)));
        EXPECT_EQ(enc.BytesIn(), r.size);
        EXPECT_EQ(enc.BytesOut(), packed.size());
        // Every piece but the last ends on an empty stored block.
        if (r.size > r.piece) EXPECT_GE(CountSyncMarks(packed), (r.size - 1) / r.piece);
    }
}

TEST(ParallelDeflate, DroppedEncoderLeavesThePoolUsable) {
    const std::string data = MixedData(3 << 20, 5);
    DeflateWorkers pool(3);
    {
        ParallelDeflateEncoder enc(pool, 6, [](const uint8_t*, size_t) {}, 64 * 1024, 4);
        enc.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        // destroyed without Finish, as when packing is cancelled
    }
    std::string packed;
    ParallelDeflateEncoder enc(pool, 6, [&](const uint8_t* d, size_t n) { packed.append(reinterpret_cast<const char*>(d), n); }, 64 * 1024, 4);
    enc.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    enc.Finish();
    std::string back;
    ASSERT_TRUE(RawInflate(packed, back));
    EXPECT_EQ(SizeAndHash(back), SizeAndHash(data));
}

// The packed bytes of the entry Name in a ZIP written without data descriptors (local header sizes).
std::string EntryData(const std::string& zip, const std::string& name) {
    for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
        auto u16 = [&](size_t o) { return static_cast<size_t>(static_cast<uint8_t>(zip[o]) | static_cast<uint8_t>(zip[o + 1]) << 8); };
        size_t nameLen = u16(at + 26), extraLen = u16(at + 28);
        if (zip.compare(at + 30, nameLen, name) != 0) continue;
        size_t packed = u16(at + 18) | u16(at + 20) << 16;
        return zip.substr(at + 30 + nameLen + extraLen, packed);
    }
    return {};
}

struct PackCase {
    const char* label;
    std::vector<std::string> options;
    const char* password;
};

class ParallelZip : public ::testing::TestWithParam<PackCase> {};

TEST_P(ParallelZip, ManySmallEntriesAndOneLargeOnFourThreads) {
    VEXLO_REQUIRE_TOOL("7zz");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const PackCase& c = GetParam();
    const bool withUnzip = HaveTool("unzip") && !std::string(c.label).starts_with("aes");   // unzip has no AES
    TempDir t;
    fs::create_directories(t / "src/big");
    const std::string big = MixedData(24 << 20, 77);
    WriteFile(t / "src/big/large.dat", big);
    std::mt19937 rng(9);
    for (int i = 0; i < 1200; ++i) {
        fs::path d = t / ("src/d" + std::to_string(i % 24));
        fs::create_directories(d);
        size_t size = i % 50 == 0 ? 0 : (rng() % 3 == 0 ? rng() % 400 : rng() % 90000);
        WriteFile(d / ("f" + std::to_string(i) + (i % 9 == 0 ? ".zip" : ".txt")), MixedData(size, static_cast<uint32_t>(i)));
    }
    std::vector<std::string> args{ArcBinary().string(), "add", "out.zip"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("src");
    auto r = RunProgram(args, t.path().string(), {"VEXLO_PACK_THREADS=4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string zip = (t / "out.zip").string();

    // The large entry was deflated in pieces (one sync mark per piece boundary).
    if (!c.password) {
        std::string packed = EntryData(ReadFile(zip), "src/big/large.dat");
        ASSERT_FALSE(packed.empty());
        EXPECT_GE(CountSyncMarks(packed), big.size() / kDeflatePiece - 1);
        std::string back;
        ASSERT_TRUE(RawInflate(packed, back));
        EXPECT_EQ(SizeAndHash(back), SizeAndHash(big));
    }

    std::vector<std::string> seven{"7zz", "t", zip};
    if (c.password) seven.push_back(std::string("-p") + c.password);
    auto s = RunProgram(seven);
    EXPECT_EQ(s.exitCode, 0) << s.out.substr(0, 2000);
    if (withUnzip) {
        std::vector<std::string> uz{"unzip", "-tq"};
        if (c.password) uz.insert(uz.end(), {"-P", c.password});
        uz.push_back(zip);
        auto u = RunProgram(uz);
        EXPECT_EQ(u.exitCode, 0) << u.out.substr(0, 2000);
    }
    auto b = RunProgram({"bsdtar", "-tf", zip});
    EXPECT_EQ(b.exitCode, 0) << b.err;
    if (!c.password) {
        auto bx = RunProgram({"bsdtar", "-xOf", zip, "src/big/large.dat"});
        EXPECT_EQ(SizeAndHash(bx.out), SizeAndHash(big));
    }

    // Our reader decodes every entry and checks its CRC, then gives back the same tree.
    std::vector<std::string> test{ArcBinary().string(), "test", zip};
    if (c.password) test.insert(test.end(), {"-p", c.password});
    auto ours = RunProgram(test);
    EXPECT_EQ(ours.exitCode, 0) << ours.out.substr(0, 2000) << ours.err.substr(0, 2000);
    std::vector<std::string> x{ArcBinary().string(), "extract", zip, (t / "x").string()};
    if (c.password) x.insert(x.end(), {"-p", c.password});
    ASSERT_EQ(RunProgram(x).exitCode, 0);
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(t / "src")) {
        if (!e.is_regular_file()) continue;
        ++files;
        fs::path rel = fs::relative(e.path(), t.path());
        ASSERT_EQ(FileSizeAndHash(t / "x" / rel.string()), FileSizeAndHash(e.path())) << rel;
    }
    EXPECT_EQ(files, 1201u);
}

const PackCase kPackCases[] = {
    {"deflate6", {"-l", "6"}, nullptr},
    {"deflate1", {"-l", "1"}, nullptr},
    {"traditional", {"-l", "6", "-e", "zip", "-p", "sesame"}, "sesame"},
    {"aes256", {"-l", "6", "-e", "aes256", "-p", "sesame"}, "sesame"},
};

INSTANTIATE_TEST_SUITE_P(Levels, ParallelZip, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& i) { return std::string(i.param.label); });

}  // namespace
