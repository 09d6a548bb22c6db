#include "kit/MenuChoice.h"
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
    // Each runs once the menu and the view's handler that opened it have returned (the slide show
    // item may close the view the menu was opened on).
    QObject* context = host_->Window();
    kit::OnChosen(show, context, [this] {
        if (OnSlideShow) OnSlideShow();
        else slideShow_->Toggle();
    });
    kit::OnChosen(save, context, [this, path] { SavePictureAs(*host_, path); });
    kit::OnChosen(wall, context, [this, path] { SetWallpaperFromFile(*host_, path); });
    kit::OnChosen(props, context, [this, path] { PicturePropertiesClick(*host_, path); });
    menu.exec(globalPos);
}

}  // namespace vexlo::ui
