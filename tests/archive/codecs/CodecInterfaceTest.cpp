// Every method of the ZIP method table through the one codec interface: what its encoder writes
// its decoder reads back, output never passes the declared size, and cut or longer-than-declared
// streams are told apart by status.
#include "archive/codecs/Codec.h"
#include "archive/formats/zip/zivZip_Methods.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace codec_interface_test {
namespace {

using namespace vexlo::archive;

namespace {

std::string Sample(size_t n) {
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n) s += (rng() % 3) ? std::string("codec row ") : std::string(1, char(rng()));
    s.resize(n);
    return s;
}

std::string Encode(const TZipMethodRow& row, const std::string& data) {
    if (!row.MakeEncoder) return data;   // stored
    std::string out;
    auto enc = row.MakeEncoder(row.Method == 12 ? 9 : 6,
                               [&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
    enc->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    enc->Finish();
    EXPECT_EQ(enc->BytesIn(), data.size());
    EXPECT_EQ(enc->BytesOut(), out.size());
    return out;
}

struct Decoded {
    CodecResult r;
    std::string out;
};

Decoded Decode(const TZipMethodRow& row, const std::string& packed, uint64_t limit) {
    Decoded d;
    size_t at = 0;
    auto dec = row.MakeDecoder(0);
    d.r = dec->Run(
        [&](uint8_t* b, size_t cap) {
            const size_t n = std::min(cap, std::min<size_t>(packed.size() - at, 1000));   // small pieces
            std::copy_n(packed.data() + at, n, b);
            at += n;
            return n;
        },
        [&](const uint8_t* p, size_t n) {
            d.out.append(reinterpret_cast<const char*>(p), n);
            return true;
        },
        limit);
    return d;
}

}  // namespace

TEST(CodecInterface, EveryZipMethodRoundTripsAndKeepsItsLimits) {
    const std::string data = Sample(300000);
    for (uint16_t method : {0, 8, 9, 12}) {
        SCOPED_TRACE(method);
        const TZipMethodRow* row = FindZipMethod(method);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->MakeDecoder, nullptr);
        if (method == 9) continue;   // no Deflate64 encoder: covered by the inflater's own tests
        const std::string packed = Encode(*row, data);

        Decoded whole = Decode(*row, packed, data.size());
        EXPECT_EQ(whole.r.status, CodecStatus::Ok) << CodecStatusText(whole.r.status);
        EXPECT_EQ(whole.out, data);
        EXPECT_EQ(whole.r.bytesOut, data.size());

        // A declared size smaller than the data: output stops there.
        Decoded shortDecl = Decode(*row, packed, 1000);
        EXPECT_EQ(shortDecl.out, data.substr(0, 1000));
        if (!row->Stored) {
            EXPECT_EQ(shortDecl.r.status, CodecStatus::OutputLimit);
        }

        // A stream cut in the middle never passes as whole.
        Decoded cut = Decode(*row, packed.substr(0, packed.size() / 2), data.size());
        EXPECT_LT(cut.out.size(), data.size());
        if (!row->Stored) {
            EXPECT_TRUE(cut.r.status == CodecStatus::Truncated || cut.r.status == CodecStatus::BadData)
                << CodecStatusText(cut.r.status);
        }
    }
    // The old methods are read, never written; tokenize (7) has no row: the reader reports it.
    for (uint16_t method : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(method);
        const TZipMethodRow* row = FindZipMethod(method);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->MakeDecoder, nullptr);
        EXPECT_EQ(row->MakeEncoder, nullptr);
    }
    EXPECT_EQ(FindZipMethod(7), nullptr);
}

TEST(CodecInterface, DecoderStopsWhenTheWriterRefuses) {
    const TZipMethodRow* row = FindZipMethod(8);
    const std::string packed = Encode(*row, Sample(100000));
    size_t at = 0;
    auto dec = row->MakeDecoder(0);
    CodecResult r = dec->Run(
        [&](uint8_t* b, size_t cap) {
            const size_t n = std::min(cap, packed.size() - at);
            std::copy_n(packed.data() + at, n, b);
            at += n;
            return n;
        },
        [](const uint8_t*, size_t) { return false; }, 100000);
    EXPECT_EQ(r.status, CodecStatus::WriteFailed);
    bool cancel = true;
    auto again = row->MakeDecoder(0);
    r = again->Run([](uint8_t*, size_t) { return size_t(0); }, [](const uint8_t*, size_t) { return true; }, 100000,
                   &cancel);
    EXPECT_EQ(r.status, CodecStatus::Cancelled);
}

}  // namespace
}  // namespace codec_interface_test
