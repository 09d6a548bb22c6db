/*
 * Maps each archive kind to one constant row with its signature test, capability bits, factories
 * and, for kinds stored as sets, a finder of the set's start. Lookups use the kind's numeric value
 * as the row index, so the order of the rows is part of the contract. Recognition runs a TRuzOV
 * probe over the file, then lets the finders redirect a later volume to the file its set is read
 * from. Readers and writers are made on demand through plain function pointers and belong to the
 * caller.
 */
#include "archive/core/zivRegister.h"

#include "archive/core/zivRuzOV.h"
#include "archive/formats/bzip2/zivBZip.h"
#include "archive/formats/bzip2/zivUnBZip.h"
#include "archive/formats/gzip/zivGZip.h"
#include "archive/formats/gzip/zivUnGZip.h"
#include "archive/formats/tar/zivTar.h"
#include "archive/formats/tar/zivUnTar.h"
#include "archive/formats/arc/zivUnArc.h"
#include "archive/formats/arj/zivUnArj.h"
#include "archive/formats/bh/zivBlakHole.h"
#include "archive/formats/bh/zivUnBh.h"
#include "archive/formats/zoo/zivUnZoo.h"
#include "archive/formats/uue/zivUUDecode.h"
#include "archive/formats/lha/zivLha.h"
#include "archive/formats/lha/zivUnLha.h"
#include "archive/formats/ace/zivUnACE.h"
#include "archive/formats/cab/zivCab_Walk.h"
#include "archive/formats/cab/zivMakeCab.h"
#include "archive/formats/cab/zivUnCab.h"
#include "archive/formats/rar/zivRar_Walk.h"
#include "archive/formats/rar/zivUnRar.h"
#include "archive/formats/zip/zivJar.h"
#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivZip.h"

#include <cstring>

namespace vexlo::archive {

namespace {

// The length test comes first, so memcmp never reads past a head shorter than the signature.
bool StartsWith(const uint8_t* h, size_t n, const char* sig, size_t len) {
    return n >= len && memcmp(h, sig, len) == 0;
}

// Case-insensitive comparison of the head with a text.
bool IStartsWith(const uint8_t* h, size_t n, const char* text, size_t len) {
    if (n < len) return false;
    for (size_t i = 0; i < len; ++i)
        if (UpCaseChar(char(h[i])) != UpCaseChar(text[i])) return false;
    return true;
}

// Reads two bytes without a length test; callers check n >= 4 first.
bool IsPkPair(const uint8_t* h) { return h[0] == 'P' && (h[1] == 'K' || h[1] == 'L' || h[1] == 'M' || h[1] == 'N'); }

// Recognition (DetectArcType and its helpers) calls these through the table; they are the only
// definitions of the kinds' own signatures.
bool RecAce(const uint8_t* h, size_t n) { return n >= 14 && IStartsWith(h + 7, n - 7, "**ACE**", 7); }
bool RecArc(const uint8_t* h, size_t n) {
    // These second bytes decide alone; the other values from 1 to 7 also need a printable third
    // byte. So 1A 03 41 is taken and 1A 03 00 is not.
    if (n >= 2 && h[0] == 0x1A && (h[1] == 0x1E || h[1] == 0x02 || h[1] == 0x08 || h[1] == 0x09)) return true;
    // The other methods (an archive whose first entry is packed, squeezed or crunched) when a name follows.
    return n >= 3 && h[0] == 0x1A && h[1] >= 1 && h[1] <= 7 && h[2] > 0x20 && h[2] < 0x7F;
}
bool RecArj(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0x60 && h[1] == 0xEA; }
// Text kinds: at the start of a line.
bool RecB64(const uint8_t* h, size_t n) {
    // uuencode -m writes Base64 under a "begin-base64 MODE NAME" line.
    return (n > 33 && IStartsWith(h, n, "Content-Transfer-Encoding: Base64", 33)) ||
           IStartsWith(h, n, "begin-base64 6", 14) || IStartsWith(h, n, "begin-base64 7", 14);
}
bool RecBh(const uint8_t* h, size_t n) { return n >= 4 && h[0] == 'B' && h[1] == 'H' && h[2] == 5 && h[3] == 7; }
// A block header, or the end-of-stream marker of an empty stream (bzip2 of an empty file).
bool RecBz2(const uint8_t* h, size_t n) {
    // Four bytes of "BZh" and level digit plus a six-byte marker at offset 4 make the ten that are
    // required; a shorter head is refused even if all of it fits.
    return n >= 10 && StartsWith(h, n, "BZh", 3) && h[3] >= '1' && h[3] <= '9' &&
           (memcmp(h + 4, "1AY&SY", 6) == 0 || memcmp(h + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0);
}
bool RecCab(const uint8_t* h, size_t n) { return StartsWith(h, n, "MSCF", 4); }
bool RecGZip(const uint8_t* h, size_t n) {
    // Two bytes decide. 1F 8B opens a gzip member and 1F 9D compress data; both belong to this one
    // kind, so GZipReader gets either.
    return n >= 2 && ((h[0] == 0x1F && (h[1] == 0x8B || h[1] == 0x9D || h[1] == 0x9E || h[1] == 0xA0 || h[1] == 0x1E)) ||
                      (h[0] == '%' && h[1] == '!'));
}
bool RecHA(const uint8_t* h, size_t n) { return StartsWith(h, n, "HA", 2); }
// The first two bytes vary from archive to archive and are skipped; the method text, such as
// "-lh5-", starts at offset 2.
bool RecLha(const uint8_t* h, size_t n) { return n >= 4 && h[2] == '-' && h[3] == 'l'; }
bool RecMsGZ(const uint8_t* h, size_t n) { return n >= 4 && h[0] == 0x13 && h[1] == 0x5D && h[2] == 0x65 && h[3] == 0x8C; }
// 0x0A and 0x0B are values RecArc refuses, so the two tests never match the same head.
bool RecPak(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0x1A && (h[1] == 0x0A || h[1] == 0x0B); }
bool RecRar(const uint8_t* h, size_t n) { return StartsWith(h, n, "Rar!", 4); }
// A 512-byte header block whose checksum field holds the sum of its bytes (the field itself
// counted as blanks). A block of zeros holds no digit there and is no header.
bool RecTar(const uint8_t* h, size_t n) {
    if (n < 512) return false;
    uint32_t sum = 0;
    bool anyDigit = false;
    // Bytes 148 to 155 count as 32 each, so a block of zeros sums to 8 * 32 = 256. The largest
    // sum, 504 * 255 + 256 = 128776, fits easily.
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : h[i];
    for (int i = 148; i < 156; ++i) anyDigit |= (h[i] >= '0' && h[i] <= '7');
    // The view is limited to the field's eight bytes, because the field need not end in a zero
    // byte.
    return anyDigit && OctalToInt(std::string_view(reinterpret_cast<const char*>(h + 148), 8)) == int64_t(sum);
}
// Mode 999 marks a text that carries several files.
bool RecUUE(const uint8_t* h, size_t n) {
    // The digit is the first one of the mode: "begin 644 a.txt" matches, "begin 100 a.txt" does
    // not.
    return IStartsWith(h, n, "begin 6", 7) || IStartsWith(h, n, "begin 7", 7) || StartsWith(h, n, "begin 999 ", 10);
}
bool RecZip(const uint8_t* h, size_t n) {
    // The length is tested before IsPkPair, since that and the lines below read up to h[3].
    if (n < 4 || !IsPkPair(h)) return false;
    if ((h[2] == 1 && h[3] == 2) || (h[2] == 7 && h[3] == 8)) return false;   // a span or split marker
    return !((h[2] == 'G' && h[3] == '4') || (h[2] == 'C' && h[3] == 'I'));
}
// Takes just the heads RecZip turns away as markers, so the two never both match. It cannot tell
// spanned disks from split files: the atZipDS and atZipMV rows share it.
bool RecZipMV(const uint8_t* h, size_t n) {
    return n >= 4 && IsPkPair(h) && ((h[2] == 1 && h[3] == 2) || (h[2] == 7 && h[3] == 8));
}
bool RecZoo(const uint8_t* h, size_t n) { return StartsWith(h, n, "ZOO ", 4); }

// "NAME.<letter>NN" (two or more digits, at least `from`): the digits' value, else -1.
int VolumeDigits(const std::string& fileName, char letter, int from) {
    // The extension includes its dot, so the letter is at index 1 and the digits start at 2.
    const std::string ext = GetFileExt(fileName);
    // Four or five characters mean two or three digits: ".c00" and ".c100" pass, ".c1" and
    // ".c1000" do not. Only the file's letter is folded, so `letter` must be given in lower case.
    if (ext.size() < 4 || ext.size() > 5 || tolower(uint8_t(ext[1])) != letter) return -1;
    int v = 0;
    for (size_t i = 2; i < ext.size(); ++i) {
        if (!isdigit(uint8_t(ext[i]))) return -1;
        v = v * 10 + (ext[i] - '0');
    }
    // Zero is a valid result when `from` is 0: ".c00" gives 0, while ".a00" with `from` 1 gives
    // -1. Callers must therefore test for a negative value.
    return v >= from ? v : -1;
}

// The name with the extension `lower`, upper-cased when the volume's letter is.
std::string BesideWithExt(const std::string& fileName, const char* lower) {
    // The case of the letter after the dot sets the first spelling tried: SET.C01 with ".ace"
    // looks for SET.ACE.
    const std::string ext = GetFileExt(fileName);
    std::string e = lower;
    if (ext.size() > 1 && isupper(uint8_t(ext[1])))
        for (char& c : e) c = char(toupper(uint8_t(c)));
    const std::string exact = SetFileExt(fileName, e);
    if (FileExistsAttr(exact)) return exact;
    // A set made on a case-blind system may spell the first volume's extension otherwise.
    std::string other = lower;
    // Picks the spelling not yet tried: upper case if the first was lower, otherwise `other` stays
    // lower. Mixed case is not tried.
    if (e == other)
        for (char& c : other) c = char(toupper(uint8_t(c)));
    const std::string alt = SetFileExt(fileName, other);
    // With neither spelling on disk the first one is returned, so that a missing file can still be
    // named.
    return FileExistsAttr(alt) ? alt : exact;
}

// A file shorter than n fails just as one that cannot be opened; the buffer is fully filled only
// after True.
bool HeadOf(const std::string& fileName, uint8_t* b, size_t n) {
    TFileStream32 f(fileName, fmOpenRead | fmShareDenyNone);
    return f.Handle >= 0 && f.Read(b, int(n)) == int(n);
}

// A part of a split ZIP (NAME.z01, NAME.z02, ...): the set is read from NAME.zip, its last part,
// which holds the directory. The first part starts with the split marker or a local header.
bool ZipFirstPart(const std::string& fileName, std::string& first) {
    if (VolumeDigits(fileName, 'z', 1) < 0) return false;
    // The dot and the letter are kept as spelled: SET.Z07 gives SET.Z01.
    const std::string part1 = SetFileExt(fileName, GetFileExt(fileName).substr(0, 2) + "01");
    uint8_t h[4];
    // A later part begins wherever the split fell, so its own bytes prove little and part 1 is
    // examined instead. Without part 1 the named file itself must begin in one of these ways.
    if (!HeadOf(FileExistsAttr(part1) ? part1 : fileName, h, 4) || h[0] != 'P' || h[1] != 'K' ||
        !((h[2] == 7 && h[3] == 8) || (h[2] == 3 && h[3] == 4) || (h[2] == '0' && h[3] == '0')))
        return false;
    first = BesideWithExt(fileName, ".zip");
    return true;
}

// ARJ volumes: NAME.arj, then NAME.a01, NAME.a02, ...
bool ArjFirstVolume(const std::string& fileName, std::string& first) {
    // Only the name is consulted: a NAME.a01 counts as a later volume whether or not NAME.arj
    // exists.
    if (VolumeDigits(fileName, 'a', 1) < 0) return false;
    first = BesideWithExt(fileName, ".arj");
    return true;
}

// ACE volumes: NAME.ace, then NAME.c00, NAME.c01, ...; the main header numbers the volume.
bool AceFirstVolume(const std::string& fileName, std::string& first) {
    if (VolumeDigits(fileName, 'c', 0) < 0) return false;
    TFileStream32 f(fileName, fmOpenRead | fmShareDenyNone);
    TAceMain m;
    std::string why;
    // The order matters: the size is asked for only with an open file, and `m` is read only after
    // ReadAceMain succeeded. Volume 0 is the start of a set, so it is not redirected even when its
    // name ends in .c00.
    if (f.Handle < 0 || !ReadAceMain(&f, 0, f.GetSize(), m, why) || !(m.Flags & aceMainMultiVolume) || m.Volume == 0)
        return false;
    first = BesideWithExt(fileName, ".ace");
    return true;
}

constexpr uint32_t L = capList;

// For rows whose writer can also change an existing archive. GZIP and BZIP2 take capCreate alone,
// as their writers replace the file whole.
constexpr uint32_t W = capCreate | capUpdate;

// Nothing is constructed until a factory is called, and each call makes a new component.
std::unique_ptr<TDecompressClass> ZipReader() { return std::make_unique<TUnZip>(); }
std::unique_ptr<TDecompressClass> JarReader() { return std::make_unique<TUnJar>(); }
std::unique_ptr<TDecompressClass> TarReader() { return std::make_unique<TUnTar>(); }
std::unique_ptr<TDecompressClass> GZipReader() { return std::make_unique<TUnGZip>(); }
std::unique_ptr<TDecompressClass> BZipReader() { return std::make_unique<TUnBZip>(); }
std::unique_ptr<TCompressClass> TarWriter() { return std::make_unique<TTar>(); }
std::unique_ptr<TCompressClass> GZipWriter() { return std::make_unique<TGZip>(); }
std::unique_ptr<TCompressClass> BZipWriter() { return std::make_unique<TBZip>(); }
// Serves the ARC and PAK rows, self-extracting ones included.
std::unique_ptr<TDecompressClass> ArcReader() { return std::make_unique<TUnArc>(); }
std::unique_ptr<TDecompressClass> TextReader() { return std::make_unique<TUUDecode>(); }
std::unique_ptr<TDecompressClass> ZooReader() { return std::make_unique<TUnZoo>(); }
std::unique_ptr<TDecompressClass> BhReader() { return std::make_unique<TUnBh>(); }
std::unique_ptr<TCompressClass> BhWriter() { return std::make_unique<TBlakHole>(); }
std::unique_ptr<TDecompressClass> ArjReader() { return std::make_unique<TUnARJ>(); }
std::unique_ptr<TDecompressClass> LhaReader() { return std::make_unique<TUnLha>(); }
std::unique_ptr<TCompressClass> LhaWriter() { return std::make_unique<TLha>(); }
std::unique_ptr<TCompressClass> ZipWriter() { return std::make_unique<TZip>(); }
std::unique_ptr<TCompressClass> JarWriter() { return std::make_unique<TJar>(); }
std::unique_ptr<TDecompressClass> RarReader() { return std::make_unique<TUnRar>(); }
std::unique_ptr<TDecompressClass> CabReader() { return std::make_unique<TUnCab>(); }
std::unique_ptr<TDecompressClass> AceReader() { return std::make_unique<TUnACE>(); }
std::unique_ptr<TCompressClass> CabWriter() { return std::make_unique<TMakeCab>(); }

// In TArcType order. Only the ZIP family and the text kinds are listed by TRuzOV so far; the other kinds get their
// lister entries, readers and writers with their format units.
const TFormatInfo gTable[kArcTypeCount] = {
    {atNA, "not an archive", "", nullptr, 0, nullptr, nullptr},
    {atUnsupported, "unsupported archive", "", nullptr, 0, nullptr, nullptr},
    {atFileOpenErr, "file cannot be opened", "", nullptr, 0, nullptr, nullptr},
    {atUnknown, "unknown archive", "", nullptr, 0, nullptr, nullptr},
    {atAce, "ACE", ".ace", RecAce, L | capExtract, AceReader, nullptr, AceFirstVolume},
    {atAceExe, "ACE (self-extracting)", ".exe", nullptr, L | capExtract, AceReader, nullptr},
    {atArc, "ARC", ".arc", RecArc, L | capExtract, ArcReader, nullptr},
    {atArcExe, "ARC (self-extracting)", ".exe", nullptr, L | capExtract, ArcReader, nullptr},
    {atArj, "ARJ", ".arj", RecArj, L | capExtract, ArjReader, nullptr, ArjFirstVolume},
    {atArjExe, "ARJ (self-extracting)", ".exe", nullptr, L | capExtract, ArjReader, nullptr},
    {atB64, "Base64 (MIME)", ".mim;.b64;.eml", RecB64, L | capExtract, TextReader, nullptr},
    {atBh, "BH", ".bh", RecBh, L | capExtract | W, BhReader, BhWriter},
    {atBhExe, "BH (self-extracting)", ".exe", nullptr, L | capExtract, BhReader, nullptr},
    {atBz2, "BZIP2", ".bz2;.bz;.tbz", RecBz2, L | capExtract | capCreate, BZipReader, BZipWriter},
    {atCab, "CAB", ".cab", RecCab, L | capExtract | W, CabReader, CabWriter, CabFirstVolume},
    {atCabExe, "CAB (self-extracting)", ".exe", nullptr, L | capExtract, CabReader, nullptr},
    {atGZip, "GZIP", ".gz;.tgz;.z", RecGZip, L | capExtract | capCreate, GZipReader, GZipWriter},
    {atHA, "HA", ".ha", RecHA, L, nullptr, nullptr},
    {atJar, "JAR", ".jar;.war", RecZip, L | capExtract | W, JarReader, JarWriter},
    {atJarExe, "JAR (self-extracting)", ".exe", nullptr, L | capExtract | W, JarReader, JarWriter},
    {atLha, "LHA", ".lha;.lzh", RecLha, L | capExtract | W, LhaReader, LhaWriter},
    {atLhaExe, "LHA (self-extracting)", ".exe", nullptr, L | capExtract, LhaReader, nullptr},
    {atLzh, "LZH", ".lzh", RecLha, L | capExtract | W, LhaReader, LhaWriter},
    {atLzhExe, "LZH (self-extracting)", ".exe", nullptr, L | capExtract, LhaReader, nullptr},
    {atMsGZ, "MS compress", ".z", RecMsGZ, L, nullptr, nullptr},
    {atPak, "PAK", ".pak", RecPak, L | capExtract, ArcReader, nullptr},
    {atPakExe, "PAK (self-extracting)", ".exe", nullptr, L | capExtract, ArcReader, nullptr},
    {atRar, "RAR", ".rar", RecRar, L | capExtract, RarReader, nullptr, RarFirstVolume},
    {atRarExe, "RAR (self-extracting)", ".exe", nullptr, L | capExtract, RarReader, nullptr},
    {atTar, "TAR", ".tar", RecTar, L | capExtract | W, TarReader, TarWriter},
    {atTarGz, "TAR+GZIP", ".tgz;.tar.gz", nullptr, 0, nullptr, nullptr},
    {atTarBz, "TAR+BZIP2", ".tbz;.tar.bz2", nullptr, 0, nullptr, nullptr},
    {atUUE, "UUE/XXE", ".uue;.uu;.xxe", RecUUE, L | capExtract, TextReader, nullptr},
    {atZip, "ZIP", ".zip;.zap;.pk3;.ziv", RecZip, L | capExtract | W, ZipReader, ZipWriter, ZipFirstPart},
    {atZipExe, "ZIP (self-extracting)", ".exe", nullptr, L | capExtract | W, ZipReader, ZipWriter},
    {atZipDS, "ZIP (spanned disks)", ".zip", RecZipMV, L | capExtract, ZipReader, nullptr},
    {atZipMV, "ZIP (split volumes)", ".zip;.z01", RecZipMV, L | capExtract, ZipReader, nullptr, ZipFirstPart},
    {atZoo, "ZOO", ".zoo", RecZoo, L | capExtract, ZooReader, nullptr},
};

}  // namespace

// The row's own Kind field is not compared with the index, so a misplaced row would answer for
// another kind. Values past the end get the atNA row, which has no capabilities and null pointers.
const TFormatInfo& FormatInfo(TArcType kind) { return gTable[kind < kArcTypeCount ? kind : atNA]; }

// Hands out the table itself, not a copy; it stays valid for the life of the program.
const TFormatInfo* FormatTable(size_t& count) {
    count = kArcTypeCount;
    return gTable;
}

bool HeadIs(TArcType kind, const uint8_t* head, size_t n) {
    const TFormatInfo& f = FormatInfo(kind);
    // Recognisers need different lengths, four bytes for ZIP but 512 for TAR, and a head too short
    // for one simply yields False.
    return f.Recogniser && f.Recogniser(head, n);
}

TVolumeSetStart VolumeSetStart(const std::string& fileName, TArcType kind) {
    TVolumeSetStart s;
    const TFormatInfo& own = FormatInfo(kind);
    // A kind with a finder is asked about itself alone, and its refusal stands. An archive kind
    // without one, such as TAR, takes neither branch and is never a later volume.
    if (own.FirstVolume) {
        s.Later = own.FirstVolume(fileName, s.First);
        s.Kind = kind;
    } else if (!IsArchiveKind(kind) && kind != atFileOpenErr) {
        // The first row that accepts wins. Of the two rows sharing ZipFirstPart, atZip comes
        // before atZipMV, so a headless NAME.z02 taken by that finder gets atZip.
        for (const TFormatInfo& f : gTable)
            if (f.FirstVolume && f.FirstVolume(fileName, s.First)) {
                s.Later = true;
                s.Kind = f.Kind;
                break;
            }
    }
    // Keeps the rule that First holds a name only when Later is set, whatever a finder left in it.
    if (!s.Later) s.First.clear();
    return s;
}

bool IsLaterVolume(const std::string& fileName) {
    // Settled before the probe touches the file, because opening a FIFO could block.
    if (IsNonRegularFile(fileName)) return false;
    TRuzOV probe;
    probe.SetArchiveFile(fileName);
    return VolumeSetStart(fileName, probe.ArcType()).Later;
}

TArcType RecogniseArchive(const std::string& fileName, std::string* readFailure) {
    // Only a regular file can hold an archive; nothing else is opened to find out.
    if (IsNonRegularFile(fileName)) return atNA;
    TRuzOV probe;
    probe.SetArchiveFile(fileName);
    const TArcType own = probe.ArcType();
    // Taken before the probe is pointed at the set's start, so the failure told is that of the
    // named file.
    if (readFailure) *readFailure = probe.ReadFailure();
    const TVolumeSetStart set = VolumeSetStart(fileName, own);
    if (!set.Later) return own;
    if (FileExistsAttr(set.First)) {
        probe.SetArchiveFile(set.First);
        // The start file's kind wins over the part's own, so NAME.z02 gets whatever kind NAME.zip
        // proves to have.
        if (IsArchiveKind(probe.ArcType())) return probe.ArcType();
    }
    // Reached when the start is missing or is no archive. A lone NAME.a02 whose head tells nothing
    // is thus reported as atArj.
    return IsArchiveKind(own) ? own : set.Kind;
}

std::unique_ptr<TDecompressClass> CreateReader(TArcType kind) {
    // Being listed does not imply a reader: atHA has capList but yields null here.
    const TFormatInfo& f = FormatInfo(kind);
    return f.Reader ? f.Reader() : nullptr;
}

std::unique_ptr<TCompressClass> CreateWriter(TArcType kind) {
    // Some kinds can be read but not written: atZipMV yields null, while atZipExe gets the ZIP
    // writer.
    const TFormatInfo& f = FormatInfo(kind);
    return f.Writer ? f.Writer() : nullptr;
}

}  // namespace vexlo::archive
