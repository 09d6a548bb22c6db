// TzivAES frames one AES-encrypted ZIP entry on the archive streams: salt and password verifier
// before the data, the authentication code after it. The writer uses the encrypting half, the
// reader the deciphering half. Salts come from the kernel's random source.
#pragma once

#include "archive/crypto/zivAesFileenc.h"

#include <cstdint>
#include <string>

namespace vexlo::archive {

class TStream32;

class TzivAES {
public:
    // Either stream may be null when only one direction is used.
    TzivAES(TStream32* inStream, TStream32* outStream);
    ~TzivAES();

    // Writer: with OutStream at the entry's data start, writes salt and verifier. 0, or -100 for a
    // password above 128 bytes (nothing written), or -1 when no random salt could be had.
    int EncryptInit(const std::string& password, int mode);
    void EncryptData(uint8_t* buffer, int length);
    // Writes the 10-byte code; False when the write fell short.
    bool EncryptEnd();
    // Starts the entry over: back to the position at construction, new salt.
    int EncryptRestart();

    // Reader: with InStream at the entry's data start, reads salt and verifier. HeaderBytes counts
    // the bytes taken (SaltLength + 2 + 10 on success, counting the code still to come). On a
    // wrong password the stream goes back to the data start and the answer is False.
    bool DecryptInit(const std::string& password, int& headerBytes, int mode);
    void DecryptData(uint8_t* buffer, int length);
    // Reads the stored code from InStream (which must stand right after the data) and compares.
    bool DecryptEnd();

    TStream32* InStream;
    TStream32* OutStream;
    int Mode() const { return mode_; }

private:
    int64_t outStart_ = 0;
    std::string password_;
    int mode_ = 3;
    uint8_t salt_[16] = {};
    TFileCryptState state_;
};

}  // namespace vexlo::archive
