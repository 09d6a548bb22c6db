#include "shell/ViewerLinks.h"

#include "operations/VexloFunction_Archive.h"
#include "shell/MediaModule.h"
#include "shell/VexloM.h"
#include "viewers/media/MediaKinds.h"
#include "viewers/pictures/PictureServices.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/SlideShow.h"
#include "viewers/quickview/QuickView.h"

#include <QEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace vexlo::ui {

namespace {

// Keeps a media view the size of the area it plays in.
class FollowSize : public QObject {
public:
    FollowSize(QWidget* area, QWidget* view) : QObject(view), view_(view) { area->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && view_) view_->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QPointer<QWidget> view_;
};

QPointer<QWidget> g_slideMedia;

}  // namespace

void MediaNextClick() {
    // During the slide show: the next slide now.
    if (TPictureViewers* pictures = PictureViewers(); pictures && pictures->SlideShow().Running()) {
        pictures->SlideShow().NextSlide();
        return;
    }
    // Otherwise the row after the cursor of the active panel, which the quick view then shows.
    TPanelView* list = ActiveList();
    if (!list || !list->Model()) return;
    const QModelIndex now = list->currentIndex();
    if (!now.isValid() || now.row() + 1 >= list->Model()->rowCount()) return;
    const QModelIndex next = list->Model()->index(now.row() + 1, 0);
    list->setCurrentIndex(next);
    list->scrollTo(next);
    if (list->isVisible()) list->setFocus(Qt::OtherFocusReason);
}

QString NoLocalCopyText(TForm1& form, int panel, const QString& name) {
    const Location at = form.Panel(panel).Where();
    if (at.IsArchive()) {
        const QString listed = ListOnlyArchiveText(at.Path().toStdString());
        if (!listed.isEmpty()) return listed;
    }
    QString text = QStringLiteral("Не удалось получить файл %1 из этого места.").arg(name);
    if (const LocationSource* source = form.Panel(panel).sources.For(at)) {
        const QString why = source->LocalCopyFailure();
        if (!why.isEmpty()) text += QLatin1Char('\n') + why;
    }
    return text;
}

void LoadMediaAhead(TForm1& form) {
    for (int panel = 1; panel <= 2; ++panel) {
        TPanelView* view = form.ListOf(panel);
        QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view, [view](const QModelIndex& current) {
            if (!current.isValid() || mediamod::Loaded() || !view->Model() || current.row() >= int(view->Model()->Rows().size())) return;
            const TPanelEntry& e = view->Model()->Row(current.row());
            if (!e.IsFolderRow() && mediamod::IsMediaFile(locations::PathText(e.nameBytes))) mediamod::LoadAhead();
        });
    }
}

void LinkViewers() {
    RegisterQuickViewMedia([](int, const QString& path, QWidget* parent) -> QWidget* {
        QWidget* view = mediamod::CreateMediaView(path, parent);
        mediamod::OnMediaNext(view, view, &MediaNextClick);
        return view;
    });
    SetQuickViewPictureLoader(
        [](const QString& path, QSize fitInto, QString* error, const QString& name) { return LoadImageFile(path, fitInto, error, name); });
    TSlideMedia& slides = MusicSlaydHook();
    slides.Show = [](const QString& path, QWidget* area, std::function<void()> ended, std::function<void()> failed) {
        // A DVD does not hold the show: the slide's quick view plays it while the interval runs.
        if (!area || !mediamod::IsMediaFile(path) || media::IsDvdFile(path)) return false;
        QWidget* view = mediamod::CreateMediaView(path, area);
        if (!view) return false;
        if (g_slideMedia) g_slideMedia->deleteLater();
        g_slideMedia = view;
        view->setGeometry(area->rect());
        new FollowSize(area, view);
        mediamod::SetWaitForEnd(view, true);
        mediamod::OnMediaNext(view, view, &MediaNextClick);
        mediamod::OnMediaFinished(view, view, [ended, once = std::make_shared<bool>(false)] {
            if (*once) return;
            *once = true;
            if (ended) ended();
        });
        mediamod::OnMediaFailed(view, view, std::move(failed));
        view->show();
        return true;
    };
    // Later: Stop may come from the view's own end report.
    slides.Stop = [] {
        if (g_slideMedia) {
            g_slideMedia->hide();
            g_slideMedia->deleteLater();
        }
        g_slideMedia = nullptr;
    };
}

}  // namespace vexlo::ui
