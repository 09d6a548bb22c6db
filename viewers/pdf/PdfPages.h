// A PDF file on show: its pages are drawn by a child process of the program ("vexlo --pdf-pages"),
// which alone loads the PDF library, with the file on its descriptor 3. The window only lays out
// the images it receives, so no file, however large or damaged, holds it; leaving the file kills
// the child, and with it the file's work and memory.
//
// The child writes, on its standard output:
//   "pages N\n" and N lines "size W H\n" (each page's size in points), once it has opened the file,
//   or "damaged\n" when the library cannot open it;
//   "page SERIAL INDEX W H\n" and W*H*4 bytes (premultiplied ARGB, rows top to bottom) for each
//   request "render SERIAL INDEX W H\n" read from its standard input, or "failed SERIAL INDEX\n".
// Its limits are in viewers/pdf/PdfModuleApi.h.
#pragma once

#include "viewers/pdf/PdfModuleApi.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QSizeF>
#include <QString>
#include <QVector>

namespace vexlo::ui {

class TPdfPagesView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class State { Opening, Ready, Damaged };

    // Shows the file open on `fileFd` (the view takes it over); -1 shows it as unreadable.
    TPdfPagesView(int fileFd, QWidget* parent);
    ~TPdfPagesView() override;

    // Each page whole (a slide show) instead of fitted to the width.
    void SetFitInView(bool on);
    bool FitInView() const { return fitInView_; }

    State GetState() const { return state_; }
    int PageCount() const { return int(sizes_.size()); }
    // The image of a page last received (null while it is drawn or when it is not shown).
    QImage PageImage(int page) const { return images_.value(page); }
    // Why a page is not shown; empty when it is.
    QString PageNote(int page) const { return notes_.value(page); }
    // The child process drawing the pages (0 when none runs).
    qint64 ChildPid() const { return child_ ? child_->processId() : 0; }
    // The line the view shows in place of the pages (while the file opens, or why it is not shown),
    // or over them once the child drawing them was ended from outside.
    QString Note() const;

    // The program whose "--pdf-pages" mode draws the pages: VEXLO_PDF_PROGRAM when set (the test
    // programs name the real program there), else this program.
    static QString Program();

signals:
    // The state changed, a page arrived or was refused.
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StartChild();
    void StopChild();
    void OnOutput();
    bool HandleLine(const QByteArray& line);
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void Fail(const QString& why);
    void Relayout();
    QSize TargetSize(int page) const;
    void VisiblePages(int* first, int* last) const;
    void RequestNext();

    int fileFd_ = -1;
    QProcess* child_ = nullptr;
    int starts_ = 0;
    State state_ = State::Opening;
    QString failure_;
    QString ended_;   // the child was ended from outside: the pages drawn stay, no other comes
    bool fitInView_ = false;
    int expectedPages_ = -1;
    QVector<QSizeF> sizes_;
    // Each page's place in the content (top, height and width in pixels).
    QVector<qint64> tops_;
    QVector<int> heights_, widths_;
    qint64 contentHeight_ = 0;
    QHash<int, QImage> images_;
    QHash<int, QString> notes_;
    // The request in work (serial 0: none) and the image it is being received into.
    quint64 serial_ = 0, nextSerial_ = 1;
    int requestedPage_ = -1;
    QSize requestedSize_;
    QImage incoming_;
    qint64 incomingGot_ = -1;
};

}  // namespace vexlo::ui
