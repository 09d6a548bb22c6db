// The ACE cipher: a key of five words from the password (a single SHA-1-like compression of one
// block), and a Blowfish variant (three changed S-box words, little-endian block halves) in CBC
// mode with a zero start vector, started afresh for every member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexlo::archive {

// The five key words of a password (at most its first 50 bytes count).
void AceKeyFromPassword(const std::string& password, uint32_t key[5]);

class AceCipher {
public:
    explicit AceCipher(const std::string& password);
    // Starts the chain again (zero vector), as at the first byte of every member.
    void Restart() { cl_ = cr_ = 0; }
    // Deciphers n bytes in place; n must be a multiple of 8.
    void Decrypt(uint8_t* data, size_t n);
    // One block, for the tests: (left, right) enciphered.
    void EncryptBlock(uint32_t& l, uint32_t& r) const;

private:
    uint32_t F(uint32_t x) const;
    void DecryptBlock(uint32_t& l, uint32_t& r) const;
    struct Tables {
        uint32_t p[18];
        uint32_t s[4][256];
    };
    std::unique_ptr<Tables> t_;
    uint32_t cl_ = 0, cr_ = 0;   // the previous cipher block
};

}  // namespace vexlo::archive
