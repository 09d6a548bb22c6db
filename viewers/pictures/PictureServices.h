// The pictures' side of the viewers: the thumbnail view with its cache and the slide show. It
// stands in front of whatever viewers were installed before it (the quick view, the information
// panel) and hands their calls on, so the parts can be installed in any order.
#pragma once

#include "shell/ViewerServices.h"
#include "viewers/pictures/SlideShow.h"
#include "viewers/pictures/ThumbnailView.h"

#include <QPoint>

#include <memory>

namespace vexlo::ui {

class TPictureViewers : public IViewerServices {
public:
    TPictureViewers(IViewerServices* next, const QString& cacheFolder);
    ~TPictureViewers() override;

    void BistrClick(TForm1& form) override;
    bool QuickViewShown() const override;
    void ShowQuickView(TForm1& form, const QString& path, int panel, int row) override;
    void InfosClick(TForm1& form) override;
    void BistScreenMenuClick(TForm1& form) override;
    bool SlideShowRunning() const override;
    void ThumbnailViewClick(TForm1& form, int panel) override;
    void ThumbnailForItem(TPanelView* view, int row) override;
    void CloseThumbnailCache() override;
    TVolumeInfo VolumeInfoText(const QString& mountPoint) override;

    TThumbnailView& Thumbnails() { return *thumbnails_; }
    TSlideShow& SlideShow() { return *slideShow_; }
    IViewerServices* Next() const { return next_; }

    // The picture commands for a file: Save As, wallpaper, properties, slide show.
    void PictureMenu(TForm1& form, const QString& path, const QPoint& globalPos);

private:
    IViewerServices* next_;
    std::unique_ptr<TThumbnailView> thumbnails_;
    std::unique_ptr<TSlideShow> slideShow_;
};

// Installs the pictures' viewers in front of the installed ones, the window's picture commands
// ("Удалить кэш рисунков", "Задержка при слайд шоу...") and the thumbnail view of a panel that was
// left in it. Runs before the main menu is built.
TPictureViewers& InstallPictureViewers(TForm1& form);
// The installed instance, or nullptr.
TPictureViewers* PictureViewers();
// Takes the pictures' viewers out again (tests): the earlier viewers are installed back.
void RemovePictureViewers();

}  // namespace vexlo::ui
