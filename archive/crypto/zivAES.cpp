/*
 * Puts the AES framing of one ZIP entry on streams and leaves the ciphering to the FileCrypt
 * functions, which share state_. Writing goes through EncryptInit, EncryptData in data order and
 * EncryptEnd; reading goes through the matching Decrypt calls. The data itself is ciphered in the
 * caller's buffers, while salt, verifier and code go directly through the streams.
 */
#include "archive/crypto/zivAES.h"

#include "archive/crypto/zivCrypt.h"
#include "archive/core/zivStreams.h"

#include <cstring>

namespace vexlo::archive {

TzivAES::TzivAES(TStream32* inStream, TStream32* outStream) : InStream(inStream), OutStream(outStream) {
    // Remembered for EncryptRestart, so the object must be made when OutStream stands where the
    // salt is to go.
    if (OutStream) outStart_ = OutStream->GetPosition();
}

TzivAES::~TzivAES() {
    state_ = TFileCryptState{};
    std::fill(password_.begin(), password_.end(), '\0');
}

int TzivAES::EncryptInit(const std::string& password, int mode) {
    // Tested before anything is stored or written, so a refused password leaves the object as it
    // was.
    if (password.size() > size_t(kAesMaxPassword)) return kAesPasswordTooLong;
    password_ = password;
    mode_ = (mode >= 1 && mode <= 3) ? mode : 3;
    const int saltLen = AesSaltLength(mode_);
    if (!RandomBytes(salt_, size_t(saltLen))) return -1;
    uint8_t verifier[2];
    if (FileCryptInit(mode_, reinterpret_cast<const uint8_t*>(password.data()), password.size(), state_, verifier,
                      salt_) != 0)
        return -1;
    // A missing stream or a short write also answers -1, and part of the header may then have been
    // written.
    if (!OutStream || OutStream->Write(salt_, saltLen) != saltLen || OutStream->Write(verifier, 2) != 2) return -1;
    return 0;
}

void TzivAES::EncryptData(uint8_t* buffer, int length) {
    if (length > 0) FileCryptEncrypt(buffer, size_t(length), state_);
}

bool TzivAES::EncryptEnd() {
    uint8_t code[kAesMacLength];
    FileCryptEnd(code, state_);
    return OutStream && OutStream->Write(code, kAesMacLength) == kAesMacLength;
}

int TzivAES::EncryptRestart() {
    if (OutStream) OutStream->Seek(outStart_, soFromBeginning);
    // The fresh salt gives new keys, so the data must be enciphered again from its plain form.
    return EncryptInit(password_, mode_);
}

bool TzivAES::DecryptInit(const std::string& password, int& headerBytes, int mode) {
    headerBytes = 0;
    if (password.empty() || !InStream) return false;
    const int64_t start = InStream->GetPosition();
    mode_ = (mode >= 1 && mode <= 3) ? mode : 3;
    const int saltLen = AesSaltLength(mode_);
    const int64_t gotSalt = InStream->Read(salt_, saltLen);
    headerBytes += int(gotSalt > 0 ? gotSalt : 0);
    uint8_t expected[2], stored[2];
    // Needs just the salt; a short salt read is caught by the length test below.
    const bool refused =
        FileCryptInit(mode_, reinterpret_cast<const uint8_t*>(password.data()), password.size(), state_, expected,
                      salt_) != 0;
    const int64_t gotVer = InStream->Read(stored, 2);
    headerBytes += int(gotVer > 0 ? gotVer : 0);
    // Two bytes let about one wrong password in 65,536 through; the code checked in DecryptEnd
    // then tells.
    if (!refused && gotSalt == saltLen && gotVer == 2 && stored[0] == expected[0] && stored[1] == expected[1]) {
        // Mode 3 gives 16 + 2 + 10 = 28. On failure the count stays at the salt and verifier bytes
        // read, although the stream goes back.
        headerBytes += kAesMacLength;
        return true;
    }
    InStream->Seek(start, soFromBeginning);
    return false;
}

void TzivAES::DecryptData(uint8_t* buffer, int length) {
    if (length > 0) FileCryptDecrypt(buffer, size_t(length), state_);
}

bool TzivAES::DecryptEnd() {
    uint8_t code[kAesMacLength], stored[kAesMacLength];
    // The code is computed from the enciphered data seen so far, so all of the entry's data must
    // have passed through DecryptData first.
    FileCryptEnd(code, state_);
    if (!InStream || InStream->Read(stored, kAesMacLength) != kAesMacLength) return false;
    return std::memcmp(code, stored, kAesMacLength) == 0;
}

}  // namespace vexlo::archive
