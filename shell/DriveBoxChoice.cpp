#include "shell/DriveBoxChoice.h"

#include "kit/MenuChoice.h"
#include "kit/CoolHintMemo.h"
#include "kit/ImageList.h"
#include "operations/ftp/VexloFTP.h"
#include "shell/DriveBox.h"
#include "shell/PanelRows.h"
#include "shell/VexloM.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QSet>
#include <QStyle>
#include <QToolBar>

#include "kit/StyleIcons.h"
#include "shell/Marking.h"

namespace vexlo::ui {

namespace {

QPixmap Icon16(const char* themeName, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    if (icon.isNull()) icon = CachedStandardIcon(QApplication::style(), fallback);
    return icon.pixmap(16, 16);
}

int Level(const TDriveBox* box, int index) { return box->Pos.value(index).toInt(); }

}  // namespace

const TImageList& DriveBoxImages() {
    static TImageList images = [] {
        TImageList list(16, 16);
        const QPixmap folder = Icon16("folder", QStyle::SP_DirIcon);
        list.Add(folder);                                                      // 0 folder levels
        list.Add(Icon16("computer", QStyle::SP_ComputerIcon));                 // 1 system folders, RAM
        list.Add(Icon16("drive-removable-media", QStyle::SP_DriveFDIcon));     // 2 removable
        list.Add(Icon16("folder-open", QStyle::SP_DirOpenIcon));               // 3 other places
        list.Add(Icon16("drive-optical", QStyle::SP_DriveCDIcon));             // 4 CD/DVD
        list.Add(Icon16("drive-harddisk", QStyle::SP_DriveHDIcon));            // 5 fixed
        for (int i = 6; i < 12; ++i) list.Add(folder);
        list.Add(Icon16("folder-remote", QStyle::SP_DriveNetIcon));            // 12 FTP
        list.Add(Icon16("network-workgroup", QStyle::SP_DriveNetIcon));        // 13 network
        return list;
    }();
    return images;
}

QString ResolveDriveBoxPath(TForm1& form, TDriveBox* box, int index, const QString& current) {
    switch (index) {
    case 0: {
        const QPoint origin = form.mapToGlobal(QPoint(0, 0));
        const QPoint boxLeft = box->mapTo(&form, QPoint(0, 0));
        const int x = origin.x() + boxLeft.x() + box->width() / 2 - 70;
        const int y = origin.y() + boxLeft.y() + 45;
        QString typed = current;
        if (!InputText(x, y, QStringLiteral("Введите путь самостоятельно:"), typed)) return current;
        // An FTP location cannot be typed.
        if (typed.isEmpty() || IsFtpPath(typed)) return current;
        return typed;
    }
    case 1: return current;  // FTP: the connection dialog (DriveBoxSelect)
    case 2: return Location::NetworkRoot().ToString();
    case 3: return TempPanelFolder;
    case 4: return SystemFoldersRoot();
    default: break;
    }
    if (index < 0 || index >= box->count()) return current;
    int level = Level(box, index);
    if (level == 0) {
        const QString root = box->itemData(index, kDriveRootRole).toString();
        return root.isEmpty() ? current : root;
    }
    // A folder level: the captions of each nearest shallower row above it, up to the drive's row.
    QStringList parts{box->itemText(index)};
    for (int j = index - 1; j >= 3 && level > 0; --j) {
        const int l = Level(box, j);
        if (l >= level) continue;
        level = l;
        if (l > 0) {
            parts.prepend(box->itemText(j));
            continue;
        }
        QString base = j == 3 ? TempPanelFolder : box->itemData(j, kDriveRootRole).toString();
        if (base.isEmpty()) return current;
        if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
        return base + parts.join(QLatin1Char('/')) + QLatin1Char('/');
    }
    return current;
}

void DriveBoxSelect(TForm1& form, int panel, int index) {
    TDriveBox* box = panel == 2 ? form.DriveBox2 : form.DriveBox1;
    // One choice at a time: a prompt of this choice keeps the interface running.
    if (box->property("choosing").toBool()) return;
    box->setProperty("choosing", true);
    TPanelState& st = form.Panel(panel);
    // One FTP client serves both panels: FTP while the other panel shows a server is refused, and
    // the person is told why.
    if (index == 1 && Location::Parse(form.Panel(panel == 2 ? 1 : 2).path).IsFtp()) {
        UpdateDriveBoxCaption(st.path, box, st.arcDir);
        const QPoint at = box->mapToGlobal(QPoint(box->width() / 2 - 70, box->height() + 4));
        BalloonMessage(at.x(), at.y(),
                       QStringLiteral("Другая панель уже показывает сервер FTP. Одновременно можно работать только с "
                                      "одним сервером: сначала закройте его в той панели."),
                       false);
        box->setProperty("choosing", false);
        return;
    }
    PlayFormSound(form, QStringLiteral("Выбор диска"), false);
    if (index == 1) {
        QString location, inner;
        const bool connected = RunFtpConnectionDialog(&form, panel, location, inner);
        if (connected) {
            st.path = location;
            st.arcDir = inner;
        }
        form.RefreshPanel(form.ListOf(panel));
        box->setProperty("choosing", false);
        if (connected) {
            // The panel on the server has the keys (F5, arrows), never the monitor beside it.
            form.activateWindow();
            if (QApplication::activeWindow() != &form) QApplication::setActiveWindow(&form);
            form.ListOf(panel)->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // Leaving FTP ends the connection and closes its monitor.
    if (st.Where().IsFtp()) CloseFtpConnection();
    const QString to = ResolveDriveBoxPath(form, box, index, st.path);
    if (to != st.path) {
        st.path = to;
        st.arcDir.clear();
    }
    form.RefreshPanel(form.ListOf(panel));
    box->setProperty("choosing", false);
}

QString DriveBoxItemPath(TForm1& form, TDriveBox* box, int index) {
    if (index < 2 || index >= box->count()) return {};
    // From row 2 on no row asks anything: the place is worked out from the rows themselves.
    return ResolveDriveBoxPath(form, box, index, QString());
}

namespace {

QString WithSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// The row of the folder holding the archive of an archive's row (the locations layer tells the
// row's kind by its location); the row above when that folder has no row of its own; -1 for a row
// that is no archive's.
int ArchiveFolderRow(TForm1& form, TDriveBox* box, int row) {
    const Location at = Location::Parse(box->itemData(row, kDriveLocationRole).toString());
    if (row <= 2 || !at.IsArchive()) return -1;
    const QString folder = WithSlash(Location::FileSystem(at.Path()).Parent().DisplayText());
    for (int i = row - 1; i > 4; --i)
        if (WithSlash(DriveBoxItemPath(form, box, i)) == folder) return i;
    return row - 1;
}

}  // namespace

int ListSubfolders(TForm1& form, TDriveBox* box, const QString& folder, int index) {
    if (index < 0 || index >= box->count() || folder.isEmpty()) return 0;
    const QString base = WithSlash(folder);
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                   QDir::Name | QDir::IgnoreCase);
    // The places the list already holds, from the system folders' row on.
    QSet<QString> present;
    for (int i = 4; i < box->count(); ++i) {
        const QString p = DriveBoxItemPath(form, box, i);
        if (!p.isEmpty()) present.insert(WithSlash(p));
    }
    const int level = Level(box, index) + 1;
    int added = 0;
    for (qsizetype i = names.size() - 1; i >= 0; --i) {
        if (present.contains(base + names[i] + QLatin1Char('/'))) continue;
        box->InsertItemEx(index + 1, names[i], 0, level);
        ++added;
    }
    // Brings the new rows into the open list's view, the hovered row staying where it is.
    if (names.size() > 1 && box->DroppedDown()) {
        box->setProperty("expandTag", index);
        QAbstractItemView* view = box->view();
        view->scrollTo(view->model()->index(std::min(index + 9, box->count() - 1), 0));
        view->scrollTo(view->model()->index(index, 0));
    }
    return added;
}

void DriveBoxHover(TForm1& form, int panel, int index) {
    TDriveBox* box = panel == 2 ? form.DriveBox2 : form.DriveBox1;
    if (box->property("choosing").toBool()) return;
    if (index <= 1 || !form.OpenDirMenu || !form.OpenDirMenu->isChecked()) return;
    box->setProperty("expandTag", index);
    TForm1* f = &form;
    ArmMainWindowTimer(form, 750, [f, box] {
        const int tag = box->property("expandTag").toInt();
        box->setProperty("expandTag", 0);
        if (!box->DroppedDown() || !f->OpenDirMenu->isChecked()) return;
        int row = box->view()->currentIndex().row();
        if (row != tag || row < 2) return;  // the pointer moved on meanwhile
        // An archive's row: the selection moves to the row of the folder that holds it.
        if (const int folderRow = ArchiveFolderRow(*f, box, row); folderRow >= 0) {
            row = folderRow;
            box->view()->setCurrentIndex(box->view()->model()->index(row, 0));
        }
        const QString folder = DriveBoxItemPath(*f, box, row);
        if (!Location::Parse(folder).IsFileSystem()) return;
        ListSubfolders(*f, box, folder, row);
    });
}

void InstallDriveBoxMenus(TForm1& form) {
    for (TDriveBox* box : {form.DriveBox1, form.DriveBox2}) {
        if (box->property("menuInstalled").toBool()) continue;
        box->setProperty("menuInstalled", true);
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(box, &QWidget::customContextMenuRequested, &form, [&form] {
            // One pop-up at a time: the one of the last context click goes first.
            delete form.findChild<QMenu*>(QStringLiteral("DriveBoxPopup"), Qt::FindDirectChildrenOnly);
            QMenu* disk = form.findChild<QMenu*>(QStringLiteral("N5"));
            if (!disk) return;
            auto* popup = new QMenu(&form);
            popup->setObjectName(QStringLiteral("DriveBoxPopup"));
            // The same commands as the menu: caption, image, key and action.
            popup->addActions(disk->actions());
            popup->popup(QCursor::pos());
        });
    }
}

void InstallDriveBoxes(TForm1& form) {
    for (int panel = 1; panel <= 2; ++panel) {
        TDriveBox* box = panel == 2 ? form.DriveBox2 : form.DriveBox1;
        if (box->property("installed").toBool()) continue;
        box->setProperty("installed", true);
        box->SetImages(&DriveBoxImages());
        QObject::connect(box, &QComboBox::activated, &form, [&form, panel](int index) {
            kit::RunChosen(&form, [&form, panel, index] { DriveBoxSelect(form, panel, index); });
        });
        // The pointer over the open list, and the list just opened: the wait for a sub-folder list.
        QObject::connect(box, &TDriveBox::listMouseMove, &form, [&form, panel, box](int x, int y) {
            DriveBoxHover(form, panel, box->view()->indexAt(QPoint(x, y)).row());
        });
        QObject::connect(box, &TDriveBox::listRowReached, &form, [&form, panel](int index) { DriveBoxHover(form, panel, index); });
        QObject::connect(box, &TDriveBox::dropDown, &form, [&form, panel, box] { DriveBoxHover(form, panel, box->currentIndex()); });
        // Esc gives the keys back to the active panel without changing anything.
        QObject::connect(box, &TDriveBox::cancelled, &form, [&form] {
            if (TPanelView* v = ActiveList) v->setFocus(Qt::OtherFocusReason);
            else form.ListView1->setFocus(Qt::OtherFocusReason);
        });
    }
}

}  // namespace vexlo::ui
