#include "archive/formats/cab/zivCab_Walk.h"
#include "archive/core/zivGbls.h"
#include "platform/LibraryTable.h"

#include <mspack.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <cstdlib>
#include <cstring>

namespace vexlo::archive {

struct TCabWalk::System {
    mspack_system Base;   // first member: libmspack hands back its address
    TCabWalk* Walk = nullptr;
    const TSink* Sink = nullptr;
    bool SinkFailed = false;
    // The latest read of a cabinet that failed: the system's reason and where (ReadErrno 0: none
    // since the last report).
    int ReadErrno = 0;
    int64_t ReadErrorAt = -1;
};

struct TCabWalk::File {
    System* Sys = nullptr;
    int Fd = -1;
    bool IsSink = false;
};

namespace {

// libmspack is opened the first time a cabinet is walked, not when the program starts.
struct MspackLib {
    decltype(&::mspack_create_cab_decompressor) create = nullptr;
    decltype(&::mspack_destroy_cab_decompressor) destroy = nullptr;
    bool ok = false;
};

const MspackLib& Mspack() {
    static const MspackLib lib = [] {
        MspackLib l;
        std::string error;
        l.ok = platform::OpenLibraryTable("libmspack.so.0",
                                          {{"mspack_create_cab_decompressor", reinterpret_cast<void**>(&l.create)},
                                           {"mspack_destroy_cab_decompressor", reinterpret_cast<void**>(&l.destroy)}},
                                          &error);
        return l;
    }();
    return lib;
}

// "libmspack (cabinets) not found"
constexpr int kNoMspack = 25261;

const char kSinkName[] = "\x01vexlo-output";
constexpr int kBrokenChain = 25135;   // "Broken multi-volume chain"

using System = TCabWalk::System;
using File = TCabWalk::File;

mspack_file* SysOpen(mspack_system* self, const char* name, int mode) {
    auto* sys = reinterpret_cast<System*>(self);
    auto* f = new (std::nothrow) File;
    if (!f) return nullptr;
    f->Sys = sys;
    if (mode == MSPACK_SYS_OPEN_WRITE && strcmp(name, kSinkName) == 0) {
        f->IsSink = true;
        return reinterpret_cast<mspack_file*>(f);
    }
    if (mode != MSPACK_SYS_OPEN_READ) {   // the walk never writes files of its own
        delete f;
        return nullptr;
    }
    // Never waits on a FIFO or a device: anything but a regular file is refused after the open.
    f->Fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (f->Fd < 0) {
        delete f;
        return nullptr;
    }
    struct stat st;
    if (fstat(f->Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(f->Fd);
        delete f;
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(f);
}

void SysClose(mspack_file* file) {
    auto* f = reinterpret_cast<File*>(file);
    if (!f) return;
    if (f->Fd >= 0) close(f->Fd);
    delete f;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<File*>(file);
    if (!f || f->Fd < 0 || bytes < 0) return -1;
    int done = 0;
    while (done < bytes) {
        const ssize_t got = read(f->Fd, static_cast<char*>(buffer) + done, size_t(bytes - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            f->Sys->ReadErrno = errno;
            f->Sys->ReadErrorAt = int64_t(lseek(f->Fd, 0, SEEK_CUR));
            return -1;
        }
        if (got == 0) break;
        done += int(got);
    }
    return done;
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<File*>(file);
    if (!f || !f->IsSink || bytes < 0) return -1;
    System* sys = f->Sys;
    // A failing sink (write error, output past the declared size, Cancel) stops the decoder.
    if (sys->SinkFailed || !sys->Sink || !(*sys->Sink)(static_cast<const uint8_t*>(buffer), bytes)) {
        sys->SinkFailed = true;
        return -1;
    }
    return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
    auto* f = reinterpret_cast<File*>(file);
    if (!f || f->Fd < 0) return -1;
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return lseek(f->Fd, offset, whence) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* file) {
    auto* f = reinterpret_cast<File*>(file);
    if (!f || f->Fd < 0) return -1;
    return lseek(f->Fd, 0, SEEK_CUR);
}

// libmspack's warnings are not shown anywhere.
void SysMessage(mspack_file*, const char*, ...) {}
void* SysAlloc(mspack_system*, size_t bytes) { return malloc(bytes); }
void SysFree(void* p) { free(p); }
void SysCopy(void* src, void* dst, size_t bytes) { memmove(dst, src, bytes); }

uint32_t DosDateOf(const mscabd_file* f) {
    if (f->date_y < 1980 || f->date_y > 2107 || f->date_m < 1 || f->date_m > 12 || f->date_d < 1) return kDosDateMin;
    return (uint32_t(f->date_y - 1980) << 25) | (uint32_t(f->date_m) << 21) | (uint32_t(f->date_d) << 16) |
           (uint32_t(f->time_h) << 11) | (uint32_t(f->time_m) << 5) | uint32_t(f->time_s / 2);
}

// A next-cabinet name as a cabinet stores it is a file name in the cabinet's own folder, nothing
// more: no folder part, no "..".
bool IsPlainCabinetName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\\') == std::string::npos;
}

bool SameLettersIgnoringCase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (tolower(uint8_t(a[i])) != tolower(uint8_t(b[i]))) return false;
    return !a[i] && i == b.size();
}

// The file of that name in `dir`: the exact name when it is there, else the first (in byte order)
// whose name differs only in letter case, as sets made on case-blind systems name their members.
std::string FindCabinetInFolder(const std::string& dir, const std::string& name) {
    const std::string exact = dir + name;
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) return exact;
    std::string best;
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* de = readdir(d))
            if (SameLettersIgnoringCase(de->d_name, name) && (best.empty() || best > de->d_name)) best = de->d_name;
        closedir(d);
    }
    return best.empty() ? exact : dir + best;
}

constexpr int64_t kCabBlockMax = 32768;   // a data block never unpacks to more

}  // namespace

std::string CabMethodName(uint16_t compType) {
    switch (compType & 0x0F) {
    case 0: return "Stored";
    case 1: return "MsZIP";
    case 2: return "Quantum";
    case 3: return "Lzx";
    default: return "?";
    }
}

TCabWalk::TCabWalk(TZipCommon& owner) : owner_(owner), sys_(std::make_unique<System>()) {
    mspack_system& b = sys_->Base;
    b.open = SysOpen;
    b.close = SysClose;
    b.read = SysRead;
    b.write = SysWrite;
    b.seek = SysSeek;
    b.tell = SysTell;
    b.message = SysMessage;
    b.alloc = SysAlloc;
    b.free = SysFree;
    b.copy = SysCopy;
    b.null_ptr = nullptr;
    sys_->Walk = this;
    if (Mspack().ok) d_ = Mspack().create(&sys_->Base);
    // The decoders' input buffer: 64 KiB instead of the library's 4 KiB, a sixteenth of the reads.
    if (d_) d_->set_param(d_, MSCABD_PARAM_DECOMPBUF, 65536);
}

TCabWalk::~TCabWalk() {
    if (d_) {
        // Closing the first cabinet closes every cabinet joined to it (and the search's finds).
        if (searchList_) d_->close(d_, searchList_);
        else if (!cabs_.empty()) d_->close(d_, cabs_[0]);
        Mspack().destroy(d_);
    }
}

int TCabWalk::Report(const std::string& name, int err, const std::string& volume) {
    int code;
    std::string text;
    // A failed read is said with its place and the system's reason, whatever the library made of it.
    if (sys_->ReadErrno) {
        text = (name == volume || volume.empty() ? std::string() : "entry " + name + ", ") +
               ReadErrorText(sys_->ReadErrno, sys_->ReadErrorAt);
        sys_->ReadErrno = 0;
        readFailed_ = true;
        owner_.DoError(volume.empty() ? name : volume, text, volume, E_READ);
        return E_READ;
    }
    switch (err) {
    case MSPACK_ERR_OPEN: code = E_OPEN; break;
    case MSPACK_ERR_READ: code = E_READ; break;
    case MSPACK_ERR_WRITE: code = E_WRITE; break;
    case MSPACK_ERR_SEEK: code = E_SEEK; break;
    case MSPACK_ERR_NOMEMORY: code = E_OUTOFMEMORY; break;
    case MSPACK_ERR_SIGNATURE: code = E_BADHEADER; break;
    case MSPACK_ERR_CHECKSUM: code = E_CRC; text = "cabinet block checksum"; break;
    default: code = E_CORRUPT; break;
    }
    owner_.DoError(name, text, volume, code);
    return code;
}

void TCabWalk::ReportRefused(const std::string& name, int err, const std::string& volume) {
    if (sys_->ReadErrno) Report(name, err, volume);
    else if (HeaderRefusedCode && err != MSPACK_ERR_OPEN && err != MSPACK_ERR_NOMEMORY)
        owner_.DoError(name, "the cabinet's header cannot be read", volume, HeaderRefusedCode);
    else
        Report(name, err, volume);
}

void TCabWalk::ListFiles() {
    entries_.clear();
    if (cabs_.empty()) return;
    // After the set is joined, the first cabinet's list holds the files of the whole set.
    for (mscabd_file* f = cabs_[0]->files; f; f = f->next) {
        TCabEntry e;
        e.Name = f->filename ? f->filename : "";
        if (!(f->attribs & MSCAB_ATTRIB_UTF_NAME)) {
            // ISO-8859-1 names become UTF-8.
            std::string u;
            for (unsigned char c : e.Name) {
                if (c < 0x80) {
                    u += char(c);
                } else {
                    u += char(0xC0 | (c >> 6));
                    u += char(0x80 | (c & 0x3F));
                }
            }
            e.Name = u;
        }
        for (char& c : e.Name)
            if (c == '\\') c = '/';
        e.Size = f->length;
        e.DosDate = DosDateOf(f);
        e.Attributes = uint16_t(f->attribs & 0x7F);
        e.CompType = f->folder ? uint16_t(f->folder->comp_type) : 0;
        e.File = f;
        entries_.push_back(std::move(e));
    }
}

bool TCabWalk::Open(const std::string& fileName, bool searchStub) {
    if (!d_) {
        owner_.DoError(fileName, "", fileName, Mspack().ok ? E_OUTOFMEMORY : kNoMspack);
        return false;
    }
    char real[PATH_MAX];
    seen_.insert(realpath(fileName.c_str(), real) ? std::string(real) : fileName);
    mscabd_cabinet* first = nullptr;
    const char* firstName = names_.emplace_back(fileName).c_str();
    if (searchStub) {
        searchList_ = d_->search(d_, firstName);
        first = searchList_;
    } else {
        first = d_->open(d_, firstName);
    }
    if (!first) {
        const int err = d_->last_error(d_);
        ReportRefused(fileName, err ? err : MSPACK_ERR_SIGNATURE, fileName);
        return false;
    }
    // A cabinet found behind a stub stands alone: other finds of the search are not a set.
    cabs_.push_back(first);
    mscabd_cabinet* cur = first;
    const std::string dir = GetFilePath(fileName);
    std::string curName = fileName;
    int n = 1;
    bool ok = true;
    while ((cur->flags & MSCAB_HDR_NEXTCAB) && cur->nextname && *cur->nextname) {
        const std::string stored = cur->nextname;
        if (!IsPlainCabinetName(stored)) {
            owner_.DoError(curName, "the cabinet names \"" + stored + "\" as the next cabinet, which is not a plain file name",
                           curName, kBrokenChain);
            ok = false;
            break;
        }
        std::string next = FindCabinetInFolder(dir.empty() ? std::string() : AppendDirTail(dir), stored);
        struct stat st;
        // A missing cabinet is asked for; when nobody finds it, it is reported as not found by name.
        if (stat(next.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            owner_.DoError(GetFileName(next), "the next cabinet of the set is not a regular file", next, E_OPEN);
            ok = false;
            break;
        }
        if (!owner_.DoNextVolume(next, ++n)) {
            ok = false;
            break;
        }
        const std::string key = realpath(next.c_str(), real) ? std::string(real) : next;
        if (!seen_.insert(key).second) {
            // A -> B -> A: the chain would never end.
            owner_.DoError(fileName, "the cabinet set names " + GetFileName(next) + " twice", next, kBrokenChain);
            ok = false;
            break;
        }
        mscabd_cabinet* nc = d_->open(d_, names_.emplace_back(next).c_str());
        if (!nc) {
            const int err = d_->last_error(d_);
            ReportRefused(next, err ? err : MSPACK_ERR_SIGNATURE, next);
            ok = false;
            break;
        }
        if (d_->append(d_, cur, nc) != MSPACK_ERR_OK) {
            owner_.DoError(next, "the cabinet does not continue the set", next, kBrokenChain);
            d_->close(d_, nc);
            ok = false;
            break;
        }
        cabs_.push_back(nc);
        owner_.VolumeName = next;
        cur = nc;
        curName = next;
    }
    ListFiles();
    if (!RefuseSharedFolderData() || !RefuseOverlaps(fileName)) return false;
    return ok;
}

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }

bool ReadAt(int fd, int64_t pos, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, static_cast<char*>(buf) + done, n - done, off_t(pos + int64_t(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// Skips a zero-terminated name of at most 256 bytes at `pos`; -1 when there is none.
int64_t SkipCabName(int fd, int64_t pos) {
    uint8_t b[257];
    const ssize_t got = pread(fd, b, sizeof b, off_t(pos));
    for (ssize_t i = 0; i < got; ++i)
        if (!b[i]) return pos + i + 1;
    return -1;
}

struct FolderRange {
    int64_t Start = 0;
    uint32_t Blocks = 0;
    int Index = 0;
};

}  // namespace

bool TCabWalk::RefuseSharedFolderData() {
    // Every folder record names where its data blocks start and how many there are. Two records
    // over the same blocks (or one starting inside another's) have each of them decoded again, one
    // file per folder: a few kilobytes could write gigabytes. Each cabinet's folder ranges must lie
    // apart; the cabinet is refused before anything is written otherwise. The walk reads each
    // data block's header at most once, so its cost stays within the cabinet's size.
    for (mscabd_cabinet* cab : cabs_) {
        const std::string name = cab->filename ? cab->filename : "";
        const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;   // libmspack opened it a moment ago; its own reads will say what fails
        std::string why;
        int64_t base = cab->base_offset;
        uint8_t h[40];
        if (ReadAt(fd, base, h, 36)) {
            const uint16_t nFolders = Le16(h + 26), flags = Le16(h + 30);
            int64_t pos = base + 36;
            uint32_t folderResv = 0, dataResv = 0;
            if ((flags & 0x0004) && ReadAt(fd, pos, h, 4)) {
                folderResv = h[2];
                dataResv = h[3];
                pos += 4 + Le16(h);
            }
            for (int k = 0; k < ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0) && pos >= 0; ++k) pos = SkipCabName(fd, pos);
            std::vector<FolderRange> ranges;
            for (int i = 0; i < nFolders && pos >= 0; ++i, pos += 8 + folderResv) {
                if (!ReadAt(fd, pos, h, 8)) break;
                if (Le16(h + 4) > 0) ranges.push_back({base + Le32(h), Le16(h + 4), i});
            }
            std::stable_sort(ranges.begin(), ranges.end(),
                             [](const FolderRange& a, const FolderRange& b) { return a.Start < b.Start; });
            for (size_t i = 0; i + 1 < ranges.size() && why.empty(); ++i) {
                const FolderRange &a = ranges[i], &b = ranges[i + 1];
                if (a.Start == b.Start) {
                    why = "folders " + std::to_string(a.Index + 1) + " and " + std::to_string(b.Index + 1) +
                          " share their data blocks (possible cabinet bomb)";
                    break;
                }
                // Walks a's blocks; reaching b's start before they end means b lies inside a.
                int64_t at = a.Start;
                for (uint32_t n = 0; n < a.Blocks; ++n) {
                    if (at >= b.Start) {
                        why = "folder " + std::to_string(b.Index + 1) + " starts inside the data of folder " +
                              std::to_string(a.Index + 1) + " (possible cabinet bomb)";
                        break;
                    }
                    uint8_t d[8];
                    if (!ReadAt(fd, at, d, 8)) break;   // cut short: the decoder reports it
                    at += 8 + dataResv + Le16(d + 4);
                }
            }
        }
        close(fd);
        if (!why.empty()) {
            owner_.DoError(GetFileName(name), why, name, E_BADOFFSET);
            entries_.clear();
            return false;
        }
    }
    return true;
}

bool TCabWalk::RefuseOverlaps(const std::string& fileName) {
    // Files of one folder lie one after the other in its unpacked stream. Files whose ranges cross
    // (many records over the same bytes), or that lie past what the folder's blocks can unpack to,
    // would expand a small cabinet without bound: the cabinet is refused before anything is written.
    std::map<const mscabd_folder*, std::vector<const TCabEntry*>> byFolder;
    for (const TCabEntry& e : entries_)
        if (e.File && e.Size > 0) byFolder[e.File->folder].push_back(&e);
    for (auto& [folder, files] : byFolder) {
        std::sort(files.begin(), files.end(),
                  [](const TCabEntry* a, const TCabEntry* b) { return a->File->offset < b->File->offset; });
        const int64_t room = folder ? int64_t(folder->num_blocks) * kCabBlockMax : 0;
        const TCabEntry* prev = nullptr;
        for (const TCabEntry* e : files) {
            std::string why;
            if (int64_t(e->File->offset) + e->Size > room)
                why = "lies past the data of its folder (possible cabinet bomb)";
            else if (prev && int64_t(e->File->offset) < int64_t(prev->File->offset) + prev->Size)
                why = "overlaps the data of " + prev->Name + " (possible cabinet bomb)";
            if (!why.empty()) {
                owner_.DoError(e->Name, why, fileName, E_BADOFFSET);
                entries_.clear();
                return false;
            }
            prev = e;
        }
    }
    return true;
}

int TCabWalk::Extract(const TCabEntry& e, const TSink& sink) {
    sys_->Sink = &sink;
    sys_->SinkFailed = false;
    const int err = d_->extract(d_, const_cast<mscabd_file*>(e.File), kSinkName);
    sys_->Sink = nullptr;
    if (err == MSPACK_ERR_OK) return 0;
    // A sink that refused has reported (or the operation was cancelled).
    if (sys_->SinkFailed) return E_WRITE;
    return Report(e.Name, err, owner_.VolumeName);
}

namespace {

// The previous cabinet a cabinet names (flag 0x0001), read from its fixed header: empty when it
// names none or the header does not hold the name whole.
bool PreviousCabinetName(const std::string& file, std::string& prev) {
    prev.clear();
    const int fd = OpenRegularForReading(file);
    if (fd < 0) return false;
    uint8_t b[36 + 4 + 255 + 256 + 1];
    const ssize_t got = read(fd, b, sizeof b);
    close(fd);
    if (got < 36 || memcmp(b, "MSCF", 4) != 0) return false;
    const size_t n = size_t(got);
    const unsigned flags = b[30] | unsigned(b[31]) << 8;
    if (!(flags & 0x0001)) return true;
    size_t pos = 36;
    if (flags & 0x0004) {   // reserved areas: their sizes, then the header's own reserve
        if (n < pos + 4) return false;
        pos += 4 + (b[36] | size_t(b[37]) << 8);
    }
    const size_t start = pos;
    while (pos < n && b[pos]) ++pos;
    if (pos >= n || pos - start > 255) return false;
    prev.assign(reinterpret_cast<const char*>(b + start), pos - start);
    return true;
}

}  // namespace

bool CabFirstVolume(const std::string& name, std::string& first) {
    std::string cur = name, prev;
    std::set<std::string> seen;
    const std::string dir = GetFilePath(name);
    // Back along the previous-cabinet names, each a plain name in the same folder, until a
    // cabinet that names none (the first) or one that is not there.
    for (int steps = 0; steps < 1000; ++steps) {
        if (!PreviousCabinetName(cur, prev)) return cur != name && (first = cur, true);
        if (prev.empty()) break;
        if (!IsPlainCabinetName(prev)) return false;
        const std::string p = FindCabinetInFolder(dir.empty() ? std::string() : AppendDirTail(dir), prev);
        char real[PATH_MAX];
        if (!seen.insert(realpath(cur.c_str(), real) ? std::string(real) : cur).second) return false;   // a cycle
        cur = p;
        struct stat st;
        if (stat(cur.c_str(), &st) != 0) break;   // missing: the set cannot be read from its start
    }
    if (cur == name) return false;
    first = cur;
    return true;
}

}  // namespace vexlo::archive
