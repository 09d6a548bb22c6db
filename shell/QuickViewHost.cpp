#include "shell/QuickViewHost.h"

#include "kit/MenuChoice.h"
#include "kit/CoolHintMemo.h"
#include "operations/VexloFunction.h"
#include "platform/DesktopActions.h"
#include "shell/DesktopCommands.h"
#include "shell/Marking.h"
#include "shell/PanelRows.h"
#include "shell/PanelThreads.h"
#include "shell/StyleRules.h"
#include "shell/VexloM.h"
#include "shell/ViewerLinks.h"
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/PictureServices.h"
#include "viewers/quickview/InfoPanel.h"
#include "viewers/quickview/QuickView.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>

namespace vexlo::ui {

namespace {

constexpr int kMaxListedEntries = 1000000;  // an archive folder summary stops counting here

QAction* ActionNamed(TForm1& form, const char* name) { return form.findChild<QAction*>(QLatin1String(name)); }

void SetChecked(TForm1& form, const char* name, bool on) {
    if (QAction* a = ActionNamed(form, name)) {
        a->setCheckable(true);
        a->setChecked(on);
    }
    if (auto* b = form.findChild<QToolButton*>(QLatin1String(name))) {
        if (b->isCheckable()) b->setChecked(on);
    }
}

void SetEnabled(TForm1& form, const char* name, bool on) {
    if (QAction* a = ActionNamed(form, name)) a->setEnabled(on);
}

class TQuickViewServices : public IViewerServices {
public:
    TQuickViewServices(TForm1& form, IViewerServices* next) : form_(form), next_(next) {}

    void BistrClick(TForm1& form) override {
        if (InfoShown()) InfosClick(form);
        if (QAction* tree = ActionNamed(form, "DrevoMenu"); tree && tree->isChecked()) tree->trigger();
        quickOn_ = !quickOn_;
        for (const char* n : {"Bistr", "Bistr2", "ToolButton5", "ToolButton15"}) SetChecked(form, n, quickOn_);
        const int active = ActiveSide();
        if (quickOn_) {
            TQuickView* view = View();
            Place(view, 3 - active);
            view->show();
            LastViewedPath.clear();
            form.WindowServices().SelectionChanged(form, active);
        } else {
            Restore(true);
            if (view_) view_->Clear();
        }
    }

    bool QuickViewShown() const override { return quickOn_; }

    void ShowQuickView(TForm1& form, const QString& path, int panel, int row) override {
        if (!quickOn_) return;
        TQuickViewItem item;
        item.path = path;
        TPanelView* list = form.ListOf(panel);
        if (row >= 0 && row < list->Model()->rowCount()) {
            const TPanelEntry& e = list->Model()->Row(row);
            item.parentRow = e.kind == TEntryKind::Parent;
            item.folder = e.IsFolderRow();
            nameBytes_ = e.nameBytes;
            name_ = PathText(e.nameBytes);  // the name's own bytes, in their lossless text form
            occurrence_ = e.occurrence;
        } else {
            item.hasRow = false;
        }
        panel_ = panel;
        location_ = PanelPath(panel);
        // An archive's location is its file, without a separator to follow: the item is named as
        // a path inside it, so that its name and extension read as the item's own.
        if (item.hasRow && !location_.endsWith(QLatin1Char('/'))) item.path = location_ + QLatin1Char('/') + name_;
        item.onFileSystem = IsFileSystemPath(location_);
        View()->ShowQuickView(item);
    }

    void InfosClick(TForm1& form) override {
        if (quickOn_) BistrClick(form);
        if (QAction* tree = ActionNamed(form, "DrevoMenu"); tree && tree->isChecked()) tree->trigger();
        if (InfoShown()) {
            info_->StopAnimation();
            Restore(true);
        } else {
            const int active = ActiveSide();
            TInfoPanel* info = Info();
            Place(info, 3 - active);
            const QString location = PanelPath(active);
            info->Fill(IsFileSystemPath(location) ? PanelDrive(active) : QString());
            info->show();
        }
        SetChecked(form, "ToolButton25", InfoShown());
        SetChecked(form, "Infos", InfoShown());
    }

    void BistScreenMenuClick(TForm1& form) override {
        if (next_) next_->BistScreenMenuClick(form);
        else NotHere(QStringLiteral("Слайд шоу"));
    }
    bool SlideShowRunning() const override { return next_ && next_->SlideShowRunning(); }
    void ThumbnailViewClick(TForm1& form, int panel) override {
        if (next_) next_->ThumbnailViewClick(form, panel);
        else NotHere(QStringLiteral("Эскиз"));
    }
    void ThumbnailForItem(TPanelView* view, int row) override {
        if (next_) next_->ThumbnailForItem(view, row);
    }
    void CloseThumbnailCache() override {
        if (next_) next_->CloseThumbnailCache();
    }
    TVolumeInfo VolumeInfoText(const QString& mountPoint) override {
        const TVolumeText t = SystemFacts().VolumeInfoText(mountPoint);
        return {t.Label, t.FileSystem, t.Flags, t.MaxLength, t.Serial};
    }

    TQuickView* View() {
        if (!view_) {
            TQuickViewEnv env = QuickViewEnvOf(form_);
            env.localCopy = [this](const QString& path) {
                if (IsFileSystemPath(location_)) return path;
                return LocalCopyOfItem(location_, name_, occurrence_);
            };
            env.whyNoLocalCopy = [this](const QString&) { return NoLocalCopyText(form_, panel_, name_); };
            env.listedFolderSummary = [this](const QString&, TFolderSummary& s) { return ListedSummary(s); };
            // The picture commands of the menu go to the pictures' viewers; Save As proposes the
            // panel's folder (for an item of an archive or a server: the home folder) and the
            // item's name without its extension.
            env.savePicture = [this](const QImage& picture, const QString& itemPath, const QString& localFile) {
                TPictureViewers* pv = PictureViewers();
                if (!pv) return NotHere(QStringLiteral("Сохранить как..."));
                // The picture is saved from the file it was read from (the item's own, or its copy
                // out of an archive or from a server) where that keeps more: an animation's frames.
                SaveImageAs(pv->Host(), picture, SaveFolder(), QFileInfo(itemPath).completeBaseName(), localFile);
            };
            env.wallpaper = [this](const QImage& picture) {
                TPictureViewers* pv = PictureViewers();
                if (!pv) return NotHere(QStringLiteral("Обои..."));
                SetWallpaperFromImage(pv->Host(), picture);
            };
            env.pictureProperties = [this](const QString& localFile, const QString& itemPath) {
                TPictureViewers* pv = PictureViewers();
                if (!pv) {
                    NotHere(QStringLiteral("Свойства"));
                    return false;
                }
                return PicturePropertiesClick(pv->Host(), localFile, SaveFolder(), QFileInfo(itemPath).completeBaseName());
            };
            env.itemProperties = [this](const QString&, const QString&) { PropMenuClick(form_); };
            view_ = new TQuickView(std::move(env), &form_);
            view_->hide();
            // Where tests watch the panels being read, they watch the quick view finish its displays.
            if (const QByteArray dump = qgetenv("VEXLO_DUMP_PANELS"); !dump.isEmpty()) {
                QObject::connect(view_, &TQuickView::Displayed, view_, [dump](const QString& path) {
                    QSaveFile f(QString::fromLocal8Bit(dump) + QStringLiteral("/quickview.txt"));
                    if (!f.open(QIODevice::WriteOnly)) return;
                    f.write(path.toUtf8() + '\n');
                    f.commit();
                });
            }
        }
        return view_;
    }

    TInfoPanel* Info() {
        if (!info_) {
            info_ = new TInfoPanel(&form_);
            info_->hide();
        }
        return info_;
    }
    bool InfoShown() const { return info_ && info_->isVisibleTo(&form_) && side_ != 0 && placed_ == info_; }

private:
    int ActiveSide() const {
        if (ActivePanel() == apLeft || ActivePanel() == apRight) return ActivePanel();
        if (ActiveList()) return ActiveList()->Panel();
        return 1;
    }

    // Puts the widget in the place of the list of `side`, with that side's drive box disabled.
    void Place(QWidget* w, int side) {
        Restore();
        TPanelView* list = form_.ListOf(side);
        QWidget* host = list->parentWidget();
        auto* box = qobject_cast<QBoxLayout*>(host->layout());
        w->setParent(host);
        if (box) box->addWidget(w, 1);
        list->hide();
        (side == 1 ? form_.DriveBox1 : form_.DriveBox2)->setEnabled(false);
        SetEnabled(form_, side == 1 ? "Drive1" : "Drive2", false);
        side_ = side;
        placed_ = w;
        w->show();
    }

    // Both lists back, both drive boxes enabled. With `reread`, the list that was covered shows
    // its location as it is now: while hidden it was not re-read on its monitor's notices.
    void Restore(bool reread = false) {
        const int covered = side_;
        if (placed_) placed_->hide();
        placed_ = nullptr;
        side_ = 0;
        for (int p = 1; p <= 2; ++p) {
            form_.ListOf(p)->show();
            (p == 1 ? form_.DriveBox1 : form_.DriveBox2)->setEnabled(true);
        }
        SetEnabled(form_, "Drive1", true);
        SetEnabled(form_, "Drive2", true);
        if (reread && covered != 0) form_.RefreshPanelKeepFocus(form_.ListOf(covered));
    }

    QString SaveFolder() const { return IsFileSystemPath(location_) ? location_ : QDir::homePath(); }

    void NotHere(const QString& caption) {
        BalloonMessage(form_.mapToGlobal(QPoint(form_.width() / 2, 0)).x(),
                       form_.mapToGlobal(QPoint(0, form_.height() / 2)).y(),
                       QStringLiteral("Команда «%1» пока недоступна в этой версии программы.").arg(caption), true);
    }

    // A folder row of an archive (or another listed location): summed from the location's own
    // listing of that folder and its sub-folders; nothing is extracted.
    bool ListedSummary(TFolderSummary& s) {
        TPanelState& st = form_.Panel(panel_);
        const Location at = st.Where();
        LocationSource* source = st.sources.For(at);
        if (!source) return false;
        bool ok = true;
        // A source that keeps its whole listing counts the folder in one pass over it.
        bool counted = false;
        const auto count = [&] {
            LocationSource::FolderCount c;
            counted = source->CountBelow(at, nameBytes_, c);
            s.files += c.files;
            s.folders += c.folders;
            s.size += c.bytes;
        };
        if (at.IsArchive()) RunWhileAnswering(count);
        if (counted) {
            s.compressed = s.size;
            return true;
        }
        const auto walk = [&, first = source->Enter(at, nameBytes_)] {
            std::vector<Location> todo{first};
            int64_t seen = 0;
            while (!todo.empty() && seen < kMaxListedEntries) {
                const Location here = todo.back();
                todo.pop_back();
                locations::LocationListing listing;
                source->List(here, {}, listing);
                if (!listing.ok()) {
                    ok = false;
                    return;
                }
                for (const locations::LocationEntry& f : listing.folders) {
                    ++s.folders;
                    ++seen;
                    todo.push_back(source->Enter(here, f.nameBytes));
                }
                for (const locations::LocationEntry& f : listing.files) {
                    ++s.files;
                    ++seen;
                    s.size += f.size;
                }
            }
        };
        // Each level of an archive is cut out of its whole listing (seconds for a big one): on a
        // worker, the window answering; other locations list here (an FTP server behind its
        // client's own wait box).
        if (at.IsArchive()) RunWhileAnswering(walk);
        else walk();
        if (!ok) return false;
        s.compressed = s.size;
        return true;
    }

    TForm1& form_;
    IViewerServices* next_;
    QPointer<TQuickView> view_;
    QPointer<TInfoPanel> info_;
    QPointer<QWidget> placed_;
    bool quickOn_ = false;
    int side_ = 0;
    int panel_ = 1;
    QString location_, name_;
    int occurrence_ = 0;
    QByteArray nameBytes_;
};

TQuickViewServices* ServicesOf(TForm1& form) {
    return form.property("vexloQuickView").value<TQuickViewServices*>();
}

}  // namespace

}  // namespace vexlo::ui

Q_DECLARE_METATYPE(vexlo::ui::TQuickViewServices*)

namespace vexlo::ui {

void InstallQuickView(TForm1& form) {
    if (ServicesOf(form)) return;
    auto* services = new TQuickViewServices(form, ViewerServices());
    form.setProperty("vexloQuickView", QVariant::fromValue(services));
    SetViewerServices(services);
    QObject::connect(&form, &QObject::destroyed, [services] {
        if (ViewerServices() == services) SetViewerServices(nullptr);
        delete services;
    });
    // "Копировать из быстрого просмотра": the main menu's copy of what the quick view shows.
    auto* copy = new QAction(QStringLiteral("Копировать из &быстрого просмотра"), &form);
    copy->setObjectName(QStringLiteral("CopyBistr"));
    kit::OnChosen(copy, &form, [&form] {
        TQuickViewServices* s = ServicesOf(form);
        if (s && s->QuickViewShown()) {
            s->View()->CopyBistrClick();
            return;
        }
        BalloonMessage(form.mapToGlobal(QPoint(form.width() / 2, 0)).x(), form.mapToGlobal(QPoint(0, form.height() / 2)).y(),
                       QStringLiteral("Следует вначале открыть быстрый просмотр(Ctrl+Q)"), true);
    });
    form.addAction(copy);
}

TQuickViewEnv QuickViewEnvOf(TForm1& form) {
    TQuickViewEnv env;
    env.rules = [] {
        std::vector<TQuickViewRule> out;
        for (const TStyleRule& r : StyleRules()) {
            bool ok = false;
            const int kind = r.kind.trimmed().toInt(&ok);
            out.push_back({r.masks, ok ? kind : -1});
        }
        return out;
    };
    env.matchFile = [](const QString& masks, const QString& name) { return MatchFile(masks, name); };
    env.formatSizeUnits = [](int64_t v) { return FormatSizeUnits(v); };
    QPointer<TForm1> window(&form);
    env.balloonPoint = [window] {
        return window ? window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2)) : QPoint();
    };
    // After the menu that asked has closed: the show may take away the view the menu belongs to.
    // The properties of a file named by its path (the slide's): the desktop's dialog, else a balloon.
    env.itemProperties = [window](const QString& localFile, const QString&) {
        if (platform::ShowItemProperties({platform::FileUri(QFile::encodeName(localFile).toStdString())})) return;
        if (!window) return;
        const QPoint at = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
        BalloonMessage(at.x(), at.y(), QStringLiteral("Окно свойств недоступно: файловый менеджер рабочего стола не отвечает."), true);
    };
    env.slideShow = [window] {
        QTimer::singleShot(0, window, [window] {
            if (window && ViewerServices()) ViewerServices()->BistScreenMenuClick(*window);
        });
    };
    return env;
}

TQuickView* QuickViewWidget(TForm1& form) {
    TQuickViewServices* s = ServicesOf(form);
    return s ? s->View() : nullptr;
}

TInfoPanel* InfoPanelWidget(TForm1& form) {
    TQuickViewServices* s = ServicesOf(form);
    return s ? s->Info() : nullptr;
}

bool InfoPanelShown(TForm1& form) {
    TQuickViewServices* s = ServicesOf(form);
    return s && s->InfoShown();
}

}  // namespace vexlo::ui
