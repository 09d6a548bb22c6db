// The window's side of the pictures' viewers: IPictureHost on the main window, and the viewer
// services that hand the window's commands to the thumbnail view and the slide show.
#include "shell/ViewerLinks.h"

#include "kit/MenuChoice.h"
#include "kit/CoolHintMemo.h"
#include "platform/Folders.h"
#include "shell/QuickViewHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/ViewerServices.h"
#include "viewers/pictures/PictureServices.h"
#include "viewers/quickview/QuickView.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <vector>

namespace vexlo::ui {

namespace {

class TWindowPictureHost : public IPictureHost {
public:
    explicit TWindowPictureHost(TForm1& form) : window_(&form), form_(form) {}

    QWidget* Window() override { return window_; }
    int ActivePanel() override {
        if (vexlo::ui::ActivePanel() == apLeft || vexlo::ui::ActivePanel() == apRight) return vexlo::ui::ActivePanel();
        return ActiveList() ? ActiveList()->Panel() : 1;
    }
    QString ActiveFolder() override { return ActivePath().isEmpty() ? PanelPath(1) : ActivePath(); }
    QAbstractItemView* PanelList(int panel) override { return form_.ListOf(panel); }
    bool PanelIsActive(int panel) override { return form_.ListOf(panel)->IsActivePanel(); }
    QByteArray RowFile(int panel, int row) override {
        TPanelView* list = form_.ListOf(panel);
        if (row < 0 || row >= list->Model()->rowCount()) return {};
        const Location where = PanelLocation(panel);
        if (!where.IsFileSystem()) return {};
        const TPanelEntry& e = list->Model()->Row(row);
        if (e.kind != TEntryKind::File) return {};
        return locations::WithSlash(where.Path()) + e.nameBytes;
    }
    bool RowMarked(int panel, int row) override {
        TPanelView* list = form_.ListOf(panel);
        return list->Model()->index(row, 0).data(TPanelModel::MarkedRole).toBool();
    }
    void RefreshPanel(int panel, bool keepFocus) override {
        TPanelView* list = form_.ListOf(panel == 2 ? 2 : 1);
        if (keepFocus) form_.RefreshPanelKeepFocus(list);
        else form_.RefreshPanel(list);
    }
    QPoint BalloonPoint(int panel) override { return form_.BalloonPoint(panel); }
    QAction* ViewAction(int panel, ViewItem item) override {
        const bool left = panel != 2;
        switch (item) {
        case ViewItem::Thumbnails: return left ? form_.EskisMenu : form_.Eskis2Menu;
        case ViewItem::Full: return left ? form_.pol : form_.Pol2;
        case ViewItem::Brief: return left ? form_.kr : form_.Kr2;
        }
        return nullptr;
    }
    void OnPanelRead(QObject* context, std::function<void(int)> call) override {
        QObject::connect(&form_, &TForm1::PanelRead, context, [call = std::move(call)](int panel) { call(panel); });
    }
    QColor ListBackground() override { return form_.ListView1->palette().color(QPalette::Base); }
    QColor InactiveCursorColor() override { return kInactiveCursorColor; }

    void BeginFullWindow(QWidget* area) override {
        if (QAction* item = form_.findChild<QAction*>(QStringLiteral("BistScreenMenu"))) {
            item->setCheckable(true);
            item->setChecked(true);
        }
        // The menus that could change the panels are off while the show runs; the command menu
        // keeps only the show's own item, so Ctrl+W ends it.
        disabled_.clear();
        for (const char* name : {"N1", "FileMenu", "N5", "N9", "N10"}) {
            if (QMenu* m = form_.menuBar()->findChild<QMenu*>(QString::fromLatin1(name))) {
                disabled_.emplace_back(m->menuAction(), m->menuAction()->isEnabled());
                m->menuAction()->setEnabled(false);
            }
        }
        if (QMenu* m = form_.menuBar()->findChild<QMenu*>(QStringLiteral("CommandMenu"))) {
            for (QAction* a : m->actions()) {
                if (a->objectName() == QLatin1String("BistScreenMenu") || a->isSeparator()) continue;
                disabled_.emplace_back(a, a->isEnabled());
                a->setEnabled(false);
            }
        }
        hidden_.clear();
        for (QWidget* w : std::initializer_list<QWidget*>{form_.Splitter1, form_.ToolBar2, form_.StatusBar2, form_.Panel3, form_.Panel4}) {
            if (!w) continue;
            hidden_.emplace_back(w, w->isVisible());
            w->hide();
        }
        // The file status bar's fields would show through a message: the slide's path goes to the
        // show's own line under the picture instead, and the bar's counts stay as they are.
        if (form_.StatusBar1) {
            hidden_.emplace_back(form_.StatusBar1, form_.StatusBar1->isVisible());
            form_.StatusBar1->hide();
        }
        QWidget* central = form_.centralWidget();
        area->setParent(central);
        if (auto* column = qobject_cast<QVBoxLayout*>(central->layout())) column->insertWidget(0, area, 1);
    }

    void EndFullWindow() override {
        if (!window_) {  // the window went first, and everything with it
            hidden_.clear();
            disabled_.clear();
            return;
        }
        if (QAction* item = form_.findChild<QAction*>(QStringLiteral("BistScreenMenu"))) item->setChecked(false);
        for (auto& [w, visible] : hidden_)
            if (w) w->setVisible(visible);
        hidden_.clear();
        for (auto& [o, enabled] : disabled_)
            if (o) o->setEnabled(enabled);
        disabled_.clear();
        form_.LayoutPanels();
        TPanelView* list = ActiveList() ? ActiveList() : form_.ListView1;
        if (list && list->isVisible()) list->setFocus(Qt::OtherFocusReason);
    }

    int SlideDelay() override { return form_.SlideDelay; }
    void SetSlideDelay(int ms) override { form_.SlideDelay = ms; }
    bool WaitForMedia() override { return form_.MusicSlayd && form_.MusicSlayd->isChecked(); }
    TQuickViewEnv QuickViewEnv() override { return QuickViewEnvOf(form_); }

private:
    QPointer<TForm1> window_;
    TForm1& form_;  // used only while window_ is set
    std::vector<std::pair<QPointer<QWidget>, bool>> hidden_;
    std::vector<std::pair<QPointer<QAction>, bool>> disabled_;
};

// The window's viewer services with the pictures' viewers in front of the ones installed before
// (the quick view, the information panel), which get every other call.
class TPictureServices : public IViewerServices {
public:
    TPictureServices(TForm1& form, IViewerServices* next)
        : next_(next),
          pictures_(std::make_unique<TWindowPictureHost>(form), QString::fromStdString(platform::CacheFolder())) {
        pictures_.OnSlideShow = [this, &form] { BistScreenMenuClick(form); };
        // A window closed before the viewers go: the thumbnail view lets go of its panel at once.
        QObject::connect(&form, &TForm1::Destroying, &pictures_.Thumbnails(), [this] { pictures_.Thumbnails().SwitchOff(); });
    }

    void BistrClick(TForm1& form) override {
        if (next_) next_->BistrClick(form);
        else NotAvailable(form, QStringLiteral("&Быстрый просмотр"));
    }
    bool QuickViewShown() const override { return next_ && next_->QuickViewShown(); }
    void ShowQuickView(TForm1& form, const QString& path, int panel, int row) override {
        if (next_) next_->ShowQuickView(form, path, panel, row);
    }
    void InfosClick(TForm1& form) override {
        if (next_) next_->InfosClick(form);
        else NotAvailable(form, QStringLiteral("&Информация о диске"));
    }
    void BistScreenMenuClick(TForm1& form) override {
        // The docked quick view makes room for the show.
        if (!pictures_.SlideShow().Running() && next_ && next_->QuickViewShown()) next_->BistrClick(form);
        pictures_.SlideShow().Toggle();
    }
    bool SlideShowRunning() const override { return const_cast<TPictureViewers&>(pictures_).SlideShow().Running(); }
    void ThumbnailViewClick(TForm1&, int panel) override { pictures_.Thumbnails().SwitchOn(panel); }
    void ThumbnailForItem(TPanelView* view, int row) override {
        if (view) pictures_.Thumbnails().ThumbnailForItem(view->Panel(), row);
    }
    void CloseThumbnailCache() override { pictures_.Thumbnails().CloseCache(); }
    TVolumeInfo VolumeInfoText(const QString& mountPoint) override {
        return next_ ? next_->VolumeInfoText(mountPoint) : TVolumeInfo{};
    }

    IViewerServices* Next() const { return next_; }
    TPictureViewers& Pictures() { return pictures_; }

private:
    static void NotAvailable(TForm1& form, const QString& caption) {
        const QRect g = form.frameGeometry();
        BalloonMessage(g.x() + g.width() / 2, g.y() + g.height() / 2, NotAvailableText(caption), false);
    }

    IViewerServices* next_;
    TPictureViewers pictures_;
};

TPictureServices* g_pictures = nullptr;

}  // namespace

TPictureViewers& InstallPictureViewers(TForm1& form) {
    if (g_pictures) return g_pictures->Pictures();
    g_pictures = new TPictureServices(form, ViewerServices());
    SetViewerServices(g_pictures);
    TPictureViewers* pv = &g_pictures->Pictures();
    pv->Thumbnails().Attach();

    // The window's picture commands, taken by the main menu's items of the same names.
    auto* wipe = new QAction(QStringLiteral("Удалить кэш рисунков"), &form);
    wipe->setObjectName(QStringLiteral("DelCacheMenu"));
    kit::OnChosen(wipe, &form, [pv] { pv->DelCacheMenuClick(); });
    form.addAction(wipe);
    auto* delay = new QAction(QStringLiteral("Задержка при слайд шоу..."), &form);
    delay->setObjectName(QStringLiteral("SlaydTimeMenu"));
    kit::OnChosen(delay, &form, [pv] { pv->SlaydTimeMenuClick(); });
    form.addAction(delay);

    // A panel left in the thumbnail view comes back in it (left first; one panel at a time).
    const bool left = form.EskisMenu->isChecked(), right = form.Eskis2Menu->isChecked();
    form.EskisMenu->setChecked(false);
    form.Eskis2Menu->setChecked(false);
    if (left) form.Eskis2Menu->setChecked(right);
    if (left) pv->Thumbnails().SwitchOn(1);
    if (right) pv->Thumbnails().SwitchOn(2);
    return *pv;
}

TPictureViewers* PictureViewers() { return g_pictures ? &g_pictures->Pictures() : nullptr; }

void RemovePictureViewers() {
    if (!g_pictures) return;
    if (ViewerServices() == g_pictures) SetViewerServices(g_pictures->Next());
    delete g_pictures;
    g_pictures = nullptr;
}

}  // namespace vexlo::ui
