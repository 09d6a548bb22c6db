/*
 * Encrypts one ZIP entry in place behind a common interface, with either the traditional cipher or
 * AES. Prefix sets up the running key state and gives the leading bytes, Encrypt advances that
 * state over the data, and Trailer closes it. The calls must therefore come in that order, with
 * the data passed in file order.
 */
#include "archive/crypto/zivZip_Cipher.h"

#include "archive/crypto/zivAesFileenc.h"
#include "archive/core/zivBase.h"
#include "archive/crypto/zivCrypt.h"

namespace vexlo::archive {

namespace {

class TraditionalCipher : public TEntryCipher {
public:
    TraditionalCipher(TZipCommon& owner, const std::string& password, uint32_t crc)
        : owner_(owner), password_(password), crc_(crc) {}
    std::vector<uint8_t> Prefix() override {
        std::vector<uint8_t> header(12);
        // An empty result is how a failure to make the header reaches the caller; a good header
        // has 12 bytes.
        if (!MakeEncryptionHeader(owner_, password_, crc_, header.data())) return {};
        return header;
    }
    void Encrypt(uint8_t* data, size_t size) override {
        while (size) {
            // EncryptBuffer takes an int count, so large buffers go in pieces of at most 1 GiB:
            // 2.5 GiB runs as 1, 1 and 0.5.
            int part = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
            EncryptBuffer(owner_, false, data, part);
            data += part;
            size -= static_cast<size_t>(part);
        }
    }
    std::vector<uint8_t> Trailer() override { return {}; }

private:
    // Held by reference, so the owner must outlive the cipher.
    TZipCommon& owner_;
    std::string password_;
    uint32_t crc_;
};

class AesCipher : public TEntryCipher {
public:
    AesCipher(const std::string& password, int strength) : password_(password), mode_(strength) {}
    std::vector<uint8_t> Prefix() override {
        size_t saltLen = static_cast<size_t>(AesSaltLength(mode_));
        std::vector<uint8_t> out(saltLen + kAesVerifierLength);
        if (!RandomBytes(out.data(), saltLen)) return {};
        // The verifier goes straight behind the salt in the same buffer.
        if (FileCryptInit(mode_, reinterpret_cast<const uint8_t*>(password_.data()), password_.size(), state_,
                          out.data() + saltLen, out.data()) != 0)
            return {};
        return out;
    }
    void Encrypt(uint8_t* data, size_t size) override { FileCryptEncrypt(data, size, state_); }
    std::vector<uint8_t> Trailer() override {
        std::vector<uint8_t> code(kAesMacLength);
        FileCryptEnd(code.data(), state_);
        return code;
    }

private:
    std::string password_;
    int mode_;
    TFileCryptState state_;
};

}  // namespace

std::unique_ptr<TEntryCipher> MakeTraditionalCipher(TZipCommon& owner, const std::string& password, uint32_t crc) {
    return std::make_unique<TraditionalCipher>(owner, password, crc);
}

std::unique_ptr<TEntryCipher> MakeAesCipher(const std::string& password, int strength) {
    if (password.size() > static_cast<size_t>(kAesMaxPassword) || strength < 1 || strength > 3) return nullptr;
    return std::make_unique<AesCipher>(password, strength);
}

}  // namespace vexlo::archive
