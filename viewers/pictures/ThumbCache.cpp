#include "viewers/pictures/ThumbCache.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"
#include "kit/PlaceFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

QByteArrayList ReadLines(const QString& path) {
    QByteArrayList lines;
    // The index of a cache of many pictures runs to megabytes, never past this.
    const QByteArray all = ReadSettingsFileBytes(path, size_t(64) << 20, platform::SettingsLinks::Refuse);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] != '\n' && all[i] != '\r') continue;
        lines.append(all.mid(start, i - start));
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < all.size()) lines.append(all.mid(start));
    return lines;
}

// Put in place whole (a link or a hard link at the name is replaced, never written through): 0 or
// why not, the old file then as it was.
int WriteLines(const QString& path, const QByteArrayList& lines) {
    QByteArray all;
    for (const QByteArray& l : lines) {
        all += l;
        all += "\r\n";
    }
    return PlaceFileBytes(path, all, platform::SettingsLinks::Refuse);
}

QByteArray IndexKey(const QByteArray& key, int64_t size) { return key + ';' + QByteArray::number(qint64(size)); }

bool ParseInt64(const QByteArray& text, int64_t* value) {
    bool ok = false;
    const QByteArray t = text.trimmed();
    const qint64 v = t.toLongLong(&ok);
    if (!ok || v < 0) return false;
    *value = v;
    return true;
}

// The comment every tile starts with (after its JFIF header): drawn turned the way the picture was
// taken.
constexpr QByteArrayView kTileComment("Vexlo tile: turned as taken");

// Walks a JPEG's segments up to its first scan; true when one of them is the tile comment.
bool HasTileComment(const QByteArray& jpeg) {
    const auto* p = reinterpret_cast<const uchar*>(jpeg.constData());
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && p[at] == 0xFF) {
        const uchar marker = p[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;   // the scan, or the end
        const int length = p[at + 2] << 8 | p[at + 3];
        if (length < 2) break;
        if (marker == 0xFE && length - 2 == kTileComment.size() && at + length + 2 <= jpeg.size() &&
            QByteArrayView(jpeg).sliced(at + 4, kTileComment.size()) == kTileComment)
            return true;
        at += 2 + length;
    }
    return false;
}

// The comment segment put into an encoded tile, after its JFIF header.
QByteArray WithTileComment(const QByteArray& jpeg) {
    const auto* p = reinterpret_cast<const uchar*>(jpeg.constData());
    if (jpeg.size() < 4 || p[0] != 0xFF || p[1] != 0xD8) return {};
    qsizetype at = 2;
    if (jpeg.size() >= 6 && p[2] == 0xFF && p[3] == 0xE0) at = 4 + (p[4] << 8 | p[5]);
    const int length = int(kTileComment.size()) + 2;
    const QByteArray segment = QByteArray("\xFF\xFE", 2) + char(length >> 8) + char(length & 0xFF) + kTileComment.toByteArray();
    return jpeg.left(at) + segment + jpeg.mid(at);
}

bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

TThumbCache::TThumbCache(QString folder) : folder_(std::move(folder)) {
    if (!folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
}

TThumbCache::~TThumbCache() { Close(); }

bool TThumbCache::Cacheable(const QByteArray& key) { return !key.isEmpty() && !key.contains('\n') && !key.contains('\r'); }

void TThumbCache::Index(int line) {
    if (line >= addr_.size()) return;  // a line without an address finds nothing
    const QByteArray& l = db_[line];
    const qsizetype semi = l.lastIndexOf(';');
    if (semi <= 0) return;
    int64_t size = 0, offset = 0;
    if (!ParseInt64(l.mid(semi + 1), &size) || !ParseInt64(addr_[line], &offset)) return;
    const QByteArray k = IndexKey(l.left(semi), size);
    if (!index_.contains(k)) index_.insert(k, Entry{line, offset});
}

bool TThumbCache::Open(QString* error) {
    if (IsOpen()) return true;
    QDir().mkpath(folder_);
    const QByteArray img = QFile::encodeName(ImgFile());
    readOnly_ = false;
    // Only the cache's own file is added to: a link, a hard link or another user's file at its name
    // is never written through (a fresh file takes the name instead).
    fd_ = vexlo::platform::OpenOwnDataFile(img.toStdString(), true, 0644);
    if (fd_ < 0) {
        errno = -fd_;
        fd_ = -1;
    }
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Another process holds the cache: use what it has, change nothing.
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        const int firstError = errno;
        fd_ = ::open(img.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Only a regular file: a FIFO at the name would hold every read of a tile.
        if (struct stat st {}; fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
            errno = EINVAL;
        }
        if (fd_ < 0) {
            if (error) *error = QString::fromStdString(vexlo::platform::SystemErrorText(firstError ? firstError : errno));
            return false;
        }
        readOnly_ = true;
    }
    db_ = ReadLines(DbFile());
    addr_ = ReadLines(AddrFile());
    // The two line files always go together: a longer one is cut to the other's length.
    const qsizetype n = std::min(db_.size(), addr_.size());
    db_.resize(n);
    addr_.resize(n);
    index_.clear();
    index_.reserve(n);
    for (int i = 0; i < int(n); ++i) Index(i);
    return true;
}

int64_t TThumbCache::Find(const QByteArray& key, int64_t size) const {
    if (!IsOpen()) return -1;
    const auto it = index_.constFind(IndexKey(key, size));
    return it == index_.constEnd() ? -1 : it->offset;
}

QImage TThumbCache::ReadTile(int64_t offset, bool* stale) const {
    if (stale) *stale = false;
    if (!IsOpen() || offset < 0) return {};
    // A tile of 128x128 at quality 50 is a few kilobytes; read enough for the largest.
    std::vector<char> buf(256 * 1024);
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), off_t(offset));
    if (n < 4 || uchar(buf[0]) != 0xFF || uchar(buf[1]) != 0xD8) return {};
    QByteArray data = QByteArray::fromRawData(buf.data(), qsizetype(n));
    QBuffer b(&data);
    b.open(QIODevice::ReadOnly);
    QImageReader reader(&b, "jpeg");
    const QSize size = reader.size();
    if (size.width() > 4 * kTileSize || size.height() > 4 * kTileSize) return {};
    QImage tile = reader.read();
    if (stale && !tile.isNull()) *stale = !HasTileComment(data);
    return tile.copy();  // detached from the buffer
}

QByteArray TThumbCache::EncodeTile(const QImage& tile) {
    QByteArray jpeg;
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, "jpeg");
    w.setQuality(kJpegQuality);
    if (!w.write(tile.convertToFormat(QImage::Format_RGB32))) return {};
    return WithTileComment(jpeg);
}

int64_t TThumbCache::Append(const QByteArray& key, const QByteArray& jpeg) {
    if (!IsOpen() || readOnly_ || !Cacheable(key) || jpeg.size() < 4) return -1;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return -1;
    if (!WriteAll(fd_, jpeg.constData(), size_t(jpeg.size()))) {
        // Nothing half-written stays behind.
        if (::ftruncate(fd_, end) != 0) {
        }
        return -1;
    }
    return int64_t(end);
}

bool TThumbCache::Add(const QByteArray& key, int64_t size, const QByteArray& jpeg) {
    const int64_t offset = Append(key, jpeg);
    if (offset < 0) return false;
    addr_.append(QByteArray::number(qint64(offset)));
    db_.append(key + ';' + QByteArray::number(qint64(size)));
    Index(int(db_.size()) - 1);
    return true;
}

bool TThumbCache::Replace(const QByteArray& key, int64_t size, const QByteArray& jpeg) {
    const auto it = index_.find(IndexKey(key, size));
    if (it == index_.end()) return false;
    const int64_t offset = Append(key, jpeg);
    if (offset < 0) return false;
    addr_[it->line] = QByteArray::number(qint64(offset));
    it->offset = offset;
    return true;
}

int TThumbCache::Close() {
    if (!IsOpen()) return 0;
    int failed = 0;
    if (!readOnly_) {
        // The address file only after the index: a failed index leaves both as they were.
        failed = WriteLines(DbFile(), db_);
        if (!failed) failed = WriteLines(AddrFile(), addr_);
    }
    ::close(fd_);  // also releases the lock
    fd_ = -1;
    db_.clear();
    addr_.clear();
    index_.clear();
    return failed;
}

void TThumbCache::Wipe() {
    // Only the process that holds the cache deletes its files, and only its own: through the
    // cache folder's descriptor, the picture file only while it is the very file held (device and
    // inode), the two line files only as regular files (never through a link).
    const QByteArray folder = QFile::encodeName(folder_);
    const int dirFd = ::open(folder.isEmpty() ? "." : folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat held {};
    bool holder = IsOpen() && !readOnly_;
    int fd = -1;
    if (!IsOpen()) {
        fd = dirFd < 0 ? -1 : ::openat(dirFd, "VexloImg.img", O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        holder = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    } else {
        fd = fd_;
        fd_ = -1;
    }
    if (fd >= 0 && ::fstat(fd, &held) != 0) holder = false;
    readOnly_ = false;
    db_.clear();
    addr_.clear();
    index_.clear();
    if (holder && dirFd >= 0) {
        for (const char* name : {"VexloImg.db", "VexloImg.Addr"}) {
            struct stat st;
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ::unlinkat(dirFd, name, 0);
        }
        struct stat st;
        if (::fstatat(dirFd, "VexloImg.img", &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.st_dev &&
            st.st_ino == held.st_ino)
            ::unlinkat(dirFd, "VexloImg.img", 0);
    }
    if (fd >= 0) ::close(fd);   // the lock goes once the files are gone
    if (dirFd >= 0) ::close(dirFd);
}

}  // namespace vexlo::ui
