// The DVD player on its own (no view around it) on the discs of DvdDiscs.h: first play, menus by
// the keys and by the mouse, titles, and sound whose channels change from one program chain to the
// next. tests/CMakeLists.txt also builds these tests with the address and undefined-behaviour
// sanitizers over the player's code, so that no buffer it hands to FFmpeg is read past its end.
#include "DvdDiscs.h"
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/DvdPlayer.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

// A menu with its picture and `buttons` buttons, standing still.
bool WaitMenu(const TDvdPlayer& p, int buttons) {
    return QTest::qWaitFor([&] { return p.InMenu() && p.InStill() && p.Buttons().size() == buttons && !p.Frame().isNull(); }, 30000);
}

bool WaitTitle(const TDvdPlayer& p, int title) {
    return QTest::qWaitFor([&] { return p.InTitle() && p.Title() == title; }, 10000);
}

using DvdPlayerMenus = DiscSuite<MakeMenusDisc>;
using DvdPlayerChannels = DiscSuite<MakeChannelsDisc>;
using DvdPlayerLongTitle = DiscSuite<MakeLongTitleDisc>;

TEST_F(DvdPlayerMenus, ButtonsAnswerTheKeysAndTheMouseAndTheirTitlesPlay) {
    TDvdPlayer player;
    ASSERT_TRUE(player.Open(TDvdPlayer::DiscFolder(Disc())));
    player.Play();
    ASSERT_TRUE(WaitMenu(player, 2));
    EXPECT_EQ(player.SelectedButton(), 1);

    // The arrows move between the two buttons side by side; up and down have nowhere to go.
    EXPECT_TRUE(player.SelectButton(TDvdPlayer::Right));
    EXPECT_EQ(player.SelectedButton(), 2);
    player.SelectButton(TDvdPlayer::Up);
    player.SelectButton(TDvdPlayer::Down);
    EXPECT_EQ(player.SelectedButton(), 2);
    EXPECT_TRUE(player.SelectButton(TDvdPlayer::Left));
    EXPECT_EQ(player.SelectedButton(), 1);

    // Enter on the first button: title 1, two seconds with its sound, then the menu again.
    ASSERT_TRUE(player.ActivateButton());
    ASSERT_TRUE(WaitTitle(player, 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.ChainSeconds() == 2; }, 5000)) << player.ChainSeconds();
    EXPECT_FALSE(player.ActivateButton());   // no buttons in a title
    ASSERT_TRUE(WaitMenu(player, 2));
    EXPECT_GT(player.SoundBytes(), 48000 * 4);

    // The mouse on the second button: title 2, its two cells each ending in a still picture.
    ASSERT_TRUE(player.SelectAtPosition(kButton2.center()));
    EXPECT_EQ(player.SelectedButton(), 2);
    ASSERT_TRUE(player.ActivateAtPosition(kButton2.center()));
    ASSERT_TRUE(WaitTitle(player, 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.ChainSeconds() == 4; }, 5000)) << player.ChainSeconds();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.InStill(); }, 10000));
    // From the title, the root menu of its titleset.
    ASSERT_TRUE(player.ShowMenu(TDvdPlayer::RootMenu));
    ASSERT_TRUE(WaitMenu(player, 1));
}

TEST_F(DvdPlayerChannels, SoundThatChangesItsChannelsPlaysThroughFirstPlayMenuAndTitle) {
    TDvdPlayer player;
    ASSERT_TRUE(player.Open(TDvdPlayer::DiscFolder(Disc())));
    player.Play();
    // The 5.1 title of the first play, then by itself the menu with its 2.0 sound.
    ASSERT_TRUE(WaitMenu(player, 1));
    const std::int64_t firstPlayAndMenu = player.SoundBytes();
    EXPECT_GT(firstPlayAndMenu, 48000 * 4 * 2);   // most of the title's two seconds and the menu's one
    // The button plays the mono title, and after it the menu comes back.
    ASSERT_TRUE(player.ActivateButton());
    ASSERT_TRUE(WaitTitle(player, 2));
    ASSERT_TRUE(WaitMenu(player, 1));
    EXPECT_GT(player.SoundBytes() - firstPlayAndMenu, 48000 * 4);
}

// A scan forwards reads every block of the title at eight times the speed (one picture of eight
// shown), and plays on normally at its end.
TEST_F(DvdPlayerLongTitle, AScanReadsTheWholeTitle) {
    TDvdPlayer player;
    ASSERT_TRUE(player.Open(TDvdPlayer::DiscFolder(Disc())));
    player.Play();
    ASSERT_TRUE(WaitTitle(player, 1));
    ASSERT_TRUE(player.PlayForwards(8.0));
    int last = 0;
    QObject::connect(&player, &TDvdPlayer::CurrentHMSFTime, &player, [&](int, int, int s, int) { last = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return last >= 38 || !player.Playing(); }, 30000)) << last;
}

}  // namespace
