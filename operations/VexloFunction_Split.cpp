#include "operations/VexloFunction_Split.h"

#include "kit/Language.h"
#include "operations/FileSystemIO.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction.h"
#include "platform/ListedFile.h"
#include "platform/WorkFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vexlo::ui {

uint32_t PieceSizeFromText(const QString& text) {
    // The panels' size parser, kept in 32 bits as the piece size is.
    return static_cast<uint32_t>(static_cast<uint64_t>(ParseSizeText(text)));
}

std::vector<std::string> JoinOrder(const std::vector<std::string>& items) {
    struct Piece {
        std::string base;
        uint64_t number;
        size_t index;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& s = items[i];
        const size_t space = s.rfind(' ');
        if (space == std::string::npos || space + 1 == s.size() || s.size() - space > 19) return items;
        if (!std::all_of(s.begin() + space + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; })) return items;
        pieces.push_back({s.substr(0, space), std::stoull(s.substr(space + 1)), i});
        if (pieces.front().base != pieces.back().base) return items;
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.number < b.number; });
    std::vector<std::string> ordered;
    for (const Piece& p : pieces) ordered.push_back(items[p.index]);
    return ordered;
}

namespace {

constexpr int64_t kBlock = TCopyFile::kBlockSize;

QString ReadFailedText(const std::string& path, const QString& why) {
    return QStringLiteral("Не удалось произвести чтение файла %1 (%2).").arg(DisplayPath(path), why);
}

// Reads one file for the split or the join, block by block from its start. A block that cannot be
// read is asked about: "Да" reads on byte by byte (protected mode), a zero standing for each byte
// that itself cannot be read, and goes back to whole blocks after more than 1024 single bytes;
// "Нет" stops the command with that error.
class TPieceReader {
public:
    TPieceReader(Operation& op, const platform::ListedFile& file, const std::string& path)
        : op_(op), fd_(file.Fd()), path_(path), size_(file.Stat().st_size) {}
    // Up to `want` bytes into buf: their count, 0 at the end, -1 when stopped (Esc or "Нет").
    ssize_t Next(char* buf, size_t want) {
        for (;;) {
            if (op_.Cancelled) return -1;
            ssize_t r = IO().Read(fd_, buf, single_ ? 1 : want, off_);
            // A file of the kernel's own is read without waiting: EAGAIN is the end of it.
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) r = 0;
            if (r >= 0) {
                if (single_ && ++singles_ > 1024) {
                    single_ = false;
                    singles_ = 0;
                }
                off_ += r;
                return r;
            }
            const int error = errno;
            if (!protected_) {
                if (!op_.Ask(QStringLiteral("Не удалось произвести чтение файла %1 (%2), повторить в защищённом режиме?")
                                 .arg(DisplayPath(path_), ErrorMessage(error)))) {
                    error_ = error;
                    return -1;
                }
                protected_ = single_ = true;
                singles_ = 0;
                continue;
            }
            if (!single_) {
                single_ = true;
                singles_ = 0;
                continue;
            }
            if (off_ >= size_) return 0;  // never a zero beyond the file's real end
            buf[0] = 0;
            ++off_;
            ++unreadable_;
            return 1;
        }
    }
    int Error() const { return error_; }
    uint64_t Unreadable() const { return unreadable_; }
    off_t Offset() const { return off_; }

private:
    Operation& op_;
    int fd_;
    std::string path_;
    off_t size_;
    off_t off_ = 0;
    bool protected_ = false, single_ = false;
    int singles_ = 0;
    int error_ = 0;
    uint64_t unreadable_ = 0;
};

// A file written whole for the split or the join: aside in its folder, put in its place only once
// complete and flushed. A file it replaces (the person agreed) keeps its mode and owner; a new one
// gets the source's mode.
class TWholeTarget {
public:
    TWholeTarget(Operation& op, std::string path) : op_(op), path_(std::move(path)) {}
    // False with the failure said (the command stops).
    bool Open(const struct stat& source) {
        source_ = source;
        for (;;) {
            const int error = writer_.Open(path_, 0600);
            if (error == 0) break;
            if (!op_.Ask(WriteFailText(error))) return Fail(error);
        }
        off_ = 0;
        return true;
    }
    bool Write(const char* data, size_t n) {
        size_t done = 0;
        while (done < n) {
            const ssize_t w = IO().Write(writer_.Fd(), data + done, n - done, off_ + static_cast<off_t>(done));
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            const int error = w < 0 ? errno : ENOSPC;
            if (!op_.Ask(WriteFailText(error))) return Fail(error);
        }
        off_ += static_cast<off_t>(n);
        return true;
    }
    // Puts the file in its place: over an existing file only when `replace` (the person agreed);
    // a file that appeared meanwhile is asked about. False when it was not placed.
    bool Place(bool replace, const std::string& sourcePath) {
        struct stat old {};
        const bool there = ::fstatat(writer_.FolderFd(), writer_.TargetName().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        const mode_t mode = there && S_ISREG(old.st_mode) ? old.st_mode & 07777 : source_.st_mode & 0777;
        if (there && S_ISREG(old.st_mode) && ::geteuid() == 0) (void)::fchown(writer_.Fd(), old.st_uid, old.st_gid);
        (void)::fchmod(writer_.Fd(), mode);
        const struct timespec times[2] = {source_.st_atim, source_.st_mtim};
        if (withTimes_) ::futimens(writer_.Fd(), times);
        if (::fsync(writer_.Fd()) != 0) return Fail(errno, true);
        int error = writer_.Place(replace);
        if (error == EEXIST && !replace) {
            if (!ConfirmOverwrite(op_, path_, sourcePath, false)) {
                writer_.Discard();
                op_.Failed = true;
                return false;
            }
            error = writer_.Place(true);
        }
        if (error == 0) error = writer_.Close();
        return error == 0 || Fail(error, true);
    }
    void Discard() { writer_.Discard(); }
    // The dates (and, for a new file, the mode) the file takes: the last piece's, as each piece's
    // copy gave them.
    void TakeTimes(const struct stat& st) {
        source_.st_mode = st.st_mode;
        source_.st_atim = st.st_atim;
        source_.st_mtim = st.st_mtim;
        withTimes_ = true;
    }
    off_t Size() const { return off_; }

private:
    QString WriteFailText(int error) const {
        return QStringLiteral("Не удалось произвести запись в файл %1 (%2), повторить?").arg(DisplayPath(path_), ErrorMessage(error));
    }
    bool Fail(int error, bool told = false) {
        writer_.Discard();
        op_.Failed = true;
        if (told) {
            op_.Ui().ShowError(QStringLiteral("Не удалось произвести запись в файл %1 (%2).").arg(DisplayPath(path_), ErrorMessage(error)));
        }
        return false;
    }
    Operation& op_;
    std::string path_;
    platform::TWholeFileWriter writer_;
    struct stat source_ {};
    bool withTimes_ = false;
    off_t off_ = 0;
};

// Opens a file to be split or joined: a regular file only, as it is now. False with the reason
// said: a named pipe, device or socket in its place is named, never opened.
bool OpenPieceSource(Operation& op, const std::string& path, platform::ListedFile& file) {
    if (file.Open(AT_FDCWD, path.c_str(), {.noFollow = true})) return true;
    op.Failed = true;
    op.Ui().ShowError(ReadFailedText(path, QString::fromStdString(file.Why())));
    return false;
}

// The same for a file taken when the command began: opened inside the folder held since, and only
// while it is still that file (another file or a link in its place, or its folder's path leading
// elsewhere now, is named and left unread).
bool OpenPieceSource(Operation& op, const ListedItem& item, platform::ListedFile& file) {
    int error = CheckListedItem(item);
    if (error == 0) {
        const FileAt at = item.At();
        if (!file.Open(at.dir, at.name, {.noFollow = true})) {
            op.Failed = true;
            op.Ui().ShowError(ReadFailedText(item.path, QString::fromStdString(file.Why())));
            return false;
        }
        if (file.Stat().st_dev != item.st.st_dev || file.Stat().st_ino != item.st.st_ino) {
            file.Close();
            error = kErrReplaced;
        }
    }
    if (error == 0) return true;
    op.Failed = true;
    op.Ui().ShowError(ReadFailedText(item.path, ErrorMessage(error)));
    return false;
}

// A folder where the file would go: nothing is written.
void RefuseFolder(Operation& op, const std::string& path) {
    op.Failed = true;
    op.Ui().ShowError(QStringLiteral("Не удалось произвести запись в файл %1 (%2).").arg(DisplayPath(path), ErrorMessage(EISDIR)));
}

// The name of piece n of `base`.
std::string PieceName(const std::string& base, int n) { return base + " " + std::to_string(n); }

}  // namespace

std::vector<int64_t> PieceLengths(int64_t size, int64_t pieceSize) {
    // No piece is shorter than one block of the copy; a file read in one block (at most 32 KB) is
    // one piece holding it all. The last piece holds what is left: never an empty one after a
    // file whose size is a multiple of the piece size.
    if (pieceSize <= 0 || size <= kBlock) return {std::max<int64_t>(size, 0)};
    pieceSize = std::max<int64_t>(pieceSize, kBlock);
    std::vector<int64_t> lengths;
    for (int64_t left = size; left > 0; left -= pieceSize) lengths.push_back(std::min(left, pieceSize));
    return lengths;
}

void JoinFiles(Operation& op, const std::vector<std::string>& sources, const std::string& target,
               const std::vector<ListedItem>* listed) {
    // The joined file is written aside and takes its name only once whole: a file of that name is
    // asked about first and then replaced, never appended to; a piece that cannot be read stops
    // the join and leaves nothing under the name.
    if (sources.empty()) return;
    struct stat existing;
    const bool exists = ::fstatat(AT_FDCWD, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return RefuseFolder(op, target);
    if (exists && !ConfirmOverwrite(op, target, sources.front(), false)) return;
    op.WorkFiles.Sweep(AT_FDCWD, DirName(target));
    TWholeTarget out(op, target);
    std::vector<char> buffer(kBlock);
    bool opened = false;
    uint64_t unreadable = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i];
        op.ShowFromTo(source, target);
        op.SetStatus(QStringLiteral("Слияние..."));
        platform::ListedFile file;
        if (listed && listed->size() == sources.size() ? !OpenPieceSource(op, (*listed)[i], file)
                                                       : !OpenPieceSource(op, source, file)) {
            out.Discard();
            return;
        }
        if (!opened && !(opened = out.Open(file.Stat()))) return;
        TPieceReader reader(op, file, source);
        for (;;) {
            const ssize_t n = reader.Next(buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                out.Discard();
                op.Failed = true;
                if (reader.Error() != 0)
                    op.Ui().ShowError(ReadFailedText(source, ErrorMessage(reader.Error())));
                return;
            }
            if (!out.Write(buffer.data(), static_cast<size_t>(n))) return;
            op.ProcessEvents();
        }
        unreadable += reader.Unreadable();
        // The joined file takes the dates and mode of its last piece, as each piece's copy gave them.
        if (reader.Unreadable() == 0) out.TakeTimes(file.Stat());
        op.Ui().SetItemPosition(static_cast<int>(i + 1));
    }
    if (!out.Place(exists, sources.back())) return;
    if (unreadable != 0) op.NoteUnreadable(sources.back(), target, unreadable);
}

void SplitFile(Operation& op, const std::string& source, const std::string& targetBase, const ListedItem* listed) {
    op.ShowFromTo(source, targetBase);
    // The offered size is a text of the interface ("1.4 MB" in English); either language's units
    // are read back.
    const QString answer = op.Ui().AskTextDefault(QStringLiteral("Введите размер каждого файла(в байтах,кб,мб,гб):"),
                                                  LangText(QStringLiteral("1.4 мб")));
    const int64_t pieceSize = PieceSizeFromText(answer);
    if (pieceSize <= 0) {
        // No size: a plain copy under the common name, asked about as any copy.
        TCopyFile copier;
        if (listed) {
            if (const int error = CheckListedItem(*listed)) {
                op.Failed = true;
                op.Ui().ShowError(ReadFailedText(source, ErrorMessage(error)));
                return;
            }
            copier.CopyOneFile(op, listed->At(), targetBase, listed->st.st_size, 0, false, false, false, &listed->st);
            return;
        }
        struct stat st;
        const int64_t size = ::stat(source.c_str(), &st) == 0 ? st.st_size : 0;
        copier.CopyOneFile(op, source, targetBase, size, 0, false, false);
        return;
    }
    platform::ListedFile file;
    if (listed ? !OpenPieceSource(op, *listed, file) : !OpenPieceSource(op, source, file)) return;
    // Every name the split will write is known before anything is written, and an existing file
    // of any of them is asked about by its own name: "Нет" to one leaves all of them as they are.
    const std::vector<int64_t> lengths = PieceLengths(file.Stat().st_size, pieceSize);
    std::vector<bool> agreed(lengths.size(), false);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const std::string name = PieceName(targetBase, static_cast<int>(i + 1));
        struct stat st;
        if (::fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) return RefuseFolder(op, name);
        if (!ConfirmOverwrite(op, name, source, false)) return;
        agreed[i] = true;
    }
    op.WorkFiles.Sweep(AT_FDCWD, DirName(targetBase));
    // A file that grew meanwhile gets more pieces of the same size; one that shrank, fewer.
    const int64_t length = lengths.size() > 1 ? lengths.front() : std::numeric_limits<int64_t>::max();
    TPieceReader reader(op, file, source);
    std::vector<char> buffer(kBlock);
    size_t carried = 0;  // bytes read ahead to see whether another piece follows
    const int64_t total = std::max<int64_t>(file.Stat().st_size, 1);
    for (int piece = 1;; ++piece) {
        const std::string name = PieceName(targetBase, piece);
        op.ShowFromTo(source, name);
        TWholeTarget out(op, name);
        if (!out.Open(file.Stat())) return;
        bool end = false;
        if (carried > 0 && !out.Write(buffer.data(), carried)) return;
        int64_t inPiece = static_cast<int64_t>(carried);
        carried = 0;
        while (inPiece < length) {
            const ssize_t n = reader.Next(buffer.data(), static_cast<size_t>(std::min<int64_t>(kBlock, length - inPiece)));
            if (n < 0) {
                out.Discard();
                op.Failed = true;
                if (reader.Error() != 0) op.Ui().ShowError(ReadFailedText(source, ErrorMessage(reader.Error())));
                return;
            }
            if (n == 0) {
                end = true;
                break;
            }
            if (!out.Write(buffer.data(), static_cast<size_t>(n))) return;
            inPiece += n;
            op.ProcessEvents();
            if (total > 10485760) op.Ui().SetFilePercent(static_cast<int>(std::min<int64_t>(100, reader.Offset() * 100 / total)));
        }
        if (!end) {
            // The piece is full: the next one is begun only when the source goes on.
            const ssize_t n = reader.Next(buffer.data(), 1);
            if (n < 0) {
                out.Discard();
                op.Failed = true;
                if (reader.Error() != 0) op.Ui().ShowError(ReadFailedText(source, ErrorMessage(reader.Error())));
                return;
            }
            carried = static_cast<size_t>(n);
            end = n == 0;
        }
        // The last piece takes the source's dates (unless bytes of it could not be read).
        if (end && reader.Unreadable() == 0) out.TakeTimes(file.Stat());
        const bool replace = static_cast<size_t>(piece) <= agreed.size() && agreed[piece - 1];
        if (!out.Place(replace, source)) return;
        if (end) break;
    }
    if (op.Ui().FilePercent() >= 0) op.Ui().SetFilePercent(-1);
    if (reader.Unreadable() != 0) op.NoteUnreadable(source, targetBase, reader.Unreadable());
}

void SplitOrJoin(Operation& op, SelectionSource* panel) {
    op.Ui().Begin(QStringLiteral("Разрезать/слить файл(ы):"), OperationClip::CopyOneFile);
    EndOnExit closer(op);
    if (!panel) return;
    // The files are taken before anything is asked: what is split or joined after the questions
    // is these files, inside their folder held since.
    op.ItemList = panel->CollectSelection();
    const std::vector<ListedItem> listed = TakeListedItems(op.SourceDir, op.ItemList);
    QString name = DisplayPath(panel->FocusedName());
    if (!op.Ui().AskText(QStringLiteral("Введите имя общего файла:"), name)) return;
    const std::string common = JoinPath(op.TargetDir, PathBytes(name));
    std::vector<std::string> sources;
    for (const std::string& item : op.ItemList) sources.push_back(JoinPath(op.SourceDir, item));
    if (!TakePlaces(op, sources, {common})) return;
    op.Ui().SetItemRange(static_cast<int>(op.ItemList.size()));
    if (op.ItemList.size() > 1) {
        const std::vector<std::string> order = JoinOrder(op.ItemList);
        // Joining into one of the pieces would append the pieces to themselves: refuse before
        // anything is written.
        struct stat target;
        if (::stat(common.c_str(), &target) == 0) {
            for (const std::string& item : order) {
                struct stat st;
                if (::stat(JoinPath(op.SourceDir, item).c_str(), &st) == 0 && IdentityOf(st) == IdentityOf(target)) {
                    op.Failed = true;
                    op.Ui().ShowError(QStringLiteral("Не удалось произвести запись в файл %1 (%2).")
                                          .arg(DisplayPath(common), QString::fromStdString(ErrorText(kErrSameFile))));
                    return;
                }
            }
        }
        std::vector<std::string> pieces;
        std::vector<ListedItem> listedPieces;
        for (const std::string& item : order) {
            pieces.push_back(JoinPath(op.SourceDir, item));
            const auto at = std::find(op.ItemList.begin(), op.ItemList.end(), item);
            if (at != op.ItemList.end()) listedPieces.push_back(listed[size_t(at - op.ItemList.begin())]);
        }
        JoinFiles(op, pieces, common, listedPieces.size() == pieces.size() ? &listedPieces : nullptr);
    } else if (op.ItemList.size() == 1) {
        op.SetStatus(QStringLiteral("Разделение..."));
        const std::string source = JoinPath(op.SourceDir, op.ItemList[0]);
        op.ShowFromTo(source, common);
        SplitFile(op, source, common, &listed[0]);
    }
}

}  // namespace vexlo::ui
