#include "archive/core/zivRegister.h"

#include "archive/formats/zip/zivUnZIP.h"

#include <cstring>

namespace vexlo::archive {

namespace {

bool StartsWith(const uint8_t* h, size_t n, const char* sig, size_t len) {
    return n >= len && memcmp(h, sig, len) == 0;
}

bool RecAce(const uint8_t* h, size_t n) { return n >= 14 && memcmp(h + 7, "**ACE**", 7) == 0; }
bool RecArc(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0x1A && h[1] >= 1 && h[1] <= 9; }
bool RecArj(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0x60 && h[1] == 0xEA; }
bool RecB64(const uint8_t* h, size_t n) {
    // A MIME header line anywhere in the head; DetectArcType makes the real test.
    const char* key = "Content-Transfer-Encoding:";
    size_t k = strlen(key);
    for (size_t i = 0; i + k <= n; ++i)
        if ((i == 0 || h[i - 1] == '\n') && strncasecmp(reinterpret_cast<const char*>(h + i), key, k) == 0) return true;
    return false;
}
bool RecBh(const uint8_t* h, size_t n) { return n >= 4 && h[0] == 'B' && h[1] == 'H' && h[2] == 5 && h[3] == 7; }
bool RecBz2(const uint8_t* h, size_t n) { return n >= 10 && StartsWith(h, n, "BZh", 3) && memcmp(h + 4, "1AY&SY", 6) == 0; }
bool RecCab(const uint8_t* h, size_t n) { return StartsWith(h, n, "MSCF", 4); }
bool RecGZip(const uint8_t* h, size_t n) {
    return n >= 2 && ((h[0] == 0x1F && (h[1] == 0x8B || h[1] == 0x9D || h[1] == 0x9E || h[1] == 0xA0 || h[1] == 0x1E)) ||
                      (h[0] == '%' && h[1] == '!'));
}
bool RecHA(const uint8_t* h, size_t n) { return StartsWith(h, n, "HA", 2); }
bool RecLha(const uint8_t* h, size_t n) { return n >= 7 && h[2] == '-' && h[3] == 'l' && h[6] == '-'; }
bool RecMsGZ(const uint8_t* h, size_t n) { return n >= 4 && h[0] == 0x13 && h[1] == 0x5D && h[2] == 0x65 && h[3] == 0x8C; }
bool RecPak(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0x1A && (h[1] == 0x0A || h[1] == 0x0B); }
bool RecRar(const uint8_t* h, size_t n) { return StartsWith(h, n, "Rar!", 4); }
bool RecTar(const uint8_t* h, size_t n) {
    if (n < 512) return false;
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : h[i];
    unsigned stored = 0;
    for (int i = 148; i < 156; ++i)
        if (h[i] >= '0' && h[i] <= '7') stored = stored * 8 + unsigned(h[i] - '0');
    return stored == sum && sum != 256;
}
bool RecUUE(const uint8_t* h, size_t n) {
    for (size_t i = 0; i + 7 <= n; ++i)
        if ((i == 0 || h[i - 1] == '\n') && (strncasecmp(reinterpret_cast<const char*>(h + i), "begin 6", 7) == 0 ||
                                             strncasecmp(reinterpret_cast<const char*>(h + i), "begin 7", 7) == 0))
            return true;
    return false;
}
bool RecZip(const uint8_t* h, size_t n) {
    return n >= 4 && h[0] == 'P' && h[1] == 'K' && ((h[2] == 3 && h[3] == 4) || (h[2] == 5 && h[3] == 6));
}
bool RecZipMV(const uint8_t* h, size_t n) { return n >= 4 && h[0] == 'P' && h[1] == 'K' && h[2] == 7 && h[3] == 8; }
bool RecZoo(const uint8_t* h, size_t n) { return StartsWith(h, n, "ZOO ", 4); }

constexpr uint32_t L = capList;

std::unique_ptr<TZipCommon> ZipReader() { return std::make_unique<TUnZip>(); }
std::unique_ptr<TZipCommon> JarReader() { return std::make_unique<TUnJar>(); }

// In TArcType order. Only the ZIP family and the text kinds are listed by TRuzOV so far; the other kinds get their
// lister entries, readers and writers with their format units.
const TFormatInfo gTable[kArcTypeCount] = {
    {atNA, "not an archive", "", nullptr, 0, {}, {}},
    {atUnsupported, "unsupported archive", "", nullptr, 0, {}, {}},
    {atFileOpenErr, "file cannot be opened", "", nullptr, 0, {}, {}},
    {atUnknown, "unknown archive", "", nullptr, 0, {}, {}},
    {atAce, "ACE", ".ace", RecAce, 0, {}, {}},
    {atAceExe, "ACE (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atArc, "ARC", ".arc", RecArc, 0, {}, {}},
    {atArcExe, "ARC (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atArj, "ARJ", ".arj", RecArj, 0, {}, {}},
    {atArjExe, "ARJ (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atB64, "Base64 (MIME)", ".mim;.b64;.eml", RecB64, L, {}, {}},
    {atBh, "BH", ".bh", RecBh, 0, {}, {}},
    {atBhExe, "BH (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atBz2, "BZIP2", ".bz2;.bz;.tbz", RecBz2, 0, {}, {}},
    {atCab, "CAB", ".cab", RecCab, 0, {}, {}},
    {atCabExe, "CAB (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atGZip, "GZIP", ".gz;.tgz;.z", RecGZip, 0, {}, {}},
    {atHA, "HA", ".ha", RecHA, 0, {}, {}},
    {atJar, "JAR", ".jar;.war", RecZip, L | capExtract, JarReader, {}},
    {atJarExe, "JAR (self-extracting)", ".exe", nullptr, L | capExtract, JarReader, {}},
    {atLha, "LHA", ".lha;.lzh", RecLha, 0, {}, {}},
    {atLhaExe, "LHA (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atLzh, "LZH", ".lzh", RecLha, 0, {}, {}},
    {atLzhExe, "LZH (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atMsGZ, "MS compress", ".z", RecMsGZ, 0, {}, {}},
    {atPak, "PAK", ".pak", RecPak, 0, {}, {}},
    {atPakExe, "PAK (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atRar, "RAR", ".rar", RecRar, 0, {}, {}},
    {atRarExe, "RAR (self-extracting)", ".exe", nullptr, 0, {}, {}},
    {atTar, "TAR", ".tar", RecTar, 0, {}, {}},
    {atTarGz, "TAR+GZIP", ".tgz;.tar.gz", nullptr, 0, {}, {}},
    {atTarBz, "TAR+BZIP2", ".tbz;.tar.bz2", nullptr, 0, {}, {}},
    {atUUE, "UUE/XXE", ".uue;.uu;.xxe", RecUUE, L, {}, {}},
    {atZip, "ZIP", ".zip;.zap;.pk3;.ziv", RecZip, L | capExtract, ZipReader, {}},
    {atZipExe, "ZIP (self-extracting)", ".exe", nullptr, L | capExtract, ZipReader, {}},
    {atZipDS, "ZIP (spanned disks)", ".zip", RecZipMV, L, {}, {}},
    {atZipMV, "ZIP (split volumes)", ".zip;.z01", RecZipMV, L | capExtract, ZipReader, {}},
    {atZoo, "ZOO", ".zoo", RecZoo, 0, {}, {}},
};

}  // namespace

const TFormatInfo& FormatInfo(TArcType kind) { return gTable[kind < kArcTypeCount ? kind : atNA]; }

const TFormatInfo* FormatTable(size_t& count) {
    count = kArcTypeCount;
    return gTable;
}

}  // namespace vexlo::archive
