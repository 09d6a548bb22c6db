// The lister's rows of the old DOS kinds: ARC and PAK (formats/arc), ZOO (formats/zoo) and BH
// (formats/bh), each entry
// through the format's own header walk.
#include "archive/core/zivRuzOV.h"
#include "archive/formats/bh/zivBh_Headers.h"

#include <algorithm>

namespace vexlo::archive {

// Whatever is listed here but is neither ZOO nor BH gets walked as ARC/PAK by SeekLegacyHeader and
// ReadLegacyListed, so a new kind with another format needs a branch in both.
bool IsLegacyListed(TArcType k) {
    return k == atArc || k == atArcExe || k == atPak || k == atPakExe || k == atZoo || k == atBh || k == atBhExe;
}

// Readies the walk state for ReadLegacyListed. The ZOO and ARC/PAK walks are replaced by fresh
// ones, so nothing of an earlier listing by the same object carries over; BH needs no state
// besides nextHeaderPos_.
bool TRuzOV::SeekLegacyHeader() {
    if (arcType_ == atBh || arcType_ == atBhExe) {
        headerReadSize_ = 1;
        return true;
    }
    if (arcType_ == atZoo) {
        zooWalk_ = TZooWalk{};
        zooWalk_.TranslateOem = TranslateOemChar;
        // An archive whose header fields disagree lists nothing.
        if (!ReadZooArchiveHeader(stream_.get(), ArchiveSize, zooWalk_)) return false;
        headerReadSize_ = 1;
        return true;
    }
    arcWalk_ = TArcWalk{};
    // ARC and PAK share one walk; this flag tells it which of the two it is reading.
    arcWalk_.Pak = arcType_ == atPak || arcType_ == atPakExe;
    arcWalk_.TranslateOem = TranslateOemChar;
    headerReadSize_ = 1;
    return true;
}

// The place in the ZOO chain is kept in zooWalk_. nextHeaderPos_ is not passed to ReadZooEntry and
// merely goes up by one per entry, say from 4 to 5, until the end of the chain puts it past the
// archive size.
void TRuzOV::ReadZooListed() {
    TZooEntry e;
    const ZooStep step = ReadZooEntry(stream_.get(), ArchiveSize, zooWalk_, e);
    if (step == ZooStep::End) {
        nextHeaderPos_ = ArchiveSize + 1;
        return;
    }
    if (step == ZooStep::Broken) return EndWalk(false);
    // The chain may point backwards; the loop only needs a fresh position (the walk checks cycles).
    nextHeaderPos_ = std::max(nextHeaderPos_ + 1, int64_t(1));
    RawName = e.RawName;
    StoredName = e.Name;
    SetFileName(StoredName);
    FileDateTime = DosDateToDateTime(e.DosTime);
    EntryDosDate = e.DosTime;
    VersionMadeBy = e.MajorVer;
    VersionNeeded = e.MinorVer;
    PackedSize = e.Packed;
    UnpackedSize = e.Unpacked;
    EntryCRC = e.Crc;
    EntryEncrypted = false;
    FileAttr = 0x20;
    InternalAttr = FileAttr;
    EntryMethod = e.Method;
    GetCompressMethodName(e.Method, 0, MethodName);
    ReportListed(false, e.HeaderPos);
}

void TRuzOV::ReadBhListed() {
    TBhEntry e;
    const BhStep step = ReadBhEntry(stream_.get(), nextHeaderPos_, ArchiveSize, TranslateOemChar, e);
    if (step == BhStep::End) {
        nextHeaderPos_ = ArchiveSize + 1;
        return;
    }
    if (step == BhStep::Broken) return EndWalk(false);
    nextHeaderPos_ = e.NextPos;
    RawName = e.RawName;
    StoredName = e.Name;
    SetFileName(StoredName);
    FileDateTime = DosDateToDateTime(e.DosTime);
    EntryDosDate = e.DosTime;
    VersionMadeBy = e.Header[7];
    VersionNeeded = e.Header[8];
    // The packed size shown for an encrypted entry leaves out 12 bytes of what the walk gives: 112
    // is reported as 100.
    PackedSize = e.Encrypted() ? e.Packed - 12 : e.Packed;
    UnpackedSize = e.Unpacked;
    EntryCRC = e.Crc;
    EntryEncrypted = e.Encrypted();
    const bool isDir = e.IsDir();
    // A folder gets exactly 0x10, whatever other bits its entry holds; a file with no attribute
    // bits at all gets 0x20, the DOS archive bit.
    FileAttr = isDir ? 0x10 : (e.Attr ? e.Attr : 0x20);
    InternalAttr = FileAttr;
    EntryMethod = e.Method;
    GetCompressMethodName(e.Method, e.Flags, MethodName);
    // Only FileName loses the tail; StoredName and RawName stay as the walk gave them.
    if (isDir) FileName = RemoveDirTail(FileName);
    ReportListed(isDir, e.HeaderPos);
}

void TRuzOV::ReadLegacyListed() {
    if (arcType_ == atZoo) return ReadZooListed();
    if (arcType_ == atBh || arcType_ == atBhExe) return ReadBhListed();
    TArcEntry e;
    // The ARC walk starts from nextHeaderPos_ and leaves the following position in Pos, which is
    // copied back only after a good step; End and Broken do not use it.
    arcWalk_.Pos = nextHeaderPos_;
    const ArcStep step = ReadArcEntry(stream_.get(), ArchiveSize, arcWalk_, e);
    if (step == ArcStep::End) {
        nextHeaderPos_ = ArchiveSize + 1;
        return;
    }
    if (step == ArcStep::Broken) return EndWalk(false);
    nextHeaderPos_ = arcWalk_.Pos;
    RawName = e.RawName;
    StoredName = e.Name;
    SetFileName(StoredName);
    FileDateTime = DosDateToDateTime(e.DosTime);
    EntryDosDate = e.DosTime;
    VersionMadeBy = VersionNeeded = 0;
    PackedSize = e.Packed;
    UnpackedSize = e.Unpacked;
    EntryCRC = e.Crc;
    EntryEncrypted = false;
    const bool isDir = e.IsDir();
    FileAttr = isDir ? 0x10 : 0x20;
    InternalAttr = FileAttr;
    EntryMethod = e.Type;
    GetCompressMethodName(e.Type, 0, MethodName);
    if (isDir) {
        // Listed without its trailing "/" (DoRead adds it back for folders).
        FileName = RemoveDirTail(FileName);
    }
    ReportListed(isDir, e.HeaderPos);
}

}  // namespace vexlo::archive
