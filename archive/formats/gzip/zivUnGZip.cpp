#include "archive/formats/gzip/zivUnGZip.h"

#include "archive/codecs/LzwDecoder.h"
#include "archive/codecs/ZlibInflate.h"
#include "archive/core/EngineLibraries.h"

#include <isa-l/igzip_lib.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vexlo::archive {

namespace {

constexpr size_t kNameCap = 64 * 1024;   // FNAME and FCOMMENT are read to their terminator, at most this

// Buffered input over the archive stream.
class GzIn {
public:
    explicit GzIn(TStream32* s) : s_(s), buf_(256 * 1024) {}
    bool Fill() {
        if (pos_ < len_) return true;
        const int64_t n = s_->Read(buf_.data(), int64_t(buf_.size()));
        pos_ = 0;
        len_ = n > 0 ? size_t(n) : 0;
        total_ += len_;
        return len_ > 0;
    }
    bool Byte(uint8_t& b) {
        if (!back_.empty()) {
            b = back_.front();
            back_.erase(back_.begin());
            if (collect_) header_.push_back(b);
            return true;
        }
        if (!Fill()) return false;
        b = buf_[pos_++];
        if (collect_) header_.push_back(b);
        return true;
    }
    size_t Avail() const { return len_ - pos_; }
    uint8_t* Data() { return buf_.data() + pos_; }
    void Consume(size_t n) { pos_ += n; }
    void Collect(bool on) {
        collect_ = on;
        if (on) header_.clear();
    }
    const std::vector<uint8_t>& Header() const { return header_; }
    // The archive offset of the next unread byte, and a jump back to one.
    uint64_t Offset() const { return total_ - (len_ - pos_) - back_.size(); }
    void SeekTo(uint64_t offset) {
        s_->Seek(int64_t(offset), soFromBeginning);
        pos_ = len_ = 0;
        total_ = offset;
        back_.clear();
    }
    // Bytes taken from the buffer but not used, read again (by Byte) before the buffer's.
    void Unread(const uint8_t* p, size_t n) { back_.insert(back_.begin(), p, p + n); }

private:
    TStream32* s_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
    uint64_t total_ = 0;
    bool collect_ = false;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> back_;
};

struct GzHeader {
    std::string Name;
    uint32_t MTime = 0;
    bool Encrypted = false;   // flag 0x20: an encrypted member, which is not read
};

// Reads one member header after its two magic bytes (which the caller has read).
CodecStatus ReadMemberHeader(GzIn& in, GzHeader& h, std::string& why) {
    uint8_t b[8];
    for (uint8_t& c : b)
        if (!in.Byte(c)) return why = "truncated gzip header", CodecStatus::Truncated;
    const uint8_t method = b[0], flags = b[1];
    if (method != 8) return why = "unknown gzip method", CodecStatus::BadData;
    if (flags & 0x20) {
        h.Encrypted = true;
        return why = "encrypted gzip member", CodecStatus::BadData;
    }
    if (flags & 0xC0) return why = "reserved gzip flags set", CodecStatus::BadData;
    h.MTime = uint32_t(b[2]) | uint32_t(b[3]) << 8 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 24;
    uint8_t c;
    if (flags & 0x04) {   // FEXTRA
        uint8_t l0, l1;
        if (!in.Byte(l0) || !in.Byte(l1)) return why = "truncated gzip extra field", CodecStatus::Truncated;
        for (unsigned n = unsigned(l0) | unsigned(l1) << 8; n; --n)
            if (!in.Byte(c)) return why = "truncated gzip extra field", CodecStatus::Truncated;
    }
    for (uint8_t bit : {uint8_t(0x08), uint8_t(0x10)}) {   // FNAME, FCOMMENT
        if (!(flags & bit)) continue;
        std::string text;
        for (;;) {
            if (!in.Byte(c)) return why = "truncated gzip name or comment", CodecStatus::Truncated;
            if (c == 0) break;
            if (text.size() >= kNameCap) return why = "gzip name or comment too long", CodecStatus::BadData;
            text.push_back(char(c));
        }
        if (bit == 0x08) h.Name = text;
    }
    if (flags & 0x02) {   // FHCRC: the low 16 bits of the CRC-32 of the header bytes before it
        const std::vector<uint8_t> head = in.Header();
        uint8_t c0, c1;
        if (!in.Byte(c0) || !in.Byte(c1)) return why = "truncated gzip header", CodecStatus::Truncated;
        const uint32_t crc = uint32_t(crc32(0, head.data(), uInt(head.size())));
        if ((crc & 0xFFFF) != (unsigned(c0) | unsigned(c1) << 8)) return why = "gzip header CRC mismatch", CodecStatus::BadData;
    }
    return CodecStatus::Ok;
}

// The words zlib finds for a broken deflate stream, so that a damaged member reads as it always has:
// the member is decoded again from `start` by zlib, its output thrown away, up to its complaint.
// `fallback` when zlib finds none.
std::string ZlibMessage(GzIn& in, uint64_t start, const char* fallback) {
    in.SeekTo(start);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return fallback;
    std::vector<uint8_t> sink(64 * 1024);
    std::string msg = fallback;
    for (;;) {
        if (!in.Fill()) break;
        z.next_in = in.Data();
        z.avail_in = uInt(in.Avail());
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        in.Consume(in.Avail() - z.avail_in);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
            if (z.msg) msg = z.msg;
            break;
        }
    }
    inflateEnd(&z);
    return msg;
}

// `code` becomes the engine's code for a failure that has one of its own (25290, an encrypted member).
CodecStatus DecodeMembers(GzIn& in, const CodecWriteFn& write, std::string& why, int& code) {
    const libs::IsalCalls* isal = libs::Isal();
    if (!isal) return why = "the deflate library (libisal) is missing", CodecStatus::NoMemory;
    std::vector<uint8_t> out(256 * 1024);
    // One inflater for every member (about 40 KB of state and tables).
    auto st = std::make_unique<inflate_state>();
    isal->init(st.get());
    bool first = true;
    for (;;) {
        uint8_t m0, m1;
        in.Collect(true);
        if (!in.Byte(m0)) {
            if (first) return why = "empty gzip file", CodecStatus::Truncated;
            return CodecStatus::Ok;
        }
        const bool more = in.Byte(m1);
        if (!first && !(m0 == 0x1F && more && m1 == 0x8B)) {
            // Bytes after the last member that start no member (tape padding, appended data) are
            // passed over, as gzip does; a member that starts and breaks off is an error below.
            return CodecStatus::Ok;
        }
        if (!more || m0 != 0x1F || m1 != 0x8B) return why = "not a gzip member", CodecStatus::BadData;
        GzHeader h;
        const CodecStatus hs = ReadMemberHeader(in, h, why);
        in.Collect(false);
        if (h.Encrypted) code = E_PASSWORDPROTECTED;
        if (hs != CodecStatus::Ok) return hs;
        const uint64_t deflateStart = in.Offset();
        st->next_in = nullptr;
        st->avail_in = 0;
        isal->reset(st.get());
        st->crc_flag = ISAL_GZIP_NO_HDR;   // the inflater keeps the CRC-32 of the output
        uint64_t size = 0;
        while (st->block_state != ISAL_BLOCK_FINISH) {
            // At the end of the file the inflater may still hold buffered bits and output.
            const bool ended = !in.Fill();
            st->next_in = ended ? nullptr : in.Data();
            st->avail_in = ended ? 0 : uint32_t(in.Avail());
            st->next_out = out.data();
            st->avail_out = uint32_t(out.size());
            const int rc = isal->inflate(st.get());
            if (!ended) in.Consume(in.Avail() - st->avail_in);
            const size_t produced = out.size() - st->avail_out;
            if (rc < 0 || rc == ISAL_NEED_DICT) {
                why = ZlibMessage(in, deflateStart, InflateErrorText(rc));
                return CodecStatus::BadData;
            }
            if (produced) {
                size += produced;
                if (!write(out.data(), produced)) return CodecStatus::WriteFailed;
            }
            if (ended && produced == 0 && st->block_state != ISAL_BLOCK_FINISH)
                return why = "gzip member cut short", CodecStatus::Truncated;
        }
        const uint32_t crc = st->crc;
        {
            // The inflater reads ahead in whole bytes: those past the last block's final byte are
            // still in its bit buffer (the next bits first), and the trailer starts with them.
            uint8_t pending[8];
            const unsigned bits = unsigned(st->read_in_length), whole = bits / 8;
            const uint64_t rest = bits % 8 ? st->read_in >> (bits % 8) : st->read_in;
            for (unsigned i = 0; i < whole && i < 8; ++i) pending[i] = uint8_t(rest >> (8 * i));
            in.Unread(pending, std::min(whole, 8u));
        }
        uint8_t t[8];
        for (uint8_t& c : t)
            if (!in.Byte(c)) return why = "gzip trailer missing", CodecStatus::Truncated;
        if (GetLE32(t) != crc) return why = "gzip member fails its CRC check", CodecStatus::BadData;
        if (GetLE32(t + 4) != uint32_t(size)) return why = "gzip member size differs from its trailer", CodecStatus::BadData;
        first = false;
    }
}

}  // namespace

TUnGZip::TUnGZip() { arcType_ = atGZip; }

std::string TidyGZipName(const std::string& name) {
    std::string r = name;
    const size_t dot = r.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        std::string ext = r.substr(dot);
        for (char& c : ext) c = char(tolower(uint8_t(c)));
        if (ext == ".gz" || ext == ".gzip" || ext == ".z") r = r.substr(0, dot);
        else if (ext == ".tgz" || ext == ".taz") r = r.substr(0, dot) + ".tar";
    }
    if (r.find('.') == std::string::npos && r.size() > 4) {
        std::string low = r;
        for (char& c : low) c = char(tolower(uint8_t(c)));
        if (low.find("_tar") == low.size() - 4) r[r.size() - 4] = '.';
    }
    return r;
}

std::string TUnGZip::TidyName(const std::string& archiveName) const { return TidyGZipName(archiveName); }

std::string TUnGZip::StoredEntryName(TStream32* in) {
    in->Seek(0, soFromBeginning);
    GzIn g(in);
    g.Collect(true);   // the header CRC covers the magic too
    uint8_t m0 = 0, m1 = 0;
    if (!g.Byte(m0) || !g.Byte(m1) || m0 != 0x1F || m1 != 0x8B) return std::string();
    GzHeader h;
    std::string why;
    if (ReadMemberHeader(g, h, why) != CodecStatus::Ok) return std::string();
    entryMTime_ = h.MTime;
    return h.Name;
}

CodecStatus TUnGZip::Decode(TStream32* in, const CodecWriteFn& write, std::string& why) {
    in->Seek(0, soFromBeginning);
    uint8_t magic[2] = {};
    if (in->Read(magic, 2) != 2) return why = "empty file", CodecStatus::Truncated;
    in->Seek(0, soFromBeginning);
    if (magic[0] == 0x1F && magic[1] == 0x9D) {
        LzwDecoder lzw;
        GzIn g(in);
        const CodecResult r = lzw.Run(
            [&g](uint8_t* buf, size_t cap) {
                if (!g.Fill()) return size_t(0);
                const size_t n = std::min(cap, g.Avail());
                std::memcpy(buf, g.Data(), n);
                g.Consume(n);
                return n;
            },
            write, UINT64_MAX, CancelRef ? CancelRef : &Cancel);
        if (!r.ok()) why = std::string("compress data: ") + CodecStatusText(r.status);
        return r.status;
    }
    if (magic[0] != 0x1F || magic[1] != 0x8B) return why = "unsupported gzip variant", CodecStatus::BadData;
    GzIn g(in);
    return DecodeMembers(g, write, why, failCode_);
}

}  // namespace vexlo::archive
