// Naming and opening of further volumes: numbered volume files (ARJ, ACE, JAR), split ZIP parts.
// Every question goes to OnNextVolume; the engine never prompts by itself.
#include "archive/core/zivBase.h"
#include "archive/core/zivRegister.h"

namespace vexlo::archive {

// Replaces the extension by the volume's: with the letter "a", "x.arj" becomes "x.a01" for 1 and
// "x.a12" for 12. From 100 on the letter gives way to the third digit, as in "x.120". An empty
// name or a negative number gives an empty result, which DoNextVolume reports as an invalid name.
std::string TZipCommon::GetVolumeName(const std::string& name, int n) {
    if (name.empty() || n < 0) return {};
    std::string ext;
    if (n <= 9) ext = std::string(".") + VolumeLetter + "0" + std::to_string(n);
    else if (n <= 99) ext = std::string(".") + VolumeLetter + std::to_string(n);
    else ext = "." + std::to_string(n);
    return SetFileExt(name, "") + ext;
}

// Answers the number of the volume that follows archiveName, and the letter its name is built
// with. "x.a01" gives 'a' and 2; "x.arj" has no digits and gives 1, while the ACE and JAR kinds
// start at 0. For other kinds number is 0 and letter keeps the caller's value.
void ParseVolumeName(const std::string& archiveName, TArcType kind, char& letter, int& number) {
    number = 0;
    switch (kind) {
    case atAce: letter = 'C'; break;
    case atArj: letter = 'a'; break;
    case atJar: case atJarExe: letter = 'j'; break;
    default: return;
    }
    if (archiveName.empty()) return;
    std::string ext = GetFileExt(archiveName);
    if (!ext.empty()) ext.erase(0, 1);
    if (ext.empty()) ext = kind == atAce ? "Ace" : kind == atArj ? "Arj" : "Jar";
    size_t i = ext.size();
    while (i > 0 && ext[i - 1] >= '0' && ext[i - 1] <= '9') --i;
    // At most nine digits are converted, so that stoi and the added 1 stay within an int; a longer
    // run counts as no number.
    if (i < ext.size() && ext.size() - i <= 9) {
        number = std::stoi(ext.substr(i)) + 1;
        // An extension of digits alone works too: "001" gives the letter '0' and the number 2,
        // from which the pattern of GetVolumeName makes ".002".
        letter = ext[0];
    } else {
        number = kind == atArj ? 1 : 0;
    }
}

// Switches from a later volume to the first one of its set. True also when no archive is named or
// it is no later volume; when the first volume is missing, this is reported and the archive name
// stays as it was.
bool TZipCommon::StartAtFirstVolume() {
    if (archiveFile_.empty()) return true;
    const TVolumeSetStart set = VolumeSetStart(archiveFile_, arcType_);
    if (!set.Later) return true;
    if (!FileExistsAttr(set.First)) {
        DoError(set.First, GetFileName(archiveFile_) + " is a later volume; the set starts with " + GetFileName(set.First),
                set.First, E_FILENOTFOUND);
        return false;
    }
    SetArchiveFile(set.First);
    return !archiveFile_.empty();
}

// Separates two meanings of a refusal: a named volume that does not exist is an error and is noted
// as missing, without setting the cancel state; an existing volume or an empty name counts as the
// user's cancel.
void TZipCommon::VolumeRefused(const std::string& volumeName) {
    if (!volumeName.empty() && !FileExistsAttr(volumeName)) {
        DoError(volumeName, "the volume is not there", volumeName, E_FILENOTFOUND);
        NoteMissingVolume(volumeName);
    } else {
        SetCancel(true);
    }
}

void TZipCommon::NoteMissingVolume(const std::string& volumeName) {
    // The first missing volume is kept over later ones. "?" stands in for an empty name, so that a
    // non-empty missingVolume_ still shows that something was missing.
    if (missingVolume_.empty()) missingVolume_ = volumeName.empty() ? std::string("?") : volumeName;
}

// Settles which file is volume n. volumeName is given its folder here and may be changed by the
// handler, so the caller must open the name it holds afterwards.
bool TZipCommon::DoNextVolume(std::string& volumeName, int n) {
    if (n > 999) {
        DoError("", "", volumeName, E_MAXVOLUMES);
        return false;
    }
    if (volumeName.empty()) {
        DoError("", "", volumeName, E_INVALIDNAME);
        return false;
    }
    if (GetFilePath(volumeName).empty()) volumeName = AppendDirTail(CurrentDirectory()) + volumeName;
    bool exists = FileExistsAttr(volumeName);
    bool result = false;
    if (OnNextVolume) {
        // The handler is asked even when the file exists. An answer that neither cancels nor leads
        // to an existing file brings the same question again.
        for (;;) {
            bool cancel = false;
            {
                TimerPause pause(Timer);
                OnNextVolume(this, volumeName, n, exists, cancel);
            }
            if (cancel) {
                VolumeRefused(volumeName);
                break;
            }
            exists = FileExistsAttr(volumeName);
            if (exists) {
                result = true;
                break;
            }
        }
    } else if (exists) {
        // Without a handler an existing volume is taken silently; only a missing one needs the
        // event.
        result = true;
    } else {
        DoError("", "OnNextVolume", volumeName, E_REQUIREDEVENT);
    }
    // The number moves on only after success, ready for the following volume's name. On refusal
    // the read position goes to the end, which leaves no data to be read.
    if (result) ++VolumeNumber;
    else ReadPos = EndPos;
    return result;
}

bool TZipCommon::OpenNextNumberedVolume(std::unique_ptr<TStream32>& stream, std::string& volumeName) {
    if (!OnNextVolume) return false;
    // The previous volume's name serves as the base, as only its extension is replaced: "x.a01"
    // becomes "x.a02" when VolumeNumber is 2.
    volumeName = GetVolumeName(volumeName, VolumeNumber);
    if (!DoNextVolume(volumeName, VolumeNumber)) return false;
    auto f = std::make_unique<TFileStream32>(volumeName, fmOpenRead | fmShareDenyWrite);
    if (f->Handle >= 0) {
        ArchiveSize = f->GetSize();
    } else {
        // A failed open is reported, yet the stream is still handed over and the result is true;
        // the caller recognises it by the negative Handle or the ArchiveSize of 0.
        DoError(FileName, "", volumeName, E_OPEN);
        ArchiveSize = 0;
    }
    stream = std::move(f);
    return true;
}

std::string MakeSplitVolumeName(int n, const std::string& archiveName) {
    char buf[16];
    snprintf(buf, sizeof buf, ".z%02d", n);
    return SetFileExt(archiveName, buf);
}

// Advances counter and names that part. The last part is the archive file itself: with last = 3
// the counters 1 and 2 give ".z01" and ".z02", and 3 gives archiveName.
std::string NextSplitVolumeName(const std::string& archiveName, int& counter, int last) {
    ++counter;
    if (counter >= last) return archiveName;
    return MakeSplitVolumeName(counter, archiveName);
}

// The reader's step: n is a copy, so the caller learns the new part number from VolumeNumber,
// which changes only on success.
bool TZipCommon::OpenSplitVolume(std::unique_ptr<TStream32>& stream, int n, int last) {
    VolumeName = NextSplitVolumeName(archiveFile_, n, last);
    if (!OnNextVolume) {
        DoError(FileName, "OnNextVolume", VolumeName, E_REQUIREDEVENT);
        Cancel = true;
        return false;
    }
    // The current part is let go before the question is asked. The check for a handler has to stay
    // above this line, since its failure leaves the caller's stream untouched.
    stream.reset();
    if (ZipFlags == 1 && CompareNames(VolumeName, archiveFile_) == 0)
        VolumeName = NextSplitVolumeName(archiveFile_, n, last);
    bool found = false;
    bool refused = false;
    do {
        {
            TimerPause pause(Timer);
            OnNextVolume(this, VolumeName, n, FileExistsAttr(VolumeName), refused);
        }
        found = !refused && FileExistsAttr(VolumeName);
    } while (!found && !refused);
    if (found) {
        VolumeNumber = n;
        stream = std::make_unique<TFileStream32>(VolumeName, fmOpenRead | fmShareDenyWrite);
        return true;
    }
    // After a refusal the stream is opened on the archive file again, so the caller does not go on
    // with an empty pointer.
    stream = std::make_unique<TFileStream32>(archiveFile_, fmOpenRead | fmShareDenyWrite);
    if (!FileExistsAttr(VolumeName)) {
        VolumeRefused(VolumeName);
        return false;
    }
    Cancel = true;
    if (CancelRef) *CancelRef = true;
    DoError(FileName, "", VolumeName, E_USERCANCEL);
    return false;
}

// The writer's step to the next part of an old split archive.
bool TZipCommon::OpenNextVolume(std::unique_ptr<TStream32>& stream, int& counter, int last) {
    // counter belongs to the caller and stays advanced even when the part is refused afterwards.
    VolumeName = NextSplitVolumeName(archiveFile_, counter, last);
    if (!OnNextVolume) {
        DoError(FileName, "OnNextVolume", VolumeName, E_REQUIREDEVENT);
        SetCancel(true);
        return false;
    }
    stream.reset();
    if (ZipFlags == 1 && CompareNames(VolumeName, archiveFile_) == 0)
        VolumeName = NextSplitVolumeName(archiveFile_, counter, last);
    bool found = false;
    bool refused = false;
    do {
        {
            TimerPause pause(Timer);
            OnNextVolume(this, VolumeName, counter + 1, FileExistsAttr(VolumeName), refused);
        }
        found = !refused && FileExistsAttr(VolumeName);
    } while (!found && !refused);
    // The size stays 0 on each refusal below, where stream is left empty too, unlike in
    // OpenSplitVolume.
    ArchiveSize = 0;
    if (found) {
        VolumeNumber = counter;
        auto f = std::make_unique<TFileStream32>(VolumeName, fmOpenRead | fmShareDenyWrite);
        ArchiveSize = f->GetSize();
        stream = std::move(f);
        return true;
    }
    if (!FileExistsAttr(VolumeName)) {
        VolumeRefused(VolumeName);
        return false;
    }
    Cancel = true;
    DoError(FileName, "", VolumeName, E_USERCANCEL);
    return false;
}

// Puts number into a file name, in its extension or its base name according to mode. A negative
// number or another mode returns the name unchanged.
std::string MakeNumberedFileName(const std::string& fileName, int number, TNextVolumeName mode, bool longFilenames) {
    if (number < 0) return fileName;
    const std::string digits = std::to_string(number);
    const size_t d = digits.size();
    // The extension of the file name only: a "." in a folder name is not one.
    const size_t lastSlash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    const bool hasExt = dot != std::string::npos && (lastSlash == std::string::npos || dot > lastSlash);
    const std::string ext = hasExt ? fileName.substr(dot) : std::string();
    const std::string stem = fileName.substr(0, fileName.size() - ext.size());
    if (mode == nvChangeExt) {
        if (ext.empty()) return fileName + digits;
        // Leading letters of the extension are kept to fill three characters: "a.zip" becomes
        // "a.zi5" for 5, "a.z12" for 12 and "a.123" for 123.
        const size_t keep = d >= 3 ? 0 : 3 - d;
        return stem + "." + ext.substr(1, keep) + digits;
    }
    if (mode == nvChangeFilename) {
        if (longFilenames) return stem + digits + ext;
        // The digits take the place of the base name's last characters (never of its folder).
        const size_t slash = stem.rfind('/');
        const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
        // The cut is limited to the base name's length: "backup.zip" with 12 gives "back12.zip",
        // and "dir/a.zip" gives "dir/12.zip" with the folder whole.
        const size_t cut = std::min(d, stem.size() - baseStart);
        return stem.substr(0, stem.size() - cut) + digits + ext;
    }
    return fileName;
}

}  // namespace vexlo::archive
