#include "viewers/quickview/QuickView.h"
#include "kit/MenuChoice.h"
#include "kit/Language.h"

#include "kit/CoolHintMemo.h"
#include "locations/Location.h"
#include "locations/LocationSource.h"
#include "operations/FileSystemIO.h"
#include "operations/Operation.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction.h"
#include "platform/CodePages.h"
#include "platform/Folders.h"
#include "platform/ListedFile.h"
#include "platform/WorkFiles.h"
#include "platform/Process.h"
#include "viewers/AbnOfficeConverter.h"
#include "viewers/pdf/PdfModule.h"
#include "viewers/pictures/DecodeCancel.h"
#include "viewers/pictures/GifFrames.h"
#include "viewers/pictures/PictureCodecs.h"
#include "viewers/quickview/VerInfo.h"
#include "viewers/rtf/RtfReader.h"
#include "viewers/rtf/RtfUnits.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryFile>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

constexpr int64_t kTextLimit = 2000000;
// Of a text at or above the limit only this much of its start is shown, marked as partial.
constexpr int64_t kTextPrefix = 512 * 1024;
constexpr qsizetype kLongestWrappedLine = 10000;
const QString kWaiting = QStringLiteral("Подождите, идёт просмотр...");

// `text` with every line longer than `longest` characters cut into lines of at most that length
// (never inside a surrogate pair).
QString CutLongLines(const QString& text, qsizetype longest) {
    QString cut;
    qsizetype from = 0, done = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0) end = text.size();
        for (qsizetype at = from; end - at > longest;) {
            qsizetype piece = longest;
            if (text.at(at + piece).isLowSurrogate()) --piece;
            if (cut.isNull()) cut.reserve(text.size() + text.size() / longest + 1);
            cut.append(QStringView(text).mid(done, at + piece - done));
            cut.append(QLatin1Char('\n'));
            at += piece;
            done = at;
        }
        from = end + 1;
    }
    if (cut.isNull()) return text;
    cut.append(QStringView(text).mid(done));
    return cut;
}

// What the window waits for in silence before it lets events run beside the work (a small picture
// is decoded well within it, and is shown without a repaint of the waiting text in between).
constexpr int kQuietWaitMs = 40;

// The quick view's own threads: pictures, animations' pictures and rich texts are made there.
// The threads stay while the program runs (the fonts a rich text was laid out with on one of them
// belong to it) and are never ended: a thread that ends frees what it kept for itself while the
// program's end frees the libraries' own, and the two overlap. What was handed to them is waited
// for instead before the application goes (work still running was told to stop when its view went).
class TViewThreads {
public:
    static TViewThreads& Get() {
        static TViewThreads* threads = new TViewThreads;  // never deleted: see above
        return *threads;
    }
    void Start(std::function<void()> work) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ++running_;
        }
        pool_.start([this, work = std::move(work)]() mutable {
            work();
            work = nullptr;  // what the work held goes before it counts as done
            const std::lock_guard<std::mutex> hold(lock_);
            if (--running_ == 0) idle_.notify_all();
        });
    }
    // Waits until nothing handed over is left to run.
    void Finish() {
        std::unique_lock<std::mutex> hold(lock_);
        idle_.wait(hold, [this] { return running_ == 0; });
    }

private:
    TViewThreads() {
        pool_.setMaxThreadCount(std::max(2, std::min(4, QThread::idealThreadCount() / 2)));
        pool_.setExpiryTimeout(-1);
        // The program's loop ends before its windows and the application go; what a window let go
        // after that (its page's document) is waited for as the application goes.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [this] { Finish(); });
        qAddPostRoutine([] { Get().Finish(); });
    }
    QThreadPool pool_;
    std::mutex lock_;
    std::condition_variable idle_;
    int running_ = 0;
};

void StartViewWork(std::function<void()> work) { TViewThreads::Get().Start(std::move(work)); }

// One piece of work handed to the pool.
struct TViewJob {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    QSemaphore finished;
    std::function<void()> work;
};

// A document no thread owns (made on the view's threads, or let go by the window's) is deleted on
// the view's threads: a long table takes a while to free.
void DisposeDocument(QTextDocument* doc) {
    if (!doc) return;
    doc->setParent(nullptr);
    if (doc->thread() == QThread::currentThread()) doc->moveToThread(nullptr);
    StartViewWork([doc] { delete doc; });
}

// Lays a document out whole at `width` on the calling thread. What its lines keep of the fonts
// of this thread is let go, so that the window's thread, which draws them, looks its own up.
void LayOutWhole(QTextDocument* doc, qreal width) {
    doc->setPageSize(QSizeF(width, -1));
    (void)doc->documentLayout()->documentSize();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (QTextLayout* l = b.layout()) l->setFont(l->font());
    // The layout's timer that tells the new size (nobody listens) runs out here, not in the thread
    // that frees the document.
    QCoreApplication::processEvents();
}

// A rich text made anew and laid out at a width, no thread owning it; null when it cannot be read
// or the view moved on.
using TRichTextMaker = std::function<QTextDocument*(qreal width)>;

// The layout of a rich text on show. The text area's document keeps the text (selection, copy,
// links and the cursor go by its positions), while a copy of it laid out on the view's threads at
// the text area's width is what is drawn, measured and hit: the window's thread only paints. A new
// width (the window resized, a scroll bar come or gone) has a new copy laid out there; the old one
// is drawn meanwhile and then swapped. The text area's document is not edited while on show.
class TLaidOutLayout : public QAbstractTextDocumentLayout {
public:
    TLaidOutLayout(QTextDocument* shown, QTextDocument* laid, TRichTextMaker make)
        : QAbstractTextDocumentLayout(shown), laid_(laid), make_(std::move(make)) {
        width_ = wanted_ = laid_->pageSize().width();
    }
    ~TLaidOutLayout() override {
        DropJob();
        delete laid_;  // no thread owns it
    }
    QTextDocument* LaidOut() const { return laid_; }
    // Off show: no new width is taken, a copy being laid out is dropped.
    void Leave() {
        DropJob();
        delete poll_;
        poll_ = nullptr;
        make_ = nullptr;
    }

    void draw(QPainter* painter, const PaintContext& context) override {
        // The selections at the same positions of the copy.
        PaintContext c = context;
        const int last = laid_->characterCount() - 1;
        for (Selection& s : c.selections) {
            QTextCursor t(laid_);
            t.setPosition(std::clamp(s.cursor.anchor(), 0, last));
            t.setPosition(std::clamp(s.cursor.position(), 0, last), QTextCursor::KeepAnchor);
            s.cursor = t;
        }
        laid_->documentLayout()->draw(painter, c);
    }
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override {
        return laid_->documentLayout()->hitTest(point, accuracy);
    }
    int pageCount() const override { return laid_->documentLayout()->pageCount(); }
    QSizeF documentSize() const override { return laid_->documentLayout()->documentSize(); }
    QRectF frameBoundingRect(QTextFrame* frame) const override {
        QTextFrame* same = frame == document()->rootFrame() ? laid_->rootFrame() : laid_->frameAt(frame->firstPosition());
        return same ? laid_->documentLayout()->frameBoundingRect(same) : QRectF();
    }
    QRectF blockBoundingRect(const QTextBlock& block) const override {
        const QTextBlock same = laid_->findBlock(block.position());
        return same.isValid() ? laid_->documentLayout()->blockBoundingRect(same) : QRectF();
    }

protected:
    // The text area gives its width as the document's page width.
    void documentChanged(int, int, int) override {
        const qreal width = document()->pageSize().width();
        if (width <= 0 || !make_) return;
        wanted_ = width;
        if (wanted_ != width_ && !job_) Relayout();
    }

private:
    struct Job {
        std::mutex lock;
        std::atomic<bool> cancel{false};
        bool done = false;
        QTextDocument* result = nullptr;
    };

    // The copy being laid out is not wanted: a job still running deletes what it makes, and one
    // already done gives its copy up here.
    void DropJob() {
        if (!job_) return;
        QTextDocument* made = nullptr;
        {
            const std::lock_guard<std::mutex> hold(job_->lock);
            job_->cancel.store(true);
            made = std::exchange(job_->result, nullptr);
        }
        job_.reset();
        DisposeDocument(made);
    }

    void Relayout() {
        auto job = std::make_shared<Job>();
        job_ = job;
        StartViewWork([job, make = make_, width = wanted_] {
            QTextDocument* made = nullptr;
            if (!job->cancel.load()) {
                const TDecodeCancelScope scope(&job->cancel);
                try {
                    made = make(width);
                } catch (...) {
                }
            }
            const std::lock_guard<std::mutex> hold(job->lock);
            if (job->cancel.load()) {
                delete made;
                made = nullptr;
            }
            job->result = made;
            job->done = true;
        });
        if (!poll_) {
            poll_ = new QTimer(this);
            QObject::connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
        }
        poll_->start(15);
    }

    void Poll() {
        QTextDocument* made = nullptr;
        {
            const std::lock_guard<std::mutex> hold(job_->lock);
            if (!job_->done) return;
            made = job_->result;
        }
        job_.reset();
        if (!made) {  // nothing could be made: the old copy stays until the next width
            poll_->stop();
            return;
        }
        // A copy for a width already given up again is dropped.
        if (made->pageSize().width() == wanted_) {
            DisposeDocument(laid_);
            laid_ = made;
            width_ = wanted_;
            emit documentSizeChanged(documentSize());
            emit update(QRectF(0, 0, 1e9, 1e9));
        } else {
            DisposeDocument(made);
        }
        if (wanted_ != width_) Relayout();
        else poll_->stop();
    }

    QTextDocument* laid_;  // owned, no thread owns it
    qreal width_ = 0;      // the width it is laid out at
    qreal wanted_ = 0;     // the text area's width
    TRichTextMaker make_;
    std::shared_ptr<Job> job_;  // a copy being laid out
    QTimer* poll_ = nullptr;
};

// The picture box's largest size: the screen's, in device pixels.
QSize ScreenBox(const QWidget* w) {
    const QScreen* s = w->screen();
    QSize box = s ? (QSizeF(s->size()) * s->devicePixelRatio()).toSize() : QSize();
    if (box.isEmpty()) box = QSize(3840, 2160);
    return box;
}

QImage DefaultPictureLoader(const QString& path, QSize fitInto, QString* error, const QString& name) {
    platform::ListedFile file(locations::PathBytes(path).toStdString());
    QFile f;
    if (!file || !f.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (error) *error = QString::fromStdString(file.Why());
        return {};
    }
    file.Release();
    QImageReader reader(&f);
    reader.setAutoTransform(true);
    // Content first; a format without a signature by the listed name's extension.
    if (reader.format().isEmpty()) {
        f.seek(0);
        reader.setDevice(&f);
        reader.setFormat(QFileInfo(name.isEmpty() ? path : name).suffix().toLower().toLatin1());
    }
    const QSize size = reader.size();
    if (fitInto.isValid() && size.isValid() && (size.width() > fitInto.width() || size.height() > fitInto.height()))
        reader.setScaledSize(size.scaled(fitInto, Qt::KeepAspectRatio));
    QImage img = reader.read();
    if (img.isNull() && error) *error = QStringLiteral("рисунок повреждён");
    return img;
}

TQuickViewMediaFactory& MediaFactory() {
    static TQuickViewMediaFactory f;
    return f;
}
TQuickViewPictureLoader& PictureLoader() {
    static TQuickViewPictureLoader f;
    return f;
}
QString& EditorProgram() {
    static QString p;
    return p;
}

// What a web page loads (`url`, resolved against the page's own): its own text, and pictures, style
// sheets and frames from its folder and below, and nothing else: no other local file is read on its
// behalf. A file is read only when it is a regular file at the moment it is opened (a pipe named
// in the page would hold the reader for ever).
QVariant LocalPageResource(const QUrl& page, const QString& root, const QByteArray& text, int type, const QUrl& url) {
    if (!url.isLocalFile()) return {};
    if (type != QTextDocument::HtmlResource && type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)
        return {};
    if (url == page) return text;
    const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
    const QString rootCanon = QFileInfo(root).canonicalFilePath() + QLatin1Char('/');
    if (file.isEmpty() || !file.startsWith(rootCanon)) return {};
    platform::ListedFile at(locations::PathBytes(file).toStdString());
    QFile f;
    if (!at || !f.open(at.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return {};
    at.Release();
    return f.readAll();
}

// The view of a web page. Its document is read and laid out off the window's thread (see
// TQuickView::ShowWeb); what the page loads follows LocalPageResource.
class TLocalPageBrowser : public QTextBrowser {
public:
    TLocalPageBrowser(const QString& page, const QByteArray& text, QWidget* parent) : QTextBrowser(parent), text_(text) {
        page_ = QUrl::fromLocalFile(QFileInfo(page).absoluteFilePath());
        root_ = QFileInfo(page).absolutePath() + QLatin1Char('/');
        setOpenLinks(false);
        setOpenExternalLinks(false);
    }
    QVariant loadResource(int type, const QUrl& name) override { return LocalPageResource(page_, root_, text_, type, page_.resolved(name)); }
    const QUrl& Page() const { return page_; }
    const QString& Root() const { return root_; }

private:
    QUrl page_;
    QString root_;
    QByteArray text_;
};

// A web page's document made without its view (on the view's threads): it loads what the page
// names by the same rule.
class TLocalPageDocument : public QTextDocument {
public:
    TLocalPageDocument(QUrl page, QString root, QByteArray text) : page_(std::move(page)), root_(std::move(root)), text_(std::move(text)) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override { return LocalPageResource(page_, root_, text_, type, page_.resolved(name)); }

private:
    QUrl page_;
    QString root_;
    QByteArray text_;
};

// A pipe, socket or device where a file was listed, as an error number of its own (below 0).
int NotRegularError(platform::SpecialFile kind) { return -int(kind); }

// The name as the panel shows it: bytes that are not UTF-8 in their CP1251 reading.
QString ShownFileName(const QString& path) {
    return locations::ShownName(locations::PathBytes(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
}

// Opens the file to show as it is now (a link followed): 0 when it is a folder, or a regular file
// whose first byte reads; else why not: the system's error number, or NotRegularError for a pipe,
// socket or device, which the viewers would wait on for ever (never opened).
int OpenShownFile(const QString& path, platform::ListedFile& file) {
    if (!file.Open(AT_FDCWD, locations::PathBytes(path).constData(), {.folders = true}))
        return file.Refused() ? NotRegularError(file.Special()) : file.Error();
    if (file.IsFolder()) return 0;
    char probe;
    ssize_t n;
    while ((n = ::pread(file.Fd(), &probe, 1, 0)) < 0 && errno == EINTR) {}
    const int error = n < 0 ? errno : 0;
    if (error) file.Close();
    return error;
}

// A kernel's file (/proc, /sys) is made up as it is read, and a viewer that opened it again by its
// descriptor's name would read it blocking, maybe for ever (/proc/kmsg): the viewers get what it
// holds now instead, read without waiting (the descriptor is non-blocking, EAGAIN its end) into a
// file in memory, at most platform::kKernelFileLimit bytes. -1 when no such file can be made.
int KernelFileCopy(int fd) {
    const int copy = ::memfd_create("vexlo-shown", MFD_CLOEXEC);
    if (copy < 0) return -1;
    std::vector<char> buf(65536);
    uint64_t total = 0;
    while (total < platform::kKernelFileLimit) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += uint64_t(n);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(copy, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ::close(copy);
                return -1;
            }
            done += w;
        }
    }
    ::lseek(copy, 0, SEEK_SET);
    return copy;
}

// Reads the start of a regular file, at most `limit` bytes; `more` tells whether the file goes on
// after them and `size` is its size as the system gives it (0 for files of /proc and /sys, which
// are read all the same). Never blocks on a pipe or a device: those are refused. 0 on success,
// else the error number of the failing call.
int ReadFilePrefix(const QString& path, int64_t limit, QByteArray& out, bool& more, int64_t& size) {
    out.clear();
    more = false;
    size = 0;
    struct stat st {};
    platform::SpecialFile special = platform::SpecialFile::None;
    const int fd = platform::OpenListedFile(AT_FDCWD, locations::PathBytes(path).constData(), {}, &st, &special);
    if (fd < 0) return special != platform::SpecialFile::None ? NotRegularError(special) : errno;
    size = st.st_size;
    out.resize(qsizetype(std::min<int64_t>(std::max<int64_t>(st.st_size, 65536), limit)));
    qsizetype done = 0;
    int error = 0;
    for (;;) {
        if (done == out.size()) {
            if (done >= limit) break;
            out.resize(qsizetype(std::min<int64_t>(int64_t(out.size()) * 2, limit)));
        }
        const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // A kernel's file that has nothing more now (opened without waiting): its end.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        done += n;
    }
    if (!error && done >= limit) {
        char probe;
        ssize_t n;
        while ((n = ::read(fd, &probe, 1)) < 0 && errno == EINTR) {}
        more = n > 0 || st.st_size > limit;
    }
    ::close(fd);
    out.truncate(done);
    return error;
}

// The start of a long text cut where a reader expects a text to end: after its last line feed
// when there is one in the second half, else before an unfinished UTF-8 character.
QByteArray TrimPrefix(QByteArray bytes) {
    const qsizetype lf = bytes.lastIndexOf('\n');
    if (lf >= bytes.size() / 2) {
        bytes.truncate(lf + 1);
        return bytes;
    }
    qsizetype i = bytes.size();
    int back = 0;
    while (i > 0 && back < 4 && (uchar(bytes[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i > 0 && uchar(bytes[i - 1]) >= 0xC0) {
        const uchar lead = uchar(bytes[i - 1]);
        const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        if (back < need) bytes.truncate(i - 1);
    }
    return bytes;
}

// The document's paragraphs are indented a little, as an office document is shown. A table's cells
// keep their own paragraphs (indented, their text would no longer fit the columns the document
// gives them): the table moves as a whole instead. Five points, at the screen's resolution.
void IndentOfficeDocument(QTextDocument* doc) {
    const qreal indent = PointsToPixels(5.0);
    QTextCursor c(doc);
    c.beginEditBlock();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        c.setPosition(b.position());
        if (c.currentTable()) continue;
        QTextBlockFormat f = b.blockFormat();
        SetParagraphIndents(f, indent, indent);  // tab stops stay where the document has them
        c.setBlockFormat(f);
    }
    for (QTextFrame* frame : doc->rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            QTextTableFormat tf = table->format();
            tf.setLeftMargin(tf.leftMargin() + indent);
            table->setFormat(tf);
        }
    }
    c.endEditBlock();
}

QString UniqueTempPath(const QString& suffix) {
    QTemporaryFile f(QString::fromStdString(platform::TempFolder()) + QStringLiteral("qv-XXXXXX") + suffix);
    f.setAutoRemove(false);
    if (!f.open()) return {};
    return f.fileName();
}

}  // namespace

void RegisterQuickViewMedia(TQuickViewMediaFactory factory) { MediaFactory() = std::move(factory); }
void SetQuickViewPictureLoader(TQuickViewPictureLoader loader) { PictureLoader() = std::move(loader); }

QImage LoadQuickViewPicture(const QString& path, QSize fitInto, QString* error, const QString& name) {
    if (PictureLoader()) return PictureLoader()(path, fitInto, error, name);
    return DefaultPictureLoader(path, fitInto, error, name);
}

int64_t DiscsNeeded(int64_t size, int64_t capacity) {
    if (size <= 0 || capacity <= 0) return 0;
    return size / capacity + (size % capacity ? 1 : 0);
}

QString FolderSummaryText(const QString& title, const TFolderSummary& s, const std::function<QString(int64_t)>& units) {
    // The sizes with a unit carry their own; the texts are in the interface language, the folder's
    // path as the panel shows it (an archive's prefix in that language too).
    const auto u = [&](int64_t v) { return LangText(units ? units(v) : QString::number(v)); };
    const auto tr = [](const char* text) { return LangText(QString::fromUtf8(text)); };
    QString shownTitle = title;
    if (title.startsWith(locations::ArchivePrefix()))
        shownTitle = LangText(locations::ArchivePrefix()) + title.mid(locations::ArchivePrefix().size());
    // Figures that leave out folders which could not be read are lower bounds ("≥ "), and the
    // summary ends with what could not be read.
    const QString atLeast = s.unread > 0 ? QStringLiteral("≥ ") : QString();
    QString t = tr("Каталог") + QStringLiteral(": ") + shownTitle + QStringLiteral("\n\n");
    t += WithCountedBytes(tr("Размер: %1 ( %2 байт)").arg(atLeast + u(s.size), atLeast + FormatNumber(double(s.size)))) +
         QStringLiteral("\n");
    t += WithCountedBytes(tr("Упакованный размер: %1 ( %2 байт)")
                              .arg(atLeast + u(s.compressed), atLeast + FormatNumber(double(s.compressed)))) +
         QStringLiteral("\n");
    t += tr("При сжатии ZIP(приблизительно): %1 Мбайт").arg(FormatNumber(double(s.size) / (1.9 * 1048576.0))) + QStringLiteral("\n");
    t += QStringLiteral("\n");
    t += tr("Всего:") + QStringLiteral("\n");
    t += QStringLiteral("  ") + tr("Файлов: %1").arg(s.files) + QStringLiteral("\n");
    t += QStringLiteral("  ") + tr("Подкаталогов: %1").arg(s.folders) + QStringLiteral("\n");
    t += QStringLiteral("\n");
    t += tr("Потребуется:") + QStringLiteral("\r\n");
    t += QStringLiteral("     ") + tr("CD дисков (700Мб): %1").arg(DiscsNeeded(s.size, 734003200)) + QStringLiteral("\r\n");
    t += QStringLiteral("     ") + tr("DVD дисков (4,7Гб): %1").arg(DiscsNeeded(s.size, 5046586572LL)) + QStringLiteral("\r\n");
    t += QStringLiteral("     ") + tr("Дискет (1.44Мб): %1").arg(DiscsNeeded(s.size, 1457664));
    if (s.unread == 1)
        t += QStringLiteral("\r\n\r\n") + tr("Не удалось прочитать каталог %1: %2.").arg(s.unreadPath, s.unreadReason);
    else if (s.unread > 1)
        t += QStringLiteral("\r\n\r\n") + tr("Не удалось прочитать каталогов: %1, среди них %2: %3.")
                                                 .arg(FormatNumber(double(s.unread)), s.unreadPath, s.unreadReason);
    return t;
}

QString VersionInfoDisplayText(const QString& path, bool* readerFailed) {
    if (readerFailed) *readerFailed = false;
    try {
        const TVerInfoRes info(locations::PathBytes(path).toStdString());
        QStringList lines{LangText(QStringLiteral("Информация о файле:"))};
        if (!info.HasVersionInfo) {
            lines << QStringLiteral("Not information.");
            return lines.join(QLatin1Char('\n'));
        }
        for (int i = 0; i < 10; ++i) {
            const std::string v = info.GetStringValue(i);
            if (!v.empty())
                lines << QStringLiteral("  ") + QLatin1String(VerKeyNames[i]) + QStringLiteral(": ") + QString::fromStdString(v);
        }
        QStringList flags;
        // The reader's own words (flags, the system's name) in the interface language.
        for (const std::string& f : info.FlagTexts) flags << LangText(QString::fromStdString(f));
        lines << QStringLiteral("  ") + LangText(QStringLiteral("Сведения о файле:")) + QLatin1Char(' ') + flags.join(QStringLiteral(", "));
        lines << QStringLiteral("  ") + LangText(QStringLiteral("Версия файла:")) + QLatin1Char(' ') + QString::fromStdString(info.FileVersionText());
        lines << QStringLiteral("  ") + LangText(QStringLiteral("ОС:")) + QLatin1Char(' ') + LangText(QString::fromStdString(info.TargetOSText()));
        return lines.join(QLatin1Char('\n'));
    } catch (const std::exception&) {
        if (readerFailed) *readerFailed = true;
        return {};
    }
}

// Qt reads and lays out a page in time that grows with the square of its nesting (20,000 inline
// elements one inside the other: 16 s) and doubles with each table inside a table (20 deep: 15 s).
// A page nested deeper than these bounds shows its start up to the first element past them.
// Laid out, an element takes about a kilobyte (120,000 paragraphs: 100 MB): a page shows at most
// kPageElements of them.
constexpr int kPageNesting = 400;
constexpr int kPageTableNesting = 6;
constexpr int kPageElements = 20000;
// A line is laid out whole, in time that grows faster than its length when it has nowhere to break
// (a million characters without a blank: 21 s): a page shows at most this long a run of them.
constexpr qsizetype kPageLongestWord = 10000;

// The offset of the first start tag past those bounds, -1 when there is none. Elements whose end
// tag may be left out (a paragraph, a list item, a cell) and empty elements are not counted as
// nesting: a page that leaves them open does not nest them.
qsizetype PageNestingCut(const QByteArray& page) {
    static const QList<QByteArray> uncounted = {
        "p", "li", "dt", "dd", "tr", "td", "th", "thead", "tbody", "tfoot", "colgroup",
        "col", "html", "head", "body", "br", "img", "hr", "input", "meta", "link", "area", "base", "embed",
        "param", "source", "track", "wbr", "basefont", "frame", "isindex", "!doctype", "rp", "rt"};
    std::vector<QByteArray> open;  // the counted elements open, innermost last
    int tables = 0, elements = 0;
    const qsizetype n = page.size();
    // Where a run of text without a blank between `from` and `to` grows past the bound, else -1.
    qsizetype run = 0;
    const auto longWord = [&](qsizetype from, qsizetype to) -> qsizetype {
        for (qsizetype i = from; i < to; ++i) {
            run = std::isspace(static_cast<unsigned char>(page[i])) ? 0 : run + 1;
            if (run > kPageLongestWord) return i;
        }
        return -1;
    };
    qsizetype textFrom = 0;
    for (qsizetype at = page.indexOf('<'); at >= 0 && at < n; at = page.indexOf('<', at + 1)) {
        const qsizetype tag = at;
        if (const qsizetype cut = longWord(textFrom, tag); cut >= 0) return cut;
        textFrom = tag;  // a "<" that begins no tag is text
        if (page.mid(at, 4) == "<!--") {
            const qsizetype end = page.indexOf("-->", at + 4);
            if (end < 0) return -1;
            at = end;
            textFrom = end + 3;
            continue;
        }
        qsizetype i = at + 1;
        const bool closing = i < n && page[i] == '/';
        if (closing) ++i;
        qsizetype nameEnd = i;
        while (nameEnd < n && (std::isalnum(static_cast<unsigned char>(page[nameEnd])) || page[nameEnd] == '!')) ++nameEnd;
        if (nameEnd == i) continue;
        const QByteArray name = page.mid(i, nameEnd - i).toLower();
        const qsizetype close = page.indexOf('>', nameEnd);
        if (close < 0) return -1;
        const bool selfClosing = page[close - 1] == '/';
        at = close;
        textFrom = close + 1;
        run = 0;  // a tag breaks the run (most do; text run through inline tags is counted apart)
        if (!closing && name != "!doctype" && ++elements > kPageElements) return tag;
        if (uncounted.contains(name) || selfClosing) continue;
        if (closing) {
            // Up to the element it ends; an end tag of nothing open is passed over.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it != name) continue;
                for (auto drop = open.rbegin(); drop != it + 1; ++drop)
                    if (*drop == "table") --tables;
                open.erase(std::next(it).base(), open.end());
                break;
            }
            continue;
        }
        if (name == "script" || name == "style") {
            const qsizetype end = page.indexOf("</" + name, close);
            if (end < 0) return -1;
            at = end;
            textFrom = end;
            continue;
        }
        if (int(open.size()) >= kPageNesting || (name == "table" && tables >= kPageTableNesting)) return tag;
        if (name == "table") ++tables;
        open.push_back(name);
    }
    return longWord(textFrom, n);
}

QString PartialTextNotice(int64_t shown, int64_t size) {
    if (size > shown)
        return LangText(WithCountedBytes(QStringLiteral("Файл слишком велик для быстрого просмотра: показано начало, %1 байт из %2.")
                                             .arg(FormatNumber(double(shown)), FormatNumber(double(size)))));
    return LangText(WithCountedBytes(
        QStringLiteral("Файл слишком велик для быстрого просмотра: показано начало, %1 байт.").arg(FormatNumber(double(shown)))));
}

// Puts `notice` in bold in a paragraph of its own before the document's text.
static void PutNoticeAtStart(QTextDocument* doc, const QString& notice) {
    QTextCursor c(doc);
    c.movePosition(QTextCursor::Start);
    c.insertBlock();
    c.movePosition(QTextCursor::Start);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.insertText(notice, bold);
}

QString UnreadableFileText(const QString& name, int error) {
    // A pipe, socket or device is named as what it is.
    const QString kind = error < 0 ? QString::fromStdString(platform::SpecialFileName(platform::SpecialFile(-error))) : QString();
    const QString reason = error >= 0    ? QString::fromStdString(ErrorText(error))
                           : kind.isEmpty() ? LangText(QStringLiteral("это не обычный файл"))
                                            : LangText(QStringLiteral("это не обычный файл")) + QStringLiteral(" (%1)").arg(kind);
    return LangText(QStringLiteral("Файл «%1» нельзя показать: %2.").arg(name, reason));
}

QString PlainTextOf(const QByteArray& bytes) {
    const std::string_view v(bytes.constData(), size_t(bytes.size()));
    if (platform::IsValidUtf8(v)) return QString::fromUtf8(bytes);
    return QString::fromStdString(platform::CodePageToUtf8(v, platform::CodePage::Cp1251));
}

bool ExtensionInList(const QString& ext, const QString& list) {
    if (ext.size() < 2 || !ext.startsWith(QLatin1Char('.'))) return false;
    for (QString token : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        token = token.trimmed();
        if (token.startsWith(QLatin1Char('*'))) token.remove(0, 1);
        if (token.compare(ext, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

TPictureBox::TPictureBox(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("Image1")); }

void TPictureBox::SetImage(const QImage& image) {
    image_ = image;
    update();
}

void TPictureBox::Clear() {
    image_ = QImage();
    update();
}

void TPictureBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (image_.isNull()) return;
    QSize s = image_.size();
    if (s.width() > width() || s.height() > height()) s.scale(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

// ---------------------------------------------------------------------------------------------

struct TGifPlayer::State {
    TGifFrames frames;             // used by one worker job at a time
    std::atomic<bool> cancel{false};
    std::mutex lock;               // guards what follows
    QImage ready;                  // the next picture, composed
    int delay = 0;                 // how long it stays
    bool hasReady = false, busy = false, failed = false;
};

std::shared_ptr<TGifPlayer::State> TGifPlayer::Open(const QString& path, QSize box) {
    platform::ListedFile file(locations::PathBytes(path).toStdString());
    QFile f;
    if (!file || !f.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return {};
    file.Release();
    if (f.size() > (qint64(1) << 31)) return {};
    const QByteArray data = f.readAll();
    int pictures = 0;
    if (GifShape(data, &pictures) != TGifShape::Whole || pictures < 2) return {};
    auto state = std::make_shared<State>();
    if (!state->frames.Open(data, box, 0)) return {};
    if (state->frames.Next(&state->ready, &state->delay) != TGifFrames::Step::Frame) return {};
    state->hasReady = true;
    return state;
}

TGifPlayer::TGifPlayer(std::shared_ptr<State> state, TPictureBox* box, QObject* parent)
    : QObject(parent), state_(std::move(state)), box_(box) {
    ShowReady();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { Tick(); });
    timer->start(10);
}

TGifPlayer::~TGifPlayer() {
    // A picture being composed stops at its next row; the worker lets the state go.
    state_->cancel.store(true);
}

// The monotonic clock the pictures' delays are counted on.
static qint64 Now() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

bool TGifPlayer::ShowReady() {
    QImage picture;
    int delay = 0;
    {
        const std::lock_guard<std::mutex> hold(state_->lock);
        if (!state_->hasReady) return false;
        picture = std::move(state_->ready);
        state_->ready = QImage();
        delay = state_->delay;
        state_->hasReady = false;
    }
    box_->SetImage(picture);
    ++shown_;
    due_ = Now() + delay;
    Prepare();
    return true;
}

void TGifPlayer::Tick() {
    if (Now() >= due_) ShowReady();
}

void TGifPlayer::Prepare() {
    {
        const std::lock_guard<std::mutex> hold(state_->lock);
        if (state_->busy || state_->hasReady || state_->failed) return;
        state_->busy = true;
    }
    StartViewWork([state = state_] {
        const TDecodeCancelScope scope(&state->cancel);
        QImage picture;
        int delay = 0;
        TGifFrames::Step step = state->frames.Next(&picture, &delay);
        if (step == TGifFrames::Step::End && state->frames.Rewind()) step = state->frames.Next(&picture, &delay);
        const std::lock_guard<std::mutex> hold(state->lock);
        state->busy = false;
        if (step == TGifFrames::Step::Frame) {
            state->ready = std::move(picture);
            state->delay = delay;
            state->hasReady = true;
        } else {
            state->failed = true;  // the last picture shown stays
        }
    });
}

bool TGifPlayer::JumpToNextFrame() {
    Prepare();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(state_->lock);
            if (state_->failed && !state_->hasReady) return false;
            if (state_->hasReady) break;
        }
        if (waited.elapsed() > 10000) return false;
        QThread::msleep(1);
    }
    return ShowReady();
}

// ---------------------------------------------------------------------------------------------

TQuickView::TQuickView(TQuickViewEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("Panel1"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setContextMenuPolicy(Qt::NoContextMenu);
    RichEdit1->setFont(QFont(QStringLiteral("MS Sans Serif"), 10));
    // The text area's own document, for every text but a rich text, which comes with its own.
    plainDocument_ = RichEdit1->document();
    plainDocument_->setParent(this);
    Image1 = new TPictureBox(this);
    Image1->hide();
    box->addWidget(RichEdit1, 1);
    box->addWidget(Image1, 1);

    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
    const auto item = [this](const char* name, const QString& caption) {
        QAction* a = PopupMenu3->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    SlaydPopup = item("SlaydPopup", QStringLiteral("&Слайд шоу"));
    Copypopup = item("Copypopup", QStringLiteral("Коп&ировать"));
    Saveaspopup = item("Saveaspopup", QStringLiteral("Сохранить &как..."));
    PrintBistrPopup = item("PrintBistrPopup", QStringLiteral("&Печать"));
    WalPopup = item("WalPopup", QStringLiteral("&Обои..."));
    PropertyPopupMenu = item("PropertyPopupMenu", QStringLiteral("С&войства"));
    PopupMenu3->setDefaultAction(PropertyPopupMenu);
    kit::OnChosen(Copypopup, this, [this] { CopyBistrClick(); });
    kit::OnChosen(PrintBistrPopup, this, [this] { PrintBistrPopupClick(); });
    kit::OnChosen(SlaydPopup, this, [this] { SlaydPopupClick(); });
    kit::OnChosen(Saveaspopup, this, [this] { SaveaspopupClick(); });
    kit::OnChosen(WalPopup, this, [this] { WalPopupClick(); });
    kit::OnChosen(PropertyPopupMenu, this, [this] { PropertyPopupMenuClick(); });
    EnableItems(false, false, false, false);
}

TQuickView::~TQuickView() {
    ++generation_;
    if (scan_) scan_->abort = true;
    TearDown();
}

void TQuickView::contextMenuEvent(QContextMenuEvent* event) { PopupMenu3->popup(event->globalPos()); }

QPoint TQuickView::MessagePoint() const {
    if (env_.balloonPoint) return env_.balloonPoint();
    return mapToGlobal(rect().center());
}

void TQuickView::EnableItems(bool copy, bool saveAs, bool print, bool wall) {
    Copypopup->setEnabled(copy);
    Saveaspopup->setEnabled(saveAs);
    PrintBistrPopup->setEnabled(print);
    WalPopup->setEnabled(wall);
}

void TQuickView::ShowPlainDocument() {
    if (!richDocument_) return;
    if (auto* laid = dynamic_cast<TLaidOutLayout*>(richDocument_->documentLayout())) laid->Leave();
    RichEdit1->setDocument(plainDocument_);
    DisposeDocument(richDocument_);
    richDocument_ = nullptr;
}

const QTextDocument* TQuickView::LaidOutDocument() const {
    if (const auto* laid = dynamic_cast<const TLaidOutLayout*>(RichEdit1->document()->documentLayout())) return laid->LaidOut();
    return RichEdit1->document();
}

void TQuickView::ResetText() {
    ShowPlainDocument();
    RichEdit1->clear();
    RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
    RichEdit1->setCurrentFont(QFont(QStringLiteral("MS Sans Serif"), 10));
    RichEdit1->setTextColor(palette().color(QPalette::WindowText));
    QTextCursor c(RichEdit1->document());
    QTextBlockFormat f;
    f.setLeftMargin(PointsToPixels(100.0));
    c.setBlockFormat(f);
    c.insertText(LangText(kWaiting));
    RichEdit1->show();
    RichEdit1->repaint();
    shown_ = Shown::Waiting;
    partial_ = false;
    pictureReduced_ = false;
}

void TQuickView::TearDown() {
    delete GifAnim;
    GifAnim = nullptr;
    // The module deletes the view first, then its document.
    if (PdfViewer) pdfmod::DestroyPdfView(PdfViewer);
    PdfViewer = nullptr;
    delete MediaViewer;
    MediaViewer = nullptr;
    if (WebViewer) {
        // A page's document (a long table takes a while to free) goes on the view's threads.
        QTextDocument* page = WebViewer->document();
        const bool own = page && page->parent() == WebViewer && dynamic_cast<TLaidOutLayout*>(page->documentLayout());
        if (own) {
            page->setParent(nullptr);
            static_cast<TLaidOutLayout*>(page->documentLayout())->Leave();
        }
        delete WebViewer;
        if (own) DisposeDocument(page);
    }
    WebViewer = nullptr;
    if (heldFile_ >= 0) ::close(heldFile_);
    heldFile_ = -1;
    EnableItems(false, false, false, false);
}

QString TQuickView::HoldShownFile(platform::ListedFile& file, const QString& path) {
    if (heldFile_ >= 0) ::close(heldFile_);
    heldFile_ = -1;
    if (!file || file.IsFolder()) return path;
    heldFile_ = platform::OnKernelFileSystem(file.Fd(), file.Stat()) ? KernelFileCopy(file.Fd()) : file.Release();
    if (heldFile_ < 0) return path;
    return QStringLiteral("/proc/self/fd/%1").arg(heldFile_);
}

void TQuickView::Clear() {
    ++generation_;
    if (scan_) scan_->abort = true;
    Image1->hide();
    Image1->Clear();
    TearDown();
    ShowPlainDocument();
    RichEdit1->clear();
    RichEdit1->show();
    shown_ = Shown::Nothing;
    partial_ = false;
    pictureReduced_ = false;
    localPath_.clear();
    itemPath_.clear();
    item_ = TQuickViewItem{};
}

void TQuickView::Finish(uint64_t gen) {
    if (!Current(gen)) return;
    ++displays_;
    emit Displayed(itemPath_);
}

void TQuickView::ShowText(const QString& text) {
    ShowPlainDocument();
    RichEdit1->clear();
    RichEdit1->setCurrentFont(QFont(QStringLiteral("MS Sans Serif"), 10));
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    RichEdit1->setPlainText(t);
    RichEdit1->show();
    shown_ = Shown::Text;
}

bool TQuickView::LoadTextFile(const QString& path, const std::function<void(QTextDocument*)>& prepare) {
    const uint64_t gen = generation_;
    QByteArray data;
    bool more = false;
    int64_t size = 0;
    if (const int error = ReadFilePrefix(path, kTextLimit - 1, data, more, size)) {
        // The file by the item's name: `path` is mostly the held descriptor's ("/proc/self/fd/23").
        ShowUnreadable(ShownFileName(itemPath_.isEmpty() ? path : itemPath_), error);
        return false;
    }
    // A long text shows its start only, under a line that says so.
    partial_ = more;
    if (more) data = TrimPrefix(data.left(qsizetype(kTextPrefix)));
    // The line that says so, then what the caller does to the text.
    const QString notice = more ? PartialTextNotice(data.size(), size) : QString();
    const auto finish = [notice, prepare](QTextDocument* doc) {
        if (!notice.isEmpty()) {
            QTextCursor c(doc);
            c.movePosition(QTextCursor::Start);
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            c.insertText(notice, bold);
            c.insertBlock();
            c.insertBlock();
        }
        if (prepare) prepare(doc);
    };
    // The waiting text stays on show while a rich text is read and laid out off the window's thread.
    bool rich = false;
    if (RtfReader::LooksLikeRtf(data)) {
        rich = ShowRichText(data, gen, finish, more);
        if (!Current(gen)) return false;
        // A whole document that does not read stays unshown; the start of a long one shows as text.
        if (!rich && !more) {
            ShowPlainDocument();
            RichEdit1->clear();
            return false;
        }
    }
    if (!rich) {
        ShowPlainDocument();
        RichEdit1->clear();
        RichEdit1->setCurrentFont(QFont(QStringLiteral("MS Sans Serif"), 10));
        // A line longer than kLongestWrappedLine characters (a minified file, a log without line
        // feeds) is shown cut into lines of that length. The text control lays a line out whole,
        // in one go on the window's thread: wrapping one of two million characters took minutes,
        // and even unwrapped the 512 KiB shown of a single line held the window over 2 s. Lines of
        // bounded length are laid out a few at a time between the window's events.
        RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
        RichEdit1->setPlainText(CutLongLines(PlainTextOf(data), kLongestWrappedLine));
        finish(RichEdit1->document());
    }
    RichEdit1->moveCursor(QTextCursor::Start);
    return true;
}

void TQuickView::ShowUnreadable(const QString& name, int error) {
    ShowText(UnreadableFileText(name, error));
    shown_ = Shown::Message;
}

void TQuickView::ShowQuickView(const TQuickViewItem& item) {
    const uint64_t gen = ++generation_;
    if (scan_) scan_->abort = true;  // an older folder scan stops at its next entry
    try {
        // 1-3: waiting text, picture released, the previous viewer torn down.
        ResetText();
        Image1->hide();
        Image1->Clear();
        TearDown();
        localPath_.clear();
        itemPath_ = item.path;
        item_ = item;
        // 4: nothing to show.
        if (item.path.isEmpty() || (item.hasRow && item.parentRow)) {
            RichEdit1->clear();
            shown_ = Shown::Nothing;
            return;
        }
        // 8 (before the local copy: a folder is measured where it is).
        if (item.hasRow && item.folder) {
            ShowFolderSummary(item, gen);
            return;
        }
        // 5: the item as a local file.
        QString path = item.path;
        if (env_.localCopy) {
            path = env_.localCopy(item.path);
            if (!Current(gen)) return;
            if (path.isEmpty() && env_.whyNoLocalCopy) {
                ShowText(env_.whyNoLocalCopy(item.path));
                shown_ = Shown::Message;
                Finish(gen);
                return;
            }
        }
        localPath_ = path;
        // 5a: a file that cannot be read says why, instead of leaving the waiting text.
        platform::ListedFile file;
        if (const int error = OpenShownFile(path, file)) {
            ShowUnreadable(ShownFileName(item.path), error);
            Finish(gen);
            return;
        }
        // Every viewer reads the file just opened, by its descriptor's name, whatever takes the
        // name's place meanwhile (and whatever bytes the name holds).
        const QString named = path;
        path = HoldShownFile(file, path);
        // 6: the extension, lower case with its dot; a name without one matches no list.
        const QString suffix = QFileInfo(item.path).suffix();
        const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
        // 7.
        RichEdit1->hide();

        // 9: the built-in lists.
        if (ExtensionInList(ext, QStringLiteral(".gif;"))) {
            if (ShowAnimation(path)) EnableItems(true, true, true, true);
        } else if (ExtensionInList(ext, QStringLiteral(".bmp;.dib;.wmf;.emf;.ico;.cur;"))) {
            if (ShowPicture(path)) EnableItems(true, true, true, true);
        } else if (ExtensionInList(ext, QStringLiteral(".exe;.dll;"))) {
            ShowVersionInfo(path);
        } else if (ExtensionInList(ext, QStringLiteral(".pif;.lnk;"))) {
            ShowText(LangText(QStringLiteral("Ярлык к программе.")));
            EnableItems(true, true, true, false);
        } else if (ExtensionInList(ext, QStringLiteral(".pdf;"))) {
            ShowPdf(path);
        } else {
            // 10: every rule whose masks match, in order; kinds 0-4 set their viewer up.
            bool matched = false;
            const std::vector<TQuickViewRule> rules = env_.rules ? env_.rules() : std::vector<TQuickViewRule>{};
            const QString name = ShownFileName(named);
            bool media = false, web = false;
            for (const TQuickViewRule& r : rules) {
                if (!Current(gen)) return;
                const bool hit = env_.matchFile ? env_.matchFile(r.masks, name) : false;
                if (!hit || r.kind < 0 || r.kind >= 5) continue;
                // Two rules of one kind set that viewer up once: the second finds it live.
                if (r.kind == 0 || r.kind == 1) {
                    if (media) continue;
                    if (!MediaFactory()) continue;  // no player in this build: the text fallback
                    media = true;
                    matched = true;
                    // The player goes by the name's extension (and a disc's folder): it gets
                    // the name, and opens what it plays as the file viewers do.
                    ShowMedia(r.kind, named);
                } else if (r.kind == 2) {
                    matched = true;
                    if (ShowPicture(path)) EnableItems(true, true, true, true);
                } else if (r.kind == 3) {
                    matched = true;
                    ShowOffice(path, gen);
                } else if (r.kind == 4) {
                    if (web) continue;
                    web = true;
                    matched = true;
                    ShowWeb(path, gen);
                }
            }
            if (!Current(gen)) return;
            // 11: a file no rule claims is shown as text.
            if (!matched) {
                const bool loaded = LoadTextFile(path);
                if (!Current(gen)) return;
                if (loaded) shown_ = Shown::Text;
                RichEdit1->show();
                if (shown_ != Shown::Message) EnableItems(true, true, true, false);
            }
        }
        // The viewers have read what they show or hold a descriptor of their own: the file is let
        // go (it keeps no drive busy). A picture shown reduced keeps it for Copy and Save As,
        // which read the whole picture.
        if (Current(gen) && heldFile_ >= 0 && !(shown_ == Shown::Picture && pictureReduced_)) {
            ::close(heldFile_);
            heldFile_ = -1;
        }
        Finish(gen);
    } catch (...) {
        // Every failure ends the display quietly; the next call tears down what was set up.
    }
}

void TQuickView::ShowFolderSummary(const TQuickViewItem& item, uint64_t gen) {
    RichEdit1->show();
    QCoreApplication::processEvents();
    if (!Current(gen)) return;
    TFolderSummary s;
    if (!item.onFileSystem) {
        if (!env_.listedFolderSummary || !env_.listedFolderSummary(item.path, s)) return;
    } else {
        TFolderCounters counters;
        TFolderCounters* outer = scan_;
        scan_ = &counters;
        s.size = FolderSize(item.path, nullptr, true, counters);
        scan_ = outer;
        if (counters.abort || !Current(gen)) return;  // a newer call took over
        s.compressed = counters.compressedTotal;
        s.files = counters.fileCount - counters.dirCount;
        s.folders = counters.dirCount;
        s.unread = counters.unreadCount;
        if (s.unread > 0) {
            s.unreadPath = DisplayPath(counters.firstUnread.toStdString());
            s.unreadReason = ErrorMessage(counters.firstUnreadError);
        }
    }
    ShowText(FolderSummaryText(item.path, s, env_.formatSizeUnits));
    shown_ = Shown::Folder;
    Finish(gen);
}

void TQuickView::ShowVersionInfo(const QString& path) {
    bool failed = false;
    const QString text = VersionInfoDisplayText(path, &failed);
    if (!failed) ShowText(text);
    RichEdit1->show();
    EnableItems(true, true, true, false);
}

bool TQuickView::RunOffThread(uint64_t gen, std::function<void()> work) {
    auto job = std::make_shared<TViewJob>();
    job->work = std::move(work);
    StartViewWork([job] {
        if (!job->cancel.load()) {
            const TDecodeCancelScope scope(&job->cancel);
            try {
                job->work();
            } catch (...) {
                // A reader that fails gives nothing: the caller says why there is nothing.
            }
        }
        job->work = nullptr;  // what the work holds is freed here when the view no longer waits for it
        job->done.store(true);
        job->finished.release();
    });
    if (job->finished.tryAcquire(1, kQuietWaitMs)) return Current(gen);
    // Longer work: the window runs its events meanwhile. A newer item, Clear or the view's end
    // (all of which may happen in there) give this display up.
    QPointer<TQuickView> self(this);
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (job->done.load() || !self || !self->Current(gen)) loop.quit();
    });
    poll.start(5);
    loop.exec();
    if (!self || !job->done.load() || !Current(gen)) {
        job->cancel.store(true);
        return false;
    }
    return true;
}

bool TQuickView::ShowRichText(const QByteArray& rtf, uint64_t gen, const std::function<void(QTextDocument*)>& prepare, bool partial) {
    if (!RtfReader::LooksLikeRtf(rtf)) return false;
    ShowPlainDocument();
    // The new document starts as the text area's own does.
    const QTextDocument* current = RichEdit1->document();
    const QFont font = current->defaultFont();
    const QTextOption option = current->defaultTextOption();
    const qreal margin = current->documentMargin();
    const auto read = [rtf, font, option, margin, prepare, partial]() -> std::unique_ptr<QTextDocument> {
        auto doc = std::make_unique<QTextDocument>();
        doc->setDefaultFont(font);
        doc->setDefaultTextOption(option);
        doc->setDocumentMargin(margin);
        qsizetype cutAt = -1;
        if (!RtfReader::Read(rtf, doc.get(), true, &cutAt) || DecodeCancelled()) return {};
        if (prepare) prepare(doc.get());
        // A document larger than the view shows (in paragraphs, cells, tables) shows its start,
        // under the line a long text has.
        if (cutAt >= 0 && !partial) PutNoticeAtStart(doc.get(), PartialTextNotice(cutAt, rtf.size()));
        return doc;
    };
    QTextDocument* doc = LaidOutOffThread(RichEdit1, gen, read);
    if (!doc) return false;
    doc->setParent(this);
    RichEdit1->setDocument(doc);
    richDocument_ = doc;
    return true;
}

QTextDocument* TQuickView::LaidOutOffThread(QTextEdit* area, uint64_t gen, std::function<std::unique_ptr<QTextDocument>()> read) {
    const auto layOut = [read](qreal width) -> std::unique_ptr<QTextDocument> {
        std::unique_ptr<QTextDocument> doc = read();
        if (!doc || DecodeCancelled()) return {};
        LayOutWhole(doc.get(), width);
        return doc;
    };
    const TRichTextMaker make = [layOut](qreal width) -> QTextDocument* {
        std::unique_ptr<QTextDocument> doc = layOut(width);
        if (!doc || DecodeCancelled()) return nullptr;
        doc->moveToThread(nullptr);
        return doc.release();
    };
    // The width the text area will give: its whole width, less the scroll bar's when the text is
    // taller than the area.
    const QRect box = area->contentsRect();
    const qreal wide = std::max(1, box.width());
    const qreal narrow = std::max(1, box.width() - area->verticalScrollBar()->sizeHint().width());
    const qreal high = box.height();
    // What the work made, freed on the view's threads when the view does not take it.
    struct Made {
        QTextDocument* shown = nullptr;
        ~Made() { DisposeDocument(shown); }
    };
    auto made = std::make_shared<Made>();
    const bool done = RunOffThread(gen, [made, read, layOut, make, wide, narrow, high] {
        std::unique_ptr<QTextDocument> shown = read();
        if (!shown) return;
        std::unique_ptr<QTextDocument> laid = layOut(wide);
        if (!laid) return;
        if (narrow < wide && laid->documentLayout()->documentSize().height() > high) LayOutWhole(laid.get(), narrow);
        if (DecodeCancelled()) return;
        laid->moveToThread(nullptr);
        // The layout belongs to the document and goes where it goes.
        shown->setDocumentLayout(new TLaidOutLayout(shown.get(), laid.release(), make));
        shown->moveToThread(nullptr);
        made->shown = shown.release();
    });
    if (!done || !made->shown) return nullptr;
    QTextDocument* doc = std::exchange(made->shown, nullptr);
    doc->moveToThread(thread());
    return doc;
}

bool TQuickView::ShowPicture(const QString& path) {
    const uint64_t gen = generation_;
    // The picture box never enlarges a picture and is never larger than the screen: a large
    // picture is decoded at the screen's size (a 20000 x 20000 one would otherwise take 1.6 GB).
    // It is decoded off the window's thread.
    const QSize box = ScreenBox(this);
    struct Loaded {
        QImage image;
        QString error;
    };
    auto loaded = std::make_shared<Loaded>();
    const TQuickViewPictureLoader loader = PictureLoader();
    // Read by `path` (mostly the held file's descriptor), known by the name it is listed by.
    const QString name = itemPath_.isEmpty() ? localPath_ : itemPath_;
    if (!RunOffThread(gen, [loaded, loader, path, box, name] {
            loaded->image = loader ? loader(path, box, &loaded->error, name) : DefaultPictureLoader(path, box, &loaded->error, name);
        }))
        return false;
    const QImage img = loaded->image;
    QString error = loaded->error;
    if (img.isNull()) {
        if (error.isEmpty()) error = QStringLiteral("рисунок повреждён");
        ShowText(LangText(QStringLiteral("Файл «%1» нельзя показать: %2.").arg(QFileInfo(itemPath_).fileName(), LangText(error))));
        shown_ = Shown::Message;
        return false;
    }
    pictureReduced_ = img.width() >= box.width() || img.height() >= box.height();
    Image1->SetImage(img);
    Image1->show();
    shown_ = Shown::Picture;
    return true;
}

bool TQuickView::WholePicture(QImage* picture) {
    *picture = Image1->Image();
    if (!pictureReduced_ || shown_ != Shown::Picture) return true;
    // Read whole off the window's thread; a newer item meanwhile drops it.
    struct Loaded {
        QImage image;
        QString error;
    };
    auto loaded = std::make_shared<Loaded>();
    const TQuickViewPictureLoader loader = PictureLoader();
    // The file on show, while it is held.
    const QString file = heldFile_ >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(heldFile_) : localPath_;
    const QString name = itemPath_.isEmpty() ? localPath_ : itemPath_;
    if (!RunOffThread(generation_, [loaded, loader, file, name] {
            loaded->image = loader ? loader(file, {}, &loaded->error, name) : DefaultPictureLoader(file, {}, &loaded->error, name);
        }))
        return false;
    *picture = loaded->image;
    const QString error = loaded->error;
    if (!picture->isNull()) return true;
    const QPoint at = MessagePoint();
    BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось прочитать рисунок %1 (%2).").arg(QFileInfo(itemPath_).fileName(), error), true);
    return false;
}

bool TQuickView::ShowAnimation(const QString& path) {
    const uint64_t gen = generation_;
    // Its first picture says whether the file can be shown (and why not, when it cannot); it
    // stays on show when the file turns out to hold no animation.
    if (!ShowPicture(path)) return false;
    const QSize box = ScreenBox(this);
    auto opened = std::make_shared<std::shared_ptr<TGifPlayer::State>>();
    if (!RunOffThread(gen, [opened, path, box] { *opened = TGifPlayer::Open(path, box); })) return false;
    if (!*opened) return true;
    GifAnim = new TGifPlayer(*opened, Image1, this);
    shown_ = Shown::Animation;
    return true;
}

void TQuickView::ShowPdf(const QString& path) {
    // Qt PDF comes with the PDF module, loaded the first time a PDF file is shown.
    QWidget* view = pdfmod::CreatePdfView(path, this);
    if (!view) {
        const QString text = QStringLiteral("Просмотр PDF недоступен: модуль не загружен.\n") + pdfmod::LoadError();
        ShowText(text);
        static bool said = false;  // the balloon once; the text each time
        if (!said) {
            said = true;
            const QPoint at = MessagePoint();
            BalloonMessage(at.x(), at.y(), text, true);
        }
        return;
    }
    layout()->addWidget(view);
    PdfViewer = view;
    view->show();
    shown_ = Shown::Pdf;
}

void TQuickView::ShowWeb(const QString& path, uint64_t gen) {
    // The page's own name places what it loads; its text comes from the file opened. A long page
    // shows its start only, under a line that says so, as a long text does.
    QByteArray text;
    bool more = false;
    int64_t size = 0;
    if (ReadFilePrefix(path, kTextLimit - 1, text, more, size) != 0) text.clear();
    QString notice;
    if (more) {
        text.truncate(qsizetype(kTextPrefix));
        // Cut before the last tag begun, not inside it.
        if (const qsizetype tag = text.lastIndexOf('<'); tag > 0) text.truncate(tag);
    }
    // A page nested deeper than a view is worth shows its start up to there.
    if (const qsizetype cut = PageNestingCut(text); cut >= 0) {
        text.truncate(cut);
        more = true;
    }
    if (more) notice = PartialTextNotice(text.size(), size);
    auto* browser = new TLocalPageBrowser(localPath_, text, this);
    browser->setObjectName(QStringLiteral("WebViewer"));
    browser->hide();
    layout()->addWidget(browser);
    WebViewer = browser;
    // The page is read and laid out off the window's thread (a table of a hundred thousand rows
    // held the window for half a minute); the waiting text stays on show meanwhile.
    RichEdit1->show();
    const QTextDocument* current = browser->document();
    const QFont font = current->defaultFont();
    const QTextOption option = current->defaultTextOption();
    const qreal margin = current->documentMargin();
    const QUrl page = browser->Page();
    const QString root = browser->Root();
    const auto read = [page, root, text, notice, font, option, margin]() -> std::unique_ptr<QTextDocument> {
        auto doc = std::make_unique<TLocalPageDocument>(page, root, text);
        doc->setDefaultFont(font);
        doc->setDefaultTextOption(option);
        doc->setDocumentMargin(margin);
        doc->setBaseUrl(page);
        QStringDecoder decoder = QStringDecoder::decoderForHtml(text);
        doc->setHtml(decoder.isValid() ? decoder.decode(text) : QString::fromUtf8(text));
        if (DecodeCancelled()) return {};
        if (!notice.isEmpty()) PutNoticeAtStart(doc.get(), notice);
        return std::unique_ptr<QTextDocument>(std::move(doc));
    };
    QTextDocument* doc = LaidOutOffThread(RichEdit1, gen, read);
    if (!Current(gen)) return;
    RichEdit1->hide();
    if (doc) {
        doc->setParent(browser);
        browser->setDocument(doc);
    }
    browser->show();
    shown_ = Shown::Web;
}

void TQuickView::ShowMedia(int kind, const QString& path) {
    QWidget* w = MediaFactory()(kind, path, this);
    if (!w) return;
    layout()->addWidget(w);
    MediaViewer = w;
    // The player's menu is this view's menu: its "Слайд шоу" is the window's.
    if (QAction* show = w->findChild<QAction*>(QStringLiteral("SlaydPopup"))) {
        show->setEnabled(true);
        kit::OnChosen(show, this, [this] { SlaydPopupClick(); });
    }
    w->show();
    shown_ = Shown::Media;
    EnableItems(false, true, false, false);
}

void TQuickView::ShowOffice(const QString& path, uint64_t gen) {
    EnableItems(true, true, true, false);
    // The conversion takes seconds: the waiting text stays on show meanwhile.
    RichEdit1->show();
    RichEdit1->repaint();
    // The extension of the item's own name (the path may be a descriptor's).
    const QString suffix = QFileInfo(itemPath_).suffix();
    // A private copy under a unique name that keeps the extension (the converters go by it).
    // It lives in a fresh private folder of its own, which goes with it.
    const platform::TScratchFolder scratch;
    const QString copy = scratch.Ok() ? QFile::decodeName(QByteArray::fromStdString(scratch.Path())) + QStringLiteral("document") +
                                            (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix)
                                      : QString();
    bool loaded = false;
    if (!copy.isEmpty()) {
        const platform::ListedFile source(QFile::encodeName(path).toStdString());
        if (source && platform::PlaceCopyOf(source.Fd(), QFile::encodeName(copy).toStdString(), 0600) == 0) {
            TAbnOfficeConverter conv;
            for (int i = 0; i < conv.ImportNames.size() && !loaded && !suffix.isEmpty(); ++i) {
                const QStringList exts = conv.ImportExtensions.value(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                bool fits = false;
                for (const QString& e : exts) fits = fits || e.compare(suffix, Qt::CaseInsensitive) == 0;
                if (!fits) continue;
                QBuffer stream;
                stream.open(QIODevice::ReadWrite);
                if (conv.Import(copy, conv.ImportNames[i], stream)) {
                    if (!Current(gen)) break;
                    // The waiting text stays on show while the document is read.
                    loaded = ShowRichText(stream.data(), gen, IndentOfficeDocument);
                    if (!Current(gen)) break;
                }
            }
        }
    }
    if (!Current(gen)) return;
    if (!loaded) loaded = LoadTextFile(path, IndentOfficeDocument);
    if (!Current(gen)) return;
    if (loaded) {
        RichEdit1->moveCursor(QTextCursor::Start);
        shown_ = Shown::Text;
    }
    RichEdit1->show();
}

void TQuickView::CopyBistrClick() {
    if (MediaViewer && MediaViewer->isVisible()) return;
    const QPoint at = MessagePoint();
    if (!isVisible()) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Следует вначале открыть быстрый просмотр(Ctrl+Q)"), true);
        return;
    }
    if (RichEdit1->isVisible()) {
        QTextCursor c = RichEdit1->textCursor();
        if (!c.hasSelection()) {
            RichEdit1->selectAll();
            RichEdit1->copy();
            c.clearSelection();
            RichEdit1->setTextCursor(c);
        } else {
            RichEdit1->copy();
        }
        return;
    }
    if (Image1->isVisible() && !Image1->Image().isNull()) {
        QImage picture;
        if (WholePicture(&picture)) QApplication::clipboard()->setImage(picture);
        return;
    }
    BalloonMessage(at.x(), at.y(), QStringLiteral("Копировать из данного элемента напрямую нельзя."), true);
}

void TQuickView::SetEditorProgram(const QString& program) { EditorProgram() = program; }

QString TQuickView::EditorFileOfText() {
    // A text the quick view made itself (version information, a shortcut) is handed over as shown,
    // not the program file it describes.
    const QString suffix = QFileInfo(itemPath_).suffix().toLower();
    if (shown_ == Shown::Text && !ExtensionInList(QLatin1Char('.') + suffix, QStringLiteral(".exe;.dll;.pif;.lnk;")))
        return localPath_;
    const QString file = UniqueTempPath(QStringLiteral(".txt"));
    QFile out(file);
    if (file.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    out.write(RichEdit1->toPlainText().toUtf8());
    return file;
}

void TQuickView::StartEditor(const QString& mode, const QString& file) {
    if (file.isEmpty()) return;
    const QString program = EditorProgram().isEmpty() ? QCoreApplication::applicationFilePath() : EditorProgram();
    platform::StartDetached({locations::PathBytes(program).toStdString(), "scrivlet", mode.toStdString(),
                             locations::PathBytes(file).toStdString()});
}

void TQuickView::PrintBistrPopupClick() {
    if (RichEdit1->isVisible()) {
        StartEditor(QStringLiteral("/print"), EditorFileOfText());
    } else if (Image1->isVisible() && !Image1->Image().isNull()) {
        const QString file = UniqueTempPath(QStringLiteral(".bmp"));
        if (file.isEmpty() || !Image1->Image().save(file, "BMP")) return;
        StartEditor(QStringLiteral("/printbmp"), file);
    }
}

void TQuickView::NotHere(QAction* item) {
    QString c = item->text();
    c.remove(QLatin1Char('&'));
    const QPoint at = MessagePoint();
    BalloonMessage(at.x(), at.y(), QStringLiteral("Команда «%1» не может выполниться для того, что показано в быстром просмотре.").arg(c), true);
}

bool TQuickView::TriggerMediaCommand(const char* name) {
    if (!MediaViewer) return false;
    QAction* own = MediaViewer->findChild<QAction*>(QLatin1String(name));
    if (!own) return false;
    own->trigger();
    return true;
}

void TQuickView::SlaydPopupClick() {
    if (env_.slideShow) env_.slideShow();
    else NotHere(SlaydPopup);
}

void TQuickView::SaveaspopupClick() {
    if (shown_ == Shown::Media) {
        if (!TriggerMediaCommand("Saveaspopup")) NotHere(Saveaspopup);
    } else if (RichEdit1->isVisible() && (shown_ == Shown::Text || shown_ == Shown::Waiting)) {
        StartEditor(QStringLiteral("/saveas"), EditorFileOfText());
    } else if (Image1->isVisible() && !Image1->Image().isNull() && env_.savePicture) {
        QImage picture;
        if (WholePicture(&picture)) env_.savePicture(picture, itemPath_, localPath_);
    } else {
        NotHere(Saveaspopup);
    }
}

void TQuickView::WalPopupClick() {
    if (Image1->isVisible() && !Image1->Image().isNull() && env_.wallpaper) env_.wallpaper(Image1->Image());
    else NotHere(WalPopup);
}

void TQuickView::PropertyPopupMenuClick() {
    if (shown_ == Shown::Media) {
        if (!TriggerMediaCommand("PropertyPopupMenu")) NotHere(PropertyPopupMenu);
        return;
    }
    if (Image1->isVisible() && !Image1->Image().isNull() && env_.pictureProperties) {
        const TQuickViewItem item = item_;
        env_.pictureProperties(localPath_, itemPath_);
        // The item again, as the sheet may have left it changed (and the panel read again).
        if (item_.path == item.path) ShowQuickView(item);
        return;
    }
    if (env_.itemProperties && !itemPath_.isEmpty()) env_.itemProperties(localPath_.isEmpty() ? itemPath_ : localPath_, itemPath_);
    else NotHere(PropertyPopupMenu);
}

}  // namespace vexlo::ui
