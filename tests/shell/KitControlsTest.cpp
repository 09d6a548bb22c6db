// The flat buttons and the drive box, driven with real mouse and key events.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "shell/DriveBox.h"
#include "kit/SpdBtns.h"

namespace kit_controls_test {
namespace {

using namespace vexlo::ui;

TEST(SpeedButtons, MarginRefusesBelowMinusOneAndCreatedButtonIsOpaque) {
    // The button starts with margin -1, which is also the lowest value SetMargin takes. Setting 5
    // first shows that a refused -2 keeps the previous value instead of falling back to -1.
    TSpeedButtons b;
    EXPECT_EQ(b.size(), QSize(23, 22));
    EXPECT_FALSE(b.Transparent());
    EXPECT_EQ(b.Margin(), -1);
    b.SetMargin(5);
    b.SetMargin(-2);
    EXPECT_EQ(b.Margin(), 5);
    b.SetMargin(-1);
    EXPECT_EQ(b.Margin(), -1);
}

TEST(SpeedButtons, PressMoveOutAndReleaseOutsideFiresNoClick) {
    QWidget host;
    host.resize(200, 100);
    auto* b = new TSpeedButtons(&host);
    b->setGeometry(10, 10, 80, 22);
    host.show();
    QSignalSpy clicks(b, &TSpeedButtons::clicked);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(b->State(), TSpeedButtons::ButtonState::Down);
    // The button is 80 wide, so x=150 lies outside it. The move is sent straight to the button
    // with the left button still held, because Up and Down here follow the pointer only during a
    // press.
    QMouseEvent out(QEvent::MouseMove, QPointF(150, 5), b->mapToGlobal(QPointF(150, 5)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(b, &out);
    EXPECT_EQ(b->State(), TSpeedButtons::ButtonState::Up);
    QMouseEvent back(QEvent::MouseMove, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(b, &back);
    EXPECT_EQ(b->State(), TSpeedButtons::ButtonState::Down);
    // Leaves the button again, so the release comes while it is Up and must not count as a click.
    // The full click afterwards shows that the abandoned press left nothing behind.
    QApplication::sendEvent(b, &out);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(150, 5));
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 1);
}

TEST(SpeedButtons, TaginsEndsTheModalWindowWithTagTen) {
    QDialog dlg;
    auto* with = new TSpeedButtons(&dlg);
    with->Tagins = true;
    auto* without = new TSpeedButtons(&dlg);
    without->Tag = 3;
    // The zero timer fires once exec() runs its event loop, so both clicks reach a dialog that is
    // already modal. The button without Tagins goes first, since the other one ends the dialog; if
    // it did not, exec() would never return.
    QTimer::singleShot(0, &dlg, [&] {
        without->Click();
        EXPECT_TRUE(dlg.isVisible());
        with->Click();
    });
    dlg.exec();
    EXPECT_EQ(with->Tag, 10);
    EXPECT_EQ(without->Tag, 3);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(SpeedButtons, DisabledButtonNeitherHighlightsNorClicks) {
    QWidget host;
    auto* b = new TSpeedButtons(&host);
    host.show();
    b->setEnabled(false);
    QSignalSpy clicks(b, &TSpeedButtons::clicked);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(b->MouseInside());
}

TEST(SpeedButtons, GroupButtonsComeUpWhenAnotherGoesDown) {
    QWidget host;
    auto* a = new TSpeedButtons(&host);
    auto* b = new TSpeedButtons(&host);
    a->SetGroupIndex(1);
    b->SetGroupIndex(1);
    // Both buttons share a parent and group 1, so putting b down must release a without a call on
    // a.
    a->SetDown(true);
    b->SetDown(true);
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(b->Down());
}

TEST(DriveBox, ParallelListsIndentAndFixedListHeight) {
    TImageList images(16, 16);
    QPixmap px(16, 16);
    px.fill(Qt::red);
    for (int i = 0; i < 6; ++i) images.Add(px);
    TDriveBox box;
    box.SetImages(&images);
    box.AddItemEx(QStringLiteral("/"), 5, 0);
    box.AddItemEx(QStringLiteral("home"), 0, 1);
    // Inserting at row 0 has to shift both parallel lists along with the rows: Image goes from 5,
    // 0 to 13, 5, 0. Image number 13 is kept although only six images were added.
    box.InsertItemEx(0, QStringLiteral("Сеть"), 13, 0);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.Image, (QStringList{"13", "5", "0"}));
    EXPECT_EQ(box.Pos, (QStringList{"0", "0", "1"}));
    // Row 2 has level 1 and row 1 has level 0, so one level indents by 16 pixels.
    EXPECT_EQ(box.RowImageLeft(2) - box.RowImageLeft(1), 16);
    box.SetDropDownCount(20);
    // The height follows the drop-down count of 20, not the three rows present.
    EXPECT_EQ(box.ListHeight(), 16 * 20 + box.height() + 2);
    box.SetItemHeight(0);
    EXPECT_EQ(box.ItemHeight(), 16);
    // Selecting a row does not change the face.
    box.SetCaption(QStringLiteral("/ [root]"));
    box.SetCaptionImg(5);
    box.setCurrentIndex(2);
    EXPECT_EQ(box.Caption(), QStringLiteral("/ [root]"));
    EXPECT_EQ(box.CaptionImg(), 5);
}

TEST(DriveBox, ListMouseMoveOnlyWithoutButtons) {
    TDriveBox box;
    box.AddItemEx(QStringLiteral("a"), 0, 0);
    box.show();
    box.SetDroppedDown(true);
    EXPECT_TRUE(box.DroppedDown());
    QSignalSpy moves(&box, &TDriveBox::listMouseMove);
    QWidget* vp = box.view()->viewport();
    QMouseEvent free(QEvent::MouseMove, QPointF(3, 4), vp->mapToGlobal(QPointF(3, 4)), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(vp, &free);
    QMouseEvent held(QEvent::MouseMove, QPointF(3, 4), vp->mapToGlobal(QPointF(3, 4)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &held);
    // Only the move without a held button is reported. ASSERT stops the test here, before moves[0]
    // is read from an empty list.
    ASSERT_EQ(moves.count(), 1);
    EXPECT_EQ(moves[0][0].toInt(), 3);
    box.SetDroppedDown(false);
    EXPECT_FALSE(box.DroppedDown());
}

}  // namespace
}  // namespace kit_controls_test
