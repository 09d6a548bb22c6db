/*
 * Enciphers the data of a ZIP entry by one of two ciphers behind a common interface. A factory
 * picks the cipher; its Prefix draws fresh random bytes, sets up the keys and answers what goes
 * before the data. Encrypt then works in place, in the order of the data, since key or counter
 * state carries over from call to call. Trailer closes the entry, so Prefix must come first and
 * Trailer last.
 */
#include "archive/core/zivZip_Cipher.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <zlib.h>

namespace vexlo::archive {

void RandomBytes(uint8_t* data, size_t size) {
    while (size) {
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from where it
        // stopped; a call broken off by a signal is repeated.
        ssize_t n = getrandom(data, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes available");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

namespace {

// Stream cipher with three 32-bit keys, advanced by each plain byte, so the same bytes encipher
// differently at another place in the entry.
class TraditionalCipher : public TEntryCipher {
public:
    TraditionalCipher(const std::string& password, uint32_t crc) : password_(password), crc_(crc) {
        table_ = get_crc_table();
    }
    std::vector<uint8_t> Prefix() override {
        // Puts the keys back to their start values and runs the password in, so a repeated call
        // does not depend on data enciphered before.
        InitKeys();
        std::vector<uint8_t> header(12);
        RandomBytes(header.data(), 10);
        header[10] = static_cast<uint8_t>(crc_ >> 16);
        header[11] = static_cast<uint8_t>(crc_ >> 24);
        // The header passes through the same key stream as the data, which leaves the keys ready
        // for the entry's first byte.
        Encrypt(header.data(), header.size());
        return header;
    }
    void Encrypt(uint8_t* data, size_t size) override {
        for (size_t i = 0; i < size; ++i) {
            uint16_t t = static_cast<uint16_t>(k2_ | 2);
            // Kept because the next line overwrites it, while the keys must advance by the plain
            // byte, as they will when deciphering.
            uint8_t plain = data[i];
            data[i] = plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
            Update(plain);
        }
    }
    std::vector<uint8_t> Trailer() override { return {}; }
    void Restart() override {}

private:
    uint32_t Crc(uint32_t c, uint8_t b) const { return static_cast<uint32_t>(table_[(c ^ b) & 0xFF]) ^ (c >> 8); }
    // The order matters: k1_ takes in the new k0_, and k2_ takes in the top byte of the new k1_.
    void Update(uint8_t b) {
        k0_ = Crc(k0_, b);
        k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
        k2_ = Crc(k2_, static_cast<uint8_t>(k1_ >> 24));
    }
    void InitKeys() {
        k0_ = 0x12345678u;
        k1_ = 0x23456789u;
        k2_ = 0x34567890u;
        for (unsigned char c : password_) Update(c);
    }
    std::string password_;
    uint32_t crc_;
    const z_crc_t* table_;
    uint32_t k0_ = 0, k1_ = 0, k2_ = 0;
};

// AES in counter mode with an HMAC-SHA1 over the enciphered data. Key and salt lengths follow from
// the strength: 16 and 8, 24 and 12, or 32 and 16 bytes.
class AesCipher : public TEntryCipher {
public:
    AesCipher(const std::string& password, int strength) : password_(password), strength_(strength) {
        keyLen_ = strength == 1 ? 16 : strength == 2 ? 24 : 32;
        saltLen_ = keyLen_ / 2;
    }
    std::vector<uint8_t> Prefix() override {
        std::vector<uint8_t> out(saltLen_ + 2);
        RandomBytes(out.data(), saltLen_);
        uint8_t derived[2 * 32 + 2];
        // The derived bytes are the cipher key, the HMAC key and a 2-byte verifier. Strength 1
        // gives 34 bytes: 0-15, 16-31 and 32-33; strength 3 gives 66, which fills the buffer.
        size_t total = 2 * keyLen_ + 2;
        pbkdf2_hmac_sha1(password_.size(), reinterpret_cast<const uint8_t*>(password_.data()), 1000,
                         saltLen_, out.data(), total, derived);
        switch (keyLen_) {
            case 16: aes128_set_encrypt_key(&ctx_.a128, derived); break;
            case 24: aes192_set_encrypt_key(&ctx_.a192, derived); break;
            default: aes256_set_encrypt_key(&ctx_.a256, derived); break;
        }
        hmac_sha1_set_key(&hmac_, keyLen_, derived + keyLen_);
        out[saltLen_] = derived[2 * keyLen_];
        out[saltLen_ + 1] = derived[2 * keyLen_ + 1];
        std::memset(counter_, 0, sizeof counter_);
        // Marks the key stream as used up, so the first data byte makes block 1.
        used_ = 16;
        std::memset(derived, 0, sizeof derived);
        return out;
    }
    void Encrypt(uint8_t* data, size_t size) override {
        for (size_t i = 0; i < size; ++i) {
            // Calls may have any length: 20 bytes use block 1 and 4 bytes of block 2, and the next
            // call goes on at byte 5 of that block.
            if (used_ == 16) NextBlock();
            data[i] ^= stream_[used_++];
        }
        // Runs after the XOR because the code covers the enciphered bytes.
        hmac_sha1_update(&hmac_, size, data);
    }
    std::vector<uint8_t> Trailer() override {
        uint8_t digest[SHA1_DIGEST_SIZE];
        // Nettle resets the HMAC state as it gives the digest, so this may be called just once per
        // entry. The first 10 of the 20 bytes are kept.
        hmac_sha1_digest(&hmac_, sizeof digest, digest);
        return std::vector<uint8_t>(digest, digest + 10);
    }
    void Restart() override {}

private:
    void NextBlock() {
        // The counter is a little-endian number starting at 1.
        for (int i = 0; i < 16; ++i)
            if (++counter_[i] != 0) break;
        switch (keyLen_) {
            case 16: aes128_encrypt(&ctx_.a128, 16, stream_, counter_); break;
            case 24: aes192_encrypt(&ctx_.a192, 16, stream_, counter_); break;
            default: aes256_encrypt(&ctx_.a256, 16, stream_, counter_); break;
        }
        used_ = 0;
    }
    std::string password_;
    int strength_;
    size_t keyLen_, saltLen_;
    // Only the member that matches keyLen_ holds a key schedule.
    union {
        aes128_ctx a128;
        aes192_ctx a192;
        aes256_ctx a256;
    } ctx_{};
    hmac_sha1_ctx hmac_{};
    uint8_t counter_[16]{};
    uint8_t stream_[16]{};
    size_t used_ = 16;
};

}  // namespace

std::unique_ptr<TEntryCipher> MakeTraditionalCipher(const std::string& password, uint32_t crc) {
    return std::make_unique<TraditionalCipher>(password, crc);
}

std::unique_ptr<TEntryCipher> MakeAesCipher(const std::string& password, int strength) {
    // The constructor would take any other strength as 256-bit, so it is refused here; callers
    // must test for nullptr.
    if (password.size() > 128 || strength < 1 || strength > 3) return nullptr;
    return std::make_unique<AesCipher>(password, strength);
}

}  // namespace vexlo::archive
