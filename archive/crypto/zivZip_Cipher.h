// Enciphering of one new ZIP entry as the writer streams it: the traditional cipher (12-byte
// header, then the data, with the component's data keys) and WinZip AES, AE-2 framing (salt,
// verifier, CTR data, 10-byte code). Glue over zivCrypt and zivAesFileenc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::archive {

class TZipCommon;

class TEntryCipher {
public:
    virtual ~TEntryCipher() = default;
    // Bytes written before the data (encryption header, or salt and verifier); each call starts
    // the entry's encryption over. Empty when no random bytes could be had.
    virtual std::vector<uint8_t> Prefix() = 0;
    virtual void Encrypt(uint8_t* data, size_t size) = 0;
    // Bytes written after the data (the AES authentication code); empty for the traditional cipher.
    virtual std::vector<uint8_t> Trailer() = 0;
};

// Traditional ZIP encryption with Owner's data keys; the header's check byte is Crc's high byte.
std::unique_ptr<TEntryCipher> MakeTraditionalCipher(TZipCommon& owner, const std::string& password, uint32_t crc);

// WinZip AES; Strength 1, 2, 3 for 128, 192, 256-bit keys. Answers nullptr for a password longer
// than 128 bytes (the entry must then not be written as AES-encrypted).
std::unique_ptr<TEntryCipher> MakeAesCipher(const std::string& password, int strength);

}  // namespace vexlo::archive
