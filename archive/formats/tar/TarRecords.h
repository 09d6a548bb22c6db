// The tar format: 512-byte header blocks, each entry's data padded to a multiple of 512, two zero
// blocks at the end. This is the one walk over those headers; the lister, the reader and the
// writer (reading an old archive) all go through ReadTarEntry.
//
// Read: ustar (name prefix), GNU (old magic, "L" long names, "K" long link names, base-256
// numbers), pax ("x" per-entry records: path, linkpath, size, mtime; "g" global records are
// skipped). Written (TarWriteHeaders): ustar with GNU "L"/"K" records for names that do not fit
// and base-256 sizes from 8 GiB on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexlo::archive {

constexpr size_t kTarBlock = 512;
// The longest name (path or link target) the writer stores and the reader takes: 1 MiB. GNU tar
// writes paths of any length; a tree can be far deeper than PATH_MAX.
constexpr uint64_t kTarPathMax = 1024 * 1024;
// Caps of the records that carry names: a GNU long name or link (the name and its zero) and one
// pax record set (a path and a link target with their keywords, and some room for the rest).
constexpr uint64_t kTarLongNameCap = kTarPathMax + 1;
constexpr uint64_t kTarPaxCap = 2 * kTarPathMax + 64 * 1024;

// Reads exactly n bytes at pos; false when the archive ends sooner.
using TarReadFn = std::function<bool(int64_t pos, void* buf, size_t n)>;

struct TTarEntry {
    std::string Name;       // as stored ("/" separators; a folder may end with "/")
    std::string LinkName;   // hard and symbolic links
    char Type = '0';        // the type flag ('\0' reads as '0')
    uint64_t Size = 0;      // data bytes in the archive
    int64_t MTime = 0;      // Unix seconds
    uint32_t Mode = 0;      // permission bits
    int64_t HeaderPos = 0;  // the entry's first header (long-name and pax records included)
    int64_t DataPos = 0;    // the data, right after the entry's own header
    int64_t NextPos = 0;    // the next entry's first header
    uint8_t Block[kTarBlock] = {};   // the entry's own header block
    bool NameCut = false;   // the stored name went on after a NUL byte (which ends it)

    bool IsFile() const { return Type == '0' || Type == '7'; }
    bool IsDir() const { return Type == '5' || Type == 'D'; }
    bool IsSymlink() const { return Type == '2'; }
    bool IsHardLink() const { return Type == '1'; }
};

enum class TarStep {
    Entry,    // e holds an entry
    End,      // the end of the archive (zero blocks, the end of the file, or a block that is no header)
    Broken,   // a damaged, truncated or hostile header (why says what)
    Stopped,  // a stream walk stopped by its handlers or by its input breaking off
};

// The header records of one entry (GNU long names and links, pax records) and its own header,
// one block at a time. Shared by the walk over a file and the walk over a stream.
class TarHeaderGroup {
public:
    enum class Kind { Entry, Record, End, Broken };
    explicit TarHeaderGroup(int64_t first = 0) : first_(first) {}
    // The header block b at pos. Entry: e is filled. Record: RecordSize bytes of data follow
    // (hand them to Record when RecordWanted), RecordSpan bytes with the padding. archiveSize < 0:
    // unknown (a stream); else it bounds every length.
    Kind Header(const uint8_t* b, int64_t pos, int64_t archiveSize, TTarEntry& e, std::string* why);
    bool Record(const std::string& data, std::string* why);
    bool RecordWanted() const { return recordType_ != 'g'; }   // global records set nothing we use
    uint64_t RecordSize() const { return recordSize_; }
    uint64_t RecordSpan() const { return recordSpan_; }
    // Records were read and their entry's header has not come yet.
    bool Pending() const { return recordType_ != 0; }

private:
    int64_t first_;
    std::string longName_, longLink_;
    bool haveLongName_ = false, haveLongLink_ = false;
    bool longNameCut_ = false;
    std::map<std::string, std::string> pax_;
    char recordType_ = 0;
    uint64_t recordSize_ = 0, recordSpan_ = 0, recordBytes_ = 0;
};

// Reads the entry whose first header is at pos; archiveSize bounds every length.
TarStep ReadTarEntry(const TarReadFn& read, int64_t archiveSize, int64_t pos, TTarEntry& e, std::string* why = nullptr);

// The same walk over a tar archive that arrives as a stream (a decoder's output): bytes go in
// through Feed in pieces of any size; each entry is announced through OnEntry, its data passes
// through OnData (when OnEntry answered true) and OnEntryEnd closes it. Nothing is buffered
// beyond one header block and one long-name or pax record (capped as above).
class TarStreamWalker {
public:
    std::function<bool(const TTarEntry& e)> OnEntry;                 // true: pass me its data
    std::function<bool(const uint8_t* p, size_t n)> OnData;           // false stops the walk
    std::function<bool(const TTarEntry& e, bool complete)> OnEntryEnd;   // false stops the walk

    // False once the walk has ended (the archive's end, a damaged header, a handler's stop).
    bool Feed(const uint8_t* p, size_t n);
    // The input has ended (inputComplete) or broke off: the walk's verdict. An entry whose data
    // was still coming ends through OnEntryEnd(e, false).
    TarStep Finish(bool inputComplete = true);
    bool Done() const { return state_ == State::Done; }
    TarStep Result() const { return result_; }
    const std::string& Why() const { return why_; }
    int64_t Position() const { return pos_; }

private:
    enum class State { Header, Record, Data, Skip, Done };
    bool Stop(TarStep step, const char* why = nullptr);
    bool EndData();
    State state_ = State::Header;
    TarStep result_ = TarStep::End;
    std::string why_;
    TarHeaderGroup group_;
    TTarEntry entry_;
    uint8_t block_[kTarBlock] = {};
    size_t blockFill_ = 0;
    int64_t pos_ = 0;
    uint64_t left_ = 0, skip_ = 0;
    bool wantData_ = false;
    std::string record_;
};

// The sum of a block's bytes with the checksum field counted as blanks.
uint32_t TarChecksum(const uint8_t* block);
// A tar number field: octal text, or base-256 when the first byte has its high bit set. False when
// the field holds no number or does not fit (negative values only where allowNegative).
bool TarNumber(const uint8_t* field, size_t width, int64_t& value, bool allowNegative = false);

// The header records of one entry as the writer emits them: a "L" record for a name over 100
// bytes, a "K" record for a link over 100 bytes, then the ustar header (GNU magic). Sizes of 8 GiB
// and more go in base-256. Type is '0', '5' or '2'.
std::vector<uint8_t> TarWriteHeaders(const std::string& name, char type, uint64_t size, int64_t mtime, uint32_t mode,
                                     const std::string& linkName = std::string());
// The same in place: TarHeadersSize bytes written at out.
size_t TarHeadersSize(const std::string& name, const std::string& linkName = std::string());
void TarWriteHeadersTo(uint8_t* out, const std::string& name, char type, uint64_t size, int64_t mtime, uint32_t mode,
                       const std::string& linkName = std::string());

}  // namespace vexlo::archive
