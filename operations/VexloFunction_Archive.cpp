#include "operations/VexloFunction_Archive.h"

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivCompBase.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivFileScan_Scan.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivStreams.h"
#include "archive/core/zivUnStream.h"
#include "archive/formats/zip/zivZip.h"
#include "archive/formats/tar/zivTar.h"
#include "archive/formats/lha/zivLha.h"
#include "locations/ArchiveMessages.h"
#include "locations/ArchiveSource.h"
#include "locations/Location.h"
#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction.h"
#include "operations/SfxArchive.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloProgress.h"
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "platform/FileInfo.h"
#include "platform/FileTree.h"
#include "platform/ListedFile.h"
#include "platform/WorkFiles.h"
#include "platform/Folders.h"
#include "platform/SystemErrors.h"

#include <QDateTime>
#include <QLocale>
#include <QProcess>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace vexlo::ui {

namespace {

bool StartsWith(const std::string& s, const std::string& p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::string LowerExt(const std::string& file) {
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = file.substr(dot);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool Is7z(const std::string& file) {
    const std::string e = LowerExt(file);
    return e == ".7z" || e == ".7za";
}

QString FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return DisplayPath(slash == std::string::npos ? path : path.substr(slash + 1));
}

// An output as the person knows it (ArchiveRun::shownFrom, shownTo).
std::string ShownOutput(const ArchiveRun& run, const std::string& output) {
    if (run.shownFrom.empty() || !StartsWith(output, run.shownFrom)) return output;
    return run.shownTo + output.substr(run.shownFrom.size());
}

std::string LocalCopyParent() {
    IPanelHost* host = CurrentPanelHost();
    QString folder = host ? host->LocalCopyFolder() : QString();
    if (folder.isEmpty()) folder = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    if (folder.isEmpty()) folder = QStringLiteral("/tmp/");
    return PathBytes(folder);
}

// The item an engine report names, as the person knows it: an output below the run's extraction
// folder (private, or the target it writes straight into) by its name in the archive, a report
// that names nothing by the archive.
std::string ShownItem(const ArchiveRun& run, const std::string& reported, const std::string& archiveFile) {
    if (reported.empty()) return archiveFile;
    // Written straight into the target, the output is named by its path in the archive too: the
    // report is about the entry.
    if (!run.extractDir.empty() && reported.size() > run.extractDir.size() && StartsWith(reported, run.extractDir))
        return (run.extractPrivate ? std::string() : run.storedFolder) + reported.substr(run.extractDir.size());
    return reported;
}

// "Nothing to do" after the person declined every replacement asked about is what was chosen,
// not a failure.
bool DeclinedNothingToDo(const ArchiveRun& run, int code) {
    return run.declined && (code == archive::E_NOTHINGTODO || code == archive::E_NOTHINGTODO2);
}

// An error of a packing run kept for its summary (a cancel by the person is none).
void NotePackFailure(Operation& op, ArchiveRun& run, const std::string& file, const std::string& detail, int code) {
    if (op.Cancelled || code == archive::E_USERCANCEL || code == archive::E_REGISTRY || code == archive::E_REQUIREDEVENT)
        return;
    run.notPacked.push_back(file);
    run.packFailures.emplace_back(file, locations::ArchiveErrorReport(DisplayPath(file), detail, code));
}

// The common events of readers and writers.
void WireCommon(Operation& op, ArchiveRun& run, archive::TZipCommon& c) {
    c.TranslateOemChar = locations::ArchiveOemTranslation();
    archive::TZipCommon* component = &c;
    c.OnError = [&op, &run, component](archive::TObject*, const std::string& f, const std::string& x, const std::string&,
                                       int code) {
        // A warning: the work went on as usual. Said when the run ends, not counted as an error.
        if (archive::IsWarningCode(code)) {
            run.engineWarnings.push_back({ShownItem(run, f, component->ArchiveFile()), x, code});
            return;
        }
        ++run.errors;
        if (DeclinedNothingToDo(run, code)) return;
        if (run.packSummary) {
            NotePackFailure(op, run, ShownItem(run, f, component->ArchiveFile()), x, code);
            return;
        }
        ArchiveError(op, ShownItem(run, f, component->ArchiveFile()), x, code);
    };
    auto shown = std::make_shared<std::chrono::steady_clock::time_point>();
    c.OnProgress = [&op, &c, shown](archive::TObject*, uint8_t, uint8_t byArchive) {
        const QString status = QStringLiteral("том: ") + DisplayPath(c.VolumeName);
        if (!OffWindowThread()) {
            op.SetStatus(status);
            op.Ui().SetItemPosition(byArchive);
            op.ProcessEvents();
            return;
        }
        // Off the window's thread (RunComponentOffWindowThread): the latest figures a few times a
        // second; the window takes its events on its own.
        const auto now = std::chrono::steady_clock::now();
        if (now - *shown < std::chrono::milliseconds(100) && byArchive < 100) return;
        *shown = now;
        PostToWindowThread([&op, status, byArchive] {
            op.SetStatus(status);
            op.Ui().SetItemPosition(byArchive);
        });
    };
    c.OnProcessEvents = [&op] { op.ProcessEvents(); };
    op.ArchiveCancel = [component] { component->SetCancel(true); };
}

// The folder that holds (or stands for) the disk asked for: the drive's folder unless the person
// names another. False when the person cancels.
bool AskDiskFolder(Operation& op, archive::TZipCommon& c, const QString& prompt) {
    std::string folder = c.DiskFolder;
    if (folder.empty()) {
        folder = c.ArchiveFile();
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash ? slash : 1);
    }
    QString text = DisplayPath(folder);
    if (!op.Ui().AskText(prompt, text)) return false;
    const std::string chosen = PathBytes(text.trimmed());
    if (!chosen.empty()) c.DiskFolder = chosen;
    return true;
}

// The reader's prompts for the disks of a spanned set.
void WireDiskPrompts(Operation& op, archive::TZipCommon& r) {
    r.OnGetZipLastDisk = [&op, &r](archive::TObject*, bool& cancel) {
        cancel = !AskDiskFolder(op, r,
                                QStringLiteral("Вставьте последний диск архива %1 и нажмите «Да» или укажите папку с ним:")
                                    .arg(FileNamePart(r.ArchiveFile())));
    };
    r.OnGetZipFirstDisk = [&op, &r](archive::TObject*, bool& cancel) {
        cancel = !AskDiskFolder(op, r,
                                QStringLiteral("Вставьте первый диск архива %1 и нажмите «Да» или укажите папку с ним:")
                                    .arg(FileNamePart(r.ArchiveFile())));
    };
    r.OnGetZipNextDisk = [&op, &r](archive::TObject*, const std::string& number, bool& cancel) {
        cancel = !AskDiskFolder(op, r,
                                QStringLiteral("Вставьте диск %1 архива %2 и нажмите «Да» или укажите папку с ним:")
                                    .arg(QString::fromStdString(number), FileNamePart(r.ArchiveFile())));
    };
}

// Runs 7zz with an argument list; the password (possibly empty) goes to its standard input.
// Progress lines of -bsp1 move the item bar; Esc kills the program. The exit code, -1 when 7zz
// could not be started.
// folderFd: an open folder 7zz starts in (-1: this process's own).
int Run7zz(Operation& op, const QStringList& args, const std::string& password, const std::string& archiveFile,
           int folderFd = -1) {
    const std::string program = locations::SevenZipProgram();
    if (program.empty()) {
        op.Ui().ShowError(QStringLiteral("Программа 7zz не найдена: архивы 7-Zip недоступны."));
        return -1;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    if (folderFd >= 0)
        p.setChildProcessModifier([folderFd] {
            if (::fchdir(folderFd) != 0) ::_exit(127);
        });
    locations::StartSevenZip(p, args);
    if (!p.waitForStarted()) {
        op.Ui().ShowError(QStringLiteral("Программа 7zz не найдена: архивы 7-Zip недоступны."));
        return -1;
    }
    p.write(QByteArray::fromStdString(password) + '\n');
    p.closeWriteChannel();
    QByteArray pending;
    // The events processed below may see the program end (QProcess then is not running, and
    // waitForFinished answers false at once): the state ends the loop, not that answer alone.
    while (p.state() != QProcess::NotRunning && !p.waitForFinished(50)) {
        pending += p.readAllStandardOutput();
        // "\b\b\b 42% 3 - name": the last percentage seen wins.
        const qsizetype pct = pending.lastIndexOf('%');
        if (pct > 0) {
            qsizetype s = pct;
            while (s > 0 && pending[s - 1] >= '0' && pending[s - 1] <= '9') --s;
            if (s < pct) op.Ui().SetItemPosition(pending.mid(s, pct - s).toInt());
            pending = pending.mid(pct + 1);
        }
        op.ProcessEvents();
        if (op.Cancelled) {
            p.kill();
            p.waitForFinished(-1);
            return -1;
        }
    }
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    if (p.exitCode() != 0) ArchiveError(op, archiveFile, locations::SevenZipFailure(p.readAllStandardError()), p.exitCode());
    return p.exitCode();
}

// True when 7zz lists an entry of the archive as encrypted or cannot list the archive without a
// password. A missing 7zz answers false: the extraction itself then says that it is missing.
bool SevenZipNeedsPassword(const std::string& archiveFile) {
    if (locations::SevenZipProgram().empty()) return false;
    std::vector<locations::ArchiveEntry> entries;
    QString error;
    if (!locations::ListWith7zz(QByteArray::fromStdString(archiveFile), entries, &error)) return true;
    for (const locations::ArchiveEntry& e : entries)
        if (e.encrypted) return true;
    return false;
}

// Files (anything but folders) at or below `path`.
size_t CountFilesBelow(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status top = fs::symlink_status(path, ec);
    if (ec) return 0;
    if (!fs::is_directory(top)) return 1;
    size_t n = 0;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        if (!it->is_directory(ec) || it->is_symlink(ec)) ++n;
    return n;
}

// An unpacking extracts into a private work folder and then moves what came out into place. The
// move speaks of unpacking and names the target (Operation::UnpackWork); when it stops part-way,
// the end says how many files reached the target and that the rest did not, never that anything
// stays in the work folder (which is removed).
class UnpackMove {
public:
    UnpackMove(Operation& op, const std::string& work) : op_(op), work_(WithSlash(work)) {
        // Counted off the window's thread (a tree of many files takes a while), and counted whole
        // even when Esc comes meanwhile: the end's figures need it.
        RunOffWindowThread(op, [this](const std::atomic<bool>&) { total_ = CountFilesBelow(work_); });
    }
    ~UnpackMove() {
        op_.UnpackWork.clear();
        op_.UnpackTarget.clear();
    }
    UnpackMove(const UnpackMove&) = delete;
    UnpackMove& operator=(const UnpackMove&) = delete;
    OperationResult Move(const std::string& source, const std::string& target) {
        op_.UnpackWork = source;
        op_.UnpackTarget = target;
        const OperationResult r = MoveItem(op_, source, target);
        op_.UnpackWork.clear();
        op_.UnpackTarget.clear();
        return r;
    }
    // `folder`: where the files went, as the end names it.
    void Finish(const std::string& folder) {
        auto& notMoved = op_.NotMoved;
        notMoved.erase(std::remove_if(notMoved.begin(), notMoved.end(),
                                      [this](const std::string& p) { return StartsWith(WithSlash(p), work_); }),
                       notMoved.end());
        // Files the person chose not to put in place (No to replacing one) are no failure: only a
        // move that failed or was stopped is said to be incomplete.
        if (total_ == 0 || (!op_.Failed && !op_.Cancelled)) return;
        const size_t left = CountFilesBelow(work_);
        if (left == 0) return;
        op_.Failed = true;
        op_.Ui().ShowError(
            QStringLiteral("Распаковка в папку %1 не завершена: записано файлов: %2 из %3, остальные не записаны.")
                .arg(DisplayPath(folder))
                .arg(total_ - std::min(left, total_))
                .arg(total_));
    }

private:
    Operation& op_;
    std::string work_;
    size_t total_ = 0;
};

// The folder an unpacking writes into must take files: one this user cannot write is said by
// name before anything is extracted.
bool UnpackTargetWritable(Operation& op, const std::string& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    const int err = errno;
    op.Failed = true;
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    op.Ui().ShowError(QStringLiteral("Не удалось распаковать архив в папку %1 (%2).").arg(DisplayPath(shown), ErrorMessage(err)));
    return false;
}

}  // namespace

bool Picked(std::vector<ArchivePick>& picks, const std::string& rel, int occurrence) {
    if (picks.empty()) return true;
    bool taken = false;
    for (ArchivePick& p : picks) {
        const bool folderPick = p.occurrence < 0;
        const bool same = rel == p.path && (folderPick || p.occurrence == occurrence);
        const bool below = folderPick && rel.size() > p.path.size() && StartsWith(rel, p.path) && rel[p.path.size()] == '/';
        if (same || below) taken = p.met = true;
    }
    return taken;
}

PickIndex::PickIndex(std::vector<ArchivePick>& picks) : picks_(picks) {
    for (size_t i = 0; i < picks.size(); ++i) {
        byPath_.emplace(picks[i].path, i);
        if (picks[i].occurrence >= 0) filePaths_.insert(picks[i].path);
        maxSlashes_ = std::max(maxSlashes_, size_t(std::count(picks[i].path.begin(), picks[i].path.end(), '/')));
    }
}

bool PickIndex::Picked(const std::string& rel, int occurrence) {
    if (picks_.empty()) return true;
    bool taken = false;
    // The picks of the entry's own path, then the folder picks of each folder above it.
    auto range = byPath_.equal_range(rel);
    for (auto it = range.first; it != range.second; ++it) {
        ArchivePick& p = picks_[it->second];
        if (p.occurrence < 0 || p.occurrence == occurrence) taken = p.met = true;
    }
    // A folder above the entry is a pick only as deep as the deepest pick (a deep entry is not
    // cut into every one of its folders).
    size_t level = 0;
    for (size_t slash = rel.find('/'); slash != std::string::npos && level++ <= maxSlashes_;
         slash = rel.find('/', slash + 1)) {
        range = byPath_.equal_range(rel.substr(0, slash));
        for (auto it = range.first; it != range.second; ++it) {
            ArchivePick& p = picks_[it->second];
            if (p.occurrence < 0) taken = p.met = true;
        }
    }
    return taken;
}

ArchiveRun::ArchiveRun() = default;
ArchiveRun::~ArchiveRun() {
    writer.reset();
    if (!nestedFolder.empty()) platform::RemoveTree(nestedFolder);
}

namespace {

// The name of the tar inside a compressed file: "a.tgz" and "a.tar.gz" hold "a.tar".
std::string InnerTarName(const std::string& archiveFile) {
    const size_t slash = archiveFile.rfind('/');
    std::string name = slash == std::string::npos ? archiveFile : archiveFile.substr(slash + 1);
    const std::string lower = LowerExt(name);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
        if (lower == ".tgz" || lower == ".tbz" || lower == ".tbz2" || lower == ".taz") name += ".tar";
    }
    if (LowerExt(name) != ".tar") name += ".tar";
    return name;
}

// "Файл ... уже существует. Заменить его?" with Yes/All/No/None, remembered for the operation.
archive::TOverwriteMode AskReplace(Operation& op, const std::string& file) {
    if (op.NoToAll) return archive::omSkip;
    if (op.YesToAll) return archive::omOverwrite;
    switch (op.Ui().AskYesAllNoAll(QStringLiteral("Файл %1 уже существует. Заменить его?").arg(DisplayPath(file)))) {
    case 1: return archive::omOverwrite;
    case 2: op.YesToAll = true; return archive::omOverwrite;
    case 3: return archive::omSkip;
    default: op.NoToAll = true; return archive::omSkip;
    }
}

// A file of the target that an entry written straight into it would replace, asked about as a
// copy asks: both files' sizes and dates, the new one named by its path in the archive. Yes, All,
// No, None, remembered for the operation.
archive::TOverwriteMode AskReplaceByEntry(Operation& op, const ArchiveRun& run, const archive::TDecompressClass& reader,
                                          const std::string& file) {
    if (op.NoToAll) return archive::omSkip;
    if (op.YesToAll) return archive::omOverwrite;
    struct stat old{};
    if (::lstat(file.c_str(), &old) != 0) return archive::omOverwrite;
    struct stat entry{};
    entry.st_mode = S_IFREG;
    entry.st_size = std::max<int64_t>(reader.EntryInfo.UnpackedSize, 0);
    entry.st_mtim.tv_sec = reader.EntryUnixTime > 0 ? reader.EntryUnixTime
                           : reader.FileDateTime != 0 ? archive::DateTimeToUnix(reader.FileDateTime) : 0;
    const std::string inArchive = WithSlash(reader.ArchiveFile()) + run.storedFolder +
                                  (StartsWith(file, run.extractDir) ? file.substr(run.extractDir.size()) : file);
    // A file without write permission is replaced only when the person knows that it is read-only.
    const bool readOnly = S_ISREG(old.st_mode) && ((old.st_mode & 0222) == 0 ||
                                                    (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES));
    const QString text =
        (readOnly ? QStringLiteral("Файл %1 уже существует и доступен только для чтения.\nЗаменить: \n  Размер: %2 байт\n  Дата: %3\nНовым: %4\n  Размер: %5 байт\n  Дата: %6")
                  : QStringLiteral("Файл %1 уже существует.\nЗаменить: \n  Размер: %2 байт\n  Дата: %3\nНовым: %4\n  Размер: %5 байт\n  Дата: %6"))
            .arg(DisplayPath(file), SizeTextOf(old), DateTextOf(old), DisplayPath(inArchive), SizeTextOf(entry), DateTextOf(entry));
    switch (op.Ui().AskYesAllNoAll(text)) {
    case 1: return archive::omOverwrite;
    case 2: op.YesToAll = true; return archive::omOverwrite;
    case 3: return archive::omSkip;
    default: op.NoToAll = true; return archive::omSkip;
    }
}

// The private folder where the tar of a compressed archive (gzip or bzip2 `kind`) is written before
// it is compressed into `archiveFile`; `tarPath` the tar there (not made yet). False (said) when the
// folder cannot be made.
bool PrepareNestedTar(Operation& op, ArchiveRun& run, const std::string& archiveFile, archive::TArcType kind,
                      std::string& tarPath) {
    const std::string folder = locations::MakePrivateFolder(QByteArray::fromStdString(LocalCopyParent())).toStdString();
    if (folder.empty()) {
        op.Ui().ShowError(QStringLiteral("Не удалось создать временную папку."));
        return false;
    }
    run.nestedFolder = folder;
    run.nestedKind = kind;
    run.nestedArchive = archiveFile;
    tarPath = WithSlash(folder) + InnerTarName(archiveFile);
    return true;
}

// Opens the tar inside a gzip or bzip2 file for the tar writer: true with run.nestedArchive set
// and `tarPath` the decompressed tar. A compressed single file (no tar inside) is refused in a
// balloon: it holds one file, and nothing can be added to it or deleted from it.
bool OpenNestedTar(Operation& op, ArchiveRun& run, const std::string& archiveFile, archive::TArcType kind,
                   std::string& tarPath) {
    std::unique_ptr<archive::TUnStream> reader = archive::CreateReaderAs<archive::TUnStream>(kind);
    archive::TFileStream32 in(archiveFile, archive::fmOpenRead);
    if (!reader || in.Handle < 0) {
        op.Ui().ShowError(QStringLiteral("Нет доступа к файлу или каталогу %1 (%2).")
                              .arg(DisplayPath(archiveFile), QString::fromStdString(vexlo::platform::SystemErrorText(errno))));
        return false;
    }
    if (!reader->StartsWithTar(&in)) {
        op.Ui().ShowError(QStringLiteral("Сжатый файл %1 хранит только один файл: добавить в него файлы или "
                                         "удалить их из него нельзя.")
                              .arg(DisplayPath(archiveFile)));
        return false;
    }
    in.Seek(0, archive::soFromBeginning);
    if (!PrepareNestedTar(op, run, archiveFile, kind, tarPath)) return false;
    op.SetStatus(QStringLiteral("Распаковка архива:"));
    op.ProcessEventsNow();
    // The tar inside is decoded into the private folder, which goes with the run.
    const int fd = ::open(tarPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::string why;
    archive::CodecStatus status = archive::CodecStatus::Ok;
    bool written = fd >= 0;
    if (written) {
        status = reader->DecodeFromStart(&in, [&](const uint8_t* data, size_t n) {
            while (n > 0) {
                const ssize_t w = ::write(fd, data, n);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    why = vexlo::platform::SystemErrorText(w < 0 ? errno : ENOSPC);
                    written = false;
                    return false;
                }
                data += w;
                n -= size_t(w);
            }
            return true;
        }, why);
        if (::close(fd) != 0 && written) {
            why = vexlo::platform::SystemErrorText(errno);
            written = false;
        }
    } else {
        why = vexlo::platform::SystemErrorText(errno);
    }
    if (!written || status != archive::CodecStatus::Ok) {
        if (why.empty()) why = archive::CodecStatusText(status);
        ArchiveError(op, archiveFile, why, archive::E_READ);
        return false;
    }
    return true;
}

// After the tar writer: the tar compressed again into the archive (a hidden file beside it, renamed
// over it once complete). False when that failed; the archive is then as it was.
bool CloseNestedTar(Operation& op, ArchiveRun& run) {
    std::unique_ptr<archive::TCompressClass> packer = archive::CreateWriter(run.nestedKind);
    if (!packer) return false;
    packer->Tag = 2;
    packer->SetArchiveFile(run.nestedArchive);
    packer->FileSpec = {run.writer->ArchiveFile()};
    packer->NamesAsGiven = true;   // the tar's name is a name, whatever it holds
    packer->RecurseDirs = false;
    packer->ConfirmOverwrites = false;   // replacing the archive is what was asked for
    packer->Switch = archive::swAdd;
    WireCommon(op, run, *packer);
    op.SetStatus(QStringLiteral("Упаковка..."));
    const int errorsBefore = run.errors;
    const int written = packer->Compress();
    op.ArchiveCancel = nullptr;
    return written == 1 && packer->ArchiveWritten && run.errors == errorsBefore && !op.Cancelled;
}

}  // namespace

qsizetype ArchiveExtensionLength(const QString& name) {
    const QString lower = name.toLower();
    qsizetype longest = 0;
    const auto consider = [&](const QString& ext) {
        if (lower.size() > ext.size() && ext.size() > longest && lower.endsWith(ext)) longest = ext.size();
    };
    size_t count = 0;
    const archive::TFormatInfo* rows = archive::FormatTable(count);
    for (size_t i = 0; i < count; ++i)
        for (const QString& ext : QString::fromUtf8(rows[i].Extensions).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (ext != QLatin1String(".exe")) consider(ext);  // a program is no archive by its name
    consider(QStringLiteral(".7z"));
    consider(QStringLiteral(".7za"));
    return longest;
}

std::string ArchiveOfLocation(const std::string& locationBytes) {
    const locations::Location at = locations::Location::Parse(locations::PathText(QByteArray::fromStdString(locationBytes)));
    return at.IsArchive() ? at.Path().toStdString() : std::string();
}

std::string InnerPrefix(const QString& arcDir) {
    QByteArray p = locations::CleanEntryPath(locations::PathBytes(arcDir));
    if (!p.isEmpty()) p += '/';
    return p.toStdString();
}

bool SafeItemName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void ArchiveError(Operation& op, const std::string& fileName, const std::string& message, int code) {
    // A cancel by the person (Esc, a question or prompt answered "Отмена") is no failure.
    if (op.Cancelled || code == archive::E_USERCANCEL || code == archive::E_REGISTRY || code == archive::E_REQUIREDEVENT)
        return;
    op.ShowArchiveError(locations::ArchiveErrorReport(DisplayPath(fileName), message, code));
}

namespace {

// Why this user cannot rewrite the existing archive file (its read-only mark, or a folder that takes
// no new file beside it); "" when it can, or when there is no such file.
QString ArchiveUnchangeableReason(const std::string& archiveFile) {
    struct stat st{};
    if (::stat(archiveFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // A read-only mark binds root too (for whom access() finds every file writable).
    if (!(st.st_mode & S_IWUSR) || ::access(archiveFile.c_str(), W_OK) != 0)
        return QStringLiteral("Архив %1 нельзя изменить: файл архива доступен только для чтения.").arg(DisplayPath(archiveFile));
    // The new archive is made beside the old one (where a link leads) and renamed over it.
    std::string real = archiveFile;
    if (char* resolved = ::realpath(archiveFile.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    const size_t slash = real.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : real.substr(0, slash ? slash : 1);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int err = errno;
        return QStringLiteral("Архив %1 нельзя изменить: запись в папку %2 невозможна (%3).")
            .arg(DisplayPath(archiveFile), DisplayPath(folder), QString::fromStdString(vexlo::platform::SystemErrorText(err)));
    }
    return {};
}

QString ReadOnlyKindText(const std::string& archiveFile) {
    return QStringLiteral("Архив %1 нельзя изменить: этот тип архивов только читается.").arg(DisplayPath(archiveFile));
}

}  // namespace

QString ArchiveChangeRefusal(const std::string& archiveFile) {
    const archive::TArcType kind = archive::RecogniseArchive(archiveFile);
    // 7-Zip archives are read through 7zz and never written back.
    if (!archive::IsArchiveKind(kind)) return Is7z(archiveFile) ? ReadOnlyKindText(archiveFile) : QString();
    if (!archive::FormatInfo(kind).Writer) return ReadOnlyKindText(archiveFile);
    return ArchiveUnchangeableReason(archiveFile);
}

QString ListOnlyArchiveText(const std::string& archiveFile) {
    if (Is7z(archiveFile)) return {};
    const archive::TArcType kind = archive::RecogniseArchive(archiveFile);
    if (archive::FormatInfo(kind).Reader || !archive::IsArchiveKind(kind)) return {};
    return QStringLiteral("Распаковка архивов этого типа (%1) не поддерживается: архив %2 можно только просмотреть.")
        .arg(QString::fromUtf8(archive::FormatInfo(kind).Name), DisplayPath(archiveFile));
}

bool CanUnpack(Operation& op, const std::string& archiveFile) {
    // A FIFO, socket or device is never opened to look for an archive in it (a FIFO would wait).
    if (const platform::SpecialFile special = platform::SpecialFileAt(archiveFile); special != platform::SpecialFile::None) {
        op.Ui().ShowError(QStringLiteral("Файл %1 нельзя распаковать: %2.")
                              .arg(DisplayPath(archiveFile), QString::fromStdString(platform::NotRegularFileText(special))));
        return false;
    }
    if (Is7z(archiveFile)) return true;
    const archive::TArcType kind = archive::RecogniseArchive(archiveFile);
    if (archive::FormatInfo(kind).Reader) return true;
    if (archive::IsArchiveKind(kind))
        op.Ui().ShowError(ListOnlyArchiveText(archiveFile));
    else
        op.Ui().ShowError(QStringLiteral("Файл %1 не удалось открыть как архив.").arg(DisplayPath(archiveFile)));
    return false;
}

void CreateArchiveReader(Operation& op, ArchiveRun& run, const std::string& archiveFile, const std::string& extractDir,
                         const std::string& defaultDir) {
    run.reader.reset();
    run.sevenZip = false;
    run.extractDir = WithSlash(extractDir);
    const archive::TArcType kind = archive::RecogniseArchive(archiveFile);
    run.reader = archive::CreateReader(kind);
    if (run.reader) {
        archive::TDecompressClass& r = *run.reader;
        r.SetArchiveFile(archiveFile);
        r.Tag = 1;
        r.SetCancel(false);
        r.CreateStoredDirs = false;
        // The extraction folder is a fresh one: a file there is an earlier entry of the same name
        // (an archive may hold a name twice), asked about as any existing target.
        r.ConfirmOverwrites = true;
        r.DefaultDir = defaultDir;
        r.SetExtractDir(run.extractDir);
        r.FileSpec = {"*"};
        WireCommon(op, run, r);
        r.OnWarning = [&run](archive::TObject*, const std::string& entry, const std::string& message) {
            // Said only of what was asked for: the reader passes every entry, the rows not picked too.
            if (!run.selection.empty()) {
                const std::string clean = locations::CleanEntryPath(QByteArray::fromStdString(entry)).toStdString();
                const bool picked = std::any_of(run.selection.begin(), run.selection.end(), [&clean](const ArchivePick& p) {
                    return clean == p.path || StartsWith(clean, WithSlash(p.path));
                });
                if (!picked) return;
            }
            run.warnings.push_back(DisplayPath(entry) + QStringLiteral(": ") + locations::ArchiveDetailText(message));
        };
        if (kind == archive::atRar) r.TranslateOemChar = true;
        const std::string base = run.extractDir;
        // Per run: the picks by path (built at the first entry, the selection being complete by
        // then) and when the paths were last shown.
        struct BeginState {
            std::unique_ptr<PickIndex> picks;
            std::chrono::steady_clock::time_point shown{};
            bool anyShown = false;
        };
        auto state = std::make_shared<BeginState>();
        r.OnBegin = [&op, &run, base, state](archive::TObject* sender, const std::string& out, int, bool& extract) {
            // Only the selected entries are taken; names were cleaned by the reader already. A
            // file row stands for one entry of its name: they are counted in the archive's order.
            // Written straight into the target, the entry's path below the panel's folder: its
            // path in the archive has that folder in front.
            const std::string rel = !StartsWith(out, base) ? std::string() : run.storedFolder + out.substr(base.size());
            const bool folder = !rel.empty() && rel.back() == '/';
            std::string relNoTail = rel;
            while (!relNoTail.empty() && relNoTail.back() == '/') relNoTail.pop_back();
            if (!state->picks) state->picks = std::make_unique<PickIndex>(run.selection);
            // Only the entries a file row names are counted and followed (an entry inside a picked
            // folder has no row of its own): an archive of many entries keeps no record per entry.
            const bool fileRow = !folder && !relNoTail.empty() && state->picks->NamesFilePick(relNoTail);
            const int occurrence = fileRow ? run.filesMet[relNoTail]++ : -1;
            extract = !relNoTail.empty() && state->picks->Picked(relNoTail, occurrence);
            if (!extract) return;
            if (fileRow) run.underWay[out].push_back(occurrence);
            // The paths are shown as the entries go, at most ten times a second: laying out the
            // two lines for each of many small entries took longer than writing them.
            const auto now = std::chrono::steady_clock::now();
            if (state->anyShown && now - state->shown < std::chrono::milliseconds(100)) return;
            state->anyShown = true;
            state->shown = now;
            PostToWindowThread([&op, from = static_cast<archive::TZipCommon*>(sender)->ArchiveFile(), to = ShownOutput(run, out)] {
                op.ShowFromTo(from, to);
            });
        };
        r.OnEnd = [&run](archive::TObject*, const std::string& out, bool pass) {
            if (!pass) ++run.failedEntries;
            const auto entry = run.underWay.find(out);
            if (entry == run.underWay.end() || entry->second.empty()) return;
            if (pass) run.arrived.insert({out, entry->second.front()});
            entry->second.pop_front();
        };
        r.OnExtractFileExists = [&op, &run](archive::TObject* sender, const std::string& file, std::string&,
                                            archive::TOverwriteMode& mode) {
            // An earlier entry of the same name is asked about by the target's name; a file that
            // was in the target before as a copy asks, with both files' sizes and dates.
            const auto& reader = *static_cast<archive::TDecompressClass*>(sender);
            mode = run.extractPrivate || reader.TakenByThisRun(file) ? AskReplace(op, ShownOutput(run, file))
                                                                       : AskReplaceByEntry(op, run, reader, file);
            if (mode != archive::omSkip) return;
            run.declined = true;
            if (!run.extractPrivate) run.keptTargets.push_back(file);
            // The entry kept out is no longer under way.
            if (const auto entry = run.underWay.find(file); entry != run.underWay.end() && !entry->second.empty())
                entry->second.pop_back();
        };
        r.OnGetPassword = [&op](archive::TObject*, const std::string&, std::string& password, archive::TSeedKeyRecord&,
                                archive::TSeedKeyRecord&, bool& tryAgain) {
            QString text = QString::fromStdString(password);
            tryAgain = op.Ui().AskPassword(QStringLiteral("Для распаковки архива требуется пароль, введите его:"), text);
            if (tryAgain) password = text.toStdString();
            op.Cancelled = !tryAgain;
        };
        WireDiskPrompts(op, r);
        // A folder this user may not write (checked before, changed since): no other folder is
        // offered, the run stops and the engine names the folder with the system's reason.
        r.OnLimitedUser = [](archive::TObject*, const std::string&, std::string&, bool& cancel) { cancel = true; };
        r.OnNextVolume = [&op](archive::TObject*, std::string& volume, int, bool exists, bool& cancel) {
            cancel = false;
            if (exists) return;
            QString path = DisplayPath(volume);
            if (op.Ui().AskText(QStringLiteral("Не удалось найти том: %1, введите путь самостоятельно:").arg(FileNamePart(volume)), path))
                volume = PathBytes(path);
            else
                cancel = true;
        };
        return;
    }
    if (Is7z(archiveFile)) {
        run.sevenZip = true;
        run.sevenZipArchive = archiveFile;
        // The password is asked only for an archive that needs one: 7zz lists its entries as
        // encrypted, or cannot list it at all without the password (encrypted names).
        if (!SevenZipNeedsPassword(archiveFile)) return;
        QString password;
        const bool answered = op.Ui().AskPassword(
            QStringLiteral("Если распаковки архива требуется пароль, введите пароль (проверка не производится):"), password);
        op.Cancelled = !answered;
        run.sevenZipPassword = answered ? password.toStdString() : std::string();
        if (!answered) op.Ui().ShowError(QStringLiteral("Распаковка архива %1 отменена: пароль не введён.").arg(DisplayPath(archiveFile)));
        return;
    }
    CanUnpack(op, archiveFile);   // says why nothing can be unpacked
}

QString ArchiveWarningsText(const std::vector<QString>& warnings) {
    if (warnings.empty()) return {};
    QString text = QStringLiteral("Элементы архива переименованы или пропущены ради безопасности: %1").arg(warnings.size());
    const size_t shown = std::min<size_t>(warnings.size(), 10);
    for (size_t i = 0; i < shown; ++i) text += QStringLiteral("\n") + warnings[i];
    if (warnings.size() > shown) text += QStringLiteral("\n… и ещё %1").arg(warnings.size() - shown);
    return text;
}

namespace {

// An event of a component running off the window's thread, made to run on the window's thread:
// the worker waits for it (a question's answer comes back through its arguments).
template <typename... A>
void EventOnWindowThread(std::function<void(A...)>& event) {
    if (!event) return;
    event = [inner = std::move(event)](A... args) { OnWindowThread([&] { inner(std::forward<A>(args)...); }); };
}

// Runs the component's `run` (its Extract or Compress) on a worker while the window's thread takes
// its events, so that no archive, however large or deep, holds the window. Every event that reaches
// the person (errors, questions, prompts for disks, volumes and passwords) runs on the window's
// thread, the worker waiting for it; the per-entry events (OnBegin, OnEnd, OnWarning) run on the
// worker and touch only the run's own record, which nothing else touches meanwhile, and hand
// what they show over (PostToWindowThread). The progress is shown a few times a second. Esc
// (the operation cancelled) reaches the component on the worker, where it asks for events.
void RunComponentOffWindowThread(Operation& op, archive::TZipCommon& c, const std::function<void()>& run) {
    EventOnWindowThread(c.OnError);
    EventOnWindowThread(c.OnActivate);
    EventOnWindowThread(c.OnDeactivate);
    EventOnWindowThread(c.OnExcludeFile);
    EventOnWindowThread(c.OnRenameFile);
    EventOnWindowThread(c.OnLimitedUser);
    EventOnWindowThread(c.OnNextVolume);
    EventOnWindowThread(c.OnGetPassword);
    EventOnWindowThread(c.OnCorruptZipHeader);
    EventOnWindowThread(c.OnGetZipFirstDisk);
    EventOnWindowThread(c.OnGetZipNextDisk);
    EventOnWindowThread(c.OnGetZipLastDisk);
    EventOnWindowThread(c.OnInsertDisk);
    EventOnWindowThread(c.OnDeleteFile);
    EventOnWindowThread(c.OnFileExists);
    EventOnWindowThread(c.OnNestedTarFile);
    EventOnWindowThread(c.OnDiskInDrvErr);
    EventOnWindowThread(c.OnDiskWriteProtectErr);
    if (c.OnAskRetry) {
        c.OnAskRetry = [inner = std::move(c.OnAskRetry)](const std::string& text) {
            bool again = false;
            OnWindowThread([&] { again = inner(text); });
            return again;
        };
    }
    if (auto* reader = dynamic_cast<archive::TDecompressClass*>(&c)) {
        EventOnWindowThread(reader->OnExtractFileExists);
        EventOnWindowThread(reader->OnBadPassword);
    }
    std::atomic<bool> stopped{false};
    // Esc calls ArchiveCancel on the window's thread: the component is told on the worker instead.
    op.ArchiveCancel = nullptr;
    std::exception_ptr failure;
    RunOffWindowThread(op, [&](const std::atomic<bool>& stop) {
        c.OnProcessEvents = [&c, &stop, &stopped] {
            if (stop.load() && !stopped.exchange(true)) c.SetCancel(true);
        };
        try {
            if (!stop.load()) run();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    c.OnProcessEvents = [&op] { op.ProcessEvents(); };
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void RunExtraction(Operation& op, ArchiveRun& run) {
    if (op.Cancelled) return;
    op.ProcessEventsNow();
    op.SetStatus(QString());
    if (run.reader) {
        run.warnings.clear();
        run.engineWarnings.clear();
        archive::TDecompressClass& reader = *run.reader;
        RunComponentOffWindowThread(op, reader, [&reader] { reader.Extract(); });
        op.ArchiveCancel = nullptr;
        // A picked file row that the archive no longer holds: it changed after the panel read it.
        // (Folder rows are left out: not every reader reports a folder entry on its own.)
        if (!op.Cancelled && run.errors == 0) {
            QStringList missing;
            for (const ArchivePick& p : run.selection)
                if (!p.met && p.occurrence >= 0) missing << DisplayPath(p.path);
            if (!missing.isEmpty())
                op.Ui().ShowError(QStringLiteral("Архив %1 изменился: в нём больше нет %2.")
                                      .arg(DisplayPath(run.reader->ArchiveFile()), missing.join(QStringLiteral(", "))));
        }
        if (!run.warnings.empty()) op.Ui().ShowError(ArchiveWarningsText(run.warnings));
        if (!run.engineWarnings.empty() && !op.Cancelled) {
            QStringList lines;
            for (const ArchiveRun::EngineWarning& w : run.engineWarnings) {
                // The code's text, then what the engine added, in the interface's words (the skipped
                // line in it as it is).
                QString what = locations::ArchiveCodeText(w.code);
                if (!w.message.empty()) what += QStringLiteral(": ") + locations::ArchiveDetailText(w.message);
                lines << QStringLiteral("Предупреждение архива %1 (%2). Код: %3").arg(DisplayPath(w.file), what, QString::number(w.code));
            }
            op.Ui().ShowWarning(lines.join(QLatin1Char('\n')));
        }
        return;
    }
    if (!run.sevenZip) return;
    QStringList args{QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bsp1"), QStringLiteral("-bso0"),
                     QStringLiteral("-sccUTF-8"), QStringLiteral("-o") + locations::PathText(QByteArray::fromStdString(run.extractDir)),
                     QStringLiteral("--"), locations::PathText(QByteArray::fromStdString(run.sevenZipArchive))};
    for (const ArchivePick& s : run.selection) args << locations::PathText(QByteArray::fromStdString(s.path));
    op.ShowFromTo(run.sevenZipArchive, run.targetDir);
    run.sevenZipExit = Run7zz(op, args, run.sevenZipPassword, run.sevenZipArchive);
    if (run.sevenZipExit != 0) ++run.failedEntries;
}

void CreateArchiveWriter(Operation& op, ArchiveRun& run, const std::string& archiveFile, const std::string& defaultDir,
                         bool wholeFiles, archive::TArcType chosen) {
    run.writer.reset();
    archive::TArcType kind = archive::RecogniseArchive(archiveFile);
    struct stat st{};
    if (!archive::IsArchiveKind(kind)) {
        // A new archive: the kind chosen for it, else the kind its extension names. Gzip files of
        // whole files also take the place of an existing file of that name that is no archive
        // (after the question).
        archive::TArcType byName = chosen;
        const std::string ext = byName == archive::atNA ? LowerExt(archiveFile) : std::string();
        size_t count = 0;
        const archive::TFormatInfo* rows = archive::FormatTable(count);
        for (size_t i = 0; i < count && !ext.empty(); ++i) {
            const std::string exts = std::string(";") + rows[i].Extensions + ";";
            if (rows[i].Writer && exts.find(";" + ext + ";") != std::string::npos) {
                byName = rows[i].Kind;
                break;
            }
        }
        if (::stat(archiveFile.c_str(), &st) != 0 || (wholeFiles && byName == archive::atGZip)) kind = byName;
    }
    // An existing archive that this user may not rewrite is said so before anything is done; the
    // engine would only report that an event to ask about it is missing.
    if (archive::IsArchiveKind(kind) && archive::FormatInfo(kind).Writer && !(wholeFiles && kind == archive::atGZip)) {
        if (const QString why = ArchiveUnchangeableReason(archiveFile); !why.isEmpty()) {
            op.Ui().ShowError(why);
            return;
        }
    }
    std::string nestedTar;
    const bool compressedTarChosen = chosen == archive::atTarGz || chosen == archive::atTarBz;
    if ((!wholeFiles || compressedTarChosen) && (kind == archive::atGZip || kind == archive::atBz2) &&
        ::stat(archiveFile.c_str(), &st) == 0) {
        // An existing compressed file: the tar inside it is what changes, never the file replaced
        // by what was added.
        if (!OpenNestedTar(op, run, archiveFile, kind, nestedTar)) return;
        kind = archive::atTar;
    } else if (kind == archive::atTarGz || kind == archive::atTarBz) {
        // A new compressed tar: the tar is written in a private folder and compressed into the
        // archive when it is complete.
        if (!PrepareNestedTar(op, run, archiveFile, kind == archive::atTarGz ? archive::atGZip : archive::atBz2, nestedTar))
            return;
        kind = archive::atTar;
    }
    if (chosen != archive::atNA && !archive::IsArchiveKind(kind)) {
        // The name is taken by a file that is no archive: never packed over.
        op.Ui().ShowError(QStringLiteral("Файл %1 уже существует и не является архивом.").arg(DisplayPath(archiveFile)));
        return;
    }
    run.writer = archive::CreateWriter(kind);
    if (!run.writer) {
        // Kinds the engine only reads (7-Zip through 7zz, RAR, ARJ, ...): shown, never changed.
        op.Ui().ShowError(ReadOnlyKindText(archiveFile));
        return;
    }
    archive::TCompressClass& w = *run.writer;
    w.Tag = 2;
    w.StoredDirNames = archive::sdExplorer_UserDefineDefaultDir;
    w.DefaultDir = defaultDir;
    w.DeleteOptions = archive::doFinal;
    w.SetArchiveFile(nestedTar.empty() ? archiveFile : nestedTar);
    if (!nestedTar.empty()) {
        // Moved files go only once the compressed archive holds them (RunCompression).
        w.DeferSourceRemoval = true;
    }
    w.FileSpec.clear();
    w.SetCancel(false);
    w.RecurseDirs = false;
    WireCommon(op, run, w);
    // New names are written as UTF-8 (flagged), as Linux names are; the translation option only
    // decides how names from DOS and Windows hosts are read.
    w.TranslateOemChar = false;
    w.Attributes = archive::AttrBit(archive::fsZeroAttr) | archive::AttrBit(archive::fsReadOnly) |
                   archive::AttrBit(archive::fsHidden) | archive::AttrBit(archive::fsSysFile) |
                   archive::AttrBit(archive::fsVolumeID) | archive::AttrBit(archive::fsDirectory) |
                   archive::AttrBit(archive::fsArchive);
    // The person sees the archive, also while the tar inside it is what is written.
    const std::string shownArchive = nestedTar.empty() ? std::string() : archiveFile;
    w.OnBegin = [&op, shownArchive](archive::TObject* sender, const std::string& file, int, bool&) {
        op.ShowFromTo(file, shownArchive.empty() ? static_cast<archive::TZipCommon*>(sender)->ArchiveFile() : shownArchive);
    };
    if (!nestedTar.empty()) {
        w.OnError = [&op, &run, nestedTar, archiveFile](archive::TObject*, const std::string& f, const std::string& x,
                                                        const std::string&, int code) {
            ++run.errors;
            if (DeclinedNothingToDo(run, code)) return;
            if (run.packSummary) {
                NotePackFailure(op, run, f.empty() || f == nestedTar ? archiveFile : f, x, code);
                return;
            }
            ArchiveError(op, f.empty() || f == nestedTar ? archiveFile : f, x, code);
        };
    }
    // A ZIP archive spread over disks asks for each disk: the person inserts it or names the
    // folder that stands for it, or cancels.
    // The same disk asked for again means the one offered was not taken (a disk of this set
    // already written, or one without room): the prompt says so.
    auto lastAsked = std::make_shared<std::string>();
    w.OnInsertDisk = [&op, &w, lastAsked](archive::TObject*, const std::string& number, bool& cancel) {
        const QString prompt =
            (*lastAsked == number ? QStringLiteral("Диск не принят: это уже записанный диск этого архива, на нём мало места или он недоступен. "
                                                   "Вставьте диск %1 для архива %2 и нажмите «Да» или укажите папку для него:")
                                  : QStringLiteral("Вставьте диск %1 для архива %2 и нажмите «Да» или укажите папку для него:"))
                .arg(QString::fromStdString(number), FileNamePart(w.ArchiveFile()));
        *lastAsked = number;
        cancel = !AskDiskFolder(op, w, prompt);
    };
    if (auto* zip = dynamic_cast<archive::TZipBase*>(&w)) {
        zip->OnDiskSpanFileExists = [&op](archive::TObject*, const std::string& file, archive::TDateTime,
                                          archive::TOverwriteMode& mode) {
            mode = op.Ui().AskYesNoDefaultNo(QStringLiteral("На диске уже есть файл %1. Заменить его?").arg(DisplayPath(file)))
                       ? archive::omOverwrite
                       : archive::omSkip;
        };
        zip->OnClearDisk = [&op](archive::TObject*, const std::string& root, bool& cancel, int64_t needed, int64_t free) {
            cancel = !op.Ask(QStringLiteral("На диске %1 свободно %2 байт, нужно не меньше %3. Освободите место и "
                                            "нажмите «Да» (или «Нет», чтобы вставить другой диск).")
                                 .arg(DisplayPath(root))
                                 .arg(free)
                                 .arg(needed));
        };
    }
    // A gzip file whose name is taken (one per packed file) is asked about like an extracted file.
    w.OnFileExists = [&op, &run](archive::TObject*, const std::string& file, archive::TDateTime, archive::TOverwriteMode& mode) {
        mode = AskReplace(op, file);
        if (mode == archive::omSkip) run.declined = true;
    };
    w.OnReplaceFile = [&op, &run](archive::TObject*, const std::string& file, const std::string& newFile,
                                  archive::TDateTime date, archive::TDateTime newDate, int64_t size, int64_t newSize, int,
                                  int, bool& replace) {
        if (op.NoToAll) {
            replace = false;
            run.declined = true;
            return;
        }
        if (op.YesToAll) {
            replace = true;
            return;
        }
        const auto when = [](archive::TDateTime t) {
            const QDateTime dt = QDateTime::fromSecsSinceEpoch(archive::DateTimeToUnix(t));
            return QLocale().toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                   QLocale().toString(dt.time(), QLocale::LongFormat);
        };
        const int a = op.Ui().AskYesAllNoAll(
            QStringLiteral("Файл %1 уже существует.\nЗаменить: \n  Размер: %2 байт\n  Дата: %3\nНовым: %4\n  Размер: %5 байт\n  Дата: %6")
                .arg(DisplayPath(file))
                .arg(size)
                .arg(when(date), DisplayPath(newFile))
                .arg(newSize)
                .arg(when(newDate)));
        replace = a == 1 || a == 2;
        if (!replace) run.declined = true;
        if (a == 2) op.YesToAll = true;
        if (a == 4) op.NoToAll = true;
    };
}

bool HoldsFolderEntries(const archive::TCompressClass* writer) {
    return dynamic_cast<const archive::TZipBase*>(writer) || dynamic_cast<const archive::TTar*>(writer) ||
           dynamic_cast<const archive::TLha*>(writer);
}

void AddToFileSpec(ArchiveRun& run, const std::string& path, bool folder, const ListedItem* listed) {
    if (!run.writer) {
        run.sevenZipItems.push_back(path);
        return;
    }
    archive::TListedItem taken;
    if (listed && listed->Ok() && listed->folder) {
        taken.FolderFd = listed->folder->Fd();
        taken.St = listed->st;
        taken.Known = true;
    }
    run.writer->ListedItems.resize(run.writer->FileSpec.size());
    run.writer->ListedItems.push_back(taken);
    // Each marked item by its own name, never as a mask: a file is that file alone, a folder what
    // it holds; nothing beside them is read.
    run.writer->NamesAsGiven = true;
    if (folder) {
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        run.writer->FileSpec.push_back(p + "/");
        run.writer->FolderEntries.push_back(p);   // an entry of its own, empty or not
        run.writer->RecurseDirs = true;
        // An empty folder goes in as a folder entry where the kind has them.
        if (HoldsFolderEntries(run.writer.get())) run.writer->StoreEmptySubDirs = true;
    } else {
        run.writer->FileSpec.push_back(path);
    }
}

bool PackedWhole(const ArchiveRun& run, const std::string& path) {
    if (!run.archiveWritten) return false;
    for (const std::string& left : run.notPacked)
        if (left == path || (left.size() > path.size() && StartsWith(left, path) && left[path.size()] == '/')) return false;
    return true;
}

namespace {

// The files a kind without permission bits (CAB, BH) took whose own differ from the default: the
// first ten named, the rest counted.
QString ModesNotKeptText(const std::vector<std::string>& paths) {
    QString text = QStringLiteral("Этот тип архива не хранит права доступа: при распаковке эти файлы (%1) получат права по умолчанию:")
                       .arg(paths.size()) +
                   u'\n';
    const size_t listed = std::min<size_t>(paths.size(), 10);
    for (size_t i = 0; i < listed; ++i) text += DisplayPath(paths[i]) + u'\n';
    if (paths.size() > listed) text += QStringLiteral("… и ещё %1").arg(paths.size() - listed) + u'\n';
    return text;
}

// What a packing run could not do, said once when it ends: each failure as the engine's report
// (the first ten, the rest counted), the files left out, and last whether the archive was written
// (made, changed, or left as it was).
void SayPackSummary(Operation& op, const ArchiveRun& run, const std::string& archiveFile, bool existed) {
    // Files whose permissions the kind cannot keep (a private file comes back with the default).
    const std::vector<std::string> noModes =
        run.writer && run.archiveWritten ? run.writer->ModesNotKept : std::vector<std::string>{};
    if (run.packFailures.empty() && run.warnings.empty()) {
        if (noModes.empty()) return;
        op.Ui().ShowWarning(LangText(ModesNotKeptText(noModes)));
        return;
    }
    QString text;
    const size_t shown = std::min<size_t>(run.packFailures.size(), 10);
    for (size_t i = 0; i < shown; ++i) text += run.packFailures[i].second + u'\n';
    if (run.packFailures.size() > shown) text += QStringLiteral("… и ещё %1").arg(run.packFailures.size() - shown) + u'\n';
    if (!run.warnings.empty()) {
        text += QStringLiteral("Файлы пропущены при упаковке: %1").arg(run.warnings.size()) + u'\n';
        const size_t listed = std::min<size_t>(run.warnings.size(), 10);
        for (size_t i = 0; i < listed; ++i) text += run.warnings[i] + u'\n';
        if (run.warnings.size() > listed) text += QStringLiteral("… и ещё %1").arg(run.warnings.size() - listed) + u'\n';
    }
    if (!noModes.empty()) text += ModesNotKeptText(noModes);
    text += (run.archiveWritten
                 ? (existed ? QStringLiteral("Архив %1 изменён: в него добавлено всё выделенное, кроме названного выше.")
                            : QStringLiteral("Архив %1 создан: в нём всё выделенное, кроме названного выше."))
                 : (existed ? QStringLiteral("Архив %1 не изменён: в нём то же, что было до упаковки.")
                            : QStringLiteral("Архив %1 не создан.")))
                .arg(DisplayPath(archiveFile));
    // In the interface's language as a whole, so that what is recorded of it reads as what is shown.
    text = LangText(text);
    if (run.packFailures.empty()) {
        op.Ui().ShowWarning(text);
        return;
    }
    op.Failed = true;
    op.Ui().ShowError(text);
}

}  // namespace

namespace {

// 7zz walks the folders it is given itself and reads through every link it meets. Before it
// starts, what it would walk is held to the rule the engine's own scan keeps for links: one that
// another user made to a file or folder not theirs would hand what it leads to to whoever reads
// the archive. The walk starts in the folder held since the listing (the one 7zz then starts in)
// and follows nothing, so what is checked is what 7zz is given.
struct SevenZipLinks {
    std::vector<std::string> refused;  // such links (at most `most`), each by its path
    bool any = false;                  // a link of any kind was met
    // Each marked folder walked (its name in the held folder, as it was, its listing), so that a
    // sub-folder replaced while 7zz walked it can be named afterwards.
    struct Tree {
        std::string name, path;
        struct stat top {};
        std::vector<TreeEntry> list;
    };
    std::vector<Tree> trees;
};

SevenZipLinks LinksFor7zz(Operation& op, const ArchiveRun& run, size_t most) {
    SevenZipLinks links;
    const int held = run.sevenZipListed.empty() ? AT_FDCWD : run.sevenZipListed.front().Dir();
    // True when (dirFd, name) is a link; refused ones are noted.
    const auto judge = [&links, most](int dirFd, const char* name, const struct stat& link, const std::string& path) {
        if (!S_ISLNK(link.st_mode)) return false;
        links.any = true;
        struct stat target{};
        const archive::TLinkTake take = archive::TakeLink(dirFd, name, link, target);
        const bool othersLink = link.st_uid != ::geteuid() && link.st_uid != target.st_uid;
        if (links.refused.size() < most &&
            (take == archive::TLinkTake::NotOwned || (take == archive::TLinkTake::Folder && othersLink)))
            links.refused.push_back(path);
        return true;
    };
    for (const std::string& item : run.sevenZipItems) {
        if (links.refused.size() >= most || op.Cancelled) break;
        const std::string path = run.sevenZipFolder.empty() ? item : JoinPath(run.sevenZipFolder, item);
        // A name with a folder ("dir/file", a folder's own files without its sub-folders): the
        // folder is a name of its own inside the held one.
        int dirFd = held;
        std::string name = item;
        const size_t slash = item.rfind('/');
        if (slash != std::string::npos) {
            const std::string folder = item.substr(0, slash);
            name = item.substr(slash + 1);
            if (held == AT_FDCWD) {
                dirFd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            } else {
                struct stat st{};
                if (::fstatat(held, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (judge(held, folder.c_str(), st, JoinPath(run.sevenZipFolder, folder))) continue;
                dirFd = ::openat(held, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (dirFd < 0) continue;
        }
        struct stat st{};
        const bool there = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && !judge(dirFd, name.c_str(), st, path) && S_ISDIR(st.st_mode) && run.sevenZipRecurse) {
            // The folder's tree, listed through descriptors from the folder itself; each link met
            // is judged inside its own open folder.
            const int listFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int walkFd = listFd < 0 ? -1 : ::openat(listFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (walkFd >= 0) {
                std::vector<TreeEntry> list;
                ListTree(path, list, &op, {}, listFd);
                TreeFolders folders(list, path, walkFd);
                for (size_t j = 0; j < list.size() && links.refused.size() < most; ++j) {
                    if (!list[j].isLink) continue;
                    const int parent = folders.FolderOf(j);
                    if (parent >= 0) judge(parent, list[j].name.c_str(), list[j].st, folders.EntryPath(j));
                    else links.any = true;
                }
                if (dirFd == held && held != AT_FDCWD) links.trees.push_back({name, path, st, std::move(list)});
            } else if (listFd >= 0) {
                ::close(listFd);
            }
        }
        if (dirFd != held) ::close(dirFd);
    }
    return links;
}

// Said when 7zz has packed: an item that no longer stands as it was listed (replaced, or its
// folder's path leading elsewhere), or a sub-folder of a marked folder that is no longer the one
// walked before, may have gone into the archive as what took its place.
void SayReplacedWhile7zzPacked(Operation& op, const ArchiveRun& run, const SevenZipLinks& walked) {
    const auto say = [&op, &run](const std::string& path, int error) {
        op.Failed = true;
        op.Ui().ShowError(QStringLiteral("Архив %1 записан, но файл или каталог %2 (%3): в архиве может быть не "
                                         "выбранное, а то, что встало на его место.")
                              .arg(DisplayPath(run.sevenZipArchive), DisplayPath(path), ErrorMessage(error)));
    };
    for (const ListedItem& item : run.sevenZipListed) {
        const int error = CheckListedItemNow(item);
        if (error == kErrReplaced || error == kErrChanged) say(item.path, error);
    }
    if (run.sevenZipListed.empty()) return;
    const int held = run.sevenZipListed.front().Dir();
    for (const SevenZipLinks::Tree& tree : walked.trees) {
        // The marked folder itself as walked (one replaced is said above), then each sub-folder
        // entered as the walk listed it: one replaced is said once, nothing below it.
        const int top = ::openat(held, tree.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (top < 0) continue;
        struct stat st{};
        if (::fstat(top, &st) != 0 || st.st_dev != tree.top.st_dev || st.st_ino != tree.top.st_ino) {
            ::close(top);
            continue;
        }
        TreeFolders folders(tree.list, tree.path, top);
        std::vector<std::string> said;
        for (size_t j = 0; j < tree.list.size(); ++j) {
            if (!tree.list[j].isDir) continue;
            const std::string path = TreePath(tree.path, tree.list, j);
            if (std::any_of(said.begin(), said.end(),
                            [&path](const std::string& s) { return StartsWith(path, s + "/"); }))
                continue;
            if (folders.Enter(j) >= 0 || errno != kErrChanged) continue;
            said.push_back(path);
            say(path, kErrChanged);
        }
    }
}

}  // namespace

void RunCompression(Operation& op, ArchiveRun& run, archive::TSwitch mode) {
    if (op.Cancelled) return;
    op.ProcessEventsNow();
    if (run.writer) {
        run.writer->Switch = mode;
        op.SetStatus(QString());
        // Files left out (FIFOs, sockets, devices; gzip files not compressed again): said together
        // when the run ends.
        run.warnings.clear();
        run.writer->OnWarning = [&run](archive::TObject*, const std::string& file, const std::string& message) {
            run.warnings.push_back(DisplayPath(file) + QStringLiteral(": ") + locations::ArchiveDetailText(message));
            if (run.packSummary) run.notPacked.push_back(file);
        };
        const std::string shownArchive = run.nestedArchive.empty() ? run.writer->ArchiveFile() : run.nestedArchive;
        struct stat before{};
        const bool existed = ::stat(shownArchive.c_str(), &before) == 0;
        run.writer->Compress();
        op.ArchiveCancel = nullptr;
        if (run.packSummary) {
            if (!run.nestedArchive.empty() && run.writer->ArchiveWritten) {
                const bool placed = !op.Cancelled && run.errors == 0 && CloseNestedTar(op, run);
                run.writer->ArchiveWritten = placed;
                // Each source only while it is still the file packed; one kept is said.
                if (placed) run.writer->RemoveMovedSources();
            }
            // An existing archive that took nothing new (everything in it already) was not changed.
            run.archiveWritten = run.writer->ArchiveWritten && !op.Cancelled && (!existed || run.writer->PackedCount > 0);
            if (!op.Cancelled) SayPackSummary(op, run, shownArchive, existed);
            return;
        }
        if (!run.warnings.empty() && !op.Cancelled) {
            QString text = QStringLiteral("Файлы пропущены при упаковке: %1").arg(run.warnings.size());
            const size_t shown = std::min<size_t>(run.warnings.size(), 10);
            for (size_t i = 0; i < shown; ++i) text += QStringLiteral("\n") + run.warnings[i];
            if (run.warnings.size() > shown) text += QStringLiteral("\n… и ещё %1").arg(run.warnings.size() - shown);
            op.Ui().ShowWarning(text);
        }
        if (!run.nestedArchive.empty() && run.writer->ArchiveWritten) {
            const bool placed = !op.Cancelled && run.errors == 0 && CloseNestedTar(op, run);
            run.writer->ArchiveWritten = placed;
            if (placed) run.writer->RemoveMovedSources();
        }
        return;
    }
    if (!run.sevenZip || mode != archive::swAdd) return;
    const SevenZipLinks links = LinksFor7zz(op, run, 10);
    if (op.Cancelled) return;
    if (!links.refused.empty()) {
        QString text = QStringLiteral("Архив 7z не создан: программа 7zz прошла бы по ссылкам, которые другой "
                                      "пользователь сделал на чужие ему файлы или каталоги:");
        for (const std::string& link : links.refused) text += QStringLiteral("\n") + DisplayPath(link);
        op.Ui().ShowError(text);
        run.sevenZipExit = -1;
        op.Failed = true;
        return;
    }
    // 7zz a: the password (when any) on standard input through -p without a value.
    QStringList args{QStringLiteral("a"), QStringLiteral("-bsp1"), QStringLiteral("-bso0"), QStringLiteral("-sccUTF-8"),
                     QStringLiteral("-mx=9")};
    if (!run.sevenZipPassword.empty()) args << QStringLiteral("-p");
    if (!run.sevenZipRecurse) args << QStringLiteral("-r-");
    // With no link met, none is to be followed: one that takes an item's or a folder's place
    // from here on is stored as the link it is, never read through.
    if (!links.any) args << QStringLiteral("-snl");
    if (!run.sevenZipFolder.empty()) args << QStringLiteral("-spd");
    args << QStringLiteral("--") << locations::PathText(QByteArray::fromStdString(run.sevenZipArchive));
    for (const std::string& f : run.sevenZipItems) args << locations::PathText(QByteArray::fromStdString(f));
    op.ShowFromTo(std::string("-"), run.sevenZipArchive);
    op.SetStatus(QStringLiteral("Упаковка..."));
    // 7zz starts in the folder held since the listing: a folder above it renamed and a link put
    // in its place meanwhile leads it nowhere else.
    const int folderFd = run.sevenZipListed.empty() ? -1 : run.sevenZipListed.front().Dir();
    // 7zz asks for the password twice when it makes an archive.
    run.sevenZipExit = Run7zz(op, args, run.sevenZipPassword.empty() ? std::string()
                                                                      : run.sevenZipPassword + "\n" + run.sevenZipPassword,
                              run.sevenZipArchive, folderFd);
    if (run.sevenZipExit == 0 && !op.Cancelled) SayReplacedWhile7zzPacked(op, run, links);
}

namespace {

// The reader writes each picked entry straight into the target folder (run.targetDir): each file
// aside and put in place whole under its name, folders made through descriptors from the target
// down (never through a link), the modes of the folders it made given once their contents are in,
// as the engine's own extraction does. The questions (a file to replace, a password, a volume)
// are asked as the entries come. Answers the items that arrived whole: a file row whose own entry
// the reader reported complete, a folder row with no failure and no kept file below it.
std::vector<PanelItem> UnpackStraight(Operation& op, ArchiveRun& run, const std::string& archiveFile,
                                      const std::string& prefix, const std::vector<PanelItem>& usable) {
    std::vector<PanelItem> done;
    op.Ui().SetItemRange(100);
    run.extractPrivate = false;
    run.storedFolder = prefix;
    CreateArchiveReader(op, run, archiveFile, run.targetDir, prefix);
    if (!run.reader) return done;
    run.reader->StoredFolder = prefix;
    RunExtraction(op, run);
    const std::string target = WithSlash(run.targetDir);
    for (const PanelItem& item : usable) {
        const std::string name = item.nameBytes.toStdString();
        const std::string to = target + name;
        if (!item.folder) {
            if (run.arrived.count({to, item.occurrence})) done.push_back(item);
            continue;
        }
        if (op.Cancelled || run.failedEntries != 0 || run.errors != 0) continue;
        const std::string below = WithSlash(to);
        if (std::any_of(run.keptTargets.begin(), run.keptTargets.end(),
                        [&below](const std::string& kept) { return StartsWith(kept, below); }))
            continue;
        // A folder stored empty gets no file from the reader, yet it is part of what was copied.
        struct stat there{};
        if (::lstat(to.c_str(), &there) == 0 ? S_ISDIR(there.st_mode) : ::mkdir(to.c_str(), 0777) == 0) done.push_back(item);
    }
    return done;
}

}  // namespace

std::vector<PanelItem> UnpackSelection(Operation& op, const std::vector<PanelItem>& items) {
    std::vector<PanelItem> done;
    if (op.SourceDir == op.TargetDir) return done;
    const locations::Location target =
        locations::Location::Parse(locations::PathText(QByteArray::fromStdString(op.TargetDir)));
    if (target.IsArchive()) return done;
    EndOnExit end(op);
    // Each operation starts with no answers given and nothing cancelled.
    op.Cancelled = op.YesToAll = op.NoToAll = op.AppendMode = false;
    op.Ui().Begin(QStringLiteral("Распаковка архива:"), OperationClip::CopyFiles);
    if (!target.IsFileSystem()) {
        op.Ui().ShowError(QStringLiteral("Распаковать архив можно только в папку на диске."));
        return done;
    }
    // The path lines show paths as they are (never translated): the word put there until the paths
    // are known is given in the interface's language here.
    op.ShowFromTo(LangText(QStringLiteral("Просмотр...")), LangText(QStringLiteral("Просмотр...")));
    IPanelHost* host = CurrentPanelHost();
    const std::string prefix = InnerPrefix(host ? host->CurrentArcDir() : QString());
    const std::string archiveFile = ArchiveOfLocation(op.SourceDir);
    ArchiveRun run;
    run.targetDir = target.Path().toStdString();
    op.ItemList.clear();
    std::vector<PanelItem> usable;
    for (const PanelItem& item : items) {
        const std::string name = item.nameBytes.toStdString();
        if (!SafeItemName(name)) continue;  // a row name is never a path
        usable.push_back(item);
        op.ItemList.push_back(prefix + name + (item.folder ? "/*.*" : ""));
        run.selection.push_back({prefix + name, item.folder ? -1 : item.occurrence});
    }
    if (usable.empty() || archiveFile.empty()) return done;
    if (!CanUnpack(op, archiveFile)) return done;
    if (!UnpackTargetWritable(op, run.targetDir)) return done;
    // The engine's readers write straight into the target, as the engine's own extraction does;
    // 7zz, which knows no panel folder, extracts into a private folder moved on from there.
    if (!Is7z(archiveFile)) return UnpackStraight(op, run, archiveFile, prefix, usable);
    // A fresh private folder per operation: nothing left from earlier runs can be moved on.
    const std::string work = locations::MakePrivateFolder(QByteArray::fromStdString(LocalCopyParent())).toStdString();
    if (work.empty()) {
        op.Ui().ShowError(QStringLiteral("Не удалось создать временную папку."));
        return done;
    }
    op.Ui().SetItemRange(100);
    run.shownFrom = work + prefix;
    run.shownTo = WithSlash(run.targetDir);
    // What is moved on from the private folder is named as the archive's entry.
    op.ShownFrom = work + prefix;
    op.ShownAs = WithSlash(archiveFile) + prefix;
    CreateArchiveReader(op, run, archiveFile, work, prefix);
    RunExtraction(op, run);
    const bool sevenZipOk = !run.sevenZip || run.sevenZipExit == 0;
    // Rows of one name (entries of the archive that share it) have one output: it is moved once,
    // and each of them arrived when its own entry went into it.
    std::map<std::string, bool> movedWhole;
    UnpackMove unpack(op, work);
    for (const PanelItem& item : usable) {
        if (op.Cancelled || !sevenZipOk || (!run.reader && !run.sevenZip)) break;
        const std::string name = item.nameBytes.toStdString();
        const std::string source = work + prefix + name;
        // Only the row's own entry, reported complete; a folder holds nothing else.
        if (!item.folder && run.reader && !run.arrived.count({source, item.occurrence})) continue;
        if (const auto moved = movedWhole.find(source); moved != movedWhole.end()) {
            if (moved->second) done.push_back(item);
            continue;
        }
        struct stat st{};
        if (::lstat(source.c_str(), &st) != 0) {
            // A folder stored empty gets no file from the reader, yet it is part of what was copied.
            if (item.folder && run.failedEntries == 0 && run.errors == 0) {
                const std::string to = WithSlash(run.targetDir) + name;
                struct stat there{};
                if (::mkdir(to.c_str(), 0777) == 0 || (errno == EEXIST && ::stat(to.c_str(), &there) == 0 && S_ISDIR(there.st_mode)))
                    done.push_back(item);
            }
            continue;
        }
        // Only an item moved whole counts as arrived: one whose target was kept (a replacement
        // declined) or that arrived in part must stay in the archive.
        const OperationResult r = unpack.Move(source, WithSlash(run.targetDir) + name);
        const bool whole = r == OperationStatus::Done && run.failedEntries == 0 && run.errors == 0;
        movedWhole[source] = whole;
        if (whole) done.push_back(item);
    }
    unpack.Finish(run.targetDir);
    platform::RemoveTree(work);
    return done;
}

bool PackSelection(Operation& op, const std::string& archiveFile, const std::string& prefix, archive::TSwitch mode,
                   const std::vector<PanelItem>& items, const QString& arcDir, bool ask, std::set<QByteArray>* packed) {
    EndOnExit end(op);
    op.Cancelled = op.YesToAll = op.NoToAll = op.AppendMode = false;
    op.ProcessEventsNow();
    // An archive that cannot be changed is said so on its own, before the packing window appears.
    if (const QString why = ArchiveChangeRefusal(archiveFile); !why.isEmpty()) {
        op.Failed = true;
        op.Ui().ShowError(why);
        return false;
    }
    const bool deleting = mode == archive::swDelete;
    op.ItemList.clear();
    std::vector<PanelItem> usable;
    for (const PanelItem& item : items)
        if (SafeItemName(item.nameBytes.toStdString())) usable.push_back(item), op.ItemList.push_back(item.nameBytes.toStdString());
    if (usable.empty()) return false;
    // The items packed are those taken now, in the folder held from here on (ListedItems): the
    // engine's scan starts from each inside that folder and compares it.
    std::vector<ListedItem> listed;
    if (!deleting) listed = TakeListedItems(prefix, op.ItemList);
    ArchiveRun run;
    CreateArchiveWriter(op, run, archiveFile, mode == archive::swDelete ? std::string() : prefix);
    // An archive that cannot be changed has been reported: nothing is asked after that.
    if (!run.writer) return false;
    // Entries deleted from an archive cannot be got back: Enter answers "&Нет".
    if (mode == archive::swDelete && ask &&
        !op.Ui().AskYesNoDefaultNo(DeleteWhatText(usable.front().name, usable.size()) + u'\n' +
                                   QStringLiteral("Удаление безвозвратное: элементы удаляются из архива, не в корзину.")))
        return false;
    // The window appears once nothing is left to ask: never empty behind the question.
    op.Ui().Begin(deleting ? QStringLiteral("Удаление из архива:") : QStringLiteral("Упаковка в архив:"),
                  OperationClip::CopyFiles);
    op.ShowFromTo(archiveFile, std::string("-"));
    op.Ui().SetItemRange(100);
    if (mode == archive::swDelete) {
        const std::string inner = InnerPrefix(arcDir);
        // Each row deletes its own entry: the file entries of a name are counted in the archive's
        // order, as the panel numbered its rows.
        struct Walk {
            std::vector<ArchivePick> picks;
            std::map<std::string, int> filesMet;
        };
        auto walk = std::make_shared<Walk>();
        for (const PanelItem& item : usable)
            walk->picks.push_back({inner + item.nameBytes.toStdString(), item.folder ? -1 : item.occurrence});
        run.writer->DeleteSelector = [walk](const std::string& stored) {
            const std::string clean = locations::CleanEntryPath(QByteArray::fromStdString(stored)).toStdString();
            const bool folder = !stored.empty() && stored.back() == '/';
            return Picked(walk->picks, clean, folder || clean.empty() ? -1 : walk->filesMet[clean]++);
        };
        run.writer->FileSpec.push_back("*");
        run.writer->RecurseDirs = true;
    } else {
        run.packSummary = true;
        run.writer->StoredPrefix = InnerPrefix(op.InnerDir);
        for (size_t i = 0; i < usable.size(); ++i)
            AddToFileSpec(run, WithSlash(prefix) + usable[i].nameBytes.toStdString(), usable[i].folder, &listed[i]);
    }
    RunCompression(op, run, mode);
    if (packed && !deleting)
        for (const PanelItem& item : usable)
            if (PackedWhole(run, WithSlash(prefix) + item.nameBytes.toStdString())) packed->insert(item.nameBytes);
    return run.writer->ArchiveWritten && run.errors == 0;
}

bool AddFolderEntry(Operation& op, const std::string& archiveFile, const QString& arcDir, const QString& name) {
    const std::string n = PathBytes(name);
    if (!SafeItemName(n) || !TakePlaces(op, {}, {archiveFile})) return false;
    const std::string work = locations::MakePrivateFolder(QByteArray::fromStdString(LocalCopyParent())).toStdString();
    if (work.empty()) {
        op.Ui().ShowError(QStringLiteral("Не удалось создать временную папку."));
        return false;
    }
    ::mkdir((work + n).c_str(), 0755);
    ArchiveRun run;
    CreateArchiveWriter(op, run, archiveFile, work);
    bool ok = false;
    if (run.writer) {
        run.writer->StoredPrefix = InnerPrefix(arcDir);
        run.writer->StoreEmptySubDirs = true;
        run.writer->FileSpec.push_back(work + "*.*");
        run.writer->RecurseDirs = true;
        RunCompression(op, run, archive::swAdd);
        ok = run.writer->ArchiveWritten;
    }
    platform::RemoveTree(work);
    return ok;
}

QString ExtractFromPanelArchive(const QString& archiveLocation, const QString& arcDir, const QString& name) {
    const std::string archiveFile = ArchiveOfLocation(PathBytes(archiveLocation));
    const std::string n = PathBytes(name);
    if (archiveFile.empty() || !SafeItemName(n)) return {};
    ProgressSlot slot;
    if (!slot.ok()) return {};
    Operation& op = slot.operation();
    TakePlaces(op, {archiveFile}, {});
    const std::string prefix = InnerPrefix(arcDir);
    const std::string work = locations::MakePrivateFolder(QByteArray::fromStdString(LocalCopyParent())).toStdString();
    if (work.empty()) return {};
    ArchiveRun run;
    run.selection = {{prefix + n}};
    run.targetDir = work;
    CreateArchiveReader(op, run, archiveFile, work, std::string());
    RunExtraction(op, run);
    op.ArchiveCancel = nullptr;
    op.ReportHeldErrors();
    return locations::PathText(QByteArray::fromStdString(work + prefix + n));
}

QString ExtractPanelArchiveForCommand(const QString& archiveLocation, const QString& arcDir) {
    const std::string archiveFile = ArchiveOfLocation(PathBytes(archiveLocation));
    if (archiveFile.empty()) return {};
    ProgressSlot slot;
    if (!slot.ok()) return {};
    Operation& op = slot.operation();
    TakePlaces(op, {archiveFile}, {});
    const std::string work = locations::MakePrivateFolder(QByteArray::fromStdString(LocalCopyParent())).toStdString();
    if (work.empty()) return {};
    ArchiveRun run;
    run.targetDir = work;
    CreateArchiveReader(op, run, archiveFile, work, std::string());
    const bool opened = run.reader || run.sevenZip;
    RunExtraction(op, run);
    op.ArchiveCancel = nullptr;
    // The inner folder exists once its entries are out; a folder without entries is made.
    const std::string folder = work + InnerPrefix(arcDir);
    struct stat st{};
    if (opened && !op.Cancelled && ::lstat(work.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (::lstat(folder.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : platform::MakeFolderPath(folder)))
        return locations::PathText(QByteArray::fromStdString(folder));
    platform::RemoveTree(work);
    return {};
}

}  // namespace vexlo::ui

namespace vexlo::ui {

namespace {

// The commands on the focused archive file work on a file in a folder on a disk; anything else is
// said in a balloon.
bool ArchiveCommandApplies(IPanelHost& host, const locations::Location& here, const std::string& name) {
    if (!here.IsFileSystem()) {
        SayCommandRefused(host, QStringLiteral("Эта команда работает только с архивом в каталоге на диске."));
        return false;
    }
    if (!SafeItemName(name)) {
        SayCommandRefused(host, QStringLiteral("Поставьте курсор на файл архива."));
        return false;
    }
    return true;
}

}  // namespace

namespace {

// An archive whose entries all lie in one folder of the archive's own name gives that folder:
// one level of it is enough. Otherwise the extraction folder itself.
std::string SoleFolderNamed(const std::string& extracted, const std::string& name) {
    const std::string inner = WithSlash(extracted) + name;
    DIR* d = ::opendir(extracted.c_str());
    if (!d) return extracted;
    int entries = 0;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++entries;
    ::closedir(d);
    struct stat st{};
    return entries == 1 && ::lstat(inner.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? inner : extracted;
}

}  // namespace

void RaspakArchiveClick(IPanelHost& host) {
    const int panel = host.ActivePanel();
    if (panel == 0) return;
    const locations::Location here = locations::Location::Parse(host.ActivePath());
    const std::string name = host.FocusedName(panel).toStdString();
    if (!ArchiveCommandApplies(host, here, name)) return;
    ProgressSlot slot;
    if (!slot.ok()) return;
    Operation& op = slot.operation();
    EndOnExit end(op);
    op.Cancelled = op.YesToAll = op.NoToAll = op.AppendMode = false;
    op.Ui().Begin(QStringLiteral("Распаковка архива:"), OperationClip::CopyFiles);
    const locations::Location target = locations::Location::Parse(host.PassivePath());
    if (!target.IsFileSystem()) {
        op.Ui().ShowError(QStringLiteral("Распаковать архив можно только в папку на диске."));
        return;
    }
    // The folder's name: the archive's name less its archive extension (".tar.gz" whole), or
    // else its last one; never empty.
    std::string base = name;
    if (const qsizetype cut = ArchiveExtensionLength(DisplayPath(name)); cut > 0) {
        base.resize(base.size() - size_t(cut));
    } else if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) {
        base.resize(dot);
    }
    const std::string archiveFile = WithSlash(here.Path().toStdString()) + name;
    if (!TakePlaces(op, {archiveFile}, {WithSlash(target.Path().toStdString()) + base})) return;
    if (!CanUnpack(op, archiveFile)) return;
    if (!UnpackTargetWritable(op, target.Path().toStdString())) return;
    const std::string work = locations::MakePrivateFolder(QByteArray::fromStdString(LocalCopyParent())).toStdString();
    if (work.empty()) {
        op.Ui().ShowError(QStringLiteral("Не удалось создать временную папку."));
        return;
    }
    ArchiveRun run;
    run.targetDir = target.Path().toStdString();
    run.shownFrom = work;
    run.shownTo = WithSlash(run.targetDir);
    op.ShownFrom = work + base;
    op.ShownAs = archiveFile;
    CreateArchiveReader(op, run, archiveFile, work + base, std::string());
    if (run.reader || run.sevenZip) {
        op.Ui().SetItemRange(100);
        RunExtraction(op, run);
        struct stat st{};
        if (!op.Cancelled && (!run.sevenZip || run.sevenZipExit == 0) && ::lstat((work + base).c_str(), &st) == 0) {
            UnpackMove unpack(op, work);
            unpack.Move(SoleFolderNamed(work + base, base), WithSlash(run.targetDir) + base);
            unpack.Finish(WithSlash(run.targetDir) + base);
        }
    }
    platform::RemoveTree(work);
}

void SFX1Click(IPanelHost& host, const QString& programFolder) {
    const int panel = host.ActivePanel();
    if (panel == 0) return;
    const locations::Location here = locations::Location::Parse(host.ActivePath());
    const std::string name = host.FocusedName(panel).toStdString();
    if (!ArchiveCommandApplies(host, here, name)) return;
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string stub = FindSfxStub(PathBytes(programFolder), ext);
    const QPoint at = host.BalloonPoint(panel);
    struct stat st{};
    if (stub.empty()) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось найти SFX-модуль для данного типа архива."), true);
        return;
    }
    const std::string folder = WithSlash(here.Path().toStdString());
    const std::string target = folder + (dot == std::string::npos ? name : name.substr(0, dot)) + ".exe";
    // Never written over while a running operation still needs it; held while it is made.
    if (BusyPlaces::Touches(nullptr, target)) {
        BalloonMessage(at.x(), at.y(), BusyPlaceText(target), true);
        return;
    }
    const BusyHold hold({folder + name, target});
    host.SetRefreshBusy(true);
    if (::lstat(target.c_str(), &st) == 0 &&
        !AskReplaceFile(at.x(), at.y(), QStringLiteral("Файл %1 уже существует. Заменить его?").arg(DisplayPath(target)))) {
        host.SetRefreshBusy(false);
        return;
    }
    // The stub, then the archive, into a work file beside the target, put in its place only when
    // whole: a failure (a full disk) leaves an old file of that name as it was. Any failure is
    // reported.
    bool ok = false;
    int64_t stubSize = -1;
    platform::TWholeFileWriter work;
    const int opened = work.Open(target, 0755);
    const int out = opened ? -1 : work.Fd();
    if (opened) errno = opened;
    if (out >= 0) {
        ok = true;
        for (const std::string& part : {stub, folder + name}) {
            if (stubSize < 0) stubSize = 0;
            else if (ok) stubSize = ::lseek(out, 0, SEEK_CUR);
            // The archive is a listed name: only the regular file there now is read, never waited on.
            const int in = platform::OpenListedFile(AT_FDCWD, part.c_str());
            if (in < 0) {
                ok = false;
                break;
            }
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(in, buf, sizeof buf);
                if (n < 0) ok = false;
                if (n <= 0) break;
                for (ssize_t w = 0; w < n && ok;) {
                    const ssize_t k = ::write(out, buf + w, size_t(n - w));
                    if (k <= 0) ok = false;
                    else w += k;
                }
                if (!ok) break;
            }
            ::close(in);
            if (!ok) break;
        }
        // The archive's offsets made to count from the start of the joined file (a ZIP of one part);
        // an archive that cannot be adjusted stays as it was, readers find it displaced.
        if (ok && stubSize > 0) AdjustZipOffsets(out, stubSize);
        if (ok && ::fsync(out) != 0) ok = false;
        if (ok) {
            if (const int error = work.Place(true)) {
                ok = false;
                errno = error;
            }
        }
        if (const int error = work.Close(); error && ok) {
            ok = false;
            errno = error;
        }
    }
    const int err = errno;
    host.SetRefreshBusy(false);
    if (!ok) {
        // Nothing to remove: what was written goes with the work file.
        BalloonMessage(at.x(), at.y(),
                       QStringLiteral("Не удалось создать SFX-архив %1 (%2).").arg(DisplayPath(target), QString::fromStdString(vexlo::platform::SystemErrorText(err))),
                       true);
    }
    host.RefreshPanelKeepFocus(panel);
}

void TransClick(IPanelHost& host, bool checked) {
    locations::SetArchiveOemTranslation(checked);
    for (int panel = 1; panel <= 2; ++panel)
        if (host.KindOf(host.PanelPath(panel)) == LocationKind::Archive) host.RefreshPanelKeepFocus(panel);
}

}  // namespace vexlo::ui
