/*
 * Generates a three-frame GIF and a one-frame GIF, plays them in a QLabel and checks the order of
 * the frames, the wrap to the first one and whether the animation still runs; a missing file must
 * refuse to start.
 */
#include "shell/GifAnim.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace gif_anim_test {
namespace {

using namespace vexlo::ui;

// Fixtures made with ImageMagick: convert -delay 2 -size 4x4 xc:red xc:blue xc:green anim.gif
TEST(GifAnim, PlaysEveryFrameThenWrapsAndSingleFrameEnds) {
    VEXLO_REQUIRE_TOOL("convert");
    vexlo::test::TempDir dir;
    const std::string anim = (dir / "anim.gif").string(), still = (dir / "still.gif").string();
    ASSERT_EQ(vexlo::test::RunProgram({"convert", "-delay", "2", "-size", "4x4", "xc:red", "xc:blue", "xc:green", anim}).exitCode, 0);
    ASSERT_EQ(vexlo::test::RunProgram({"convert", "-size", "4x4", "xc:red", still}).exitCode, 0);
    QLabel label;
    TGifAnim a(QString::fromStdString(anim), &label);
    // Attached before Start so that a frame announced during that call is counted too.
    QSignalSpy shown(&a, &TGifAnim::frameShown);
    ASSERT_TRUE(a.Start());
    EXPECT_EQ(a.FrameCount(), 3);
    // Three frames give 0, 1, 2, so the fourth and fifth signals show the wrap.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() >= 5; }, 5000));
    QList<int> order;
    for (const auto& s : shown) order << s[0].toInt();
    // More signals may have arrived by now, hence only the first five are compared.
    EXPECT_EQ(order.mid(0, 5), (QList<int>{0, 1, 2, 0, 1}));
    a.Terminate();
    EXPECT_FALSE(a.Running());
    EXPECT_FALSE(label.pixmap().isNull());

    TGifAnim s(QString::fromStdString(still), &label);
    ASSERT_TRUE(s.Start());
    EXPECT_FALSE(s.Running());
    TGifAnim missing(QStringLiteral("/nonexistent.gif"), &label);
    EXPECT_FALSE(missing.Start());
}

}  // namespace
}  // namespace gif_anim_test
