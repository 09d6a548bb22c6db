#include "shell/DriveBoxChoice.h"

#include "kit/CoolHintMemo.h"
#include "kit/ImageList.h"
#include "operations/ftp/VexloFTP.h"
#include "shell/DriveBox.h"
#include "shell/PanelRows.h"
#include "shell/VexloM.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QToolBar>

namespace vexlo::ui {

namespace {

QPixmap Icon16(const char* themeName, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(fallback);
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
    // One FTP client serves both panels: FTP while the other panel shows a server does nothing.
    if (index == 1 && Location::Parse(form.Panel(panel == 2 ? 1 : 2).path).IsFtp()) {
        box->setProperty("choosing", false);
        UpdateDriveBoxCaption(st.path, box);
        return;
    }
    PlayFormSound(form, QStringLiteral("Выбор диска"), false);
    if (index == 1) {
        QString location, inner;
        if (RunFtpConnectionDialog(&form, panel, location, inner)) {
            st.path = location;
            st.arcDir = inner;
        }
        form.RefreshPanel(form.ListOf(panel));
        box->setProperty("choosing", false);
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

void InstallDriveBoxes(TForm1& form) {
    for (int panel = 1; panel <= 2; ++panel) {
        TDriveBox* box = panel == 2 ? form.DriveBox2 : form.DriveBox1;
        if (box->property("installed").toBool()) continue;
        box->setProperty("installed", true);
        box->SetImages(&DriveBoxImages());
        QObject::connect(box, &QComboBox::activated, &form, [&form, panel](int index) { DriveBoxSelect(form, panel, index); });
        // Esc gives the keys back to the active panel without changing anything.
        QObject::connect(box, &TDriveBox::cancelled, &form, [&form] {
            if (TPanelView* v = ActiveList) v->setFocus(Qt::OtherFocusReason);
            else form.ListView1->setFocus(Qt::OtherFocusReason);
        });
    }
}

}  // namespace vexlo::ui
