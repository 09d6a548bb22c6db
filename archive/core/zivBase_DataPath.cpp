// The block callbacks every reader, writer and coder moves its data through, the output routine
// behind them, the CRC update, the copy of stored entries and the ZIP extra-field parser.
#include "archive/core/zivBase.h"

#include <cerrno>
#include <vector>

namespace vexlo::archive {

int TZipCommon::ReadBlock(TStream32* stream, uint8_t* buffer, bool decrypt, uint8_t crcMode, int count) {
    if (count <= 0 || !stream) return 0;
    int n = 0;
    try {
        n = int(stream->Read(buffer, count));
    } catch (const std::exception&) {
        n = 0;
    }
    if (n <= 0) return 0;
    DecipherBlock(decrypt, buffer, n);
    UpdateCRC(crcMode, buffer, n);
    return n;
}

int TZipCommon::WriteBlock(TStream32*& stream, uint8_t* buffer, bool decrypt, uint8_t crcMode, int count,
                           bool final) {
    if (decrypt && final && IsZipKind(arcType_)) {
        switch (encryptionMethod_) {
        case emAes2_128: case emAes2_192: case emAes2_256: DecipherBlock(true, buffer, count); break;
        case emZip_V2: DataKeys.Decrypt(buffer, size_t(count > 0 ? count : 0)); break;
        default: break;
        }
    }
    return WriteToOutput(stream, buffer, crcMode, count, final);
}

int TZipCommon::WriteEncryptedBlock(TStream32*& stream, uint8_t* buffer, bool encrypt, uint8_t crcMode,
                                    int count, bool final) {
    if (encrypt && final && count > 0 && (IsZipKind(arcType_) || arcType_ == atBh || arcType_ == atBhExe)) {
        // The CRC is of the plain bytes: take it before they are enciphered.
        UpdateCRC(crcMode, buffer, count);
        DataKeys.Encrypt(buffer, size_t(count));
        return WriteToOutput(stream, buffer, 0, count, false) == count ? count : 0;
    }
    return WriteToOutput(stream, buffer, crcMode, count, final);
}

int TZipCommon::WriteToOutput(TStream32* stream, uint8_t* buffer, uint8_t crcMode, int count, bool updateCrc) {
    if (count <= 0) return 0;
    int written = 0;
    errno = 0;
    auto put = [&](const uint8_t* p, int n) -> int {
        if (n <= 0) return 0;
        if (OperationMode == 0) return stream ? int(stream->Write(p, n)) : 0;
        if (OperationMode == 6 || OperationMode == 8) return n;
        return 0;
    };
    if (!AsciiTranslation) {
        written = put(buffer, count);
    } else {
        static const uint8_t crlf[2] = {13, 10};
        int runStart = 0;
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            if (buffer[i] == 10 && (i == 0 || buffer[i - 1] != 13)) {
                int len = i - runStart;
                ok &= put(buffer + runStart, len) == len;
                ok &= put(crlf, 2) == 2;
                runStart = i + 1;
            }
        }
        int len = count - runStart;
        ok &= put(buffer + runStart, len) == len;
        written = ok ? count : 0;
    }
    if (errno == ENOSPC || errno == EDQUOT) {
        ProcessedCount = 0;
        outputFailed_ = true;
        RaiseError(archiveFile_, FileName, "0", E_DISKFULL);
    } else if (written < count) {
        if (ProcessedCount > 0) --ProcessedCount;
        outputFailed_ = true;
        DoError(FileName, "", archiveFile_, E_WRITE);
    } else if (updateCrc) {
        UpdateCRC(crcMode, buffer, written);
    }
    return written;
}

bool TZipCommon::ReleaseOutput(TStream32*& stream) {
    if (OperationMode != 0) return false;
    delete stream;
    stream = nullptr;
    return true;
}

void TZipCommon::UpdateCRC(uint8_t mode, const uint8_t* buffer, int count) {
    if (count <= 0) return;
    if (mode == 16) UpdateCRC16(buffer, count, Crc16Val);
    else if (mode == 32) UpdateCRC32(buffer, count, Crc32Val);
}

void TZipCommon::AesDecipher(uint8_t*, int) {}

void TZipCommon::DecipherBlock(bool decrypt, uint8_t* buffer, int count) {
    if (!decrypt || count <= 0) return;
    switch (arcType_) {
    case atArj: case atArjExe:
        if (!password_.empty()) {
            for (int i = 0; i < count; ++i) {
                if (PasswordPos < 1 || PasswordPos > password_.size()) PasswordPos = 1;
                buffer[i] ^= uint8_t(password_[PasswordPos - 1]);
                PasswordPos = uint16_t(PasswordPos >= password_.size() ? 1 : PasswordPos + 1);
            }
        }
        break;
    case atBh: case atBhExe: DataKeys.Decrypt(buffer, size_t(count)); break;
    case atJar: case atJarExe: case atZip: case atZipExe: case atZipDS: case atZipMV:
        if (EncryptionExtra.HeaderId == xidStrongEncryption) break;
        if (EncryptionExtra.HeaderId == xidAes) {
            const TLocalHeader* lh = ZipLocalHeader();
            if (lh && lh->Method == 99 && EncryptionExtra.VendorId[0] == 'A' && EncryptionExtra.VendorId[1] == 'E')
                AesDecipher(buffer, count);
            break;
        }
        DataKeys.Decrypt(buffer, size_t(count));
        break;
    default: break;
    }
}

int64_t TZipCommon::CopyStored(TStream32* inStream, TStream32*& outStream, uint8_t crcMode, const TEntryInfo& info) {
    int64_t remaining = PackedLeft;
    if (remaining <= 0) return 0;
    int chunk = int(std::min<int64_t>(remaining, 32768));
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    const bool enc = (info.Flags & 1) != 0;
    const bool arj = arcType_ == atArj || arcType_ == atArjExe;
    const bool zipLike = IsZipKind(arcType_) || arcType_ == atBh || arcType_ == atBhExe;
    while (remaining > 0) {
        int n = ReadProc(inStream, buf.data(), arj && enc, 0, chunk);
        if (n <= 0) break;
        remaining -= n;
        BytesLeft -= n;
        WriteProc(outStream, buf.data(), zipLike && enc, crcMode, n, true);
        ProcessMessages();
        if (info.UnpackedSize > remaining) UpdateProgress(info.UnpackedSize - remaining, info.UnpackedSize, TotalBytes);
        if (GetCancel()) break;
        if (remaining <= 32768) chunk = int(remaining);
    }
    return remaining;
}

void TZipCommon::ReadUnknownExtra(bool, uint16_t, int64_t) {}

// Reads the extra field that starts at the stream position and leaves the stream at its end.
// A field whose size runs past the area is not interpreted; nothing is read outside the area.
void TZipCommon::ParseExtraFields(TStream32* stream, uint16_t extraLen, uint8_t headerKind, bool callHook) {
    EncryptionExtra = TEncryptionExtra{};
    Zip64Extra = TZip64Extra{};
    if (!stream) return;
    const int64_t start = stream->GetPosition();
    const int64_t end = start + extraLen;
    std::vector<uint8_t> area(extraLen);
    int64_t got = extraLen ? stream->Read(area.data(), extraLen) : 0;
    if (got < 0) got = 0;
    ForEachExtraField(area.data(), size_t(got), [&](uint16_t id, const uint8_t* data, uint16_t size) {
        int64_t fieldPos = start + (data - area.data()) - 4;
        switch (id) {
        case xidZip64: {
            if (callHook) ReadUnknownExtra(true, size, fieldPos);
            Zip64Extra.HeaderId = id;
            Zip64Extra.DataSize = size;
            uint64_t unp, pk, off;
            uint32_t disk;
            if (headerKind == 0) {
                TLocalHeader* lh = ZipLocalHeader();
                unp = lh ? lh->UnpackedSize : 0;
                pk = lh ? lh->PackedSize : 0;
                ApplyZip64Extra(data, size, false, unp, pk, nullptr, nullptr);
                if (lh) {
                    lh->UnpackedSize = uint32_t(unp);
                    lh->PackedSize = uint32_t(pk);
                }
            } else {
                unp = CentralHeader.UnpackedSize;
                pk = CentralHeader.PackedSize;
                off = CentralHeader.LocalOffset;
                disk = CentralHeader.DiskStart;
                ApplyZip64Extra(data, size, true, unp, pk, &off, &disk);
                CentralHeader.UnpackedSize = uint32_t(unp);
                CentralHeader.PackedSize = uint32_t(pk);
                CentralHeader.LocalOffset = uint32_t(off);
                Zip64Extra.OffsetHigh = uint32_t(off >> 32);
                Zip64Extra.DiskStart = disk;
            }
            Zip64Extra.UnpackedHigh = uint32_t(unp >> 32);
            Zip64Extra.PackedHigh = uint32_t(pk >> 32);
            break;
        }
        case xidSizeExtension:
            if (callHook) ReadUnknownExtra(true, size, fieldPos);
            Zip64Extra.HeaderId = id;
            Zip64Extra.DataSize = size;
            if (size >= 6) {
                Zip64Extra.PackedHigh = GetLE16(data);
                Zip64Extra.UnpackedHigh = GetLE16(data + 2);
                Zip64Extra.OffsetHigh = GetLE16(data + 4);
            }
            break;
        case xidStrongEncryption:
            EncryptionExtra.HeaderId = id;
            EncryptionExtra.DataSize = size;
            StrongEncryptionExtra.HeaderId = id;
            StrongEncryptionExtra.DataSize = size;
            for (int i = 0; i < 8 && i < size; ++i) StrongEncryptionExtra.Data[i] = data[i];
            break;
        case xidAes: {
            if (callHook) ReadUnknownExtra(false, size, fieldPos);
            EncryptionExtra.HeaderId = id;
            EncryptionExtra.DataSize = size;
            TAesExtra aes;
            if (aes.Read(data, size)) {
                EncryptionExtra.VendorVersion = aes.VendorVersion;
                EncryptionExtra.VendorId[0] = char(aes.VendorId & 0xFF);
                EncryptionExtra.VendorId[1] = char(aes.VendorId >> 8);
                EncryptionExtra.Strength = aes.Strength;
                EncryptionExtra.Method = aes.Method;
            }
            break;
        }
        default: break;
        }
    });
    stream->Seek(end, soFromBeginning);
}

}  // namespace vexlo::archive
