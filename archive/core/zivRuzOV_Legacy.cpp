// The lister's rows of the old DOS kinds: ARC and PAK (formats/arc), each entry through the
// format's own header walk.
#include "archive/core/zivRuzOV.h"

#include <algorithm>

namespace vexlo::archive {

bool IsLegacyListed(TArcType k) {
    return k == atArc || k == atArcExe || k == atPak || k == atPakExe;
}

bool TRuzOV::SeekLegacyHeader() {
    arcWalk_ = TArcWalk{};
    arcWalk_.Pak = arcType_ == atPak || arcType_ == atPakExe;
    arcWalk_.TranslateOem = TranslateOemChar;
    headerReadSize_ = 1;
    return true;
}

void TRuzOV::ReadLegacyListed() {
    TArcEntry e;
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
