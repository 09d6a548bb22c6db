// The drive boxes through the window: resting the pointer on a place of the open list lists its
// sub-folders below it, the option "Автоматически раскрывать директории в дисководах" switches
// that off, and a context click brings the "&Диск" commands.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "shell/DriveBox.h"
#include "shell/DriveBoxChoice.h"
#include "shell/PanelRows.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/DropDownLists.h"
#include "support/TestSupport.h"

#include "PanelWindow.h"

namespace drive_box_hover_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace platform = vexlo::platform;
namespace fs = std::filesystem;

namespace {

int RowOfRoot(TDriveBox* box, const QString& root) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i, kDriveRootRole).toString() == root) return i;
    return -1;
}

int RowOf(TDriveBox* box, const QString& caption, int from) {
    for (int i = from; i < box->count(); ++i)
        if (box->itemText(i) == caption) return i;
    return -1;
}

// The list opened with a click, waited for until it is on the screen: the pointer resting on a
// row means nothing to a list not yet shown.
void Open(TDriveBox* box) {
    if (!box->DroppedDown()) QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(vexlo::test::WaitListShown(box));
}

// The pointer comes to rest on a row of the open list, and the list shows that row lit. The
// pointer moves onto the row from a point beside its centre: a pointer left by an earlier list at
// the very spot the row now takes is not moved at all, and the list would never hear of it.
void RestOn(TDriveBox* box, int row) {
    QAbstractItemView* list = box->view();
    const QModelIndex at = list->model()->index(row, 0);
    list->scrollTo(at);
    const QPoint centre = list->visualRect(at).center();
    QTest::mouseMove(list->viewport(), centre + QPoint(1, 1));
    QTest::mouseMove(list->viewport(), centre);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->currentIndex().row() == row; }, 5000))
        << "the pointer rests on row " << row << ", the list lights row " << list->currentIndex().row();
}

}  // namespace

TEST(DriveBoxHover, RestingOnAPlaceListsItsSubfoldersOnce) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    const fs::path home = w.home.path();
    for (const char* d : {"aa/inner1", "aa/inner2", "bb", ".hidden"}) fs::create_directories(home / d);
    vexlo::test::WriteFile(home / "file.txt", "not a folder");
    TDriveBox* box = w.form->DriveBox1;
    Open(box);
    const int homeRow = RowOfRoot(box, QString::fromStdString(home.string()) + '/');
    ASSERT_GE(homeRow, 5);
    const int before = box->count();
    // The window keeps its own settings in the home folder too: every sub-folder is listed.
    QStringList expected;
    for (const auto& e : fs::directory_iterator(home))
        if (e.is_directory()) expected << QString::fromStdString(e.path().filename().string());
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const int n = int(expected.size());

    RestOn(box, homeRow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->count() == before + n; }, 5000)) << box->count() - before;
    // Sorted by name, one level deeper, right below the drive's row.
    QStringList listed;
    for (int r = homeRow + 1; r <= homeRow + n; ++r) {
        listed << box->itemText(r);
        EXPECT_EQ(box->Pos.value(r), QStringLiteral("1"));
    }
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(listed.contains(QStringLiteral(".hidden")));
    EXPECT_FALSE(listed.contains(QStringLiteral("file.txt")));

    const int aa = RowOf(box, QStringLiteral("aa"), homeRow);
    ASSERT_GT(aa, homeRow);
    RestOn(box, aa);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->count() == before + n + 2; }, 5000));
    EXPECT_EQ(box->itemText(aa + 1), QStringLiteral("inner1"));
    EXPECT_EQ(box->itemText(aa + 2), QStringLiteral("inner2"));
    EXPECT_EQ(box->Pos.value(aa + 2), QStringLiteral("2"));

    // Resting on the drive again adds nothing twice.
    RestOn(box, homeRow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.OneShotIdle(); }, 5000));
    EXPECT_EQ(box->count(), before + n + 2);

    // Choosing a listed folder moves the panel there.
    const int inner2 = RowOf(box, QStringLiteral("inner2"), homeRow);
    ASSERT_GT(inner2, 0);
    RestOn(box, inner2);
    QTest::mouseClick(box->view()->viewport(), Qt::LeftButton, {},
                      box->view()->visualRect(box->view()->model()->index(inner2, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return PanelPath(1).endsWith(QStringLiteral("/aa/inner2/")); }, 5000))
        << PanelPath(1).toStdString();
    EXPECT_EQ(PanelPath(1).toStdString(), (home / "aa/inner2").string() + '/');
}

TEST(DriveBoxHover, NothingIsListedWithTheOptionOff) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    const fs::path home = w.home.path();
    fs::create_directories(home / "aa");
    QAction* option = MenuAction(*w.form, "OpenDirMenu");
    ASSERT_NE(option, nullptr);
    ASSERT_TRUE(option->isChecked());
    option->trigger();
    ASSERT_FALSE(option->isChecked());
    TDriveBox* box = w.form->DriveBox1;
    Open(box);
    const int homeRow = RowOfRoot(box, QString::fromStdString(home.string()) + '/');
    ASSERT_GE(homeRow, 5);
    const int before = box->count();
    RestOn(box, homeRow);
    // Nothing waits to list the folder, and nothing was listed.
    EXPECT_TRUE(w.OneShotIdle());
    EXPECT_EQ(box->count(), before);
    // The same rest with the option ticked again lists it.
    option->trigger();
    RestOn(box, homeRow + 1);
    RestOn(box, homeRow);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->count() > before; }, 5000));
}

TEST(DriveBoxHover, ContextClickOffersTheDiskCommands) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    for (TDriveBox* box : {w.form->DriveBox1, w.form->DriveBox2}) {
        const QPoint at = box->rect().center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->mapToGlobal(at));
        QApplication::sendEvent(box, &click);
        auto* popup = w.form->findChild<QMenu*>(QStringLiteral("DriveBoxPopup"));
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->isVisible());
        auto* disk = w.form->findChild<QMenu*>(QStringLiteral("N5"));
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(popup->actions(), disk->actions());
        QStringList captions;
        for (QAction* a : popup->actions())
            if (!a->isSeparator()) captions << a->text();
        EXPECT_TRUE(captions.contains(QStringLiteral("Редактор дисков")));
        EXPECT_TRUE(captions.contains(QStringLiteral("&Информация о диске")));
        popup->close();
    }
    // Only the last pop-up is kept.
    EXPECT_EQ(w.form->findChildren<QMenu*>(QStringLiteral("DriveBoxPopup")).size(), 1);
}

TEST(DriveBoxHover, OpticalDrivesShowTheirDeviceOnceDetectionIsOn) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    int asked = 0;
    SetOpticalDeviceReader([&](unsigned major, unsigned minor) {
        ++asked;
        return major == 11 && minor == 0 ? QStringLiteral("HL-DT-ST DVDRAM GH24NSD1 LG00") : QString();
    });
    platform::Drive cd;
    cd.root = "/media/disc/";
    cd.kind = platform::DriveKind::CdDvd;
    cd.label = "BACKUP";
    cd.devMajor = 11;
    platform::Drive other = cd;
    other.root = "/media/other/";
    other.devMinor = 1;

    QAction* detect = MenuAction(*w.form, "AutoCDDVD");
    ASSERT_NE(detect, nullptr);
    if (detect->isChecked()) detect->trigger();
    // Off and never asked: the kind only, no device is asked.
    EXPECT_EQ(DriveCaption(cd).caption, QStringLiteral("/media/disc [Компакт диск]"));
    EXPECT_EQ(DriveCaption(cd).image, 4);
    EXPECT_EQ(asked, 0);
    detect->trigger();
    EXPECT_EQ(DriveCaption(cd).caption, QStringLiteral("/media/disc [HL-DT-ST DVDRAM GH24NSD1 LG00]"));
    EXPECT_EQ(DriveCaption(other).caption, QStringLiteral("/media/other []"));  // reports nothing
    EXPECT_EQ(asked, 2);
    // Read once: switched off again, the texts stay and no device is asked again.
    detect->trigger();
    EXPECT_EQ(DriveCaption(cd).caption, QStringLiteral("/media/disc [HL-DT-ST DVDRAM GH24NSD1 LG00]"));
    EXPECT_EQ(asked, 2);
    detect->trigger();
    SetOpticalDeviceReader(nullptr);
}

// Whether a row stands for an archive is the row's place, not its caption: a folder named like an
// archive location lists its own sub-folders; the archive's row lists those of its folder.
TEST(DriveBoxHover, AnArchiveRowIsKnownByItsPlaceNotByItsCaption) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    const fs::path home = w.home.path();
    fs::create_directories(home / "Архивы/2024");
    fs::create_directories(home / "packs/inner");
    const bool zip = vexlo::test::HaveTool("zip");
    if (zip) {
        vexlo::test::WriteFile(home / "packs/one.txt", "one");
        ASSERT_EQ(vexlo::test::RunProgram({"zip", "-q", "pack.zip", "one.txt"}, (home / "packs").string()).exitCode, 0);
    }
    struct Case {
        QString location;  // the left panel's
        QString rested;    // the caption of the row the pointer rests on (empty: the archive's row)
        QString level;     // the row whose sub-folders get listed
        QString listed;    // and the sub-folder that appears below it
    };
    std::vector<Case> cases{{QString::fromStdString((home / "Архивы").string()) + '/', QStringLiteral("Архивы"),
                             QStringLiteral("Архивы"), QStringLiteral("2024")}};
    if (zip)
        cases.push_back({QStringLiteral("Архив:") + QString::fromStdString((home / "packs/pack.zip").string()), QString(),
                         QStringLiteral("packs"), QStringLiteral("inner")});
    else
        std::cerr << "zip is not installed: the archive row is not tried\n";
    TDriveBox* box = w.form->DriveBox1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        PanelPath(1) = c.location;
        w.form->RefreshPanel(w.form->ListView1);
        ASSERT_EQ(PanelPath(1), c.location);
        Open(box);
        const int homeRow = RowOfRoot(box, QString::fromStdString(home.string()) + '/');
        ASSERT_GE(homeRow, 5);
        const int rested = c.rested.isEmpty() ? box->count() - 1 : RowOf(box, c.rested, homeRow + 1);
        ASSERT_GT(rested, homeRow);
        const int before = box->count();
        RestOn(box, rested);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->count() > before; }, 5000));
        const int level = RowOf(box, c.level, homeRow + 1);
        ASSERT_GT(level, homeRow);
        EXPECT_EQ(box->itemText(level + 1), c.listed);
        EXPECT_EQ(box->count(), before + 1);
        box->SetDroppedDown(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.OneShotIdle() && !box->view()->isVisible(); }, 5000));
        ASSERT_TRUE(vexlo::test::WaitListClosed(box));
    }
}

}  // namespace
}  // namespace drive_box_hover_test
