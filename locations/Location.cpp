#include "locations/Location.h"

#include "platform/CodePages.h"

#include <QList>

#include <string_view>

namespace vexlo::locations {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when the bytes there are not one
// (overlong forms, encoded surrogates and code points above U+10FFFF are not valid).
int Utf8SequenceLength(QByteArrayView s, qsizetype i) {
    const auto b = [&](qsizetype k) { return uchar(s[k]); };
    const uchar c = b(i);
    if (c < 0x80) return 1;
    int len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    if (i + len > s.size()) return 0;
    for (int k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

QString Text(QByteArrayView bytes) {
    return QString::fromStdString(platform::DisplayText(std::string_view(bytes.data(), size_t(bytes.size()))));
}

bool StartsWithText(const QString& text, const QString& prefix, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
    return text.startsWith(prefix, cs);
}

// "/a/b/" -> "/a/", "/a" -> "/", "//server/" -> "//", "/" and "//" -> "".
QByteArray ParentPath(QByteArrayView path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {};
    const qsizetype cut = QByteArrayView(path.data(), end).lastIndexOf('/');
    if (cut < 0) return {};
    return QByteArray(path.data(), cut + 1);
}

QByteArray LastNameOf(QByteArrayView path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    const qsizetype cut = QByteArrayView(path.data(), end).lastIndexOf('/');
    return QByteArray(path.data() + cut + 1, end - cut - 1);
}

}  // namespace

QString PathText(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    qsizetype i = 0, run = 0;
    const auto flush = [&](qsizetype end) {
        if (end > run) out += QString::fromUtf8(bytes.data() + run, end - run);
    };
    while (i < bytes.size()) {
        const int len = Utf8SequenceLength(bytes, i);
        if (len > 0) {
            i += len;
            continue;
        }
        flush(i);
        out += QChar(char16_t(0xDC00 + uchar(bytes[i])));
        run = ++i;
    }
    flush(i);
    return out;
}

QByteArray PathBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype run = 0;
    const auto flush = [&](qsizetype end) {
        if (end > run) out += QStringView(text).mid(run, end - run).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0xDC80 || u > 0xDCFF) continue;
        // A lone low surrogate in the escape range stands for one byte; a paired one is a character.
        if (i > 0 && QChar::isHighSurrogate(text[i - 1].unicode())) continue;
        flush(i);
        out += char(u - 0xDC00);
        run = i + 1;
    }
    flush(text.size());
    return out;
}

QString SystemFoldersRoot() { return QStringLiteral("Системные папки"); }
QString FoundFilesLocation() { return QStringLiteral("пф/"); }
QString ArchivePrefix() { return QStringLiteral("Архив:"); }

bool IsFileSystemPath(const QString& location) {
    const Location at = Location::Parse(location);
    return at.IsFileSystem() || at.IsNetwork();
}
bool IsNetworkPath(const QString& location) { return Location::Parse(location).IsNetwork(); }
bool IsArchivePath(const QString& location) { return Location::Parse(location).IsArchive(); }
bool IsFtpPath(const QString& location) { return Location::Parse(location).IsFtp(); }
bool IsSystemFoldersPath(const QString& location) { return Location::Parse(location).IsSystemFolders(); }
bool IsFoundFilesPath(const QString& location) { return Location::Parse(location).IsFoundFiles(); }

QString ArchiveOfPath(const QString& location) {
    const Location at = Location::Parse(location);
    return at.IsArchive() ? at.PathString() : location;
}

QByteArray WithSlash(QByteArrayView path) {
    QByteArray out = path.toByteArray();
    if (!out.endsWith('/')) out += '/';
    return out;
}

Location::Location(LocationKind kind, QByteArray path, QByteArray inner)
    : kind_(kind), path_(std::move(path)), inner_(std::move(inner)) {}

Location Location::Parse(const QString& text, const QString& inner) {
    if (text.startsWith(QLatin1String("//"))) return Location(LocationKind::Network, PathBytes(text));
    if (text.startsWith(QLatin1Char('/'))) return Location(LocationKind::FileSystem, PathBytes(text));
    if (StartsWithText(text, QStringLiteral("Ар"))) {
        const QString file = text.startsWith(ArchivePrefix()) ? text.mid(ArchivePrefix().size()) : text;
        return Location(LocationKind::Archive, PathBytes(file), PathBytes(inner));
    }
    if (StartsWithText(text, QStringLiteral("ft"))) return Location(LocationKind::Ftp, PathBytes(text), PathBytes(inner));
    if (StartsWithText(text, SystemFoldersRoot(), Qt::CaseInsensitive))
        return Location(LocationKind::SystemFolders, text.toUtf8());
    if (text == FoundFilesLocation()) return Location(LocationKind::FoundFiles, text.toUtf8());
    return {};  // not a location (empty or relative text)
}

QString Location::ToString() const {
    if (kind_ == LocationKind::Archive) return ArchivePrefix() + PathText(path_);
    return PathText(path_);
}

QString Location::DisplayText() const {
    if (kind_ == LocationKind::Archive) return ArchivePrefix() + Text(path_);
    return Text(path_);
}

int Location::NetworkDepth() const {
    if (kind_ != LocationKind::Network) return -1;
    int depth = 0;
    bool inName = false;
    for (qsizetype i = 2; i < path_.size(); ++i) {
        if (path_[i] == '/') inName = false;
        else if (!inName) inName = true, ++depth;
    }
    return depth;
}

bool Location::IsSystemFoldersRoot() const {
    return kind_ == LocationKind::SystemFolders &&
           QString::fromUtf8(path_).compare(SystemFoldersRoot(), Qt::CaseInsensitive) == 0;
}

Location Location::Parent() const {
    switch (kind_) {
    case LocationKind::FileSystem:
    case LocationKind::Network: {
        QByteArray parent = ParentPath(path_);
        if (parent.isEmpty()) return {};
        return Location(kind_, std::move(parent));
    }
    case LocationKind::Archive:
    case LocationKind::Ftp:
        if (!AtInnerRoot()) {
            QByteArray parent = ParentPath(inner_);
            return Location(kind_, path_, parent.isEmpty() ? QByteArray("/") : parent);
        }
        if (kind_ == LocationKind::Archive) {
            QByteArray folder = ParentPath(path_);
            if (folder.isEmpty()) return {};
            return Location(LocationKind::FileSystem, std::move(folder));
        }
        return {};
    case LocationKind::SystemFolders: {
        const qsizetype cut = path_.lastIndexOf('\\');
        if (cut <= 0) return {};
        return Location(kind_, path_.left(cut));
    }
    case LocationKind::FoundFiles: return {};
    }
    return {};
}

Location Location::Child(QByteArrayView name) const {
    switch (kind_) {
    case LocationKind::FileSystem:
    case LocationKind::Network: return Location(kind_, WithSlash(path_) + name.toByteArray() + '/');
    case LocationKind::Archive:
    case LocationKind::Ftp:
        return Location(kind_, path_, WithSlash(inner_.isEmpty() ? QByteArrayView("/") : QByteArrayView(inner_)) +
                                          name.toByteArray() + '/');
    case LocationKind::SystemFolders: return Location(kind_, path_ + '\\' + name.toByteArray());
    case LocationKind::FoundFiles: return Location::FileSystem(WithSlash(name));
    }
    return {};
}

QByteArray Location::LastName() const {
    switch (kind_) {
    case LocationKind::Archive:
    case LocationKind::Ftp: return AtInnerRoot() ? LastNameOf(path_) : LastNameOf(inner_);
    case LocationKind::SystemFolders: {
        const qsizetype cut = path_.lastIndexOf('\\');
        return cut < 0 ? QByteArray() : path_.mid(cut + 1);
    }
    case LocationKind::FoundFiles: return {};
    default: return LastNameOf(path_);
    }
}

Location Location::NetworkShare() const {
    if (kind_ != LocationKind::Network) return *this;
    QList<QByteArray> parts;
    for (const QByteArray& p : path_.mid(2).split('/'))
        if (!p.isEmpty()) parts.append(p);
    if (parts.size() < 2) return Location(LocationKind::Network, "//");
    return Location(LocationKind::Network, "//" + parts[0] + '/' + parts[1] + '/');
}

}  // namespace vexlo::locations
