// ACE archives: the block walk (shared by the lister and the reader) and TUnACE, the reader.
//
// An archive is a chain of blocks, each "check value (2), size (2), body (size bytes)" with the
// check value the low half of the CRC-32 register (not inverted) over the body; a block whose body
// carries flag bit 0 is followed by that many bytes of data (the packed data of a file block).
// The reader checks every header's check value and every file's CRC-32 (the raw register, as the
// format stores it), follows volume sets (name.ace, name.c00, name.c01, ...) and decodes every
// member: stored, the LZ77 coding of ACE 1.0 and the blocked coding of ACE 2.0 (AceDecoder),
// enciphered (AceCipher, the password asked through OnGetPassword), solid (the members form one
// chain: a member is decoded after all members before it, selected or not) and split over volumes
// (the parts form one stream; the CRC is the last part's).
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/formats/ace/AceCipher.h"
#include "archive/formats/ace/AceDecoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::archive {

class TRuzOV;

// Flags of the main header.
enum : uint16_t {
    aceMainComment = 0x0002,
    aceMainSfx = 0x0200,
    aceMainMultiVolume = 0x0800,
    aceMainAdvert = 0x1000,
    aceMainSolid = 0x8000,
};

// Flags of a file block.
enum : uint16_t {
    aceFileAddSize = 0x0001,
    aceFileComment = 0x0002,
    aceFileWide = 0x0004,       // 64-bit sizes (file blocks of type 3)
    aceFileFromPrev = 0x1000,   // the data goes on from the previous volume
    aceFileToNext = 0x2000,     // the data goes on in the next volume
    aceFileEncrypted = 0x4000,
    aceFileSolid = 0x8000,
};

// Compression types of a file block.
enum : uint8_t { aceStored = 0, aceLz77 = 1, aceBlocked = 2 };

struct TAceMain {
    std::vector<uint8_t> Comment;   // the archive comment as stored (compressed)
    uint16_t Flags = 0;
    uint8_t VerExtract = 0, VerCreated = 0, Host = 0, Volume = 0;
    uint32_t DosDate = 0;
    int64_t NextPos = 0;   // the first block after the main header
};

struct TAceEntry {
    std::string Name;        // as stored ("\" between folders)
    int64_t HeaderPos = 0;
    int64_t DataPos = 0;     // the packed data (right after the header)
    int64_t NextPos = 0;     // the next block
    uint64_t Packed = 0, Unpacked = 0;
    uint32_t DosDate = 0;
    uint32_t Attributes = 0;
    uint32_t Crc = 0;        // the CRC-32 register at the end of the file's data (not inverted)
    uint16_t Flags = 0;      // aceFile* flags
    uint8_t Method = 0;      // compression type: aceStored, aceLz77, aceBlocked
    uint8_t Quality = 0;
    uint16_t Params = 0;     // the method's parameters
    std::vector<uint8_t> Comment;   // the file comment as stored (compressed)
    bool IsDir() const { return Attributes & 0x10; }
};

// BadEntry: a file block whose name does not fit its header, while the block's own size and the
// size of its data are whole: the entry cannot be read, the next block can (e.NextPos).
enum class AceStep { File, Other, End, Broken, BadEntry };

// The check value of a header body: the low half of the CRC-32 register, not inverted.
uint16_t AceHeaderCheck(const uint8_t* body, size_t n);

// Reads and checks the main header at `pos`. False with `why` set when there is none or it is
// damaged.
bool ReadAceMain(TStream32* s, int64_t pos, int64_t size, TAceMain& m, std::string& why);

// Reads and checks the block at `pos`. File: `e` holds the file block. Other: a block of another
// type (e.NextPos is set). End: no block starts here (the end of the volume). Broken: `why` tells.
AceStep ReadAceBlock(TStream32* s, int64_t pos, int64_t size, TAceEntry& e, std::string& why);

// The file of the volume after volume number `volume` of the set whose member is `anyVolume`:
// "x.ace" and volume 0 give "x.c00", volume 1 gives "x.c01" (the letter's case follows the
// extension's).
std::string AceVolumeName(const std::string& anyVolume, int volume);

// Reads the file blocks from `start` (the main header). False after a report (25114 for a
// header that does not fit); the entries read so far stay in `out`. `creatorVersion` gets the
// creating program's version from the main header.
bool WalkAceHeaders(TZipCommon& owner, const std::string& fileName, int64_t start, std::vector<TAceEntry>& out,
                    uint8_t& creatorVersion);

class TUnACE : public TUnBase {
public:
    TUnACE();
    ~TUnACE() override;
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

private:
    // One volume: counts the selected entries, then extracts them. False when the walk ended on
    // damage (the set is not followed further).
    bool ExtractVolume(TStream32* in, int64_t start, bool first, TAceMain& main);
    void CountVolume(TStream32* in, int64_t pos, int64_t size);
    void ExtractEntry(TStream32* in, const TAceEntry& e);
    // A member's first part: names, password, output. False when nothing is to be done with it.
    bool StartMember(const TAceEntry& e, bool selected);
    // One part's packed data: copied (stored data), decoded (a member in one part) or gathered.
    void TakePart(TStream32* in, const TAceEntry& e);
    // The last part seen: the member is decoded if it was gathered, then checked and ended.
    void FinishMember(TStream32* in, const TAceEntry& last);
    // Decodes the member from `source` (the joined, not yet deciphered packed data).
    void DecodeMember(TStream32* in, const AceSource& source, uint64_t packed);
    // Ends the current member as failed with a report (when it is written).
    // `reportAs`: the name the report gives (default: the output path in the normal mode).
    void FailMember(const std::string& text, int code, const std::string* reportAs = nullptr);
    // The password of an encrypted member: the property, else the question. False after a report.
    bool AcePassword(const std::string& entry, std::string& pw);
    // The file that goes on in a volume which never came: its output is removed and the reason
    // reported (with the entry's OnEnd). False when nothing was reported (no such file, or one
    // not written or already failed).
    bool AbandonPending(const std::string& why, int code);

    // A member being read (its data may go on in the next volume).
    struct Member {
        TAceEntry First;            // the first part's header
        bool Output = false;        // written (selected and accepted), else decoded for the chain only
        bool Streamed = false;      // stored, not enciphered: each part is copied as it comes
        bool Done = false;          // already ended (decoded from its single part)
        bool Broken = false;        // already failed and reported
        std::string FileName;
        std::unique_ptr<AceCipher> Cipher;
        std::vector<uint8_t> Gathered;   // packed data of the parts so far
        uint64_t Written = 0;            // stored bytes copied so far
        AceDecoder::Result Result = AceDecoder::Result::Ok;
        std::string Why;
    };
    Member m_;
    TStream32* out_ = nullptr;
    bool pending_ = false;          // m_ goes on in the next volume
    TAceEntry pendingEntry_;        // its last part so far
    bool solid_ = false;
    bool chainBroken_ = false;      // a member of the solid chain failed: later ones may fail with it
    std::unique_ptr<AceDecoder> decoder_;
};

// Lists an ACE archive for the lister; answers the entries reported.
int ListAceArchive(TRuzOV& lister, int64_t start);

}  // namespace vexlo::archive
