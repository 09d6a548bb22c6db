/*
 * Shows a PDF file as a scrolled column of page images that a child process draws, one request at
 * a time. OnOutput reads the child's output and passes its lines to HandleLine, which collects the
 * page sizes and has them laid out. From then on scrolling, resizing and each answer lead to
 * RequestNext, which picks the next page to draw from the current scroll position. A serial_ of 0
 * means no request is out, and RequestNext sends nothing until it is 0 again. When a child crashes
 * on a page, OnFinished puts a note on that page and a new child draws the others.
 */
#include "viewers/pdf/PdfPages.h"

#include "kit/Language.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace vexlo::ui {

namespace {

constexpr int kMargin = 6;
constexpr int kSpacing = 6;
// A page taller than this on screen is shown this tall (a strip of a page, scaled).
constexpr int kMaxShownHeight = 200000;
// Children started for one file: a child that ends on a page is started again for the others.
constexpr int kMaxStarts = 8;

QString Waiting() { return QStringLiteral("Подождите, идёт просмотр..."); }
QString Unreadable() { return QStringLiteral("Файл PDF повреждён или не читается."); }
QString Damaged() { return QStringLiteral("Страница не показана: она повреждена."); }
// The shift by 20 turns the byte budget into megabytes (512 << 20 gives 512). The number is
// already in the text when LangText receives it at painting.
QString FileNeedsMemory() {
    return QStringLiteral("Файл PDF не показан: ему нужно больше %1 МБ памяти.").arg(pdf::pages::kMemoryBudgetBytes >> 20);
}
QString FileTookTooLong() { return QStringLiteral("Файл PDF не показан: его чтение заняло слишком много времени процессора."); }
QString PageTookTooLong() { return QStringLiteral("Страница не показана: её рисование заняло слишком много времени процессора."); }
// The child was ended from outside (someone killed it, or the system did): pages drawn stay, no
// other is drawn.
QString ProcessEnded() { return QStringLiteral("Процесс просмотра PDF завершился: страницы больше не рисуются."); }
QString PageProcessEnded() { return QStringLiteral("Страница не показана: процесс просмотра PDF завершился."); }
// What the library does on a file it cannot take: a crash or an assertion. Any other signal came
// from outside.
bool CrashSignal(int signal) {
    // SIGKILL and SIGTERM are not listed, so a child ended by either counts as ended from outside
    // and is not started again.
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGABRT || signal == SIGFPE || signal == SIGILL || signal == SIGSYS ||
           signal == SIGTRAP;
}
QString PageNeedsMemory() {
    return QStringLiteral("Страница не показана: ей нужно больше %1 МБ памяти.").arg(pdf::pages::kMemoryBudgetBytes >> 20);
}

}  // namespace

TPdfPagesView::TPdfPagesView(int fileFd, QWidget* parent) : QAbstractScrollArea(parent), fileFd_(fileFd) {
    setObjectName(QStringLiteral("PdfViewer"));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    if (fileFd_ < 0) {
        Fail(Unreadable());
        return;
    }
    StartChild();
}

// The descriptor stays open for the view's whole life, because every child started later is handed
// the same one.
TPdfPagesView::~TPdfPagesView() {
    StopChild();
    if (fileFd_ >= 0) ::close(fileFd_);
}

// A variable set to an empty string counts as not set.
QString TPdfPagesView::Program() {
    const QString set = qEnvironmentVariable("VEXLO_PDF_PROGRAM");
    return set.isEmpty() ? QCoreApplication::applicationFilePath() : set;
}

QString TPdfPagesView::Note() const {
    if (state_ == State::Opening) return Waiting();
    if (state_ == State::Damaged) return failure_;
    return ended_;
}

void TPdfPagesView::StartChild() {
    ++starts_;
    child_ = new QProcess(this);
    child_->setProgram(Program());
    child_->setArguments({QStringLiteral("--pdf-pages")});
    child_->setStandardErrorFile(QProcess::nullDevice());
    // The file as opened here, on the child's descriptor 3: the child never looks the name up.
    const int fd = fileFd_;
    // The modifier runs in the forked child before the program starts, so it uses a plain copy of
    // the descriptor and makes only system calls.
    child_->setChildProcessModifier([fd] {
        // dup2 of a descriptor onto itself does nothing and would leave its close-on-exec flag
        // set, so that case clears the flag by hand. A real dup2 yields a copy without the flag.
        if (fd == 3) ::fcntl(3, F_SETFD, 0);
        else ::dup2(fd, 3);
    });
    connect(child_, &QProcess::readyReadStandardOutput, this, &TPdfPagesView::OnOutput);
    connect(child_, &QProcess::finished, this, &TPdfPagesView::OnFinished);
    // QProcess does not emit finished for a program that never started, so without this the view
    // would stay in Opening.
    connect(child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Fail(QStringLiteral("Просмотр PDF недоступен: не запускается %1.").arg(child_->program()));
    });
    // A child that died halfway through an image leaves incomingGot_ at 0 or more. Without this
    // reset the new child's first line would be read as pixels.
    incoming_ = QImage();
    incomingGot_ = -1;
    serial_ = 0;
    requestedPage_ = -1;
    child_->start();
}

// child_ is cleared and the signals are cut before the kill: waitForFinished can emit finished,
// and OnFinished would then take the wanted stop for a crash.
void TPdfPagesView::StopChild() {
    if (!child_) return;
    QProcess* child = child_;
    child_ = nullptr;
    child->disconnect(this);
    // Killed, its memory goes with it at once; the wait only collects it.
    if (child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished(5000);
    }
    // Not deleted here: this may run in one of its own signals.
    child->deleteLater();
}

// This is final for the view: with the state Damaged, RequestNext returns early and starts no
// other child.
void TPdfPagesView::Fail(const QString& why) {
    StopChild();
    state_ = State::Damaged;
    failure_ = why;
    images_.clear();
    viewport()->update();
    emit Changed();
}

// The stream has two modes. While incomingGot_ is -1 it is read as lines; from 0 up it counts the
// bytes of the image being received. The loop tests child_ on each round because a handled line
// may have called Fail, which clears it.
void TPdfPagesView::OnOutput() {
    // Lines are taken a few thousand at a time (a file of many pages sends one per page), the
    // rest in the next turn of the event loop, so keys go in between.
    int lines = 0;
    while (child_) {
        // Reads of image bytes count here as well as lines. The sizes of 100,000 pages take about
        // 50 turns of the event loop.
        if (++lines > 2000) {
            QTimer::singleShot(0, this, &TPdfPagesView::OnOutput);
            return;
        }
        if (incomingGot_ >= 0) {
            const qint64 want = qint64(incoming_.sizeInBytes()) - incomingGot_;
            // At most the bytes still lacking are read, so a line that follows the image stays in
            // the buffer for the line mode.
            const qint64 n = child_->read(reinterpret_cast<char*>(incoming_.bits()) + incomingGot_, want);
            if (n <= 0) return;
            incomingGot_ += n;
            if (incomingGot_ < qint64(incoming_.sizeInBytes())) continue;
            const int page = requestedPage_;
            images_.insert(page, incoming_);
            incoming_ = QImage();
            incomingGot_ = -1;
            // The request is closed before RequestNext is called, which returns at once while
            // serial_ is not 0.
            serial_ = 0;
            requestedPage_ = -1;
            viewport()->update();
            emit Changed();
            RequestNext();
            continue;
        }
        if (!child_->canReadLine()) {
            // A line is a few dozen bytes; anything longer is no answer of the child's.
            if (child_->bytesAvailable() > 4096) Fail(Unreadable());
            return;
        }
        const QByteArray line = child_->readLine(4096).trimmed();
        if (!HandleLine(line)) {
            Fail(Unreadable());
            return;
        }
    }
}

// Returns false for a line that breaks the protocol, and the caller then fails the whole view.
bool TPdfPagesView::HandleLine(const QByteArray& line) {
    const QList<QByteArray> f = line.split(' ');
    if (f.value(0) == "damaged") {
        Fail(Unreadable());
        // Fail has already run, so the line counts as handled; false would make the caller fail a
        // second time.
        return true;
    }
    if (f.value(0) == "pages" && f.size() == 2) {
        bool ok = false;
        const int n = f[1].toInt(&ok);
        if (!ok || n <= 0) return false;
        // A child started again after a crash opens the same file: its sizes are known.
        if (state_ == State::Ready) {
            expectedPages_ = -n;
            return n == sizes_.size();
        }
        expectedPages_ = n;
        sizes_.clear();
        // The reserve is capped, so a huge announced count does not by itself claim memory; the
        // list grows only with the size lines that really come.
        sizes_.reserve(std::min(n, 100000));
        return true;
    }
    if (f.value(0) == "size" && f.size() == 3) {
        // A negative count means a restarted child is repeating sizes already known. For 3 pages
        // "pages 3" sets -3, the size lines bring it to -2, -1 and 0, and at 0 the waiting page is
        // requested.
        if (expectedPages_ < 0) {
            if (++expectedPages_ == 0) RequestNext();
            return true;
        }
        // Once all sizes are in, expectedPages_ is 0, so a surplus size line is refused here too.
        if (sizes_.size() >= expectedPages_) return false;
        const double w = f[1].toDouble(), h = f[2].toDouble();
        // Text that is no number parses as 0 and takes the fallback as well, which keeps Relayout
        // from dividing by zero.
        sizes_.push_back(QSizeF(w > 0 ? w : 612, h > 0 ? h : 792));
        if (sizes_.size() == expectedPages_) {
            expectedPages_ = 0;
            // RequestNext needs both the state Ready and the places computed by Relayout, so it
            // comes last.
            state_ = State::Ready;
            Relayout();
            emit Changed();
            RequestNext();
        }
        return true;
    }
    if (f.value(0) == "page" && f.size() == 5) {
        // With a single request out, the answer must match it exactly. A resize in the meantime
        // does not change requestedSize_: the image is accepted at the old size and RequestNext
        // then asks for the page again.
        if (f[1].toULongLong() != serial_ || f[2].toInt() != requestedPage_ || QSize(f[3].toInt(), f[4].toInt()) != requestedSize_)
            return false;
        // Rows of 32-bit pixels have no padding, so sizeInBytes() equals the W*H*4 bytes sent
        // (480,000 for 300 by 400) and they can be read straight into the image.
        incoming_ = QImage(requestedSize_, QImage::Format_ARGB32_Premultiplied);
        if (incoming_.isNull()) return false;
        incomingGot_ = 0;
        return true;
    }
    if (f.value(0) == "failed" && f.size() == 3) {
        if (f[1].toULongLong() != serial_) return false;
        notes_.insert(requestedPage_, QStringLiteral("Страница не показана: её не удаётся прочесть."));
        serial_ = 0;
        requestedPage_ = -1;
        viewport()->update();
        emit Changed();
        RequestNext();
        return true;
    }
    return false;
}

void TPdfPagesView::OnFinished(int exitCode, QProcess::ExitStatus status) {
    const bool outOfMemory = status == QProcess::NormalExit && exitCode == pdf::pages::kExitOutOfMemory;
    const bool tooLong = status == QProcess::NormalExit && exitCode == pdf::pages::kExitTooLong;
    QProcess* child = child_;
    child_ = nullptr;
    if (child) child->deleteLater();
    if (status == QProcess::NormalExit && exitCode == pdf::pages::kExitNoModule) {
        Fail(QStringLiteral("Просмотр PDF недоступен: модуль не загружен."));
        return;
    }
    // After a CrashExit the exit code is taken as the number of the signal that ended the child.
    const bool fromOutside = status == QProcess::CrashExit && !CrashSignal(exitCode);
    if (state_ == State::Opening) {
        Fail(fromOutside ? ProcessEnded() : outOfMemory ? FileNeedsMemory() : tooLong ? FileTookTooLong() : Unreadable());
        return;
    }
    if (state_ != State::Ready) return;
    if (fromOutside) {
        // The pages drawn stay on show with the word that no more come.
        if (requestedPage_ >= 0) notes_.insert(requestedPage_, PageProcessEnded());
        // A non-empty ended_ stops RequestNext for good, so no new child is started against the
        // will of whoever ended this one.
        ended_ = ProcessEnded();
        serial_ = 0;
        requestedPage_ = -1;
        incoming_ = QImage();
        incomingGot_ = -1;
        viewport()->update();
        emit Changed();
        return;
    }
    // The page in work ended the child: it says why, and the others are drawn by a new one.
    if (requestedPage_ >= 0)
        notes_.insert(requestedPage_, outOfMemory ? PageNeedsMemory() : tooLong ? PageTookTooLong() : Damaged());
    // The note just added makes RequestNext skip this page, so the next child is not sent back to
    // the page that ended the last one.
    serial_ = 0;
    requestedPage_ = -1;
    viewport()->update();
    emit Changed();
    RequestNext();
}

// Unlike a resize, this keeps the scroll value as it is, limited only by the new range.
void TPdfPagesView::SetFitInView(bool on) {
    if (fitInView_ == on) return;
    fitInView_ = on;
    Relayout();
    RequestNext();
}

void TPdfPagesView::Relayout() {
    const int n = int(sizes_.size());
    tops_.resize(n);
    heights_.resize(n);
    widths_.resize(n);
    const int vw = std::max(1, viewport()->width() - 2 * kMargin);
    const int vh = std::max(1, viewport()->height() - 2 * kMargin);
    // Places are 64-bit: 100,000 pages of up to 200,000 pixels each reach 20 billion, far past an
    // int.
    qint64 y = kMargin;
    for (int i = 0; i < n; ++i) {
        const QSizeF s = sizes_[i];
        double scale = vw / s.width();
        if (fitInView_) scale = std::min(scale, vh / s.height());
        widths_[i] = std::max(1, int(std::lround(s.width() * scale)));
        heights_[i] = int(std::clamp<double>(std::lround(s.height() * scale), 1, kMaxShownHeight));
        tops_[i] = y;
        // In the whole-page mode a short page gets a wider gap, so that the next one stays out of
        // sight. In a viewport 412 high, vh is 400; a first page 300 high gets a gap of 106, and
        // the second starts at 6 + 300 + 106 = 412, just below the view at scroll 0.
        y += heights_[i] + (fitInView_ ? std::max(kSpacing, vh - heights_[i] + kSpacing) : kSpacing);
    }
    contentHeight_ = y - kSpacing + kMargin;
    QScrollBar* bar = verticalScrollBar();
    // setRange may move the scroll value and so call scrollContentsBy and RequestNext at once; the
    // places and contentHeight_ must be complete before it.
    bar->setRange(0, int(std::clamp<qint64>(contentHeight_ - viewport()->height(), 0, INT_MAX)));
    bar->setPageStep(std::max(1, viewport()->height()));
    viewport()->update();
}

// Gives the size to ask for in device pixels, within the child's limits; painting scales the image
// to the page's place.
QSize TPdfPagesView::TargetSize(int page) const {
    const double dpr = devicePixelRatioF();
    double w = widths_[page] * dpr, h = heights_[page] * dpr;
    // The square root turns excess area into a factor per side: 8192 by 8192 is 4 times
    // kMaxPixels, so over is 2 and the request is 4096 by 4096. The 1.0 keeps smaller pages from
    // being enlarged.
    const double over = std::max({w / pdf::pages::kMaxSide, h / pdf::pages::kMaxSide, std::sqrt(w * h / double(pdf::pages::kMaxPixels)), 1.0});
    return QSize(std::max(1, int(w / over)), std::max(1, int(h / over)));
}

// Gives the inclusive range of pages in the viewport; with no pages, last is -1 and loops over the
// range do nothing. The binary search relies on tops_ ascending.
void TPdfPagesView::VisiblePages(int* first, int* last) const {
    const qint64 top = verticalScrollBar()->value(), bottom = top + viewport()->height();
    const auto from = std::upper_bound(tops_.begin(), tops_.end(), top);
    int i = std::max(0, int(from - tops_.begin()) - 1);
    // The page found may end above the view, with the top edge in the gap after it. With tops 6
    // and 804, a height of 792 and a scroll of 800, page 0 ends at 798, so page 1 is first.
    if (i < tops_.size() && tops_[i] + heights_[i] < top) ++i;
    int j = i;
    while (j + 1 < tops_.size() && tops_[j + 1] < bottom) ++j;
    *first = i;
    *last = std::min(j, int(tops_.size()) - 1);
}

// Safe to call after any change: it does nothing while a request is out, and the end of that
// request calls it again with the scroll position of that moment.
void TPdfPagesView::RequestNext() {
    if (!ended_.isEmpty()) {
        viewport()->update();
        return;
    }
    if (state_ != State::Ready || serial_ != 0 || expectedPages_ < 0 || sizes_.isEmpty()) return;
    int first = 0, last = -1;
    VisiblePages(&first, &last);
    // Only the pages on show and their neighbours keep their images.
    for (auto it = images_.begin(); it != images_.end();) {
        if (it.key() < first - 1 || it.key() > last + 1) it = images_.erase(it);
        else ++it;
    }
    // The pages on show first, then the one below and the one above.
    QVector<int> order;
    for (int page = first; page <= last; ++page) order.push_back(page);
    order.push_back(last + 1);
    order.push_back(first - 1);
    for (const int page : order) {
        // A page without an image yields a null one of size 0 by 0, which never equals a target of
        // at least 1 by 1. An image of another size is asked for again, the old one staying on
        // show until then.
        if (page < 0 || page >= sizes_.size() || notes_.contains(page) || images_.value(page).size() == TargetSize(page)) continue;
        if (!child_) {
            // The child started by the constructor counts too, so at most seven more follow it.
            // After that, pages still lacking a fitting image get a note instead of another child.
            if (starts_ >= kMaxStarts) {
                notes_.insert(page, Damaged());
                continue;
            }
            StartChild();
            return;  // the request goes once the new child has opened the file
        }
        requestedPage_ = page;
        requestedSize_ = TargetSize(page);
        serial_ = nextSerial_++;
        child_->write(QStringLiteral("render %1 %2 %3 %4\n")
                          .arg(serial_)
                          .arg(page)
                          .arg(requestedSize_.width())
                          .arg(requestedSize_.height())
                          .toLatin1());
        return;
    }
    viewport()->update();
}

void TPdfPagesView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().brush(QPalette::Dark));
    if (state_ != State::Ready) {
        p.setPen(palette().color(QPalette::BrightText));
        p.drawText(viewport()->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap, LangText(Note()));
        return;
    }
    int first = 0, last = -1;
    VisiblePages(&first, &last);
    const qint64 scroll = verticalScrollBar()->value();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = first; i <= last; ++i) {
        // The subtraction is done in 64 bits and only the small result is narrowed, so pages far
        // down a long file keep their place.
        const QRect r((viewport()->width() - widths_[i]) / 2, int(tops_[i] - scroll), widths_[i], heights_[i]);
        p.fillRect(r, Qt::white);
        // A note wins over an image, so a page that failed when redrawn at a new size shows the
        // reason and not its old picture.
        if (const QString note = notes_.value(i); !note.isEmpty()) {
            p.setPen(Qt::black);
            p.drawText(r.adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap, LangText(note));
        } else if (const auto it = images_.constFind(i); it != images_.cend()) {
            p.drawImage(r, *it);
        } else if (!ended_.isEmpty()) {
            p.setPen(Qt::black);
            p.drawText(r.adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap, LangText(PageProcessEnded()));
        }
    }
    if (!ended_.isEmpty()) {
        // A band across the top says why nothing more is drawn, in as many lines as its width needs.
        const QString text = LangText(ended_);
        const int width = std::max(1, viewport()->width() - 2 * kMargin);
        const QRect lines = p.fontMetrics().boundingRect(QRect(0, 0, width, INT_MAX / 4), Qt::AlignCenter | Qt::TextWordWrap, text);
        const QRect band(0, 0, viewport()->width(), lines.height() + 2 * kMargin);
        p.fillRect(band, palette().brush(QPalette::ToolTipBase));
        p.setPen(palette().color(QPalette::ToolTipText));
        p.drawText(band.adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap, text);
    }
}

void TPdfPagesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The same place of the document stays at the top.
    const double at = contentHeight_ > 0 ? double(verticalScrollBar()->value()) / double(contentHeight_) : 0;
    Relayout();
    // The fraction was taken before Relayout changed contentHeight_ and the scroll range: 500 of
    // 2000 is 0.25, which becomes 750 of 3000.
    verticalScrollBar()->setValue(int(at * double(contentHeight_)));
    // setValue reports nothing when the value stays the same, yet the pages' target sizes may have
    // changed, so the request is made here as well.
    RequestNext();
}

void TPdfPagesView::scrollContentsBy(int, int) {
    viewport()->update();
    RequestNext();
}

void TPdfPagesView::keyPressEvent(QKeyEvent* event) {
    // QAbstractScrollArea handles the arrow and page keys but ignores Home and End.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        verticalScrollBar()->triggerAction(event->key() == Qt::Key_Home ? QAbstractSlider::SliderToMinimum
                                                                       : QAbstractSlider::SliderToMaximum);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace vexlo::ui
