// The traditional ZIP cipher's header routines and the AES entry framing.
#include "archive/crypto/zivAES.h"
#include "archive/crypto/zivCrypt.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"

#include <gtest/gtest.h>

#include "archive/StringStream.h"
#include <nettle/aes.h>

#include <cstring>
#include <string>

using namespace vexlo::archive;

// Encrypts 100 bytes with keys that MakeEncryptionHeader has already advanced through the 12
// header bytes, then recovers them through CheckEncryptionHeader. Both sides must run the header
// through the cipher before any data, or the key states would diverge.
TEST(TraditionalCipher, RoundTripAndHeaderCheck) {
    TSeedKeyRecord keys;
    uint8_t header[12];
    const uint32_t crc = 0xAABBCCDD;
    ASSERT_TRUE(MakeEncryptionHeader(keys, kInitialDataKeys, "pw", crc, header));
    uint8_t data[100];
    for (int i = 0; i < 100; ++i) data[i] = uint8_t(i * 7);
    uint8_t copy[100];
    std::memcpy(copy, data, 100);
    keys.Encrypt(copy, 100);
    EXPECT_NE(std::memcmp(copy, data, 100), 0);

    // The stored header sits in bytes 12 to 23, and the check writes its decrypted form to bytes 0
    // to 11. Keeping the two apart lets another password be tried on the same buffer. For CRC
    // 0xAABBCCDD the last two decrypted bytes are 0xBB and 0xAA, the high byte coming last.
    uint8_t buf[24] = {};
    std::memcpy(buf + 12, header, 12);
    TSeedKeyRecord rk;
    ASSERT_TRUE(CheckEncryptionHeader(rk, kInitialDataKeys, buf, 0, crc, "pw", 0));
    EXPECT_EQ(buf[10], 0xBB);
    EXPECT_EQ(buf[11], 0xAA);
    // A successful check leaves rk positioned just past the header, so decryption continues
    // directly with the entry data.
    rk.Decrypt(copy, 100);
    EXPECT_EQ(std::memcmp(copy, data, 100), 0);
    // Repeated tests start from the stored bytes.
    EXPECT_FALSE(CheckEncryptionHeader(rk, kInitialDataKeys, buf, 0, crc, "", 0));
    EXPECT_TRUE(CheckEncryptionHeader(rk, kInitialDataKeys, buf, 0, crc, "pw", 0));
    // With a data descriptor the check byte is the time's high byte.
    EXPECT_FALSE(CheckEncryptionHeader(rk, kInitialDataKeys, buf, 8, crc, "pw", 0x1234));
    // The header still ends in 0xAA, so with flag value 8 the time 0xAA00 matches (0xAA00 >> 8 =
    // 0xAA), while 0x1234 yields 0x12 and is refused.
    EXPECT_TRUE(CheckEncryptionHeader(rk, kInitialDataKeys, buf, 8, crc, "pw", 0xAA00));
}

TEST(TraditionalCipher, ReaderResetsKeySets) {
    auto zp = CreateReaderAs<TUnZip>(atZip);
    TUnZip& z = *zp;
    // Altering one reader's keys shows that a reader created later starts from the initial
    // constants and shares no key state with it.
    z.DataKeys = {1, 2, 3};
    z.SeedHeaderKeys = {4, 5, 6};
    auto freshp = CreateReaderAs<TUnZip>(atZip);
    TUnZip& fresh = *freshp;
    EXPECT_EQ(fresh.DataKeys.Key0, kInitialDataKeys.Key0);
    EXPECT_EQ(fresh.SeedHeaderKeys.Key2, kInitialHeaderKeys.Key2);
}

namespace {

using Mem = vexlo::test::StringStream;

}  // namespace

TEST(AesEntry, SplitBuffersGiveSameCiphertext) {
    uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t v1[2], v2[2];
    TFileCryptState a, b;
    ASSERT_EQ(FileCryptInit(1, (const uint8_t*)"secret", 6, a, v1, salt), 0);
    ASSERT_EQ(FileCryptInit(1, (const uint8_t*)"secret", 6, b, v2, salt), 0);
    EXPECT_EQ(std::memcmp(v1, v2, 2), 0);
    uint8_t x[35], y[35];
    for (int i = 0; i < 35; ++i) x[i] = y[i] = uint8_t(i);
    // The first call stops inside a 16-byte block. The second must use the 11 keystream bytes left
    // over, then one full block and 3 bytes of a third, so the state has to carry its position
    // between calls.
    FileCryptEncrypt(x, 5, a);
    FileCryptEncrypt(x + 5, 30, a);
    FileCryptEncrypt(y, 35, b);
    EXPECT_EQ(std::memcmp(x, y, 35), 0);
    // The 10-byte authentication code must not depend on how the data was split either.
    uint8_t ca[10], cb[10];
    FileCryptEnd(ca, a);
    FileCryptEnd(cb, b);
    EXPECT_EQ(std::memcmp(ca, cb, 10), 0);
}

TEST(AesEntry, FirstKeystreamBlockIsCounterOne) {
    // The key is the first 16 PBKDF2 bytes; encrypting zeros reveals the keystream.
    uint8_t salt[8] = {9, 9, 9, 9, 9, 9, 9, 9}, ver[2];
    TFileCryptState s;
    FileCryptInit(1, (const uint8_t*)"k", 1, s, ver, salt);
    uint8_t zeros[16] = {};
    FileCryptEncrypt(zeros, 16, s);
    // The counter is little-endian, so the value 1 goes in the first byte of the block, not the
    // last.
    uint8_t block[16] = {1}, expect[16];
    aes128_encrypt(&s.Aes.a128, 16, expect, block);
    EXPECT_EQ(std::memcmp(zeros, expect, 16), 0);
}

TEST(AesEntry, PasswordLengthLimit) {
    uint8_t salt[16] = {}, ver[2];
    TFileCryptState s;
    const std::string p128(128, 'p'), p129(129, 'p');
    EXPECT_EQ(FileCryptInit(3, (const uint8_t*)p128.data(), 128, s, ver, salt), 0);
    EXPECT_EQ(FileCryptInit(3, (const uint8_t*)p129.data(), 129, s, ver, salt), -100);
    Mem out;
    TzivAES w(nullptr, &out);
    // The length is rejected before anything is written, so no salt or verifier reaches the
    // output.
    EXPECT_EQ(w.EncryptInit(p129, 3), -100);
    EXPECT_TRUE(out.data.empty());
}

TEST(AesEntry, FramingRoundTripWrongPasswordAndTruncatedCode) {
    for (int mode = 1; mode <= 3; ++mode) {
        Mem arc;
        TzivAES w(nullptr, &arc);
        ASSERT_EQ(w.EncryptInit("pässword", mode), 0);
        std::string plain = "some entry data that is longer than one block of sixteen bytes";
        std::string c = plain;
        // EncryptData works in place and the caller writes the result. That write must come
        // between EncryptInit, which emits the salt and 2-byte verifier, and EncryptEnd, which
        // appends the 10-byte code.
        w.EncryptData((uint8_t*)c.data(), int(c.size()));
        arc.Write(c.data(), int64_t(c.size()));
        ASSERT_TRUE(w.EncryptEnd());
        EXPECT_EQ(arc.data.size(), size_t(AesSaltLength(mode) + 2 + plain.size() + 10));

        arc.pos = 0;
        TzivAES r(&arc, nullptr);
        int hb = 0;
        EXPECT_FALSE(r.DecryptInit("wrong", hb, mode));
        EXPECT_EQ(arc.pos, 0);   // moved back to the data start
        ASSERT_TRUE(r.DecryptInit("pässword", hb, mode));
        // The reported overhead is salt plus 2 verifier bytes plus 10 code bytes, counted before
        // the code has been read.
        EXPECT_EQ(hb, AesSaltLength(mode) + 12);
        std::string d(plain.size(), '\0');
        arc.Read(d.data(), int64_t(d.size()));
        r.DecryptData((uint8_t*)d.data(), int(d.size()));
        EXPECT_EQ(d, plain);
        const int64_t codePos = arc.pos;
        EXPECT_TRUE(r.DecryptEnd());

        // The stream ends before the code: not confirmed.
        arc.data.resize(size_t(codePos + 4));
        arc.pos = 0;
        TzivAES t(&arc, nullptr);
        ASSERT_TRUE(t.DecryptInit("pässword", hb, mode));
        // Skips the ciphertext to reach the code, of which only 4 of 10 bytes remain.
        arc.pos = codePos;
        EXPECT_FALSE(t.DecryptEnd());
    }
}

TEST(AesEntry, SaltsOfTwoEntriesDiffer) {
    Mem a, b;
    TzivAES x(nullptr, &a), y(nullptr, &b);
    ASSERT_EQ(x.EncryptInit("p", 3), 0);
    ASSERT_EQ(y.EncryptInit("p", 3), 0);
    // Password and mode are equal, so only the salt, written first, can make these leading 16
    // bytes differ.
    EXPECT_NE(a.data.substr(0, 16), b.data.substr(0, 16));
}
