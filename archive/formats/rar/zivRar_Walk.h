// The one walk over a RAR archive (RAR 4 and RAR 5, self-extracting, volume sets), shared by the
// lister and the reader. libarchive decodes; this class feeds it the volumes one at a time, asking
// the owner's OnNextVolume (through DoNextVolume) before each further volume is opened, and turns
// its failures into the engine's codes. Archives it cannot read (encrypted, solid RAR 3/4,
// comments, RAR 1.5/2.x compression) are read through lsar/unar instead (zivRar_Outside).
#pragma once

#include "archive/core/zivBase.h"

#include <cstdint>
#include <memory>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

struct archive;

namespace vexlo::archive {

// A RAR 5 variable-length number at pos (moved past it); false when it runs past n.
bool ReadVInt(const uint8_t* p, size_t n, size_t& pos, uint64_t& v);

struct TRarEntry {
    std::string Name;        // "/" between folders, as libarchive decoded it (UTF-8)
    bool IsDir = false;
    bool IsLink = false;     // a symbolic link: written as a plain file holding LinkText
    bool Encrypted = false;
    int64_t Size = 0;
    int64_t HeaderPos = 0;   // position of the entry's header in the set
    int64_t MTime = 0;       // Unix seconds
    uint32_t Mode = 0;       // Unix mode bits (0 when unknown)
    std::string LinkText;
    // RAR 5 redirections that stand for data stored elsewhere in the archive: a hard link or a
    // file copy names the entry ("/" between folders) whose content it has.
    enum { kNoRedirect = 0, kHardLink = 4, kFileCopy = 5 };
    int Redirect = kNoRedirect;
    std::string RedirectTarget;
};

// The further volumes of a set by its naming: NAME.partN.rar counts N up (keeping its width);
// NAME.rar goes on with NAME.r00, NAME.r01, ... Empty when the name follows neither rule.
std::string NextRarVolumeName(const std::string& name);

// For a later volume of a set (NAME.partN.rar with N above 1, NAME.rNN, when the main header says
// it is not the first), the first volume's name, which may be missing.
bool RarFirstVolume(const std::string& name, std::string& first);

// The files of a set from its first volume on: every volume that is there as long as the one
// before says the set goes on (its end block, or a file continued past its end); when the set
// goes on into a file that is not there, that name comes last and `missing` is set. A single
// archive gives its own name alone. Pieces of one archive cut by a splitter (NAME_aa, NAME_ab,
// ... or NAME.001, NAME.002, ...) are joined the same way.
std::vector<std::string> RarVolumeChain(const std::string& first, bool* missing = nullptr);
// Where the block chain of a RAR file starts (just after the marker) and its format, 4 or 5; 0
// when there is no marker (in the first 4 MiB of a first volume, at the start of a later one).
int RarChainStart(int fd, int64_t size, bool first, int64_t& pos);
// A RAR 1.5-4.x main, file or service header whose check value is wrong, in the volumes of the
// set that begins with `first`: True, with `text` saying where, and `entriesBefore` the entries
// whose headers come before it (the ones a reader can still give). Damage has to be found before
// a reader is chosen: the outside reader would take the damaged name or sizes as they are.
bool RarDamagedHeader(const std::string& first, int& entriesBefore, std::string& text);
// Reports the volume `name` of the set that begins with `first` as not found.
void ReportMissingVolume(TZipCommon& owner, const std::string& name, const std::string& first);
// True when the volume says the set continues after it.
bool RarVolumeContinues(const std::string& name);

class TRarWalk {
public:
    // `approved` (optional) keeps the volumes the owner already agreed to, so that a second walk
    // over the same set does not ask again.
    TRarWalk(TZipCommon& owner, const std::string& archiveName, std::set<std::string>* approved = nullptr);
    ~TRarWalk();
    TRarWalk(const TRarWalk&) = delete;
    TRarWalk& operator=(const TRarWalk&) = delete;

    // Opens the first volume; False after a report.
    bool Open();
    // The next entry: 1, 0 at the end, -1 after a report (the walk cannot go on).
    int Next(TRarEntry& e);
    // Data of the current entry: bytes read, 0 at its end, -1 after a report.
    int64_t Read(void* buffer, size_t n);
    // The code and text of the last failure.
    int LastCode() const { return lastCode_; }
    const std::string& LastText() const { return lastText_; }
    // The total size of the volumes opened so far.
    int64_t BytesOfVolumes() const { return volumeBytes_; }
    // Failures are kept (LastCode, LastText) but not reported: the owner reads the archive
    // another way when libarchive cannot. A volume that is not there is reported all the same.
    bool Quiet = false;
    // True when the last failure came while reading an entry's data (the walk can go on).
    bool LastFailureInData() const { return lastInData_; }
    // The last failure was a header whose check value is wrong: damage, not a layout libarchive
    // lacks, so no other reader is tried on it.
    bool HeaderDamaged() const { return headerDamaged_; }

    // libarchive callbacks (static trampolines in the .cpp).
    struct Node {
        TRarWalk* Walk = nullptr;
        std::string Name;
        int Index = 0;
        int Fd = -1;
        std::vector<uint8_t> Buf;
    };
    // A volume's read failed (not its end): said as a read error with its place and reason.
    void NoteReadError(const Node& n, int err, int64_t at) {
        readErrno_ = err;
        readErrorAt_ = at;
        readErrorVolume_ = n.Name;
    }
    int OpenNode(Node& n);
    void CloseNode(Node& n);

private:
    int Fail(const std::string& entryName, bool dataPhase);
    // Sets libarchive's error to a text of this walk's own.
    void SetOwnError(int err, const std::string& text);
    // Reads the RAR 5 file headers of one volume for their redirection records (libarchive does
    // not report file copies at all).
    void ScanRedirects(int fd, bool first);

    struct Redirect {
        int Type = 0;
        std::string Target;
    };

    TZipCommon& owner_;
    std::set<std::string>* approved_ = nullptr;
    std::string archiveName_;
    ::archive* a_ = nullptr;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::set<std::string> opened_;   // real paths of the volumes opened (a set never repeats one)
    int64_t volumeBytes_ = 0;
    bool volumeRefused_ = false;
    bool lastInData_ = false;
    bool headerDamaged_ = false;
    bool missingReported_ = false;
    std::string ownError_;   // the last text SetOwnError gave libarchive
    int readErrno_ = 0;      // the latest failed read of a volume (0: none since reported)
    int64_t readErrorAt_ = -1;
    std::string readErrorVolume_;
public:
    bool VolumeRefused() const { return volumeRefused_; }
private:
    int lastCode_ = 0;
    std::string lastText_;
    std::string current_;
    // Per stored name, the redirections of its file headers in archive order (Type 0 for none).
    std::map<std::string, std::deque<Redirect>> redirects_;
};

}  // namespace vexlo::archive
