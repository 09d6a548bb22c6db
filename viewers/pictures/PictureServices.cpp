#include "viewers/pictures/PictureServices.h"

#include "kit/CoolHintMemo.h"
#include "platform/Folders.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "viewers/pictures/PictureCommands.h"

#include <QAction>
#include <QMenu>

namespace vexlo::ui {

namespace {

TPictureViewers* g_pictures = nullptr;

void NotAvailable(TForm1& form, const QString& caption) {
    const QRect g = form.frameGeometry();
    BalloonMessage(g.x() + g.width() / 2, g.y() + g.height() / 2, NotAvailableText(caption), false);
}

}  // namespace

TPictureViewers::TPictureViewers(IViewerServices* next, const QString& cacheFolder)
    : next_(next), thumbnails_(std::make_unique<TThumbnailView>(cacheFolder)), slideShow_(std::make_unique<TSlideShow>()) {}

TPictureViewers::~TPictureViewers() = default;

void TPictureViewers::BistrClick(TForm1& form) {
    if (next_) next_->BistrClick(form);
    else NotAvailable(form, QStringLiteral("&Быстрый просмотр"));
}

bool TPictureViewers::QuickViewShown() const { return next_ && next_->QuickViewShown(); }

void TPictureViewers::ShowQuickView(TForm1& form, const QString& path, int panel, int row) {
    if (next_) next_->ShowQuickView(form, path, panel, row);
}

void TPictureViewers::InfosClick(TForm1& form) {
    if (next_) next_->InfosClick(form);
    else NotAvailable(form, QStringLiteral("&Информация о диске"));
}

void TPictureViewers::BistScreenMenuClick(TForm1& form) {
    // The docked quick view makes room for the show.
    if (!slideShow_->Running() && next_ && next_->QuickViewShown()) next_->BistrClick(form);
    slideShow_->Toggle(form);
}

bool TPictureViewers::SlideShowRunning() const { return slideShow_->Running(); }

void TPictureViewers::ThumbnailViewClick(TForm1& form, int panel) { thumbnails_->SwitchOn(form, panel); }

void TPictureViewers::ThumbnailForItem(TPanelView* view, int row) { thumbnails_->ThumbnailForItem(view, row); }

void TPictureViewers::CloseThumbnailCache() { thumbnails_->CloseCache(); }

TVolumeInfo TPictureViewers::VolumeInfoText(const QString& mountPoint) {
    return next_ ? next_->VolumeInfoText(mountPoint) : TVolumeInfo{};
}

void TPictureViewers::PictureMenu(TForm1& form, const QString& path, const QPoint& globalPos) {
    QMenu menu(&form);
    menu.setObjectName(QStringLiteral("PictureMenu"));
    QAction* show = menu.addAction(QStringLiteral("&Слайд шоу"));
    QAction* save = menu.addAction(QStringLiteral("Сохранить &как..."));
    QAction* wall = menu.addAction(QStringLiteral("&Обои..."));
    QAction* props = menu.addAction(QStringLiteral("С&войства"));
    menu.setDefaultAction(props);
    QAction* chosen = menu.exec(globalPos);
    if (chosen == show) BistScreenMenuClick(form);
    else if (chosen == save) SavePictureAs(form, path);
    else if (chosen == wall) SetWallpaperFromFile(form, path);
    else if (chosen == props) PicturePropertiesClick(form, path);
}

TPictureViewers& InstallPictureViewers(TForm1& form) {
    if (g_pictures) return *g_pictures;
    g_pictures = new TPictureViewers(ViewerServices(), QString::fromStdString(platform::CacheFolder()));
    SetViewerServices(g_pictures);
    TPictureViewers* pv = g_pictures;
    pv->Thumbnails().Attach(form);
    pv->Thumbnails().OnContextMenu = [pv, &form](const QString& path, const QPoint& at) { pv->PictureMenu(form, path, at); };
    pv->SlideShow().OnContextMenu = [pv, &form](const QString& path, const QPoint& at) { pv->PictureMenu(form, path, at); };

    // The window's picture commands, taken by the main menu's items of the same names.
    auto* wipe = new QAction(QStringLiteral("Удалить кэш рисунков"), &form);
    wipe->setObjectName(QStringLiteral("DelCacheMenu"));
    QObject::connect(wipe, &QAction::triggered, &form, [pv, &form] { pv->Thumbnails().WipeCache(form, true); });
    form.addAction(wipe);
    auto* delay = new QAction(QStringLiteral("Задержка при слайд шоу..."), &form);
    delay->setObjectName(QStringLiteral("SlaydTimeMenu"));
    QObject::connect(delay, &QAction::triggered, &form, [pv, &form] { pv->SlideShow().AskInterval(form); });
    form.addAction(delay);

    // A panel left in the thumbnail view comes back in it (left first; one panel at a time).
    const bool left = form.EskisMenu->isChecked(), right = form.Eskis2Menu->isChecked();
    form.EskisMenu->setChecked(false);
    form.Eskis2Menu->setChecked(false);
    if (left) form.Eskis2Menu->setChecked(right);
    if (left) pv->ThumbnailViewClick(form, 1);
    if (right) pv->ThumbnailViewClick(form, 2);
    return *g_pictures;
}

TPictureViewers* PictureViewers() { return g_pictures; }

void RemovePictureViewers() {
    if (!g_pictures) return;
    if (ViewerServices() == g_pictures) SetViewerServices(g_pictures->Next());
    delete g_pictures;
    g_pictures = nullptr;
}

}  // namespace vexlo::ui
