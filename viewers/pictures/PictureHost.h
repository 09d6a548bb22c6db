// What the picture viewers (thumbnail view, slide show, picture commands) need of the main window,
// and nothing more: its panels as item views with rows, its view items, its folders, its place for
// the full-window slide show and two settings. The window implements it on its side; the viewers
// never see the window's own classes.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QString>

#include <functional>

class QAbstractItemView;
class QAction;
class QObject;
class QWidget;

namespace vexlo::ui {

struct TQuickViewEnv;

class IPictureHost {
public:
    virtual ~IPictureHost() = default;

    // The window: parent of the dialogs; messages appear at its centre.
    virtual QWidget* Window() = 0;

    // ---- Panels (1 left, 2 right)
    virtual int ActivePanel() = 0;
    // The active panel's folder as the panel names it (ends with "/").
    virtual QString ActiveFolder() = 0;
    // The panel's list: its model and selection model are the panel's rows and cursor.
    virtual QAbstractItemView* PanelList(int panel) = 0;
    virtual bool PanelIsActive(int panel) = 0;
    // The full name (bytes) of a row that is a file of a folder on the file system; empty for
    // folders, the parent row and rows of other locations.
    virtual QByteArray RowFile(int panel, int row) = 0;
    virtual bool RowMarked(int panel, int row) = 0;
    // Reads the panel again (keeping its focused row when asked).
    virtual void RefreshPanel(int panel, bool keepFocus) = 0;
    // Where a message about the panel appears (screen point).
    virtual QPoint BalloonPoint(int panel) = 0;
    // The panel's view items: "Эскиз", the full view and the brief view.
    enum class ViewItem { Thumbnails, Full, Brief };
    virtual QAction* ViewAction(int panel, ViewItem item) = 0;
    // `call` runs after every reading of a panel, while `context` lives.
    virtual void OnPanelRead(QObject* context, std::function<void(int panel)> call) = 0;
    virtual QColor ListBackground() = 0;
    virtual QColor InactiveCursorColor() = 0;

    // ---- The slide show
    // Gives the window's place to `area`: panels, bars and the commands that could change the
    // panels are hidden or off until EndFullWindow, which puts everything back as it was.
    virtual void BeginFullWindow(QWidget* area) = 0;
    virtual void EndFullWindow() = 0;
    // The interval (milliseconds) and "Проигрывать музыку полностью при слайд шоу".
    virtual int SlideDelay() = 0;
    virtual void SetSlideDelay(int ms) = 0;
    virtual bool WaitForMedia() = 0;
    // What a quick view of the window's highlighting rules needs (the slide show shows the slides
    // that are no pictures through a quick view of its own).
    virtual TQuickViewEnv QuickViewEnv() = 0;
};

}  // namespace vexlo::ui
