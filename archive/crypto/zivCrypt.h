// The traditional ZIP cipher as the engine uses it: password initialisation, the 12-byte
// encryption header in both directions, and buffer (de)ciphering with a key set. The key triples
// themselves (TSeedKeyRecord) live in zivGbls; every key set belongs to a component, never to the
// process, so nested operations keep their own streams.
#pragma once

#include "archive/core/zivGbls.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexlo::archive {

class TZipCommon;

// Fills `buf` with bytes from the kernel's random source; False only when it is unavailable.
bool RandomBytes(void* buf, size_t n);

// keys := seed, then every byte of the password (any length) updates them.
void InitKeys(TSeedKeyRecord& keys, const TSeedKeyRecord& seed, const std::string& password);
// B XOR keystream, then the keys take the plain B.
uint8_t EncryptByte(TSeedKeyRecord& keys, uint8_t b);

// In place, with the component's header keys (useHeaderKeys) or its data keys. Length <= 0: nothing.
void EncryptBuffer(TZipCommon& c, bool useHeaderKeys, uint8_t* buffer, int length);
void DecryptBuffer(TZipCommon& c, bool useHeaderKeys, uint8_t* buffer, int length);

// Builds an entry's 12-byte header (10 random bytes, then CRC bits 16-23 and 24-31), enciphered.
// Afterwards `keys` stand ready for the entry's data. False when no random bytes could be had.
bool MakeEncryptionHeader(TSeedKeyRecord& keys, const TSeedKeyRecord& seed, const std::string& password,
                          uint32_t crc, uint8_t header[12]);
// The component form: the component's data keys from its data seed.
bool MakeEncryptionHeader(TZipCommon& c, const std::string& password, uint32_t crc, uint8_t header[12]);

// Tests a password against a stored header. `buffer` holds 24 bytes: the stored header in bytes
// 12-23 (untouched, so repeated tests start from it); bytes 0-11 receive the plain header. The check
// byte is compared with CRC bits 24-31, or with bits 8-15 of the DOS time when flag bit 3 (data
// descriptor) is set. An empty password never passes. On success `keys` stand ready for the data.
bool CheckEncryptionHeader(TSeedKeyRecord& keys, const TSeedKeyRecord& seed, uint8_t buffer[24], uint16_t flags,
                           uint32_t crc, const std::string& password, uint32_t dosTime);

// A component's key set exposed as an object (Kind 1: header keys; any other: data keys).
class TSeedKeys {
public:
    TSeedKeys(TZipCommon& owner, int kind);
    void Reset();   // working and seed keys := the set's initial values
    uint32_t GetKey(int index) const;
    void SetKey(int index, uint32_t value);
    int Kind;

private:
    TSeedKeyRecord& working();
    TSeedKeyRecord& seed();
    TZipCommon& owner_;
};

}  // namespace vexlo::archive
