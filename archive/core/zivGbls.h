// Types and small routines shared by every part of the archive engine: the enumerations the
// components publish, the archive kinds, path and file helpers over POSIX, entry-name code pages,
// ZIP signatures and header enciphering, DOS/Unix date conversions and TAR octal fields.
// Everything here is stateless; the header key stream belongs to whoever passes it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::archive {

// ---------------------------------------------------------------------------------------------
// Enumerations (ordinals are part of the contract: they are stored and compared).

enum TArcType : uint8_t {
    atNA, atUnsupported, atFileOpenErr, atUnknown,
    atAce, atAceExe, atArc, atArcExe, atArj, atArjExe, atB64, atBh, atBhExe, atBz2,
    atCab, atCabExe, atGZip, atHA, atJar, atJarExe, atLha, atLhaExe, atLzh, atLzhExe,
    atMsGZ, atPak, atPakExe, atRar, atRarExe, atTar, atTarGz, atTarBz, atUUE,
    atZip, atZipExe, atZipDS, atZipMV, atZoo,
};
constexpr int kArcTypeCount = atZoo + 1;   // 38

enum TEncryptionMethod : uint8_t {
    emAes1_128, emAes1_192, emAes1_256, emAes2_128, emAes2_192, emAes2_256, emZip_V2,
    emPkAes1_128, emPkAes1_192, emPkAes1_256, emPkAes2_128, emPkAes2_192, emPkAes2_256,
    emNone, emUnsupported,
};
enum TzivSortOptions : uint8_t { soUnsort, soByName, soByType, soBySize, soByTime, soByPath };
enum TDeleteOptions : uint8_t { doFinal, doAllowUndo };
enum TStreamType : uint8_t { stMemory, stFile };
enum TSwitch : uint8_t { swAdd, swRefresh, swMove, swDelete, swRead };
enum TDeflateType : uint8_t { dtDeflateS, dtDeflateF, dtDeflateN, dtDeflateX };
enum THeaderType : uint8_t { htLocal, htCentral, htEnding, htLocator, htEnding64, htSfx, htNone };
enum TzivFileAttribute : uint8_t {
    fsZeroAttr, fsReadOnly, fsHidden, fsSysFile, fsVolumeID, fsDirectory, fsArchive, fsCompressed,
    fsEncrypted,
};
using TzivFileAttributes = uint16_t;   // bit n = member n
constexpr TzivFileAttributes AttrBit(TzivFileAttribute a) { return TzivFileAttributes(1u << a); }
enum TCompressMethod : uint8_t {
    cmStore, cmDeflate, cmFuse, cmFrozen5, cmFrozen6, cmFrozen7, cmMsZip, cmLzx, cmQuantum,
    cmUUEncode, cmXXEncode, cmBase64, cmTar, cmTarGz, cmTarBz, cmBz2,
};
using TCompressMethods = uint32_t;     // bit n = method n
enum TRelativeDir : uint8_t { byItem, byList };
enum TCpuType : uint8_t { cptAuto, cpt80286, cpt80386, cpt80486 };
enum TDateAttribute : uint8_t { daFileDate, daSysDate, daMaxFileDate };
enum TNextVolumeName : uint8_t { nvChangeFilename, nvChangeExt };
enum TOverwriteMode : uint8_t { omOverwrite, omSkip };
enum TStoredDirNames : uint8_t {
    sdNone, sdAbsolute, sdAbsoluteNoDrv, sdAbsoluteNoRoot, sdRelative, sdRelativeStoreStart,
    sdExplorer_Auto, sdExplorer_UserDefineDefaultDir,
};

// Bits of TZipCommon::ZipFlags: what recognition found of a ZIP structure.
enum : uint8_t {
    zfLocalAtStart = 1,    // a local header lies where the directory says the data starts
    zfCentral = 2,         // the central directory was verified
    zfEnding = 4,          // an end record was found
    zfLocator = 8,         // a Zip64 locator was found
    zfEnding64 = 16,       // a Zip64 end record was found
    zfProgram = 32,        // the file starts with "MZ"
};

bool IsArchiveKind(TArcType kind);
bool IsZipKind(TArcType kind);          // the four ZIP kinds and the two JAR kinds
const char* ArcTypeName(TArcType kind);  // "atZip", ...
bool IsEncryptedMethod(TEncryptionMethod m);
bool IsNonPkEncryption(TEncryptionMethod m);

// DOS date-time (date in the high 16 bits) standing in for "no date".
constexpr uint32_t kDosDateMin = 0x00210020;   // 1980-01-01 00:01:00 ... as the engine reads it
// Day count of the class library's epoch 1899-12-30 for 1980-01-01 00:01:00.
constexpr double kDateTime1980 = 29221.0 + 1.0 / 1440.0;
using TDateTime = double;               // days since 1899-12-30, time as fraction

// ---------------------------------------------------------------------------------------------
// Paths. The engine's separator is "/" (a location ends in "/"); names are bytes.

std::string AppendDirTail(const std::string& path);
std::string RemoveDirTail(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
std::string SetFileExt(const std::string& name, const std::string& ext);
std::string GetFileDir(const std::string& name);    // folder without the trailing "/"
std::string GetFilePath(const std::string& name);   // folder with it
std::string GetFileName(const std::string& name);
std::string GetFileExt(const std::string& name);    // with its dot
std::string CurrentDirectory();
std::string GetTempDirectory();                     // $TMPDIR or /tmp, with a trailing "/"
bool DirExists(const std::string& path);
bool FileExistsAttr(const std::string& name);       // an existing non-folder
// An existing path that is not a regular file (links followed): a folder, FIFO, socket or device.
// None of them is read as an archive, a volume or a candidate for one: opening a FIFO waits for a
// writer.
bool IsNonRegularFile(const std::string& name);
// Why such a path is not read: "это не обычный файл (именованный канал (FIFO))".
std::string NotRegularFileReason(const std::string& name);
// Opens a regular file for reading without ever waiting: anything else is refused with errno
// EINVAL (a missing file keeps its own errno).
int OpenRegularForReading(const std::string& name);
bool FindFileAttr(const std::string& name, int& attr);
int GetFileAttr(const std::string& name);           // DOS-style attributes, -1 when missing
bool IsFileWriteable(const std::string& name);
bool IsEmptyDir(const std::string& dir);
bool MakeDir(const std::string& path);
bool DeleteDir(const std::string& path);
bool ForceDirectory(const std::string& path);
bool CreateDirTree(const std::string& path);        // throws Exception(25157) for an empty path
bool SetFileAttr(const std::string& name, int attr);
uint32_t GetFileAge(const std::string& name);       // DOS date-time of the modification time
bool MakeTempFileName(const std::string& dir, std::string& name);
bool IsDirWritable(const std::string& path);
int CountSeparators(const std::string& path);
void ShallowestFolder(const std::vector<std::string>& list, std::string& folder);
int CompareNames(const std::string& a, const std::string& b);   // ASCII case-insensitive
bool IsUncPath(const std::string& path);            // "//server/share" form
// Linux has no short names: the name itself; the long form is the canonical absolute path.
std::string GetShortName(const std::string& name);
std::string GetLongName(const std::string& name);
// Deletes a file (write protection cleared first). With doAllowUndo and a trash callback the file
// goes to the trash through it; without one it is deleted for good.
using TTrashProc = std::function<bool(const std::string& fileName)>;
bool EraseFile(const std::string& name, TDeleteOptions options, const TTrashProc& trash = nullptr);

// ---------------------------------------------------------------------------------------------
// Strings, buffers, numbers.

char LastChar(const std::string& s);
char UpCaseChar(char c);
std::string LowerStr(const std::string& s);          // ASCII letters only
std::string UpperStr(const std::string& s);
std::string BackslashToSlash(const std::string& s);
std::string SlashToBackslash(const std::string& s);
std::string NormalizeEntryPath(const std::string& s);
void SplitFirst(std::string& s, char delim, std::string& token);
void ReadTextLine(const uint8_t* buffer, size_t size, size_t& pos, std::string& line);
std::string PCharToStr(const char* p, size_t max);
bool SameBytes(const void* a, const void* b, size_t n);
uint32_t SwapWords(uint32_t v);
int FilterAttributes(int attr);
int CalcPercent(int64_t total, int64_t part);
int CalcRatio(int64_t unpacked, int64_t packed);
int64_t OctalToInt(std::string_view s);
void IntToOctalField(uint64_t value, int width, bool nulLast, char fill, char* buffer);
void GetDeflateLevelName(TArcType kind, int level, std::string& name);
void FillArchiveExtensions(std::vector<std::string>& list);
bool IsGZipMagic(uint16_t magic);
void StrToPCharBuf(const std::string& s, char* buf, size_t size);

class TStream32;
// Stream helpers of the format readers: a zero-terminated text from 256 bytes at offset (offset
// moves past its NUL); count bytes (at most 511) at the position; the same at an offset.
void ReadStreamString(TStream32* stream, int64_t& offset, std::string& s);
void ReadStreamChars(TStream32* stream, int count, std::string& s);
void ReadStreamStringAt(TStream32* stream, int64_t& offset, uint16_t count, std::string& s);

// Little-endian access to byte buffers (every on-disk integer of the engine goes through these).
inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | (uint64_t(GetLE32(p + 4)) << 32); }
inline void PutLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void PutLE64(uint8_t* p, uint64_t v) { PutLE32(p, uint32_t(v)); PutLE32(p + 4, uint32_t(v >> 32)); }

// ---------------------------------------------------------------------------------------------
// Entry names and code pages (see DESIGN.md section 3).

// Host of a ZIP central header's "version made by" (its high byte); 0 is MS-DOS.
// Decodes a stored entry name to UTF-8: flag bit 11 means UTF-8; otherwise CP866 when
// translateOem, else UTF-8 when valid, else CP866 for DOS hosts and CP1251 for the rest.
// "\" of DOS/Windows hosts becomes "/".
std::string DecodeEntryName(std::string_view raw, bool utf8Flag, bool translateOem, int host);
// The engine's conversion for non-ZIP kinds and ZIP alike; hostKnown = a central header was given.
std::string OemToAnsiEntryName(TArcType kind, bool hostKnown, int host, uint16_t flags,
                               std::string_view raw, bool translateOem);
// For writing: ASCII as is; other names CP866 when translateOem and every character fits,
// else UTF-8 (utf8Flag tells the caller to set bit 11).
std::string AnsiToOemEntryName(const std::string& name, bool translateOem, bool& utf8Flag);
bool IsOemRoundTrip(const std::string& name);
uint16_t VersionMadeBy(const std::string& name);

// ---------------------------------------------------------------------------------------------
// ZIP signatures and header enciphering.

constexpr uint32_t SIG_LOCAL = 0x04034B50, SIG_LOCAL_E = 0x04034C50;
constexpr uint32_t SIG_CENTRAL = 0x02014B50, SIG_CENTRAL_E = 0x02014C50;
constexpr uint32_t SIG_END = 0x06054B50, SIG_END_E = 0x06054C50;
constexpr uint32_t SIG_ALTEND = 0x06055B50, SIG_ALTEND_E = 0x06055C50;
constexpr uint32_t SIG_END64 = 0x06064B50, SIG_LOCATOR = 0x07064B50;
constexpr uint32_t SIG_SPAN = 0x08074B50;   // also the optional data-descriptor signature

uint32_t GetHeaderSignature(int kind, bool encryptHeaders);
THeaderType GetHeaderType(uint32_t signature, int expected, bool& encrypted);
int GetHeaderSize(uint32_t signature, int kind);   // bytes after the signature
bool IsEncryptedHeaderSig(uint32_t sig);
bool IsZipEntrySig(uint32_t sig);
bool IsAltEndSignature(uint32_t sig);
constexpr int RawDeflateWindowBits = -15;

// One key triple of the traditional ZIP cipher (the working or the seed state of a key set).
struct TSeedKeyRecord {
    uint32_t Key0 = 0, Key1 = 0, Key2 = 0;
    void Update(uint8_t plain);
    uint8_t StreamByte() const;
    void Decrypt(uint8_t* buf, size_t n);   // XOR, then update with the plain byte
    void Encrypt(uint8_t* buf, size_t n);   // keystream byte, update with plain, XOR
};
// The traditional cipher's initial data keys, and the engine's own initial header keys.
constexpr TSeedKeyRecord kInitialDataKeys{0x12345678u, 0x23456789u, 0x34567890u};
constexpr TSeedKeyRecord kInitialHeaderKeys{0x5645584Cu, 0x4F2D4152u, 0x432D4B31u};

// Header enciphering: `keys` := `seed`, then the bytes after the 4-byte signature are
// (de)ciphered in place; the name that follows continues with the same `keys`.
void DecryptHeader(uint8_t* record, size_t recordLen, int kind, TSeedKeyRecord& keys,
                   const TSeedKeyRecord& seed);
void EncryptHeader(uint8_t* record, size_t recordLen, int kind, TSeedKeyRecord& keys,
                   const TSeedKeyRecord& seed);
inline void DecryptHeaderBytes(uint8_t* buf, size_t n, TSeedKeyRecord& keys) { keys.Decrypt(buf, n); }
inline void EncryptHeaderBytes(uint8_t* buf, size_t n, TSeedKeyRecord& keys) { keys.Encrypt(buf, n); }

// ---------------------------------------------------------------------------------------------
// Dates. Local time is the system's time zone (localtime_r / mktime).

bool IsLeapYear(int year);
TDateTime AddMonths(int months, TDateTime date);
bool TryMakeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDateSafe(int year, int month, int day);
TDateTime DosDateToDateTime(uint32_t dos);
bool DecodeDateTime(TDateTime t, int& y, int& mo, int& d, int& h, int& mi, int& s);
TDateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s);
uint32_t DateTimeToDos(TDateTime t);
uint32_t UnixToDosTime(int64_t unixSeconds);           // local DOS date-time of a UTC instant
int64_t DosTimeToUnix(uint32_t dos);                   // UTC instant of a local DOS date-time
// DosTimeToUnix for the many entries of one run: mktime reads the time zone's file on every call,
// and an archive's entries mostly share a few hours, so the offset from UTC is asked once per hour
// of local time (when it is the same at the hour's first and last second: no change of daylight
// time inside it; otherwise mktime answers each time). Reset per run: the zone may change between.
class TDosTimeCache {
public:
    int64_t ToUnix(uint32_t dos);
    void Reset() { hour_ = 0; }

private:
    uint32_t hour_ = 0;   // the date and hour bits of a DOS time; 0: none
    int64_t offset_ = 0;
};
TDateTime UnixToDateTime(int64_t seconds);             // local date-time; 0 gives 1980-01-01 00:01
uint32_t DateTimeToUnix(TDateTime t);                  // local date-time to UTC seconds
bool IsDaylightTime(TDateTime t);
TDateTime LocalToUTC(TDateTime t);
TDateTime UTCToLocal(TDateTime t);
std::string FormatDateTime(TDateTime t);               // "YYYY-MM-DD HH:MM:SS"

}  // namespace vexlo::archive
