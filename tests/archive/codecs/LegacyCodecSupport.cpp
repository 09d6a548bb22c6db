/*
 * Computes the checksums and builds the one-entry ZIP that wrap a test encoder's output in a
 * container. MakeZip takes its CRC from the original data, not the packed bytes, so a reader can
 * verify what it decoded. All fields go through the little-endian Put16 and Put32.
 */
#include "LegacyCodecSupport.h"

#include <zlib.h>

namespace vexlo::test::legacy {

uint32_t Crc32(const std::string& data)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

uint16_t Crc16(const std::string& data)
{
    // Starts at zero and shifts right, with no final inversion; the single byte 0x01 gives 0xC0C1.
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

std::string MakeZip(const std::string& name, uint16_t method, uint16_t flags, const std::string& packed,
                    const std::string& original)
{
    const uint32_t crc = Crc32(original);
    const uint16_t version = 10;   // every method here is from the 1.0 era
    // These 26 bytes are identical in the local and central headers, so one lambda keeps the two
    // in agreement.
    auto common = [&](std::string& s) {
        Put16(s, version);
        Put16(s, flags);
        Put16(s, method);
        Put16(s, 0x0000);        // time
        Put16(s, 0x5A21);        // date 2025-01-01
        Put32(s, crc);
        Put32(s, uint32_t(packed.size()));
        Put32(s, uint32_t(original.size()));
        Put16(s, uint16_t(name.size()));
        Put16(s, 0);             // extra
    };
    std::string zip;
    Put32(zip, 0x04034B50);
    common(zip);
    zip += name;
    zip += packed;
    // Must be taken before the directory is appended: an 8-byte name and 100 packed bytes give 30
    // + 8 + 100 = 138.
    const uint32_t cdOffset = uint32_t(zip.size());
    std::string cd;
    Put32(cd, 0x02014B50);
    Put16(cd, 0x0314);           // made by: Unix
    common(cd);
    Put16(cd, 0);                // comment
    Put16(cd, 0);                // disk
    Put16(cd, 0);                // internal attributes
    Put32(cd, 0x81A40000);       // -rw-r--r--
    Put32(cd, 0);                // local header offset
    cd += name;
    zip += cd;
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, uint32_t(cd.size()));
    Put32(zip, cdOffset);
    Put16(zip, 0);
    return zip;
}

}  // namespace vexlo::test::legacy
