#include "viewers/pictures/PictureServices.h"

#include "viewers/pictures/PictureCommands.h"

#include <QMenu>

namespace vexlo::ui {

TPictureViewers::TPictureViewers(std::unique_ptr<IPictureHost> host, const QString& cacheFolder)
    : host_(std::move(host)),
      thumbnails_(std::make_unique<TThumbnailView>(*host_, cacheFolder)),
      slideShow_(std::make_unique<TSlideShow>(*host_)) {
    thumbnails_->OnContextMenu = [this](const QString& path, const QPoint& at) { PictureMenu(path, at); };
    slideShow_->OnContextMenu = [this](const QString& path, const QPoint& at) { PictureMenu(path, at); };
}

TPictureViewers::~TPictureViewers() {
    // The show and the grid go before the host they use.
    slideShow_.reset();
    thumbnails_.reset();
}

void TPictureViewers::PictureMenu(const QString& path, const QPoint& globalPos) {
    QMenu menu(host_->Window());
    menu.setObjectName(QStringLiteral("PictureMenu"));
    QAction* show = menu.addAction(QStringLiteral("&Слайд шоу"));
    QAction* save = menu.addAction(QStringLiteral("Сохранить &как..."));
    QAction* wall = menu.addAction(QStringLiteral("&Обои..."));
    QAction* props = menu.addAction(QStringLiteral("С&войства"));
    menu.setDefaultAction(props);
    QAction* chosen = menu.exec(globalPos);
    if (chosen == show) {
        if (OnSlideShow) OnSlideShow();
        else slideShow_->Toggle();
    } else if (chosen == save) {
        SavePictureAs(*host_, path);
    } else if (chosen == wall) {
        SetWallpaperFromFile(*host_, path);
    } else if (chosen == props) {
        PicturePropertiesClick(*host_, path);
    }
}

}  // namespace vexlo::ui
