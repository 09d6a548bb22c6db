// The panel read's helpers in their simplest working form: the file-system folder listing, the
// name order, and empty icon, drive-box, mark-status and sound steps. The panel code replaces
// these bodies (network levels, hidden system folders, every sort order, icon threads, the drive
// box control, the status bar, event sounds); ReadPanel relies only on the signatures.
#include "shell/VexloM.h"

#include "platform/FileInfo.h"

#include <QLabel>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

// The caller's groups, for "this user cannot write".
bool InGroup(gid_t gid) {
    static const std::vector<gid_t> groups = [] {
        std::vector<gid_t> g(size_t(std::max(0, int(getgroups(0, nullptr)))));
        if (!g.empty()) g.resize(size_t(std::max(0, getgroups(int(g.size()), g.data()))));
        g.push_back(getegid());
        return g;
    }();
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Name order: byte by byte with only a-z folded.
bool NameLess(const TPanelEntry& a, const TPanelEntry& b) {
    const QByteArray& x = a.nameBytes;
    const QByteArray& y = b.nameBytes;
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        unsigned char c = uchar(x[i]), d = uchar(y[i]);
        if (c >= 'a' && c <= 'z') c = uchar(c - 32);
        if (d >= 'a' && d <= 'z') d = uchar(d - 32);
        if (c != d) return c < d;
    }
    return x.size() < y.size();
}

}  // namespace

int ReadFolderListing(TForm1&, const QString& path, int) {
    const QByteArray bytes = path.toUtf8();
    if (path.size() > 1) {
        DirTable[0].name = QStringLiteral("..");
        DirTable[0].nameBytes = "..";
    }
    const int fd = open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures are told apart from the success codes 1 and 2 by their sign (ENOENT is 2).
    if (fd < 0) return errno == 0 ? -1 : -errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int err = errno;
        close(fd);
        return -err;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    while (dirent* d = readdir(dir)) {
        const char* n = d->d_name;
        // "." and ".." are never rows, wherever the system returns them.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        TPanelEntry e;
        e.nameBytes = QByteArray(n);
        e.name = DisplayName(e.nameBytes);
        platform::FileStat st;
        bool ok = platform::StatAt(fd, n, st, true);  // a link to a folder is shown as a folder
        if (!ok) ok = platform::StatAt(fd, n, st, false);
        else if (d->d_type == DT_LNK) e.symlink = true;
        if (ok) {
            e.size = int64_t(st.size);
            e.writeTime = st.mtime.sec;
            e.accessTime = st.atime.sec;
            e.creationTime = st.hasBirthTime ? st.btime.sec : 0;
            e.dosDate = LocalDosDateTime(st.mtime.sec);
            e.attributes = platform::AttributesFromStat(std::string_view(n), st, false, uid, gid,
                                                        InGroup(st.gid));
        } else if (n[0] == '.') {
            e.attributes = 0x02;
        }
        if (e.attributes & 0x10) {
            e.kind = TEntryKind::Folder;
            DirTable.push_back(std::move(e));
        } else {
            e.kind = TEntryKind::File;
            FileTable.push_back(std::move(e));
        }
    }
    closedir(dir);
    return 1;
}

void SortPanelTables(TForm1& form, int panel) {
    QAction* noSort = panel == 1 ? form.NoSort : form.NoSort2;
    if (noSort->isChecked()) return;
    std::stable_sort(DirTable.begin() + 1, DirTable.end(), NameLess);
    std::stable_sort(FileTable.begin(), FileTable.end(), NameLess);
}

void StopIconThread(TForm1&, int panel) { Panels[size_t(panel)].iconThreadRunning = false; }
void StartIconThread(TForm1&, int) {}

void UpdateDriveBoxCaption(TForm1& form, int panel, const QString& location) {
    QLabel* box = panel == 1 ? form.DriveBox1 : form.DriveBox2;
    box->setText(location == kFoundFilesPath ? QStringLiteral("Найденные файлы") : location);
}

void UpdateMarkStatus(TForm1&, int) {}

void PlayFormSound(TForm1&, const QString&, bool) {}

}  // namespace vexlo::ui
