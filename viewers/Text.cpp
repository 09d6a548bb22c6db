#include "viewers/Text.h"
#include "kit/Language.h"
#include "locations/Location.h"
#include "locations/LocationSource.h"

#include "platform/CodePages.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/ListedFile.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "operations/VexloFunction.h"
#include "viewers/AbnOfficeConverter.h"
#include "viewers/LargeText.h"
#include "viewers/TextControl.h"
#include "viewers/TextHost.h"
#include "viewers/TextRuler.h"
#include "viewers/rtf/RtfCodePage.h"
#include "viewers/rtf/RtfReader.h"
#include "viewers/rtf/RtfWriter.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QSplitter>
#include <QTreeView>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

namespace vexlo::ui {

const QString kFormatWindows = QStringLiteral("Текст Windows");
const QString kFormatDos = QStringLiteral("Текст Dos");
const QString kFormatRtf = QStringLiteral("Текст RTF");
const QString kFormatUnicode = QStringLiteral("Текст Unicode");
const QString kFormatBinary = QStringLiteral("Двоичный код");

namespace {

const QString kTitle = QStringLiteral("Текстовый редактор");
const QString kOpenFailed = QStringLiteral("Не удалось открыть файл. Возможно файл занят другим приложением.");
const QString kConvertFailed = QStringLiteral("Произошла ошибка во время преобразования. Возможно не правильный формат файла.");
const QString kNotSupported = QStringLiteral("Данный формат не поддерживается.");
const QString kSaveFailed = QStringLiteral("Произошла ошибка во время сохранения. Файл не сохранён.\n%1 (%2)");
const QString kReadStopped = QStringLiteral("Файл %1 прочитан не полностью: ошибка чтения на байте %2 из %3 (%4). "
                                            "В документе только часть файла до этого места.");
const QString kOverwriteIncomplete = QStringLiteral("Файл %1 был прочитан не полностью (ошибка чтения на байте %2 из %3). "
                                                    "Если записать документ поверх файла, остальная часть файла будет потеряна.");
const QString kOverwriteChanged = QStringLiteral("Файл %1 изменён другой программой после того, как редактор его прочитал или "
                                                 "сохранил. Если записать документ поверх файла, эти изменения будут потеряны.");
const QString kOverwriteLink = QStringLiteral("На месте файла %1 теперь символическая ссылка на %2. Если записать документ, "
                                              "ссылка будет заменена файлом с ним; файл, на который она указывает, не изменится.");
const QString kReloadChanged = QStringLiteral("Файл %1 изменён другой программой. Прочитать его заново?");
const QString kReloadChangedEdited = QStringLiteral("Файл %1 изменён другой программой. Прочитать его заново? "
                                                    "Несохранённые изменения документа будут потеряны.");
const QString kChanged = QStringLiteral("Файл %s был изменён. Сохранить его?");
const QString kBaseFilter = QStringLiteral("Текст Windows|*.txt|Текст Dos|*.txt|Текст RTF|*.rtf|Текст Unicode|*.txt|Двоичный код|*.*|");

using platform::CodePage;

// Single-byte text into characters. NUL bytes become a visible marker so that nothing after them
// is lost; the rest is the code page's own (bytes it leaves undefined map to C1 controls).
// The character of every byte of a code page as texts show it.
const char16_t* CodePageTable(CodePage cp) {
    static char16_t tables[2][256];
    static const bool made = [] {
        for (int t = 0; t < 2; ++t) {
            for (int b = 0; b < 256; ++b)
                tables[t][b] = static_cast<char16_t>(platform::CodePageChar(t ? CodePage::Cp866 : CodePage::Cp1251, static_cast<unsigned char>(b)));
            tables[t][0] = kNulMarker;
        }
        return true;
    }();
    (void)made;
    return tables[cp == CodePage::Cp866 ? 1 : 0];
}

QString DecodeText(QByteArrayView bytes, CodePage cp) {
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    const char16_t* table = CodePageTable(cp);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) d[i] = table[s[i]];
    return out;
}

// The reverse; characters without a form in the code page become '?'.
QByteArray EncodeText(const QString& text, CodePage cp) {
    static std::vector<int16_t> rev[2];
    std::vector<int16_t>& t = rev[cp == CodePage::Cp866 ? 1 : 0];
    if (t.empty()) {
        t.assign(65536, -1);
        for (int b = 255; b >= 0; --b) t[platform::CodePageChar(cp, static_cast<unsigned char>(b))] = static_cast<int16_t>(b);
        t[kNulMarker] = 0;
    }
    QByteArray out(text.size(), Qt::Uninitialized);
    char* d = out.data();
    const QChar* s = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = t[s[i].unicode()];
        d[i] = b >= 0 ? static_cast<char>(b) : '?';
    }
    return out;
}

// Binary documents: every byte is one character and comes back as itself. LF breaks the line,
// TAB stays a tab, other control bytes show as their Control Pictures symbols (NUL as U+2400),
// bytes from 0x80 as CP1251 characters.
QString DecodeBinary(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    char16_t table[256];
    for (int b = 0; b < 256; ++b) table[b] = static_cast<char16_t>(platform::CodePageChar(CodePage::Cp1251, static_cast<unsigned char>(b)));
    for (int b = 0; b < 0x20; ++b) table[b] = static_cast<char16_t>(0x2400 + b);
    table[0x7F] = 0x2421;
    table['\n'] = '\n';
    table['\t'] = '\t';
    for (qsizetype i = 0; i < bytes.size(); ++i) d[i] = QChar(table[static_cast<unsigned char>(bytes[i])]);
    return out;
}

QByteArray EncodeBinary(const QString& text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    char* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        int b;
        if (u >= 0x2400 && u < 0x2420) b = u - 0x2400;
        else if (u == 0x2421) b = 0x7F;
        else if (u == 0x2028 || u == 0x2029) b = '\n';
        else b = Cp1251Byte(QChar(u));
        d[i] = b >= 0 ? static_cast<char>(b) : '?';
    }
    return out;
}

// The line break a text file uses, by its first line break (CR LF when it has none).
template <class Text>
QByteArray DetectLineBreak(const Text& text) {
    const qsizetype lf = text.indexOf('\n'), cr = text.indexOf('\r');
    if (lf < 0 && cr < 0) return "\r\n";
    if (cr >= 0 && (lf < 0 || cr < lf)) return cr + 1 == lf ? "\r\n" : "\r";
    return "\n";
}

// The document's name is kept in its lossless text form (locations::PathText): a name that is not
// UTF-8 keeps its bytes. Qt's file classes would decode it with losses, so the document is reached
// through these, by the name's bytes.
QByteArray NameBytes(const QString& path) { return locations::PathBytes(path); }

// A path against the current folder, in the same lossless form.
QString AbsolutePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    char* cwd = ::getcwd(nullptr, 0);
    const QString folder = cwd ? locations::PathText(QByteArrayView(cwd)) : QString();
    std::free(cwd);
    return folder + QLatin1Char('/') + path;
}

// The name (or path) as people read it: the bytes that are not UTF-8 in their CP1251 reading.
QString Shown(const QString& path) { return locations::ShownName(NameBytes(path)); }
QString ShownFileName(const QString& path) { return Shown(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)); }

// Opens a regular file for reading as it is at the open (never a device or a pipe, which could
// block or never end: those are not opened at all). False with errno set otherwise; `special`, when
// given, gets what stands in the file's place.
bool OpenForReading(const QString& path, QFile& file, platform::SpecialFile* special = nullptr) {
    platform::ListedFile opened(NameBytes(path).toStdString());
    if (special) *special = opened.Special();
    if (!opened) {
        errno = opened.Refused() ? ENXIO : opened.Error();
        return false;
    }
    if (!file.open(opened.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        errno = EIO;
        return false;
    }
    opened.Release();
    return true;
}

// Writes a file by way of a temporary file in its folder renamed over it: a failed write never
// leaves half a file. An existing file that may not be written is refused; its permissions carry
// over with write permission for the owner. A symbolic link is followed only when `followLink`
// says so (the link stays: the file it points to is the one replaced); otherwise the link itself is
// replaced by the new file and what it points to is never touched. Returns 0, or the errno of the
// step that failed (so the person learns why).
int ReplaceFile(const QString& path, const std::function<bool(QIODevice&)>& write, bool followLink) {
    QByteArray target = NameBytes(path);
    for (int hops = 0; followLink && hops < 40; ++hops) {
        struct stat lb {};
        if (::lstat(target.constData(), &lb) != 0 || !S_ISLNK(lb.st_mode)) break;
        QByteArray link(qsizetype(lb.st_size > 0 ? lb.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(target.constData(), link.data(), size_t(link.size()));
        if (n <= 0 || n >= link.size()) return n < 0 ? errno : ENAMETOOLONG;
        link.truncate(n);
        target = link.startsWith('/') ? link : target.left(target.lastIndexOf('/') + 1) + link;
    }
    struct stat sb {};
    // The name as it stands (a link not followed is what is replaced).
    const bool there = ::lstat(target.constData(), &sb) == 0;
    const bool existed = there && !S_ISLNK(sb.st_mode);
    if (existed && !S_ISREG(sb.st_mode)) return S_ISDIR(sb.st_mode) ? EISDIR : EINVAL;
    if (existed && ::access(target.constData(), W_OK) != 0) return errno;
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : target.left(slash + 1);
    // What earlier saves in this folder left when their process was killed goes first (only what
    // the journal of work files names; see platform/WorkFiles). The new text is written into an
    // unnamed file where the file system allows, else under a recorded hidden name.
    static platform::WorkFileSweeper sweeper;
    sweeper.Sweep(AT_FDCWD, folder.toStdString());
    const mode_t mode = existed ? (sb.st_mode & 07777) | S_IWUSR : 0666 & ~platform::ProcessUmask();
    platform::TWholeFileWriter work;
    if (const int error = work.Open(target.toStdString(), mode & 0777,
                                    [](std::string_view) { return ".scrivlet-" + platform::RandomHex(6); }))
        return error;
    const int fd = work.Fd();
    // The file keeps its owner and group where this user may give them (its own files, any file
    // for root; else the group alone when this user belongs to it); the mode follows, as a change
    // of owner clears the set-id bits.
    if (existed && ::fchown(fd, sb.st_uid, sb.st_gid) != 0 && ::fchown(fd, uid_t(-1), sb.st_gid) != 0) {
        // The new file stays this user's: writing it is allowed, only its owner differs.
    }
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (!error) {
        QFile out;
        errno = 0;
        // errno is taken at once: it still holds what the failed write or flush met.
        if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) || !write(out) || !out.flush())
            error = errno ? errno : EIO;
    }
    if (::fsync(fd) != 0 && !error) error = errno;
    if (!error) error = work.Place(true);
    if (const int closed = work.Close(); closed && !error) error = closed;
    return error;
}

}  // namespace

QStringList TFormT::FormatNames() const { return OfficeConverter->ImportNames; }

QPoint TFormT::BalloonPoint() const {
    const QRect g = frameGeometry();
    return {g.left() + g.width() / 2 - 150, g.top() + g.height() / 2 - 50};
}

bool TFormT::Modified() const { return RichEdit1->isModified(); }
void TFormT::SetModified(bool m) { RichEdit1->setModified(m); }


QString TFormT::StripAccelerators(const QString& caption) { return QString(caption).remove('&'); }

QString TFormT::FilterName(const QString& filter, int n) {
    const QStringList parts = ('|' + filter).split('|');
    // parts[0] is empty (before the prepended bar); pair n's name is parts[2n - 1].
    const int i = 2 * n - 1;
    return n >= 1 && i < parts.size() ? parts[i] : QString();
}

bool TFormT::IsRtfFile(const QByteArray& head) {
    QByteArray six = head.left(6);
    const int nul = six.indexOf('\0');
    if (nul >= 0) six.truncate(nul);
    return six.toLower() == "{\\rtf1";
}

void TFormT::SetDefaultFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(12);
    RichEdit1->setDefaultFont(f);
    QTextCharFormat cf;
    cf.setFont(f);
    RichEdit1->setCurrentCharFormat(cf);
}

void TFormT::SetTitle() {
    QString title = DocumentFile.isEmpty() ? kTitle : ShownFileName(DocumentFile) + QStringLiteral(" - ") + kTitle;
    if (!DocumentFile.isEmpty() && !copyOf_.isEmpty())
        title = ShownFileName(DocumentFile) + QStringLiteral(" (копия вне архива: %1) - ").arg(copyOf_) + kTitle;
    setWindowTitle(title);
    QApplication::setApplicationDisplayName(QString());
}

TFormT::TDiskState TFormT::DiskStateOf(const struct ::stat* sb) const {
    TDiskState d;
    d.file = DocumentFile;
    struct stat lb {};
    d.link = ::lstat(NameBytes(DocumentFile).constData(), &lb) == 0 && S_ISLNK(lb.st_mode);
    if (!sb) return d;
    d.exists = true;
    d.device = sb->st_dev;
    d.inode = sb->st_ino;
    d.size = sb->st_size;
    d.modifiedNs = qint64(sb->st_mtim.tv_sec) * 1000000000 + sb->st_mtim.tv_nsec;
    return d;
}

TFormT::TDiskState TFormT::DiskStateNow() const {
    // Through a symbolic link to the file it names: the one a save replaces.
    struct stat sb {};
    return DiskStateOf(::stat(NameBytes(DocumentFile).constData(), &sb) == 0 ? &sb : nullptr);
}

bool TFormT::SaveThroughLink() const {
    if (diskState_.file != DocumentFile) return true;
    const TDiskState now = DiskStateNow();
    return !now.link || (diskState_.link && diskState_.exists && now.exists && now.device == diskState_.device &&
                         now.inode == diskState_.inode);
}

bool TFormT::ReadWholeFile(QByteArray& data) {
    data.clear();
    readStop_ = {};
    diskState_ = {};
    const QRect g = frameGeometry();
    QFile f;
    platform::SpecialFile special = platform::SpecialFile::None;
    if (!OpenForReading(DocumentFile, f, &special)) {
        const int error = errno;
        // A file that is there but could not be read is not the empty document: it is not
        // written over without a question.
        diskState_ = DiskStateNow();
        if (diskState_.exists) readStop_ = {0, diskState_.size, error};
        // A pipe, socket or device is named as what it is.
        BalloonMessage(g.center().x(), g.center().y(),
                       special == platform::SpecialFile::None
                           ? kOpenFailed
                           : QStringLiteral("Файл %1 нельзя открыть: %2.")
                                 .arg(ShownFileName(DocumentFile), QString::fromStdString(platform::NotRegularFileText(special))),
                       true);
        return false;
    }
    struct stat sb {};
    diskState_ = DiskStateOf(::fstat(f.handle(), &sb) == 0 ? &sb : nullptr);
    const qint64 size = diskState_.size;
    qint64 got = 0;
    int error = 0;
    try {
        data = QByteArray(size, Qt::Uninitialized);
        if (size >= TTextControl::kLargeText) {
            // Huge pages for a large text: the read then touches a few hundred pages, not tens of
            // thousands (each a fault of its own).
            const uintptr_t page = 2u << 20;
            const uintptr_t from = (reinterpret_cast<uintptr_t>(data.data()) + page - 1) & ~(page - 1);
            const uintptr_t to = (reinterpret_cast<uintptr_t>(data.data()) + uintptr_t(size)) & ~(page - 1);
            if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
        }
        // The size it said first, then whatever more it has (a file still being written, or one
        // of the kernel's that says 0), to its end.
        char more[65536];
        for (;;) {
            const bool within = got < size;
            const ssize_t n = within ? ::read(f.handle(), data.data() + got, size_t(size - got)) : ::read(f.handle(), more, sizeof more);
            if (n < 0 && errno == EINTR) continue;
            // A kernel's file is read without waiting: nothing more now is its end. One that would
            // go on far past what such a file holds (pagemap) stops at the limit, said as too large.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n > 0 && !within && uint64_t(got + n) > platform::kKernelFileLimit &&
                platform::OnKernelFileSystem(f.handle(), sb)) {
                error = EFBIG;
                break;
            }
            if (n < 0) error = errno;
            if (n <= 0) break;  // an error, or the end
            if (!within) data.append(more, n);
            got += n;
        }
        data.truncate(got);
    } catch (const std::bad_alloc&) {
        data.clear();
        readStop_ = {0, size, ENOMEM};
        BalloonMessage(g.center().x(), g.center().y(), kOpenFailed, true);
        return false;
    }
    if (!error) return true;
    // What follows the failed block is not in the document: say so, and where.
    readStop_ = {got, size, error};
    BalloonMessage(g.center().x(), g.center().y(),
                   kReadStopped.arg(Shown(DocumentFile), FormatNumber(double(got)), FormatNumber(double(size)),
                                    QString::fromStdString(platform::SystemErrorText(error))),
                   true);
    return false;
}

void TFormT::SetPlainDocument(const QString& text) { SetPlainDocument(TTextControl::ByteSource{}, &text); }

void TFormT::SetPlainDocument(TTextControl::ByteSource source, const QString* text) {
    textLimit_ = -1;
    // Each line remembers the break that ended it (1 CR LF, 2 LF, 3 CR), so a file with mixed
    // line breaks is saved with the breaks it had. Pieces of a text never split a CR LF.
    const TTextControl::LoadHook hook = [](QTextBlock b, QStringView piece) {
        const QChar* s = piece.data();
        const qsizetype n = piece.size();
        for (qsizetype i = 0; i < n && b.isValid(); ++i) {
            if (s[i] == '\r') {
                const bool crlf = i + 1 < n && s[i + 1] == '\n';
                b.setUserState(crlf ? 1 : 3);
                if (crlf) ++i;
                b = b.next();
            } else if (s[i] == '\n') {
                b.setUserState(2);
                b = b.next();
            }
        }
    };
    if (text) RichEdit1->load(*text, hook);
    else RichEdit1->load(std::move(source), hook);
}

void TFormT::UseControl(TTextControl* control) {
    if (RichEdit1 == control) return;
    TTextControl* old = RichEdit1;
    RichEdit1 = control;
    control->widget()->setVisible(!Panel1->isVisibleTo(this));
    if (!old) return;
    old->widget()->hide();
    // Sized now, so commands that measure the control see its real width.
    centralWidget()->layout()->activate();
    PlaceRuler();
    const bool focused = old->hasFocus();
    // The idle control holds nothing: a large text is never kept twice.
    old->clear();
    if (focused) control->setFocus();
}

bool TFormT::PromoteToRich() {
    // Whatever the control, a command that changes the document acts on all of it.
    if (!RichEdit1->finishLoading()) return false;
    if (RichEdit1->isRich()) return true;
    TTextControl* from = RichEdit1;
    TTextControl* to = richControl_.get();
    const int anchor = from->textCursor().anchor(), position = from->textCursor().position();
    const bool modified = Modified();
    QTextDocument* src = from->document();
    QTextDocument* dst = to->document();
    dst->setUndoRedoEnabled(false);
    dst->clear();
    dst->setDefaultFont(src->defaultFont());
    QTextCursor(dst).insertFragment(QTextDocumentFragment(src));
    // The line break each line ended with goes along.
    for (QTextBlock a = src->begin(), b = dst->begin(); a.isValid() && b.isValid(); a = a.next(), b = b.next())
        b.setUserState(a.userState());
    dst->setUndoRedoEnabled(true);
    UseControl(to);
    ApplyRulerToDocument();
    QTextCursor c(dst);
    const int last = dst->characterCount() - 1;
    c.setPosition(std::min(anchor, last));
    c.setPosition(std::min(position, last), QTextCursor::KeepAnchor);
    to->setTextCursor(c);
    SetModified(modified);
    RichEdit1SelectionChange();
    return true;
}

void TFormT::LoadWindowsText() {
    UseControl(PlainControl());
    DocumentFormat = kFormatWindows;
    SetDefaultFont();
    // A large text goes before the file is read again: never two of them at once.
    if (RichEdit1->large()) RichEdit1->clear();
    QByteArray data;
    ReadWholeFile(data);
    // Texts on Linux are UTF-8, plain ASCII included: only a file that is not valid UTF-8 is read
    // and saved back in the Windows code page (a text from an old installation).
    cp1251Text_ = !platform::IsValidUtf8(std::string_view(data.constData(), size_t(data.size())));
    unicodeBom_ = !cp1251Text_ && data.startsWith("\xEF\xBB\xBF");
    lineBreak_ = DetectLineBreak(data);
    TTextControl::ByteSource source;
    if (!cp1251Text_) {
        source.skip = unicodeBom_ ? 3 : 0;
        source.utf8 = true;
        source.decode = [](QByteArrayView piece) { return QString::fromUtf8(piece).replace(QChar(0), QChar(kNulMarker)); };
    } else {
        source.decode = [](QByteArrayView piece) { return DecodeText(piece, CodePage::Cp1251); };
        source.codePage = CodePageTable(CodePage::Cp1251);
    }
    source.nulMarker = kNulMarker;
    source.lineBreak = lineBreak_;
    source.bytes = std::move(data);
    SetPlainDocument(std::move(source));
    largeFormat_ = RichEdit1->large() ? kFormatWindows : QString();
    SetModified(false);
}

void TFormT::LoadDosText() {
    UseControl(PlainControl());
    cp1251Text_ = false;
    DocumentFormat = kFormatDos;
    SetDefaultFont();
    if (RichEdit1->large()) RichEdit1->clear();
    QByteArray data;
    ReadWholeFile(data);
    lineBreak_ = DetectLineBreak(data);
    TTextControl::ByteSource source;
    source.decode = [](QByteArrayView piece) { return DecodeText(piece, CodePage::Cp866); };
    source.codePage = CodePageTable(CodePage::Cp866);
    source.nulMarker = kNulMarker;
    source.lineBreak = lineBreak_;
    source.bytes = std::move(data);
    SetPlainDocument(std::move(source));
    largeFormat_ = RichEdit1->large() ? kFormatDos : QString();
    SetModified(false);
}

void TFormT::LoadRtf() {
    UseControl(RichControl());
    cp1251Text_ = false;
    DocumentFormat = kFormatRtf;
    SetDefaultFont();
    QByteArray data;
    ReadWholeFile(data);
    textLimit_ = -1;
    // A large document goes in a part at a time while the window answers (read-only until all
    // of it is in; anything that needs all of it, saving first, waits for the rest).
    if (!RichEdit1->loadRtf(data)) {
        // Not RTF after all: the text as it is.
        QString text = DecodeText(data, CodePage::Cp1251);
        lineBreak_ = DetectLineBreak(text);
        SetPlainDocument(text);
    }
    RichEdit1->document()->clearUndoRedoStacks();
    SetModified(false);
}

void TFormT::LoadUnicode() {
    UseControl(PlainControl());
    cp1251Text_ = false;
    DocumentFormat = kFormatUnicode;
    SetDefaultFont();
    QByteArray data;
    ReadWholeFile(data);
    const qsizetype units = data.size() / 2;
    unicodeTail_ = data.size() % 2 ? data.right(1) : QByteArray();
    QString text(units, Qt::Uninitialized);
    const uchar* s = reinterpret_cast<const uchar*>(data.constData());
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = static_cast<char16_t>(s[2 * i] | (s[2 * i + 1] << 8));
        text[i] = QChar(u == 0 ? kNulMarker : u);
    }
    unicodeBom_ = !text.isEmpty() && text[0] == QChar(0xFEFF);
    if (unicodeBom_) text.remove(0, 1);
    lineBreak_ = DetectLineBreak(text);
    SetPlainDocument(text);
    SetModified(false);
}

void TFormT::LoadBinary() {
    UseControl(PlainControl());
    cp1251Text_ = false;
    DocumentFormat = kFormatBinary;
    StatusPanel[0]->setText(QStringLiteral("Просмотр..."));
    StatusPanel[0]->repaint();
    BinaryTag = 3;
    SetDefaultFont();
    QByteArray data;
    ReadWholeFile(data);
    BinarySize = data.size();
    QString text = DecodeBinary(data);
    data = QByteArray();
    lineBreak_ = "\n";
    SetPlainDocument(text);
    textLimit_ = BinarySize + 10000;
    RichEdit1->moveCursor(QTextCursor::Start);
    StatusPanel[0]->clear();
    SetModified(false);
    BinaryTag = 0;
}

void TFormT::TransClick(int tag) {
    const qint64 selStart = RichEdit1->selectionStart();
    const QStringList names = FormatNames();
    switch (tag) {
    case 0: LoadWindowsText(); break;
    case 1: LoadDosText(); break;
    case 2: LoadRtf(); break;
    case 3: LoadUnicode(); break;
    case 4: LoadBinary(); break;
    default: {
        if (tag < 0 || tag >= names.size()) return;
        UseControl(RichControl());
        SetDefaultFont();
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        // The document's bytes go to the converter in a fresh private folder of this process,
        // removed with it (never a fixed name in a shared folder).
        const platform::TScratchFolder scratchFolder;
        const QString scratch = QFile::decodeName(QByteArray::fromStdString(scratchFolder.Path())) + QStringLiteral("Scrv.tmp");
        // The converter claims files by their extension (a whole word of its list, any case).
        const QString ext = QFileInfo(DocumentFile).suffix().toLower();
        const QStringList claimed = OfficeConverter->ImportExtensions.value(tag).toLower().split(' ', Qt::SkipEmptyParts);
        bool ok = false, unread = false;
        if (!ext.isEmpty() && claimed.contains(ext) && scratchFolder.Ok()) {
            QByteArray data;
            // A file that could not be read whole is not converted (the read said why); the
            // quiet tries end with it, so the message is not repeated by the next ones.
            unread = !ReadWholeFile(data);
            if (unread) {
                QuietOpen = false;
            } else {
                ok = platform::PlaceBytes(QFile::encodeName(scratch).toStdString(), data.constData(), size_t(data.size()), 0600) == 0;
                data = QByteArray();
                ok = ok && OfficeConverter->Import(scratch, names[tag], stream);
                if (ok) QuietOpen = false;
            }
        }
        if (!ok && !unread && !QuietOpen) BalloonMessage(BalloonPoint().x(), BalloonPoint().y(), kConvertFailed, true);
        if (!ok || !RichEdit1->loadRtf(stream.data())) RichEdit1->clear();
        RichEdit1->document()->clearUndoRedoStacks();
        textLimit_ = -1;
        SetModified(false);
        break;
    }
    }
    DocumentFormat = StripAccelerators(names.value(tag));
    RichEdit1SelectionChange();
    const qint64 at = std::min(selStart, RichEdit1->characterCount());
    RichEdit1->select(at, at);
    malloc_trim(0);
}

bool TFormT::FormShow() {
    QuietOpen = true;
    const QString a2 = args_.value(1), a3 = args_.value(2);
    DocumentFile = a2;
    if (a2 == QLatin1String("/saveas") || a2 == QLatin1String("/print") || a2 == QLatin1String("/printbmp")) DocumentFile = a3;
    if (a2 == QLatin1String("/copyof")) {
        copyOf_ = a3;
        DocumentFile = args_.value(3);
    }
    if (a2 == QLatin1String("/printbmp")) {
        ShowPreview(true);
        return false;
    }
    if (!DocumentFile.isEmpty()) {
        struct stat sb {};
        if (::stat(NameBytes(DocumentFile).constData(), &sb) != 0 || S_ISDIR(sb.st_mode)) {
            saveAsFolder_ = DocumentFile;
            DocumentFile.clear();
        }
    }
    if (!DocumentFile.isEmpty()) {
        DocumentFile = AbsolutePath(DocumentFile);
        SetTitle();
        FormatTxt->setEnabled(true);
        const int n = int(FormatNames().size());
        for (int i = 5; i < n && QuietOpen; ++i) TransClick(i);
        if (QuietOpen) {
            QFile f;
            QByteArray head;
            if (OpenForReading(DocumentFile, f)) head = f.read(6);
            if (IsRtfFile(head)) LoadRtf();
            else LoadWindowsText();
        }
        ApplyRulerToDocument();
        RichEdit1->moveCursor(QTextCursor::Start);
    }
    SetModified(false);
    RichEdit1SelectionChange();
    QuietOpen = false;
    if (a2 == QLatin1String("/saveas")) {
        SaveDocumentAs();
        return true;
    }
    if (a2 == QLatin1String("/print")) ShowPreview(false);
    return false;
}

namespace {

// The columns of Qt's own file dialog (sizes, kinds, dates) follow the system's locale; the
// editor shows them in the interface's language, as its panels do.
class TInterfaceFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        const QLocale locale = InterfaceLocale();
        switch (index.column()) {
        case 1: return info.isDir() ? QString() : LangText(FormatSizeUnits(info.size()));
        case 2:
            if (info.isDir()) return LangText(QStringLiteral("Каталог"));
            return info.suffix().isEmpty() ? LangText(QStringLiteral("Файл"))
                                           : LangText(QStringLiteral("Файл типа %1")).arg(info.suffix().toUpper());
        default: return DateText(info.lastModified());
        }
    }
    static QString DateText(const QDateTime& t) {
        const QLocale locale = InterfaceLocale();
        return locale.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(t.time(), QStringLiteral("hh:mm"));
    }
};

// The list's columns as wide as their headings and their longest texts (a size below 2 Gb, a
// kind, a date with its time), the names taking the rest: the list never scrolls sideways in a
// dialog the width of the editor's window.
void FitFileColumns(QTreeView* list) {
    QHeaderView* h = list->header();
    const QFontMetrics fm = list->fontMetrics(), hm = h->fontMetrics();
    const int margin = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h) + 12;
    const QStringList longest[] = {
        {LangText(FormatSizeUnits(2047)), LangText(FormatSizeUnits(2047 * 1024)), LangText(FormatSizeUnits(2047 * 1048576))},
        {LangText(QStringLiteral("Каталог")), LangText(QStringLiteral("Файл типа %1")).arg(QStringLiteral("DOCX"))},
        {TInterfaceFileColumns::DateText(QDateTime(QDate(2028, 12, 28), QTime(23, 58)))},
    };
    h->setStretchLastSection(false);
    // A header state Qt kept from an earlier run may hold a larger minimum.
    h->setMinimumSectionSize(hm.horizontalAdvance(QStringLiteral("MMM")));
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c <= 3; ++c) {
        int w = hm.horizontalAdvance(list->model()->headerData(c, Qt::Horizontal).toString());
        for (const QString& text : longest[c - 1]) w = std::max(w, fm.horizontalAdvance(text));
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        h->resizeSection(c, w + margin);
    }
}

}  // namespace

bool TFormT::ChooseFile(bool save, const QString& filter, QString& file, QString& filterName) {
    const QStringList parts = filter.split('|');
    // Scripted runs (tests, batch use) answer the dialog like any question: "path" or
    // "path|format name" typed into an input box.
    if (CurrentAnswerer() || qEnvironmentVariableIsSet("VEXLO_ANSWERS")) {
        QuestionRequest q;
        q.kind = QuestionKind::Input;
        q.at = BalloonPoint();
        q.title = save ? QStringLiteral("Сохранить как") : QStringLiteral("Открыть");
        q.text = filter;
        q.input = DocumentFile;
        const QuestionReply r = AskQuestion(q);
        if (r.button != 1 || r.input.isEmpty()) return false;
        const int bar = r.input.indexOf('|');
        file = bar < 0 ? r.input : r.input.left(bar);
        const QString want = bar < 0 ? DocumentFormat : r.input.mid(bar + 1);
        filterName.clear();
        for (int n = 1; !FilterName(filter, n).isEmpty(); ++n) {
            const QString name = FilterName(filter, n);
            if (name == want || name.section('(', 0, 0) == want) { filterName = name; break; }
        }
        if (filterName.isEmpty()) filterName = FilterName(filter, 1);
        return true;
    }
    QStringList qtFilters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) continue;
        qtFilters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(';', ' ') + ')';
    }
    // The dialog shows the types in the interface language; the choice is mapped back by its place.
    QStringList shown;
    QString selected;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) continue;
        const QString f = LangText(parts[i]) + QStringLiteral(" (") + QString(parts[i + 1]).replace(';', ' ') + ')';
        if (selected.isEmpty() && qtFilters[shown.size()].startsWith(DocumentFormat)) selected = f;
        shown << f;
    }
    const QString start = !DocumentFile.isEmpty() ? DocumentFile : saveAsFolder_;
    QFileDialog dialog(this, QString(), QString(), shown.join(QStringLiteral(";;")));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (QFileInfo(start).isDir()) {
        dialog.setDirectory(start);
    } else if (!start.isEmpty()) {
        dialog.setDirectory(QFileInfo(start).absolutePath());
        dialog.selectFile(QFileInfo(start).fileName());
    }
    if (!selected.isEmpty()) dialog.selectNameFilter(selected);
    dialog.setProxyModel(new TInterfaceFileColumns(&dialog));
    // Room for the places' names ("Компьютер") and a whole date.
    dialog.resize(std::max(dialog.width(), 760), std::max(dialog.height(), 460));
    if (auto* places = dialog.findChild<QSplitter*>()) places->setSizes({170, 590});
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) FitFileColumns(list);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    file = dialog.selectedFiles().front();
    selected = dialog.selectedNameFilter();
    if (file.isEmpty()) return false;
    const int idx = int(shown.indexOf(selected));
    filterName = FilterName(filter, idx >= 0 ? idx + 1 : 1);
    return true;
}

void TFormT::OpenMenuClick() {
    if (AskSaveChanges()) return;
    QString filter = kBaseFilter + OfficeConverter->ImportFilter();
    QString file, name;
    if (!ChooseFile(false, filter, file, name)) return;
    RichEdit1->clear();
    SetModified(false);
    DocumentFile = AbsolutePath(file);
    SetTitle();
    FormatTxt->setEnabled(true);
    const int selStart = RichEdit1->textCursor().selectionStart();
    const int paren = int(name.indexOf('('));
    if (paren > 0) name.truncate(paren);
    const QStringList names = FormatNames();
    int tag = -1;
    for (int i = 1; i < names.size(); ++i)
        if (StripAccelerators(names[i]) == name) { tag = i; break; }
    if (tag >= 0) TransClick(tag);
    else LoadWindowsText();
    ApplyRulerToDocument();
    QTextCursor c = RichEdit1->textCursor();
    c.setPosition(std::min(selStart, RichEdit1->document()->characterCount() - 1));
    RichEdit1->setTextCursor(c);
    RichEdit1SelectionChange();
}

void TFormT::NewMenuClick() {
    if (AskSaveChanges()) return;
    UseControl(RichControl());
    SetDefaultFont();
    RichEdit1->clear();
    textLimit_ = -1;
    DocumentFile.clear();
    SetTitle();
    SetModified(false);
    FormatTxt->setEnabled(false);
    DocumentFormat = kFormatRtf;
    lineBreak_ = "\r\n";
    unicodeBom_ = false;
    unicodeTail_.clear();
    cp1251Text_ = false;
    diskState_ = {};
    declinedState_ = {};
    readStop_ = {};
    RichEdit1SelectionChange();
}

bool TFormT::AskSaveChanges() {
    if (!Modified()) return false;
    QString q = kChanged;
    q.replace(QStringLiteral("%s"), Shown(DocumentFile));
    const int a = AskYesNoCancel(BalloonPoint().x(), BalloonPoint().y(), q);
    if (a == 1) {
        // The window closes only over a saved document: a failed or cancelled save keeps it open.
        return !SaveDocument();
    }
    return a != 2;
}

QString TFormT::PlainTextForSave(bool keepLineSeparators) const {
    RichEdit1->finishLoading();
    QString out;
    const QTextDocument* doc = RichEdit1->document();
    out.reserve(doc->characterCount());
    const QString br = QString::fromLatin1(lineBreak_);
    static const QString breaks[4] = {QString(), QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r")};
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        out += b.text();
        if (!b.next().isValid()) break;
        const int kind = b.userState();
        out += kind >= 1 && kind <= 3 ? breaks[kind] : br;
    }
    // A line break typed inside a paragraph (Shift+Enter) is a line break of the file, unless the
    // encoding can hold the character itself.
    if (!keepLineSeparators) out.replace(QChar(0x2028), br);
    return out;
}

bool TFormT::WriteBytes(const QByteArray& bytes) {
    return WriteWith([&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); });
}

bool TFormT::WriteWith(const std::function<bool(QIODevice&)>& write, bool offThread) {
    int error = 0;
    if (offThread) {
        // The writing and the wait for the disk on a thread of their own, the window answering
        // meanwhile as while the document was written out (write reads nothing the window uses).
        const QString path = DocumentFile;
        const bool throughLink = SaveThroughLink();
        std::future<int> done = std::async(std::launch::async, [&] { return ReplaceFile(path, write, throughLink); });
        RichEdit1->runInTurns([&done] { return done.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; });
        error = done.get();
    } else {
        error = ReplaceFile(DocumentFile, write, SaveThroughLink());
    }
    if (!error) {
        // The file now holds the document: what was left unread or changed elsewhere is gone.
        diskState_ = DiskStateNow();
        declinedState_ = {};
        readStop_ = {};
        return true;
    }
    BalloonMessage(BalloonPoint().x(), BalloonPoint().y(),
                   kSaveFailed.arg(Shown(DocumentFile), QString::fromStdString(platform::SystemErrorText(error))), true);
    return false;
}

TFormT::TOverwrite TFormT::ConfirmOverwrite() {
    // Only the file the document was read from or last saved to: another one is the person's
    // choice of a name (the Save As dialog asks before replacing it).
    if (diskState_.file != DocumentFile) return TOverwrite::Write;
    QString why;
    if (!SaveThroughLink()) {
        // A link took the file's place (or leads elsewhere now): the question says where it leads,
        // and writing replaces the link, never what it points to.
        QByteArray to(PATH_MAX + 1, '\0');
        const ssize_t n = ::readlink(NameBytes(DocumentFile).constData(), to.data(), size_t(to.size()));
        to.truncate(n > 0 ? n : 0);
        why = kOverwriteLink.arg(Shown(DocumentFile), locations::ShownName(to));
    } else if (readStop_.at >= 0) {
        why = kOverwriteIncomplete.arg(Shown(DocumentFile), FormatNumber(double(readStop_.at)), FormatNumber(double(readStop_.size)));
    } else {
        const TDiskState now = DiskStateNow();
        // A file gone meanwhile loses nothing when it is written again.
        if (now.exists && !now.SameFileState(diskState_)) why = kOverwriteChanged.arg(Shown(DocumentFile));
    }
    if (why.isEmpty()) return TOverwrite::Write;
    QuestionRequest q;
    q.kind = QuestionKind::Choice;
    q.at = BalloonPoint();
    q.text = why;
    q.buttons = {QStringLiteral("&Записать поверх"), QStringLiteral("Сохранить &как..."), QStringLiteral("&Отмена")};
    q.destructive = true;
    switch (AskQuestion(q).button) {
    case 1: return TOverwrite::Write;
    case 2: return TOverwrite::SaveAs;
    default: return TOverwrite::Cancel;
    }
}

void TFormT::WriteOutRtf(RtfWriter& writer) {
    // A part at a time, the window answering between them (a table of thousands of rows takes
    // seconds to write out); keys typed meanwhile act once it is done.
    RichEdit1->runInTurns([&writer] { return writer.Next(kSavePartMs); });
}

QByteArray TFormT::DocumentAsRtf() {
    RtfWriter writer(RichEdit1->document());
    WriteOutRtf(writer);
    return writer.Take();
}

bool TFormT::SaveRtf() {
    const TDiskState before = DiskStateNow();
    RtfWriter writer(RichEdit1->document());
    WriteOutRtf(writer);
    // Another program's change to the file while the document was written out is asked about as
    // one before the save.
    if (!DiskStateNow().SameFileState(before)) {
        switch (ConfirmOverwrite()) {
        case TOverwrite::Write: break;
        case TOverwrite::SaveAs: return SaveDocumentAs();
        case TOverwrite::Cancel: return false;
        }
    }
    // Into the file in its pieces, never joined (tens of megabytes once more), off the window's thread.
    return WriteWith([&writer](QIODevice& out) { return writer.WriteTo(out); }, true);
}

bool TFormT::SaveDocument() {
    if (DocumentFile.isEmpty()) return SaveDocumentAs();
    switch (ConfirmOverwrite()) {
    case TOverwrite::Write: break;
    case TOverwrite::SaveAs: return SaveDocumentAs();
    case TOverwrite::Cancel: return false;
    }
    const qint64 selStart = RichEdit1->selectionStart();
    QString format = DocumentFormat;
    const int paren = int(format.indexOf('('));
    if (paren > 0) format.truncate(paren);
    bool ok = false;
    if (TLargeTextView* large = RichEdit1->large(); large && format == largeFormat_) {
        // A large text is written from its own model, in the encoding it was read in.
        const QByteArray bom = !cp1251Text_ && unicodeBom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        ok = WriteWith([&](QIODevice& out) { return out.write(bom) == bom.size() && large->text()->write(out); });
        if (ok) SetModified(false);
        if (!Modified()) StatusPanel[1]->clear();
        RichEdit1->select(selStart, selStart);
        RichEdit1SelectionChange();
        return ok;
    }
    // A save asked while the document goes in is made once it is all in (the window answers
    // meanwhile); the window closed before, nothing is written.
    if (!RichEdit1->finishLoading()) return false;
    if (format == kFormatWindows && !cp1251Text_)
        ok = WriteBytes((unicodeBom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray()) +
                        PlainTextForSave(true).replace(QChar(kNulMarker), QChar(0)).toUtf8());
    else if (format == kFormatWindows) ok = WriteBytes(EncodeText(PlainTextForSave(), CodePage::Cp1251));
    else if (format == kFormatDos) ok = WriteBytes(EncodeText(PlainTextForSave(), CodePage::Cp866));
    else if (format == kFormatRtf) ok = SaveRtf();
    else if (format == kFormatBinary) ok = WriteBytes(EncodeBinary(PlainTextForSave()));
    else if (format == kFormatUnicode) {
        QString text = PlainTextForSave(true);
        if (unicodeBom_) text.prepend(QChar(0xFEFF));
        QByteArray bytes(text.size() * 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode() == kNulMarker ? 0 : text[i].unicode();
            bytes[2 * i] = static_cast<char>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(u >> 8);
        }
        ok = WriteBytes(bytes + unicodeTail_);
    } else if (!OfficeConverter->ExportNames.join('\n').contains(format) || format.isEmpty()) {
        BalloonMessage(BalloonPoint().x(), BalloonPoint().y(), kNotSupported, true);
        return SaveDocumentAs();
    } else {
        QBuffer stream;
        stream.setData(DocumentAsRtf());
        stream.open(QIODevice::ReadOnly);
        const platform::TScratchFolder scratchFolder;
        const QString scratch = QFile::decodeName(QByteArray::fromStdString(scratchFolder.Path())) + QStringLiteral("Scrv.tmp");
        if (scratchFolder.Ok() && OfficeConverter->Export(scratch, format, stream) && QFileInfo::exists(scratch)) {
            // Into place by way of a temporary file beside the document.
            QFile src(scratch);
            ok = src.open(QIODevice::ReadOnly) && WriteBytes(src.readAll());
        } else {
            BalloonMessage(BalloonPoint().x(), BalloonPoint().y(), kNotSupported, true);
            return SaveDocumentAs();
        }
    }
    if (ok) SetModified(false);
    if (!Modified()) StatusPanel[1]->clear();
    if (ok && !copyOf_.isEmpty() && !copySaveSaid_) {
        // Saved into the copy: the archive itself is unchanged, and the person is told once.
        copySaveSaid_ = true;
        BalloonMessage(BalloonPoint().x(), BalloonPoint().y(),
                       QStringLiteral("Сохранено в копию вне архива: %1. Сам архив не изменён (%2).").arg(Shown(DocumentFile), copyOf_),
                       false);
    }
    const qint64 at = std::min(selStart, RichEdit1->characterCount());
    RichEdit1->select(at, at);
    RichEdit1SelectionChange();
    return ok;
}

bool TFormT::SaveDocumentAs() {
    const QString filter = kBaseFilter + OfficeConverter->ExportFilter();
    QString file, name;
    if (!ChooseFile(true, filter, file, name)) return false;
    DocumentFormat = name;
    const QString chosen = AbsolutePath(file);
    // Saved elsewhere: no longer the copy of an archive entry.
    if (chosen != DocumentFile) copyOf_.clear();
    DocumentFile = chosen;
    SetTitle();
    return SaveDocument();
}

void TFormT::ReloadDocument() {
    QString format = DocumentFormat;
    const int paren = int(format.indexOf('('));
    if (paren > 0) format.truncate(paren);
    const QStringList names = FormatNames();
    int tag = 0;
    for (int i = 0; i < names.size(); ++i)
        if (StripAccelerators(names[i]) == format) { tag = i; break; }
    TransClick(tag);
}

void TFormT::CheckDiskChange() {
    // Not over a question or a dialog: the window is asked again when it comes back from it.
    if (checkingDisk_ || BinaryTag == 3 || pictureMode_ || !isActiveWindow() || QApplication::activeModalWidget()) return;
    // Nor while a save writes the document out: it is not to change under it.
    if (RichEdit1->runningInTurns()) return;
    if (DocumentFile.isEmpty() || diskState_.file != DocumentFile) return;
    const TDiskState now = DiskStateNow();
    // A file gone meanwhile has nothing to be read again (a save writes it anew).
    if (!now.exists || now.SameFileState(diskState_) || now.SameFileState(declinedState_)) return;
    checkingDisk_ = true;
    const QPoint at = BalloonPoint();
    const bool edited = Modified();
    const QString text = (edited ? kReloadChangedEdited : kReloadChanged).arg(Shown(DocumentFile));
    // Unsaved edits go only on a "yes" given on purpose: Enter keeps them.
    if (edited ? AskYesNoDefaultNo(at.x(), at.y(), text) : AskYesNo(at.x(), at.y(), text)) ReloadDocument();
    else declinedState_ = now;
    checkingDisk_ = false;
}

void TFormT::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Asked once the activation is through, never from inside it.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) QTimer::singleShot(0, this, [this] { CheckDiskChange(); });
}

void TFormT::closeEvent(QCloseEvent* e) {
    if (BinaryTag != 3 && AskSaveChanges()) {
        e->ignore();
        return;
    }
    BinaryTag = 0;
    FormClose();
    e->accept();
}

void TFormT::FormClose() {
    platform::TIniFile ini(ScrivletSettingsFile().toStdString(), platform::TIniFile::Mode::WriteBack);
    ini.WriteString("Txt", "FndTxt", SearchText.toStdString());
    ini.WriteInteger("Scrivlet", "WinState", isMaximized() ? 1 : 0);
    if (!isMaximized()) {
        ini.WriteInteger("Scrivlet", "Left", x());
        ini.WriteInteger("Scrivlet", "Top", y());
        ini.WriteInteger("Scrivlet", "Height", height());
        ini.WriteInteger("Scrivlet", "Width", width());
    }
    ini.WriteBool("Txt", "PerTxt", PerenSlovo->isChecked());
    ini.UpdateFile();
}

int RunScrivletMode(const QStringList& processArgs) {
    const QStringList args = processArgs.mid(1);
    auto* form = new TFormT(args);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    int code = 0;
    if (form->FormShow()) {
        // "/saveas": the process ends right after the dialog, whatever the user chose.
    } else if ((args.value(1) == QLatin1String("/print") || args.value(1) == QLatin1String("/printbmp")) &&
               qEnvironmentVariableIsSet("VEXLO_PRINT_PDF")) {
        // Batch printing: the preview's "Печать" into the PDF file, then the process ends.
        form->PrintPreviewPrint();
    } else {
        code = QApplication::exec();
    }
    platform::CloseCurrentTempInstance(true);
    return code;
}

}  // namespace vexlo::ui
