/*
 * Turns tar headers into entry descriptions and back again. Reading centres on TarHeaderGroup,
 * which takes one header block at a time, collects the long-name and pax records in front of an
 * entry, and merges them into it when the entry's own header arrives. Two drivers feed it:
 * ReadTarEntry fetches blocks by offset from an archive of known size, and TarStreamWalker accepts
 * pieces of any length and reports entries through callbacks. In both, a wanted record body must
 * go to Record before the next header block is given to Header. The writing side puts GNU
 * long-name records before the header whenever a name or link exceeds 100 bytes.
 */
#include "archive/formats/tar/TarRecords.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace vexlo::archive {

namespace {

// Sizes 0, 1 and 513 give 0, 512 and 1024. The addition wraps near the top of uint64_t, so sizes
// from an archive are bounded before they come here.
constexpr uint64_t RoundUp(uint64_t n) { return (n + kTarBlock - 1) / kTarBlock * kTarBlock; }

bool AllZero(const uint8_t* b) {
    for (size_t i = 0; i < kTarBlock; ++i)
        if (b[i]) return false;
    return true;
}

// The text of a fixed field up to its first zero byte.
std::string Field(const uint8_t* f, size_t width) {
    // A field filled to its full width has no zero byte, so the width must also stop the scan.
    size_t n = 0;
    while (n < width && f[n]) ++n;
    return std::string(reinterpret_cast<const char*>(f), n);
}

// Accepts the stored sum if it matches either the unsigned or the signed total. The two differ
// only when a byte is 0x80 or above: 0xC3 counts 195 in one and -61 in the other.
bool ChecksumOk(const uint8_t* b) {
    int64_t stored = 0;
    if (!TarNumber(b + 148, 8, stored)) return false;
    if (uint64_t(stored) == TarChecksum(b)) return true;
    // Some old writers summed signed bytes.
    int64_t sum = 0;
    // The checksum field itself (bytes 148 to 155) counts as blanks, as it does in TarChecksum.
    for (size_t i = 0; i < kTarBlock; ++i) sum += (i >= 148 && i < 156) ? 32 : int8_t(b[i]);
    return stored == sum;
}

// pax records "LEN key=value\n"; false when a record is malformed.
bool ParsePax(const std::string& data, std::map<std::string, std::string>& out) {
    // LEN counts the whole record, its own digits, the blank and the newline included. In "18
    // path=dir/a.txt\n" the blank is at 2, so the 14 bytes from 3 up to the newline at 17 are the
    // key and value.
    size_t pos = 0;
    while (pos < data.size()) {
        if (data[pos] == '\0') break;   // padding
        size_t sp = pos;
        uint64_t len = 0;
        while (sp < data.size() && data[sp] >= '0' && data[sp] <= '9') {
            len = len * 10 + uint64_t(data[sp] - '0');
            // Checked after each digit, so a long run of digits can overflow neither len nor pos +
            // len below.
            if (len > data.size()) return false;
            ++sp;
        }
        // The length must reach past the digits and the blank; otherwise the substr length below
        // would wrap around.
        if (sp == pos || sp >= data.size() || data[sp] != ' ' || len <= sp - pos + 1 || pos + len > data.size() ||
            data[pos + len - 1] != '\n')
            return false;
        const std::string rec = data.substr(sp + 1, pos + len - 1 - (sp + 1));
        const size_t eq = rec.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        // The first '=' separates key and value, so a value may contain more of them. A repeated
        // key replaces the earlier value, also across several pax records, because the caller
        // passes the same map.
        out[rec.substr(0, eq)] = rec.substr(eq + 1);
        pos += len;
    }
    return true;
}

// A pax decimal number (an mtime may carry a fraction, which is dropped).
bool PaxNumber(const std::string& s, int64_t& value, bool allowNegative) {
    // "-12.75" gives -12, while "12 " is refused. The value is left untouched on failure, so a
    // caller's default survives.
    size_t i = 0;
    bool neg = false;
    if (allowNegative && i < s.size() && s[i] == '-') {
        neg = true;
        ++i;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Leaves room for any next digit: v * 10 + 9 stays within int64_t. This also refuses the
        // last few values just below the maximum.
        if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - 9) / 10) return false;
        v = v * 10 + uint64_t(s[i] - '0');
    }
    if (i < s.size() && s[i] != '.') return false;
    value = neg ? -int64_t(v) : int64_t(v);
    return true;
}

// Writes digits from the right and drops any that do not fit, so a caller with large values must
// test FitsOctal first. Width 8 and mode 0644 give "0000644" and a zero.
void PutOctal(uint8_t* f, size_t width, uint64_t v) {
    // width-1 digits and a terminating zero byte
    std::memset(f, '0', width - 1);
    f[width - 1] = 0;
    for (size_t i = width - 1; i-- > 0 && v;) {
        f[i] = uint8_t('0' + (v & 7));
        v >>= 3;
    }
}

// Each octal digit holds 3 bits: a 12-byte field has 11 digits, so values below 2^33 (8 GiB) fit.
// The first test avoids a shift by 64 or more, which is undefined.
bool FitsOctal(uint64_t v, size_t width) { return (width - 1) * 3 >= 64 || v < (uint64_t(1) << ((width - 1) * 3)); }

void PutNumber(uint8_t* f, size_t width, uint64_t v) {
    if (FitsOctal(v, width)) {
        PutOctal(f, width, v);
        return;
    }
    // base-256: high bit of the first byte set, the value big-endian in the rest
    std::memset(f, 0, width);
    // Stops before byte 0, which is kept for the marker. A size of 2^33 in 12 bytes becomes 0x80,
    // six zeros, 0x02 and four zeros.
    for (size_t i = width; i-- > 1 && v;) {
        f[i] = uint8_t(v & 0xFF);
        v >>= 8;
    }
    f[0] = 0x80;
}

// One header block into b (kTarBlock bytes).
void Header(uint8_t* b, const std::string& name, char type, uint64_t size, int64_t mtime, uint32_t mode,
            const std::string& link) {
    std::memset(b, 0, kTarBlock);
    // A longer name is cut to 100 bytes here; its full text must already stand in a long-name
    // record before this header.
    std::memcpy(b, name.data(), std::min<size_t>(name.size(), 100));
    PutOctal(&b[100], 8, mode & 07777);
    PutOctal(&b[108], 8, 0);
    PutOctal(&b[116], 8, 0);
    PutNumber(&b[124], 12, size);
    // Times before 1970 are written as 0, since PutNumber takes unsigned values.
    PutNumber(&b[136], 12, uint64_t(std::max<int64_t>(mtime, 0)));
    b[156] = uint8_t(type);
    std::memcpy(&b[157], link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(&b[257], "ustar  ", 8);   // GNU magic and version ("ustar  \0")
    std::memcpy(&b[265], "root", 4);
    std::memcpy(&b[297], "root", 4);
    std::memset(&b[148], ' ', 8);
    // Summed after all other fields are in place, because any later change to the block would
    // invalidate it. The largest possible sum, 512 x 255 = 130560, fits in six octal digits.
    uint32_t sum = TarChecksum(b);
    PutOctal(&b[148], 7, sum);   // six digits, NUL, blank
    b[155] = ' ';
}

// A long-name record (its header and the text with its zero, padded to whole blocks) into out;
// answers the bytes written.
size_t LongRecord(uint8_t* out, char type, const std::string& text) {
    // The recorded size includes the closing zero. A 600-byte text gives size 601, padded to 1024,
    // and 1536 bytes in all with the header; out must have that room.
    Header(out, "././@LongLink", type, text.size() + 1, 0, 0644, "");
    const size_t padded = size_t(RoundUp(text.size() + 1));
    std::memcpy(out + kTarBlock, text.data(), text.size());
    std::memset(out + kTarBlock + text.size(), 0, padded - text.size());
    return kTarBlock + padded;
}

}  // namespace

// The result does not depend on what the checksum field currently holds, so the same function
// serves for writing a header and for verifying one.
uint32_t TarChecksum(const uint8_t* block) {
    // Eight bytes at a time, in four 16-bit sums (64 words of at most 2 x 255 each stay below
    // 65536); then the checksum field is counted as eight blanks instead of its bytes.
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    uint64_t lanes = 0;
    for (size_t i = 0; i < kTarBlock; i += 8) {
        uint64_t w;
        std::memcpy(&w, block + i, 8);
        // Splits the word into its even and odd bytes, so each 16-bit lane gains two bytes per
        // step. Byte order does not matter, as all lanes are added together in the end.
        lanes += (w & kLow) + ((w >> 8) & kLow);
    }
    uint32_t sum = uint32_t((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
    for (size_t i = 148; i < 156; ++i) sum -= block[i];
    return sum + 8 * 32u;
}

// Reads both number forms: base-256 when the high bit of the first byte is set, otherwise octal
// text. On failure value keeps what it had.
bool TarNumber(const uint8_t* f, size_t width, int64_t& value, bool allowNegative) {
    if (f[0] & 0x80) {
        const bool neg = f[0] == 0xFF;
        if (neg && !allowNegative) return false;
        uint64_t v = neg ? ~uint64_t(0) : 0;
        for (size_t i = 0; i < width; ++i) {
            // A positive number loses its marker bit here, while a negative one keeps the full
            // 0xFF as part of its two's complement: twelve 0xFF bytes read as -1.
            const uint8_t byte = i == 0 ? uint8_t(f[0] & 0x7F) | (neg ? 0x80 : 0) : f[i];
            if (!neg && (v >> 55) != 0) return false;   // would not fit 63 bits
            v = (v << 8) | byte;
        }
        if (!neg && v > uint64_t(std::numeric_limits<int64_t>::max())) return false;
        value = int64_t(v);
        return true;
    }
    size_t i = 0;
    while (i < width && f[i] == ' ') ++i;
    uint64_t v = 0;
    bool any = false;
    for (; i < width && f[i] >= '0' && f[i] <= '7'; ++i) {
        // With v below 2^60, v * 8 + 7 still fits 63 bits.
        if (v >> 60) return false;
        v = v * 8 + uint64_t(f[i] - '0');
        any = true;
    }
    if (!any) {
        // An empty field reads 0 (folders and links often leave the size blank).
        for (size_t k = 0; k < width; ++k)
            if (f[k] != ' ' && f[k] != 0) return false;
        value = 0;
        return true;
    }
    // After the digits only blanks and zeros may follow, so a stray character or a digit 8 makes
    // the field invalid rather than shortening the number.
    for (; i < width; ++i)
        if (f[i] != ' ' && f[i] != 0) return false;
    value = int64_t(v);
    return true;
}

// Judges one block. Record asks the caller to deal with the body and go on RecordSpan bytes later;
// Entry means e is complete. After Broken, e may be partly filled and must not be used. A negative
// archiveSize means the length is unknown; otherwise the block must lie wholly inside the archive,
// or the subtractions below would go negative.
TarHeaderGroup::Kind TarHeaderGroup::Header(const uint8_t* b, int64_t pos, int64_t archiveSize, TTarEntry& e,
                                             std::string* why) {
    const bool pending = Pending();
    auto broken = [why](const char* text) {
        if (why) *why = text;
        return Kind::Broken;
    };
    // Zeros end the archive, also behind a pax or long-name record that has no entry.
    if (AllZero(b)) return Kind::End;
    if (!ChecksumOk(b)) {
        // A bad checksum is an error at offset 0 or when records are waiting for their entry.
        // Elsewhere the block is taken as trailing data after the last entry and ends the walk.
        if (pending || first_ == 0) return broken("bad header checksum");
        return Kind::End;
    }
    int64_t size = 0;
    if (!TarNumber(b + 124, 12, size)) return broken("bad size field");
    const char type = b[156] == 0 ? '0' : char(b[156]);
    // Links, devices and FIFOs carry no data whatever their size field says (old writers put
    // the target's size in a hard link's header).
    const bool noData = type == '1' || type == '2' || type == '3' || type == '4' || type == '6';
    if (noData) size = 0;
    const int64_t dataPos = pos + int64_t(kTarBlock);
    // The rest of the archive bounds every length where it is known (a stream's is not).
    const bool sized = archiveSize >= 0;
    if (sized && uint64_t(size) > uint64_t(archiveSize - dataPos)) return broken("entry data runs past the end of the archive");
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g' || type == 'X') {
        // The caps limit how much memory a caller allocates for a record body, which matters most
        // for a stream, where no archive size bounds it.
        const uint64_t cap = (type == 'L' || type == 'K') ? kTarLongNameCap : kTarPaxCap;
        if (uint64_t(size) > cap) return broken("long name or pax record too long");
        // Many records before one entry may not add up to more than one of each kind either.
        if (type != 'g') recordBytes_ += uint64_t(size);
        if (recordBytes_ > 2 * kTarLongNameCap + kTarPaxCap) return broken("long name or pax records too long");
        recordType_ = type;
        recordSize_ = uint64_t(size);
        recordSpan_ = RoundUp(uint64_t(size));
        return Kind::Record;
    }
    // The entry's own header.
    std::memcpy(e.Block, b, kTarBlock);
    e.Type = type;
    // The position where the group began, so HeaderPos to NextPos spans the entry together with
    // its records.
    e.HeaderPos = first_;
    e.DataPos = dataPos;
    int64_t mtime = 0, mode = 0;
    // An unreadable time or mode becomes 0 instead of failing the entry, because neither affects
    // where the next header lies.
    if (!TarNumber(b + 136, 12, mtime, true)) mtime = 0;
    if (!TarNumber(b + 100, 8, mode)) mode = 0;
    e.MTime = mtime;
    e.Mode = uint32_t(mode) & 07777;
    e.NameCut = false;
    // Name sources in rising priority: the header field, the GNU long name, the pax path, the pax
    // sparse name.
    if (haveLongName_) {
        e.Name = longName_;
        e.NameCut = longNameCut_;
    } else {
        e.Name = Field(b, 100);
        static constexpr uint8_t kZeros[100] = {};
        // Non-zero bytes behind the first zero mean the name was cut short: a field holding "a", a
        // zero and "b" gives the name "a" with NameCut set.
        e.NameCut = std::memcmp(b + e.Name.size(), kZeros, 100 - e.Name.size()) != 0;
        // The prefix applies only with the POSIX magic; the GNU magic has a blank where this one
        // has a zero. Prefix "usr/share" and name "doc" give "usr/share/doc".
        if (std::memcmp(b + 257, "ustar\0", 6) == 0 && b[345]) e.Name = Field(b + 345, 155) + "/" + e.Name;
    }
    e.LinkName = haveLongLink_ ? longLink_ : Field(b + 157, 100);
    if (auto it = pax_.find("path"); it != pax_.end()) {
        e.Name = it->second;
        e.NameCut = false;
    }
    if (auto it = pax_.find("linkpath"); it != pax_.end()) e.LinkName = it->second;
    // A pax sparse file (GNU.sparse.* records): its data is a map and fragments, never the file.
    if (auto it = pax_.lower_bound("GNU.sparse."); it != pax_.end() && it->first.rfind("GNU.sparse.", 0) == 0) {
        e.Type = 'S';
        if (auto n = pax_.find("GNU.sparse.name"); n != pax_.end()) e.Name = n->second;
    }
    if (auto it = pax_.find("mtime"); it != pax_.end()) {
        int64_t t = 0;
        // A malformed time keeps the header's value. A malformed size below is an error, because
        // it decides where the next header is looked for.
        if (PaxNumber(it->second, t, true)) e.MTime = t;
    }
    if (auto it = pax_.find("size"); it != pax_.end()) {
        if (!PaxNumber(it->second, size, false)) return broken("bad pax size");
        if (sized && uint64_t(size) > uint64_t(archiveSize - dataPos)) return broken("entry data runs past the end of the archive");
    }
    // Repeated because a pax size may have replaced the zero set earlier.
    if (noData) size = 0;
    e.Size = uint64_t(size);
    // Keeps dataPos plus the rounded size within int64_t. For a stream this is the only upper
    // bound on an entry's size.
    if (e.Size > uint64_t(INT64_MAX) - uint64_t(dataPos) - kTarBlock) return broken("entry size out of range");
    e.NextPos = dataPos + int64_t(RoundUp(e.Size));
    if (e.NextPos <= first_) return broken("header walk does not advance");
    // A pax path is delimited by its length, so unlike a header field or long name, which end at
    // the first zero, it can carry a zero byte.
    if (e.Name.find('\0') != std::string::npos) return broken("name holds a NUL byte");
    return Kind::Entry;
}

// Applies the body announced by the last Record result. A second long name replaces the first,
// while pax records add to one map. Types not handled here are accepted without effect.
bool TarHeaderGroup::Record(const std::string& data, std::string* why) {
    if (recordType_ == 'L') {
        const size_t z = data.find('\0');
        longName_ = data.substr(0, z);
        // Zeros after the text are mere padding; anything else behind the first zero marks the
        // name as cut.
        longNameCut_ = z != std::string::npos && data.find_first_not_of('\0', z) != std::string::npos;
        haveLongName_ = true;
    } else if (recordType_ == 'K') {
        longLink_ = data.substr(0, data.find('\0'));
        haveLongLink_ = true;
    } else if (recordType_ == 'x' || recordType_ == 'X') {
        if (!ParsePax(data, pax_)) {
            if (why) *why = "malformed pax record";
            return false;
        }
    }
    return true;
}

// Reads one entry starting at pos, with any records before it. The group lives only for this call,
// so nothing carries over to the next entry; e.NextPos is where the following call should start.
TarStep ReadTarEntry(const TarReadFn& read, int64_t archiveSize, int64_t pos, TTarEntry& e, std::string* why) {
    TarHeaderGroup group(pos);
    uint8_t b[kTarBlock];
    for (;;) {
        if (pos < 0 || pos + int64_t(kTarBlock) > archiveSize) {
            // Less than a whole block left counts as a normal end, so closing zero blocks are not
            // required.
            if (!group.Pending()) return TarStep::End;
            if (why) *why = "the archive ends inside an entry's headers";
            return TarStep::Broken;
        }
        // The block is inside the archive: failing to read it is a read error, never the end.
        if (!read(pos, b, kTarBlock)) {
            if (why) *why = "the header block at offset " + std::to_string(pos) + " cannot be read";
            return TarStep::Broken;
        }
        switch (group.Header(b, pos, archiveSize, e, why)) {
        case TarHeaderGroup::Kind::End: return TarStep::End;
        case TarHeaderGroup::Kind::Broken: return TarStep::Broken;
        case TarHeaderGroup::Kind::Entry: return TarStep::Entry;
        case TarHeaderGroup::Kind::Record: break;
        }
        const int64_t dataPos = pos + int64_t(kTarBlock);
        // A body that is not wanted is stepped over without being read.
        if (group.RecordWanted()) {
            std::string data(size_t(group.RecordSize()), '\0');
            if (!data.empty() && !read(dataPos, data.data(), data.size())) {
                if (why) *why = "truncated long name or pax record";
                return TarStep::Broken;
            }
            if (!group.Record(data, why)) return TarStep::Broken;
        }
        // Moves on by at least the header block even for an empty record, so the loop always ends.
        pos = dataPos + int64_t(group.RecordSpan());
    }
}

// ---- the walk over a stream -----------------------------------------------------------------

bool TarStreamWalker::Stop(TarStep step, const char* why) {
    // Returns false so that callers can end the walk and report it in one statement. The first
    // result stays: Feed and Finish do nothing more once the state is Done.
    state_ = State::Done;
    result_ = step;
    if (why) why_ = why;
    return false;
}

// Pieces may be cut anywhere; a header arriving as 300 and then 212 bytes is gathered in block_.
// Returns false once the walk is over, and the rest of the input is then ignored.
bool TarStreamWalker::Feed(const uint8_t* p, size_t n) {
    while (n > 0) {
        switch (state_) {
        case State::Done: return false;
        case State::Header: {
            const size_t take = std::min(n, kTarBlock - blockFill_);
            std::memcpy(block_ + blockFill_, p, take);
            blockFill_ += take;
            p += take;
            n -= take;
            if (blockFill_ < kTarBlock) break;
            blockFill_ = 0;
            const int64_t at = pos_;
            pos_ += int64_t(kTarBlock);
            std::string why;
            switch (group_.Header(block_, at, -1, entry_, &why)) {
            case TarHeaderGroup::Kind::End: return Stop(TarStep::End);
            case TarHeaderGroup::Kind::Broken: return Stop(TarStep::Broken, why.c_str());
            case TarHeaderGroup::Kind::Record:
                record_.clear();
                // left_ counts bytes to keep and skip_ bytes to pass over. A 601-byte record gives
                // 601 and 423 when wanted, 0 and 1024 when not.
                left_ = group_.RecordWanted() ? group_.RecordSize() : 0;
                skip_ = group_.RecordSpan() - left_;
                state_ = left_ ? State::Record : State::Skip;
                if (!left_ && !skip_) state_ = State::Header;
                break;
            case TarHeaderGroup::Kind::Entry:
                // A fresh group drops the long names and pax values, which would otherwise be
                // applied to the next entry too.
                group_ = TarHeaderGroup(entry_.NextPos);
                wantData_ = OnEntry ? OnEntry(entry_) : false;
                // The callback may itself have ended the walk; without this test the state would
                // be set back to Data.
                if (state_ == State::Done) return false;
                left_ = entry_.Size;
                skip_ = uint64_t(entry_.NextPos - entry_.DataPos) - entry_.Size;
                state_ = State::Data;
                // An empty entry is closed at once. If it waited for more input and the stream
                // ended here, Finish would report it as incomplete.
                if (left_ == 0 && !EndData()) return false;
                break;
            }
            break;
        }
        case State::Record: {
            const size_t take = size_t(std::min<uint64_t>(n, left_));
            record_.append(reinterpret_cast<const char*>(p), take);
            p += take;
            n -= take;
            pos_ += int64_t(take);
            left_ -= take;
            if (left_) break;
            std::string why;
            if (!group_.Record(record_, &why)) return Stop(TarStep::Broken, why.c_str());
            record_.clear();
            state_ = skip_ ? State::Skip : State::Header;
            break;
        }
        case State::Data: {
            const size_t take = size_t(std::min<uint64_t>(n, left_));
            // A refusal ends the walk as Stopped, without an OnEntryEnd call for this entry.
            if (wantData_ && OnData && !OnData(p, take)) return Stop(TarStep::Stopped);
            p += take;
            n -= take;
            pos_ += int64_t(take);
            left_ -= take;
            if (left_ == 0 && !EndData()) return false;
            break;
        }
        case State::Skip: {
            const size_t take = size_t(std::min<uint64_t>(n, skip_));
            p += take;
            n -= take;
            pos_ += int64_t(take);
            skip_ -= take;
            if (!skip_) state_ = State::Header;
            break;
        }
        }
    }
    return state_ != State::Done;
}

// Runs when the last data byte has arrived, before the padding, so an archive cut within the
// padding still delivers a complete entry.
bool TarStreamWalker::EndData() {
    if (OnEntryEnd && !OnEntryEnd(entry_, true)) return Stop(TarStep::Stopped);
    state_ = skip_ ? State::Skip : State::Header;
    return true;
}

// Call once the input is over; it settles the result from the state the walk was left in. A
// repeated call returns the same result without further callbacks.
TarStep TarStreamWalker::Finish(bool inputComplete) {
    if (state_ == State::Done) return result_;
    if (!inputComplete) {
        // The stream broke off (damaged data, cancel): an entry in progress is incomplete.
        if (state_ == State::Data && OnEntryEnd) OnEntryEnd(entry_, false);
        Stop(TarStep::Stopped);
        return result_;
    }
    switch (state_) {
    case State::Data:
        // The stream ended inside an entry's data: the entry is incomplete.
        if (OnEntryEnd) OnEntryEnd(entry_, false);
        Stop(TarStep::Broken, "the archive ends inside an entry's data");
        break;
    case State::Record: Stop(TarStep::Broken, "truncated long name or pax record"); break;
    // A partly filled header block is not examined; it counts as the end, just as ReadTarEntry
    // treats a remainder shorter than a block.
    case State::Header:
    case State::Skip:
        // Without the closing zero blocks the archive ends after its last complete entry; headers
        // that announce an entry that never comes are a cut archive.
        if (group_.Pending())
            Stop(TarStep::Broken, "the archive ends inside an entry's headers");
        else
            Stop(TarStep::End);
        break;
    case State::Done: break;
    }
    return result_;
}

// Must match TarWriteHeadersTo condition by condition, since that function writes without a bounds
// check. A 100-byte name fits the header alone (512 bytes); 101 bytes need 1536.
size_t TarHeadersSize(const std::string& name, const std::string& linkName) {
    size_t n = kTarBlock;
    if (name.size() > 100) n += kTarBlock + size_t(RoundUp(name.size() + 1));
    if (linkName.size() > 100) n += kTarBlock + size_t(RoundUp(linkName.size() + 1));
    return n;
}

// out needs TarHeadersSize bytes for the same names. The long records must come first, because a
// reader applies them to the next entry header it meets.
void TarWriteHeadersTo(uint8_t* out, const std::string& name, char type, uint64_t size, int64_t mtime, uint32_t mode,
                       const std::string& linkName) {
    if (name.size() > 100) out += LongRecord(out, 'L', name);
    if (linkName.size() > 100) out += LongRecord(out, 'K', linkName);
    Header(out, name, type, size, mtime, mode, linkName);
}

// The result holds headers only; the entry's data and its padding to a whole block are left to the
// caller.
std::vector<uint8_t> TarWriteHeaders(const std::string& name, char type, uint64_t size, int64_t mtime, uint32_t mode,
                                     const std::string& linkName) {
    std::vector<uint8_t> out(TarHeadersSize(name, linkName));
    TarWriteHeadersTo(out.data(), name, type, size, mtime, mode, linkName);
    return out;
}

}  // namespace vexlo::archive
