#include "archive/formats/uue/zivUUDecode.h"

#include "archive/formats/common/EntryData.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vexlo::archive {

namespace {

constexpr const char* kXX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* kUU = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kMaxLine = 65536;

bool StartsWith(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

bool IStartsWith(const std::string& s, const char* p) {
    const size_t n = strlen(p);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)s[i]) != tolower((unsigned char)p[i])) return false;
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(tolower((unsigned char)c));
    return s;
}

// The value of a MIME header parameter (`key` with its "="), quoted or not; empty when absent.
std::string HeaderParam(const std::string& line, const char* key) {
    const std::string low = Lower(line);
    size_t at = 0;
    for (;;) {
        at = low.find(key, at);
        if (at == std::string::npos) return {};
        // "name=" must not be the tail of "filename=".
        if (at == 0 || low[at - 1] == ';' || low[at - 1] == ' ' || low[at - 1] == '\t') break;
        ++at;
    }
    size_t i = at + strlen(key);
    std::string v;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) v += line[i];
    } else {
        for (; i < line.size() && line[i] != ';' && line[i] != ' ' && line[i] != '\t'; ++i) v += line[i];
    }
    return v.substr(0, 255);
}

// A stored name that would leave the target (absolute, or a ".." step) is refused.
bool ClimbsOut(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace

// Lines of the text (LF ends a line, a CR before it is dropped), read in blocks through the
// reader's read callback with progress; a line may be handed back once.
class TUUDecode::LineReader {
public:
    LineReader(TUUDecode& r, TStream32* s) : r_(r), s_(s), buf_(32768) { size_ = s ? s->GetSize() : 0; }

    bool Next(std::string& line) {
        if (pushed_) {
            pushed_ = false;
            line = std::move(back_);
            return true;
        }
        line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Fill()) return any;
            any = true;
            const uint8_t* p = buf_.data() + pos_;
            const uint8_t* lf = static_cast<const uint8_t*>(memchr(p, '\n', end_ - pos_));
            const size_t n = lf ? size_t(lf - p) : end_ - pos_;
            if (line.size() < kMaxLine) line.append(reinterpret_cast<const char*>(p), std::min(n, kMaxLine - line.size()));
            pos_ += n;
            if (lf) {
                ++pos_;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
        }
    }
    void Push(std::string line) {
        back_ = std::move(line);
        pushed_ = true;
    }

private:
    bool Fill() {
        if (!s_) return false;
        const int got = r_.ReadProc(s_, buf_.data(), false, 0, int(buf_.size()));
        if (got <= 0) return false;
        pos_ = 0;
        end_ = size_t(got);
        read_ += got;
        r_.UpdateProgress(read_, size_, size_);
        r_.ProcessMessages();
        return true;
    }

    TUUDecode& r_;
    TStream32* s_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    int64_t read_ = 0, size_ = 0;
    std::string back_;
    bool pushed_ = false;
};

TUUDecode::TUUDecode() = default;
TUUDecode::~TUUDecode() = default;

void TUUDecode::ExtractArchive(TStream32*& inStream, TStream32*&) {
    alphabet_ = kXX;
    table_.clear();
    fullLine_ = 'h';
    multiFile_ = false;
    part_.reset();
    inStream->Seek(0, soFromBeginning);
    lines_ = std::make_unique<LineReader>(*this, inStream);
    try {
        Header h;
        while (!GetCancel() && FindHeader(h)) ExtractSection(h);
    } catch (const std::exception&) {
        // Reported where it was raised; the run ends.
    }
    CloseOutput(false);
    lines_.reset();
    part_.reset();
}

bool TUUDecode::FindHeader(Header& h) {
    h = Header{};
    bool base64 = false, inContent = false;
    std::string mimeName, line;
    for (int count = 0; count < MaxHeaderLines && lines_->Next(line); ++count) {
        if (StartsWith(line, "begin ") || StartsWith(line, "begin-base64 ")) {
            const bool b64 = StartsWith(line, "begin-base64 ");
            size_t i = b64 ? 13 : 6;
            const size_t modeStart = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            const std::string mode = line.substr(modeStart, i - modeStart);
            if (mode.empty() || i >= line.size() || line[i] != ' ') continue;
            h.name = line.substr(i + 1);
            while (!h.name.empty() && (h.name.back() == ' ' || h.name.back() == '\t')) h.name.pop_back();
            // A name without an extension ends at its first blank.
            if (h.name.find('.') == std::string::npos && h.name.find(' ') != std::string::npos)
                h.name.resize(h.name.find(' '));
            if (mode == "999") multiFile_ = true;
            const bool octal = mode.size() <= 6 && mode.find_first_of("89") == std::string::npos;
            h.mode = octal ? uint32_t(std::stoul(mode, nullptr, 8)) & 0777 : 0644;
            h.kind = b64 ? Section::Base64Begin : Section::Lines;
            return true;
        }
        if (StartsWith(line, "table")) {
            std::string a, b;
            if (lines_->Next(a) && lines_->Next(b) && a.size() >= 32 && b.size() >= 32) table_ = a.substr(0, 32) + b.substr(0, 32);
            continue;
        }
        if (StartsWith(line, "charmap")) {
            if (line.size() >= 72) table_ = line.substr(8, 64);
            continue;
        }
        if (StartsWith(line, "size")) {
            // The size must be a number; it is not used further.
            size_t i = 5;
            while (i < line.size() && line[i] == ' ') ++i;
            const size_t digits = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            if (i == digits || line.find_first_not_of(" \t", i) != std::string::npos) {
                DoError(archiveFile_, line, "0", E_BADHEADER);
                return false;
            }
            continue;
        }
        if (IStartsWith(line, "content-")) {
            inContent = true;
            if (IStartsWith(line, "content-transfer-encoding:")) base64 = Lower(line).find("base64") != std::string::npos;
        } else if (!(inContent && !line.empty() && (line[0] == ' ' || line[0] == '\t'))) {
            inContent = false;
        }
        if (inContent) {
            std::string n = HeaderParam(line, "filename=");
            if (n.empty() && IStartsWith(line, "content-type:")) n = HeaderParam(line, "name=");
            if (!n.empty()) mimeName = n;
        }
        if (line.empty()) {
            if (base64 && !mimeName.empty()) {
                h.kind = Section::Mime;
                h.name = mimeName;
                return true;
            }
            base64 = false;
            mimeName.clear();
        }
    }
    return false;
}

int TUUDecode::LineCount(const std::string& line) const {
    if (line.empty()) return -1;
    const int n = value_[uint8_t(line[0])];
    if (n < 0) return -1;
    const size_t need = (size_t(n) * 4 + 2) / 3, have = line.size() - 1;
    // Trailing blanks may have been cut off by a mailer; a checksum character and padding may follow.
    if (have + 2 < need || have > need + 5) return -1;
    for (size_t i = 1; i < line.size(); ++i)
        if (value_[uint8_t(line[i])] < 0) return -1;
    return n;
}

bool TUUDecode::ChooseAlphabet(const std::string& first) {
    auto use = [this](const std::string& a) {
        alphabet_ = a;
        value_.fill(-1);
        for (size_t i = 0; i < alphabet_.size() && i < 64; ++i)
            if (value_[uint8_t(alphabet_[i])] < 0) value_[uint8_t(alphabet_[i])] = int16_t(i);
        value_[' '] = 0;
    };
    if (first.empty()) return false;
    if (!table_.empty()) {
        use(table_);
        fullLine_ = first[0];
        Algorithm = uudecode;
        return true;
    }
    if (first[0] == 'M') {
        use(kUU);
        fullLine_ = 'M';
        Algorithm = uudecode;
        return true;
    }
    if (first[0] == fullLine_) {
        use(alphabet_);
        return true;
    }
    // A short first line (a small file): the alphabet whose length rule the line keeps.
    use(kUU);
    if (LineCount(first) >= 0) {
        fullLine_ = 'M';
        Algorithm = uudecode;
        return true;
    }
    use(kXX);
    if (LineCount(first) >= 0) {
        fullLine_ = 'h';
        Algorithm = xxdecode;
        return true;
    }
    return false;
}

bool TUUDecode::Put(const uint8_t* p, size_t n) {
    if (n == 0) return true;
    if (WriteToOutput(out_, const_cast<uint8_t*>(p), 32, int(n), true) != int(n)) {
        DoError(FileName, "", archiveFile_, E_WRITE);
        return false;
    }
    written_ += int64_t(n);
    return true;
}

bool TUUDecode::OpenOutput(const std::string& name, uint32_t mode) {
    BeginEntryFields(*this, name, 0, ArchiveSize, 0, ArchiveDate, false);
    if (ClimbsOut(name)) {
        DoError(name, "", archiveFile_, E_INVALIDNAME);
        return false;
    }
    if (!TakeEntryName(*this, name)) return false;
    mode_ = mode;
    written_ = 0;
    Crc32Val = CrcMask;
    out_ = nullptr;
    haveOutput_ = BeginFileOutput(out_);
    return haveOutput_;
}

void TUUDecode::CloseOutput(bool ok) {
    if (!haveOutput_) return;
    haveOutput_ = false;
    if (!ok) FailEntry();
    EntryHost = mode_ ? 3 : -1;
    RestoreFileInfo(out_, FileName, ArchiveDate, mode_ ? (uint32_t(0100000 | mode_) << 16) | 0x20 : 0x20);
    EntryHost = -1;
    // No checksum travels with the text: the entry stands when its data were whole.
    EndEntry(32, Crc32Val);
}

void TUUDecode::ExtractSection(const Header& h) {
    if (h.kind == Section::Lines) {
        std::string first;
        while (lines_->Next(first) && first.empty()) {
        }
        if (!ChooseAlphabet(first)) {
            DoError(h.name, "", archiveFile_, E_UNSUPPORTED_METHOD);
            throw std::runtime_error("unsupported");
        }
        lines_->Push(first);
    } else {
        Algorithm = B64Decode;
    }
    const bool open = OpenOutput(h.name, h.mode);
    int part = std::max<int>(1, VolumeStartNum);
    bool failed = !open, ended = false;
    currentVolume_ = archiveFile_;
    while (!GetCancel()) {
        ended = h.kind == Section::Lines ? DecodeLines(failed) : DecodeBase64(h.kind == Section::Mime, failed);
        if (ended || failed) break;
        if (!NextPart(part)) {
            if (!GetCancel()) DoError(FileName, "", "0", 25178);
            break;
        }
    }
    if (open) CloseOutput(ended && !failed && !GetCancel());
}

bool TUUDecode::DecodeLines(bool& failed) {
    std::string line;
    uint8_t buf[256];
    while (!GetCancel()) {
        if (!lines_->Next(line)) return false;
        const int n = LineCount(line);
        if (n < 0) {
            if (IStartsWith(line, "end") || StartsWith(line, "--=")) return true;
            continue;   // not a data line (an empty line, a banner between parts)
        }
        size_t made = 0;
        for (size_t i = 1; made < size_t(n); i += 4) {
            uint32_t v = 0;
            for (size_t k = 0; k < 4; ++k) v = (v << 6) | uint32_t(i + k < line.size() ? value_[uint8_t(line[i + k])] : 0);
            for (int k = 2; k >= 0 && made < size_t(n); --k) buf[made++] = uint8_t(v >> (8 * k));
        }
        if (haveOutput_ && !Put(buf, made)) {
            failed = true;
            return false;
        }
    }
    return false;
}

bool TUUDecode::DecodeBase64(bool mime, bool& failed) {
    int16_t val[256];
    std::fill(std::begin(val), std::end(val), int16_t(-1));
    for (int i = 0; i < 64; ++i) val[uint8_t(kB64[i])] = int16_t(i);
    std::string line;
    std::vector<uint8_t> out;
    bool started = false;
    uint32_t acc = 0;
    int bits = 0;
    while (!GetCancel()) {
        if (!lines_->Next(line)) return mime;   // a mail ends with its attachment
        if (mime && (StartsWith(line, "--") || (line.empty() && started))) return true;
        if (!mime && line == "====") return true;
        out.clear();
        for (char c : line) {
            if (c == '=') {
                bits = 0;   // padding ends a group
                break;
            }
            const int v = val[uint8_t(c)];
            if (v < 0) continue;
            acc = ((acc << 6) | uint32_t(v)) & 0xFFFFFF;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(uint8_t(acc >> bits));
            }
        }
        started |= !out.empty();
        if (haveOutput_ && !Put(out.data(), out.size())) {
            failed = true;
            return false;
        }
    }
    return false;
}

bool TUUDecode::NextPart(int& part) {
    if (GetCancel()) return false;
    ++part;
    std::string name = MakeNumberedFileName(archiveFile_, part, NextVolumeName, VolumeLongFilenames);
    if (!DoNextVolume(name, part)) return false;
    auto s = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyNone);
    if (s->Handle < 0) {
        DoError(name, "", std::to_string(part), E_OPEN);
        return false;
    }
    currentVolume_ = name;
    lines_.reset();
    part_ = std::move(s);
    lines_ = std::make_unique<LineReader>(*this, part_.get());
    // The data go on at the part's first data line (or after its own begin line).
    std::string line, skipped;
    while (lines_->Next(line)) {
        if (StartsWith(line, "begin ")) {
            if (multiFile_) {
                // Each part of a multi-file text starts a file of its own.
                CloseOutput(true);
                const size_t sp = line.find(' ', 6);
                OpenOutput(sp == std::string::npos ? GetFileName(name) : line.substr(sp + 1), mode_);
            }
            return true;
        }
        if (!line.empty() && line[0] == fullLine_ && LineCount(line) >= 0) {
            DoError(currentVolume_, "line starting with " + std::to_string(uint8_t(line[0])) + " \"" + skipped + "\"", "0",
                    E_LINEBEFOREBEGIN);
            lines_->Push(line);
            return true;
        }
        if (skipped.empty()) skipped = line.substr(0, 80);
    }
    return true;
}

}  // namespace vexlo::archive
