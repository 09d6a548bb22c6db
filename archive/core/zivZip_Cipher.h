// Enciphering side of ZIP entry encryption as the writer uses it: the traditional cipher (12-byte
// header, then the data) and WinZip AES (salt, verifier, CTR data, 10-byte code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::archive {

class TEntryCipher {
public:
    virtual ~TEntryCipher() = default;
    // Bytes written before the data (encryption header, or salt and verifier).
    virtual std::vector<uint8_t> Prefix() = 0;
    virtual void Encrypt(uint8_t* data, size_t size) = 0;
    // Bytes written after the data (the AES authentication code); empty for the traditional cipher.
    virtual std::vector<uint8_t> Trailer() = 0;
    // Starts over with a fresh prefix (used when an entry falls back to storing).
    virtual void Restart() = 0;
};

// Traditional ZIP encryption; the header's check byte is the high byte of Crc.
std::unique_ptr<TEntryCipher> MakeTraditionalCipher(const std::string& password, uint32_t crc);

// WinZip AES, AE-2 framing; Strength 1, 2, 3 for 128, 192, 256-bit keys. Answers nullptr for a
// password longer than 128 bytes (the entry must then not be written as AES-encrypted).
std::unique_ptr<TEntryCipher> MakeAesCipher(const std::string& password, int strength);

// Fills a buffer from the kernel's random source.
void RandomBytes(uint8_t* data, size_t size);

}  // namespace vexlo::archive
