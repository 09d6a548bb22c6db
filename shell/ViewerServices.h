// What the main window and the panels need of the viewers: the quick view and the information
// panel, the thumbnail view with its cache, the slide show, volume labels and the text editor.
// The viewers implement IViewerServices and install it with SetViewerServices; until then the
// window runs without them (the text editor is a process of its own and needs no object here).
#pragma once

#include <QString>

namespace vexlo::ui {

class TForm1;
class TPanelView;

struct TVolumeInfo {
    QString label;           // empty when the volume has none or cannot be read
    QString fileSystem;
    QString features;
    QString maxNameLength;
    QString serialNumber;
};

class IViewerServices {
public:
    virtual ~IViewerServices() = default;

    // Quick view (Ctrl+Q) of the active panel: switches it on or off.
    virtual void BistrClick(TForm1& form) = 0;
    virtual bool QuickViewShown() const = 0;
    // Shows the item (full path) of a panel's row in the quick view.
    virtual void ShowQuickView(TForm1& form, const QString& path, int panel, int row) = 0;
    // Information panel (F3): shows or hides it.
    virtual void InfosClick(TForm1& form) = 0;

    // Slide show (Ctrl+W): starts or stops it; while it runs the panels are hidden.
    virtual void BistScreenMenuClick(TForm1& form) = 0;
    virtual bool SlideShowRunning() const = 0;

    // Thumbnail view of a panel (1 left, 2 right), switched on by its menu item.
    virtual void ThumbnailViewClick(TForm1& form, int panel) = 0;
    // Sets the row's image to its thumbnail (file-system picture files only).
    virtual void ThumbnailForItem(TPanelView* view, int row) = 0;
    // Saves and closes the thumbnail cache (the main window's close).
    virtual void CloseThumbnailCache() = 0;

    // The volume facts of a mount point.
    virtual TVolumeInfo VolumeInfoText(const QString& mountPoint) = 0;
};

// The installed viewers, or nullptr.
IViewerServices* ViewerServices();
void SetViewerServices(IViewerServices* services);

// Starts the text editor process on a file (or with an empty text in a folder); does not wait.
// The program starts itself with the mode word "scrivlet" and the path as one argument.
bool StartTextEditor(const QString& path);
// The editor on a copy of an archive entry ("vexlo scrivlet /copyof ORIGIN PATH"): its title and
// its saves say that the file is a copy outside the archive `origin`.
bool StartTextEditorOnCopy(const QString& path, const QString& origin);
// The same start with another program file in place of this program's own (tests).
bool StartTextEditorWith(const QString& program, const QString& path);

}  // namespace vexlo::ui
