#include "viewers/pictures/SlideShow.h"

#include "kit/CoolHintMemo.h"
#include "operations/VexloFunction.h"
#include "viewers/pictures/ImageLoader.h"
#include "kit/Language.h"
#include "viewers/pictures/PictureHost.h"
#include "viewers/pictures/PictureWork.h"
#include "viewers/quickview/QuickView.h"
#include "viewers/pdf/PdfModule.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace vexlo::ui {

// ---------------------------------------------------------------------------------------------
// Walk

void TSlideWalker::Reset(const QString& root) {
    root_ = root;
    stack_.clear();
    if (root.isEmpty()) return;
    Level top;
    top.entries.append(QString());  // placeholder: the root's contents are read on the first Next
    top.next = 1;
    stack_.push_back(top);
    // Read the root now.
    QDir dir(root);
    Level l;
    for (const QFileInfo& fi : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
        l.entries.append(fi.absoluteFilePath());
    stack_.back() = l;
}

QString TSlideWalker::Next() {
    while (!stack_.empty()) {
        Level& l = stack_.back();
        if (l.next >= l.entries.size()) {
            stack_.pop_back();
            continue;
        }
        const QString path = l.entries[l.next++];
        const QFileInfo fi(path);
        if (fi.isDir()) {
            if (fi.isSymLink()) continue;
            Level sub;
            QDir dir(path);
            for (const QFileInfo& e : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
                sub.entries.append(e.absoluteFilePath());
            stack_.push_back(std::move(sub));
            continue;
        }
        if (!fi.exists()) continue;  // gone since the folder was read
        return path;
    }
    return {};
}

TSlideMedia& MusicSlaydHook() {
    static TSlideMedia hook;
    return hook;
}

// ---------------------------------------------------------------------------------------------
// Show

namespace {

class SlideArea : public QWidget {
public:
    explicit SlideArea(TSlideShow& show, QWidget* parent) : QWidget(parent), show_(show) {
        setObjectName(QStringLiteral("SlideShowArea"));
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::black);
        pal.setColor(QPalette::WindowText, Qt::white);
        setPalette(pal);
    }

protected:
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (show_.OnContextMenu && !show_.CurrentFile().isEmpty()) show_.OnContextMenu(show_.CurrentFile(), e->globalPos());
    }

private:
    TSlideShow& show_;
};

}  // namespace

TSlideShow::TSlideShow(IPictureHost& host, QObject* parent) : QObject(parent), host_(host), decode_(new TPictureWork(this)) {
    connect(&timer_, &QTimer::timeout, this, &TSlideShow::NextSlide);
}

TSlideShow::~TSlideShow() {
    if (running_) Stop();
    DropDecode();
}

void TSlideShow::DropDecode() { decode_->Drop(); }

QWidget* TSlideShow::Area() const { return area_; }

TQuickView* TSlideShow::SlideQuickView() const { return quick_; }

int TSlideShow::ClampInterval(int64_t ms) {
    return int(std::clamp<int64_t>(ms, kMinIntervalMs, kMaxIntervalMs));
}

void TSlideShow::Toggle() {
    if (running_) Stop();
    else Start();
}

void TSlideShow::Start() {
    running_ = true;
    auto* area = new SlideArea(*this, nullptr);
    area_ = area;
    auto* box = new QVBoxLayout(area);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    picture_ = new QLabel(area);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setObjectName(QStringLiteral("SlidePicture"));
    caption_ = new QLabel(area);
    KeepText(caption_);  // a path, never translated
    caption_->setObjectName(QStringLiteral("SlideCaption"));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setWordWrap(true);
    box->addWidget(picture_, 1);
    box->addWidget(caption_);
    caption_->setText(QStringLiteral("Подождите, идёт просмотр..."));
    // The window hides its panels, bars and the commands that could change the panels, and puts
    // the area in their place.
    host_.BeginFullWindow(area);
    // Esc ends the show as Ctrl+W does, wherever the keys are inside it (once the key's own
    // handling is over: the area goes with the show).
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), area);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    esc->setObjectName(QStringLiteral("SlideShowEsc"));
    connect(esc, &QShortcut::activated, this, [this] { if (running_) Stop(); }, Qt::QueuedConnection);
    area->setFocusPolicy(Qt::StrongFocus);
    area->show();
    area->raise();
    area->setFocus(Qt::OtherFocusReason);

    walker_.Reset(host_.ActiveFolder());
    timer_.setInterval(ClampInterval(host_.SlideDelay()));
    timer_.start();
    NextSlide();
}

void TSlideShow::Stop() {
    running_ = false;
    timer_.stop();
    DropDecode();
    EndLastSlide();
    current_.clear();
    if (loading_ && area_) {
        // The slide's quick view is still inside its work: the area goes once it has returned.
        area_->hide();
        leftAreas_.append(area_.data());
        quick_ = nullptr;
    } else {
        delete area_;
    }
    area_ = nullptr;
    picture_ = caption_ = nullptr;
    host_.EndFullWindow();
}

bool TSlideShow::SlideComing() const { return decode_ && decode_->Running(); }

void TSlideShow::EndLastSlide() {
    // The player of a sound or video slide goes with its slide, whether it ended by itself or not.
    if (mediaShown_ && MusicSlaydHook().Stop) MusicSlaydHook().Stop();
    mediaShown_ = mediaWaiting_ = false;
    if (quick_) {
        quick_->Clear();
        quick_->hide();
    }
}

void TSlideShow::NextSlide() {
    if (!running_) return;
    QString path = walker_.Next();
    if (path.isEmpty()) {
        // The end of the tree: start again (a tree without files shows nothing).
        walker_.Rewind();
        path = walker_.Next();
        if (path.isEmpty()) {
            EndLastSlide();
            if (picture_) picture_->clear();
            if (caption_) caption_->setText(LangText(QStringLiteral("Нет файлов для показа.")));
            return;
        }
    }
    ShowFile(path);
}

void TSlideShow::ShowFile(const QString& path) {
    current_ = path;
    const uint64_t slide = ++slides_;
    DropDecode();
    EndLastSlide();
    // A slide's interval starts once its content is on show: a slide that takes long to make (an
    // office document's conversion) is not passed over before it has been seen.
    timer_.stop();
    if (!picture_ || !area_) return;
    caption_->setText(path);
    picture_->setText(QString());
    const QSize box = area_->size().isEmpty() ? QSize(1024, 768) : area_->size() - QSize(0, caption_->sizeHint().height());
    // A picture is decoded at the area's size, always on the show's own thread while the slide
    // says it is coming: even a small picture's file may take long to read (a PNG cut into
    // millions of chunks), and no byte of it is read on the window's thread. The next slide or the
    // show's end tell that work to stop. A file that gives no picture is shown as a sound, video
    // or document afterwards.
    picture_->show();
    picture_->setText(QStringLiteral("Подождите, идёт просмотр..."));
    decode_->StartDecode(path, box, [this, path, slide](const QImage& img, const QString&) {
        if (running_ && slides_ == slide) ShowDecoded(path, slide, img);
    });
}

void TSlideShow::ShowDecoded(const QString& path, uint64_t slide, const QImage& img) {
    if (!picture_ || !area_) return;
    picture_->setText(QString());
    if (!img.isNull()) {
        picture_->show();
        picture_->setPixmap(QPixmap::fromImage(img));
        timer_.start();
        emit SlideShown(path);
        return;
    }
    picture_->clear();
    TSlideMedia& media = MusicSlaydHook();
    if (media.Show) {
        QPointer<TSlideShow> self(this);
        const QString shown = path;
        picture_->show();
        auto cannotPlay = std::make_shared<bool>(false);
        mediaShown_ = media.Show(
            path, picture_,
            [self, shown] {
                // The end of a sound or video moves on, when the show still waits for it.
                if (!self || !self->running_ || self->current_ != shown || !self->mediaWaiting_) return;
                self->NextSlide();
            },
            [self, slide, cannotPlay] {
                // A sound or video that does not play is passed over like any file that cannot be
                // shown: its slide says so and the show goes on at the next tick.
                *cannotPlay = true;
                if (!self || !self->running_ || self->slides_ != slide) return;
                self->mediaWaiting_ = false;
                if (!self->timer_.isActive()) self->timer_.start();
            });
        if (mediaShown_) {
            mediaWaiting_ = host_.WaitForMedia() && !*cannotPlay;
            if (!mediaWaiting_) timer_.start();
            emit SlideShown(path);
            return;
        }
    }
    // Texts, documents, PDF files, web pages and the rest: the quick view shows them as it shows
    // the items of a panel. Until it has, the slide says it is coming.
    if (!quick_) {
        quick_ = new TQuickView(host_.QuickViewEnv(), area_);
        quick_->setObjectName(QStringLiteral("SlideQuickView"));
        quick_->hide();
        if (auto* column = qobject_cast<QVBoxLayout*>(area_->layout())) column->insertWidget(1, quick_, 1);
    }
    quick_->hide();
    picture_->setText(QStringLiteral("Подождите, идёт просмотр..."));
    picture_->show();
    picture_->repaint();
    TQuickViewItem item;
    item.path = path;
    item.hasRow = false;
    QPointer<TSlideShow> self(this);
    QPointer<TQuickView> quick(quick_);
    ++loading_;
    // The window stays alive meanwhile: the next slide may be asked for, or the show ended.
    quick->ShowQuickView(item);
    if (!self) return;
    --loading_;
    if (!loading_) qDeleteAll(std::exchange(leftAreas_, {}));  // the show ended while the slide was made
    if (!running_ || slides_ != slide || !quick || !picture_) return;  // a newer slide came meanwhile
    picture_->setText(QString());
    picture_->hide();
    quick->show();
    // A slide shows a PDF file's page whole, as it shows a picture whole.
    pdfmod::FitPdfInView(quick->PdfViewer);
    timer_.start();
    emit SlideShown(path);
}

void TSlideShow::AskInterval() {
    const QRect g = host_.Window()->frameGeometry();
    const QString answer =
        InputTextDefault(g.x() + g.width() / 2, g.y() + g.height() / 2,
                         QStringLiteral("Введите время для задержки слайд шоу (в секундах):"),
                         QString::number(host_.SlideDelay() / 1000));
    if (answer.isEmpty()) return;
    const int64_t seconds = ParseNumber(answer);
    if (seconds <= 0) return;
    // Seconds beyond the upper bound would overflow the timer: the longest interval is kept.
    const int64_t ms = seconds > int64_t(kMaxIntervalMs) / 1000 ? int64_t(kMaxIntervalMs) : seconds * 1000;
    host_.SetSlideDelay(ClampInterval(ms));
    timer_.setInterval(host_.SlideDelay());
}

}  // namespace vexlo::ui
