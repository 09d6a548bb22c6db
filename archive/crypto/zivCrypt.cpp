/*
 * Implements the traditional ZIP cipher on sets of three keys: a seed is mixed with the password,
 * the 12-byte header is enciphered or tested, and the same keys then go on into the entry's data.
 * Each byte changes the keys, so header and data must pass in order, once per InitKeys. The
 * component forms pick header or data keys from a TZipCommon, and TSeedKeys gives access to those
 * same keys.
 */
#include "archive/crypto/zivCrypt.h"

#include "archive/core/zivBase.h"

#include <sys/random.h>

#include <cerrno>

namespace vexlo::archive {

bool RandomBytes(void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    return true;
}

void InitKeys(TSeedKeyRecord& keys, const TSeedKeyRecord& seed, const std::string& password) {
    keys = seed;
    for (unsigned char ch : password) keys.Update(ch);
}

uint8_t EncryptByte(TSeedKeyRecord& keys, uint8_t b) {
    // The stream byte must be taken before Update changes the keys.
    const uint8_t k = keys.StreamByte();
    keys.Update(b);
    return uint8_t(b ^ k);
}

void EncryptBuffer(TZipCommon& c, bool useHeaderKeys, uint8_t* buffer, int length) {
    // A negative length would turn into a huge size_t in the call below.
    if (length <= 0) return;
    (useHeaderKeys ? c.HeaderKeys : c.DataKeys).Encrypt(buffer, size_t(length));
}

void DecryptBuffer(TZipCommon& c, bool useHeaderKeys, uint8_t* buffer, int length) {
    if (length <= 0) return;
    (useHeaderKeys ? c.HeaderKeys : c.DataKeys).Decrypt(buffer, size_t(length));
}

bool MakeEncryptionHeader(TSeedKeyRecord& keys, const TSeedKeyRecord& seed, const std::string& password,
                          uint32_t crc, uint8_t header[12]) {
    uint8_t plain[12];
    // Comes before InitKeys, so a failure leaves `keys` and `header` untouched.
    if (!RandomBytes(plain, 10)) return false;
    // CRC 0xA1B2C3D4 puts 0xB2 in byte 10 and 0xA1 in byte 11, the byte CheckEncryptionHeader
    // compares.
    plain[10] = uint8_t(crc >> 16);
    plain[11] = uint8_t(crc >> 24);
    InitKeys(keys, seed, password);
    for (int i = 0; i < 12; ++i) header[i] = EncryptByte(keys, plain[i]);
    return true;
}

bool MakeEncryptionHeader(TZipCommon& c, const std::string& password, uint32_t crc, uint8_t header[12]) {
    return MakeEncryptionHeader(c.DataKeys, c.SeedDataKeys, password, crc, header);
}

bool CheckEncryptionHeader(TSeedKeyRecord& keys, const TSeedKeyRecord& seed, uint8_t buffer[24], uint16_t flags,
                           uint32_t crc, const std::string& password, uint32_t dosTime) {
    if (password.empty()) return false;
    InitKeys(keys, seed, password);
    // All 12 bytes are deciphered although one is compared, because each moves the keys on towards
    // the data.
    for (int i = 0; i < 12; ++i) {
        buffer[i] = uint8_t(buffer[12 + i] ^ keys.StreamByte());
        keys.Update(buffer[i]);
    }
    // With bit 3 set, DOS time 0x5A8B7C40 gives 0x7C. One byte is compared, so about one wrong
    // password in 256 passes too.
    const uint8_t expected = (flags & 0x0008) ? uint8_t(dosTime >> 8) : uint8_t(crc >> 24);
    return buffer[11] == expected;
}

// Making the object resets the owner's key set at once. It keeps a reference, so the owner must
// outlive it.
TSeedKeys::TSeedKeys(TZipCommon& owner, int kind) : Kind(kind), owner_(owner) { Reset(); }

TSeedKeyRecord& TSeedKeys::working() { return Kind == 1 ? owner_.HeaderKeys : owner_.DataKeys; }
TSeedKeyRecord& TSeedKeys::seed() { return Kind == 1 ? owner_.SeedHeaderKeys : owner_.SeedDataKeys; }

void TSeedKeys::Reset() {
    const TSeedKeyRecord& init = Kind == 1 ? kInitialHeaderKeys : kInitialDataKeys;
    working() = init;
    seed() = init;
}

uint32_t TSeedKeys::GetKey(int index) const {
    const TSeedKeyRecord& k = Kind == 1 ? owner_.HeaderKeys : owner_.DataKeys;
    // Any index other than 0 or 1 means Key2, here and in SetKey.
    return index == 0 ? k.Key0 : index == 1 ? k.Key1 : k.Key2;
}

// Changes the working keys but not the seed, so a later InitKeys from the seed drops the value.
void TSeedKeys::SetKey(int index, uint32_t value) {
    TSeedKeyRecord& k = working();
    (index == 0 ? k.Key0 : index == 1 ? k.Key1 : k.Key2) = value;
}

}  // namespace vexlo::archive
