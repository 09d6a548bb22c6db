// The pictures' side of the viewers: the thumbnail view with its cache, the slide show and the
// picture commands' menu, all on a window reached through IPictureHost. The window installs it
// among its viewer services (shell/ViewerLinks.h).
#pragma once

#include "viewers/pictures/PictureHost.h"
#include "viewers/pictures/SlideShow.h"
#include "viewers/pictures/ThumbnailView.h"

#include <QPoint>

#include <functional>
#include <memory>

namespace vexlo::ui {

class TPictureViewers {
public:
    TPictureViewers(std::unique_ptr<IPictureHost> host, const QString& cacheFolder);
    ~TPictureViewers();

    IPictureHost& Host() { return *host_; }
    TThumbnailView& Thumbnails() { return *thumbnails_; }
    TSlideShow& SlideShow() { return *slideShow_; }

    // "Удалить кэш рисунков" and "Задержка при слайд шоу...".
    void DelCacheMenuClick() { thumbnails_->WipeCache(true); }
    void SlaydTimeMenuClick() { slideShow_->AskInterval(); }

    // The picture commands for a file: slide show, Save As, wallpaper, properties.
    void PictureMenu(const QString& path, const QPoint& globalPos);
    // What the menu's "Слайд шоу" runs (the window's own command, which first makes room for the
    // show); unset: the show is switched directly.
    std::function<void()> OnSlideShow;

private:
    std::unique_ptr<IPictureHost> host_;
    std::unique_ptr<TThumbnailView> thumbnails_;
    std::unique_ptr<TSlideShow> slideShow_;
};

}  // namespace vexlo::ui
