#include "archive/core/zivPackStream.h"
#include "archive/core/zivFileScan_Scan.h"
#include "archive/core/zivCompBase.h"
#include "archive/core/zivGbls.h"
#include "archive/core/zivUnsizedFiles.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexlo::archive {

int TPackStream::Compress() {
    ProcessedCount = 0;
    PackedCount = 0;
    SetCancel(false);
    if (archiveFile_.empty()) {
        Report(archiveFile_, "ArchiveFile Property", E_INVALIDNAME);
        return 0;
    }
    if (FileSpec.empty()) {
        Report("", "", E_NOTHINGTODO);
        return 0;
    }
    if (RefusesPassword()) return 0;
    const std::string source = FileSpec.front();
    // A link named here is taken by the scan's rule of links, and what is read is the file it
    // judged.
    struct stat named {}, target {};
    const bool viaLink = ::lstat(source.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    if (viaLink) {
        const TLinkTake take = TakeLink(AT_FDCWD, source.c_str(), named, target);
        if (take == TLinkTake::Folder || take == TLinkTake::NotOwned) {
            Warn(source, LinkNotPackedText(take));
            return 0;
        }
    }
    const int fd = OpenRegularForReading(source);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        Report(source, fd < 0 ? vexlo::platform::SystemErrorText(errno) : "", E_OPEN);
        return 0;
    }
    if (viaLink && (st.st_dev != target.st_dev || st.st_ino != target.st_ino)) {
        ::close(fd);
        Warn(source, "the link leads to another file than when it was listed: it is not packed");
        return 0;
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat ast {};
    if (::stat(archiveFile_.c_str(), &ast) == 0 && ast.st_dev == st.st_dev && ast.st_ino == st.st_ino) {
        Report(archiveFile_, "", 25191);   // "Same input and output file-names"
        return 0;
    }
    FileName = GetFileName(source);
    bool go = true;
    if (OnBegin) OnBegin(this, FileName, 1, go);
    if (!go) return 0;
    // A file whose size is no measure of it (/proc, /sys) is packed from what it held when read
    // to its end.
    int data = -1;
    try {
        data = SnapshotUnsizedFile(fd, st);
    } catch (const EReadError& e) {
        Report(source, e.what(), E_READ);
        if (OnEnd) OnEnd(this, FileName, false);
        return 0;
    }
    struct CloseCopy {
        int fd;
        ~CloseCopy() {
            if (fd >= 0) ::close(fd);
        }
    } copyCloser{data != fd ? data : -1};
    const bool passed = PackInto(archiveFile_, source, data, st, E_WRITE);
    if (OnEnd) OnEnd(this, FileName, passed);
    PackedCount = ProcessedCount = passed ? 1 : 0;
    return ProcessedCount;
}

bool TPackStream::PackInto(const std::string& target, const std::string& source, int fd, const struct stat& st,
                           int createError) {
    try {
        TTempFileStream out(target);
        if (out.Handle() < 0) {
            Report(target, vexlo::platform::SystemErrorText(out.CreateErrno), out.CreateErrno == ENOSPC ? E_DISKFULL : createError);
            return false;
        }
        out.FailAfterBytes = TestFailAfterBytes;
        // The compressed file is as private as its source.
        out.NewFileMode = int(st.st_mode & 0777);
        if (!PackFile(fd, uint64_t(st.st_size), FileName, st.st_mtim.tv_sec, out) || GetCancel()) return false;
        // The file as it was at one moment, whole: one written, grown or cut while it was read fails
        // (`fd` is the file itself unless a snapshot of a file without a size stands for it).
        struct stat now {};
        if (::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino && !UnchangedSince(fd, st))
            throw EReadError("the file changed while it was packed");
        out.Commit();
        ArchiveWritten = true;
        return true;
    } catch (const EWriteError& e) {
        Report(target, e.Errno == ENOSPC ? "" : e.what(), e.Errno == ENOSPC ? E_DISKFULL : E_WRITE);
    } catch (const std::exception& e) {
        Report(source, e.what(), E_READ);
    }
    return false;
}

}  // namespace vexlo::archive
