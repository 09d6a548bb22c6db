#include "viewers/pictures/SlideShow.h"

#include "kit/CoolHintMemo.h"
#include "operations/VexloFunction.h"
#include "shell/VexloM.h"
#include "viewers/pictures/ImageLoader.h"
#include "kit/Language.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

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

TSlideShow::TSlideShow(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, &TSlideShow::NextSlide);
}

TSlideShow::~TSlideShow() {
    if (running_) Stop();
}

QWidget* TSlideShow::Area() const { return area_; }

int TSlideShow::ClampInterval(int64_t ms) {
    return int(std::clamp<int64_t>(ms, kMinIntervalMs, kMaxIntervalMs));
}

void TSlideShow::Toggle(TForm1& form) {
    if (running_) Stop();
    else Start(form);
}

void TSlideShow::Start(TForm1& form) {
    form_ = &form;
    running_ = true;
    if (QAction* item = form.findChild<QAction*>(QStringLiteral("BistScreenMenu"))) {
        item->setCheckable(true);
        item->setChecked(true);
    }
    // The menus that could change the panels are off while the show runs; the command menu keeps
    // only the show's own item, so Ctrl+W ends it.
    disabled_.clear();
    for (const char* name : {"N1", "FileMenu", "N5", "N9", "N10"}) {
        if (QMenu* m = form.menuBar()->findChild<QMenu*>(QString::fromLatin1(name))) {
            disabled_.emplace_back(m->menuAction(), m->menuAction()->isEnabled());
            m->menuAction()->setEnabled(false);
        }
    }
    if (QMenu* m = form.menuBar()->findChild<QMenu*>(QStringLiteral("CommandMenu"))) {
        for (QAction* a : m->actions()) {
            if (a->objectName() == QLatin1String("BistScreenMenu") || a->isSeparator()) continue;
            disabled_.emplace_back(a, a->isEnabled());
            a->setEnabled(false);
        }
    }
    hidden_.clear();
    for (QWidget* w : std::initializer_list<QWidget*>{form.Splitter1, form.ToolBar2, form.StatusBar2, form.Panel3, form.Panel4}) {
        if (!w) continue;
        hidden_.emplace_back(w, w->isVisible());
        w->hide();
    }
    // The file status bar's fields would show through a message: the slide's path goes to the
    // show's own line under the picture instead, and the bar's counts stay as they are.
    if (form.StatusBar1) {
        hidden_.emplace_back(form.StatusBar1, form.StatusBar1->isVisible());
        form.StatusBar1->hide();
    }
    QWidget* central = form.centralWidget();
    auto* area = new SlideArea(*this, central);
    area_ = area;
    auto* box = new QVBoxLayout(area);
    box->setContentsMargins(0, 0, 0, 0);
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
    if (auto* column = qobject_cast<QVBoxLayout*>(central->layout())) column->insertWidget(0, area, 1);
    area->setFocusPolicy(Qt::StrongFocus);
    area->show();
    area->raise();
    area->setFocus(Qt::OtherFocusReason);

    walker_.Reset(ActivePath().isEmpty() ? PanelPath(1) : ActivePath());
    timer_.setInterval(ClampInterval(form.SlideDelay));
    timer_.start();
    NextSlide();
}

void TSlideShow::Stop() {
    running_ = false;
    timer_.stop();
    if (mediaPlaying_ && MusicSlaydHook().Stop) MusicSlaydHook().Stop();
    mediaPlaying_ = false;
    current_.clear();
    TForm1* form = form_;
    if (form) {
        if (QAction* item = form->findChild<QAction*>(QStringLiteral("BistScreenMenu"))) item->setChecked(false);
    }
    delete area_;
    picture_ = caption_ = nullptr;
    for (auto& [w, visible] : hidden_)
        if (w) w->setVisible(visible);
    hidden_.clear();
    for (auto& [o, enabled] : disabled_)
        if (auto* a = qobject_cast<QAction*>(o.data())) a->setEnabled(enabled);
    disabled_.clear();
    if (form) {
        form->LayoutPanels();
        TPanelView* list = ActiveList() ? ActiveList() : form->ListView1;
        if (list && list->isVisible()) list->setFocus(Qt::OtherFocusReason);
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
            if (caption_) caption_->setText(QStringLiteral("Нет файлов для показа."));
            return;
        }
    }
    ShowFile(path);
}

void TSlideShow::ShowFile(const QString& path) {
    current_ = path;
    if (mediaPlaying_ && MusicSlaydHook().Stop) MusicSlaydHook().Stop();
    mediaPlaying_ = false;
    if (!picture_ || !area_) return;
    const QSize box = area_->size().isEmpty() ? QSize(1024, 768) : area_->size() - QSize(0, caption_->sizeHint().height());
    const QImage img = LoadImageFile(path, box);
    if (!img.isNull()) {
        picture_->setPixmap(QPixmap::fromImage(img));
        caption_->setText(path);
    } else {
        picture_->clear();
        caption_->setText(path);
        TSlideMedia& media = MusicSlaydHook();
        if (media.Show) {
            QPointer<TSlideShow> self(this);
            const QString shown = path;
            mediaPlaying_ = media.Show(path, picture_, [self, shown] {
                // The end of a sound or video moves on, when the show still waits for it.
                if (!self || !self->running_ || self->current_ != shown) return;
                self->mediaPlaying_ = false;
                self->timer_.start();
                self->NextSlide();
            });
            if (mediaPlaying_ && form_ && form_->MusicSlayd && form_->MusicSlayd->isChecked()) timer_.stop();
        }
    }
    emit SlideShown(path);
}

void TSlideShow::AskInterval(TForm1& form) {
    const QRect g = form.frameGeometry();
    const QString answer =
        InputTextDefault(g.x() + g.width() / 2, g.y() + g.height() / 2,
                         QStringLiteral("Введите время для задержки слайд шоу (в секундах):"),
                         QString::number(form.SlideDelay / 1000));
    if (answer.isEmpty()) return;
    const int64_t seconds = ParseNumber(answer);
    if (seconds <= 0) return;
    // Seconds beyond the upper bound would overflow the timer: the longest interval is kept.
    const int64_t ms = seconds > int64_t(kMaxIntervalMs) / 1000 ? int64_t(kMaxIntervalMs) : seconds * 1000;
    form.SlideDelay = ClampInterval(ms);
    timer_.setInterval(form.SlideDelay);
}

}  // namespace vexlo::ui
