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

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace dvd_player_test {
namespace {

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return last >= 38 || !player.Playing(); }, 120000)) << last;
}

// Bytes that end where readable memory ends: a read past their end faults at once (also without
// the sanitizers).
class GuardedBytes {
public:
    GuardedBytes() {
        page_ = std::size_t(sysconf(_SC_PAGESIZE));
        base_ = static_cast<std::uint8_t*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ != MAP_FAILED) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedBytes() {
        if (base_ != MAP_FAILED) munmap(base_, 2 * page_);
    }
    bool Ok() const { return base_ != MAP_FAILED && page_ >= 2048; }
    // `bytes` placed so that their last byte is the last readable one.
    const std::uint8_t* Hold(const std::string& bytes) {
        std::uint8_t* at = base_ + page_ - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    std::size_t page_ = 0;
    std::uint8_t* base_ = static_cast<std::uint8_t*>(MAP_FAILED);
};

// A pack of the program stream: its header (no stuffing), then `packets`, padded in front by a
// padding packet so that the pack is `size` bytes and the last packet ends with it.
std::string Pack(const std::string& packets, std::size_t size = 2048) {
    std::string pack("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 14);
    const std::size_t padding = size - pack.size() - packets.size();
    if (padding >= 6) {
        const std::size_t n = padding - 6;
        pack += std::string("\x00\x00\x01\xBE", 4) + char(n >> 8) + char(n & 0xFF) + std::string(n, '\xFF');
    } else {
        pack += std::string(padding, '\xFF');
    }
    return pack + packets;
}

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

// Discs of both standards at their full picture size play, in pictures of the disc's own size: the
// decoder pads a PAL picture's lines from 720 to 768 pixels for its vector units, and a cap put on
// that buffer instead of on the picture refused every PAL disc ("Could not play the file").
TEST(DvdStandards, PalAndNtscDiscsPlayAtTheirFullSize) {
    if (!HaveDvdTools()) GTEST_SKIP() << "dvdauthor, spumux or ffmpeg is not installed (tools/install-deps.sh)";
    NullSinkScope nullSinks;
    const struct {
        const char* standard;
        bool pal;
        QSize picture;
    } discs[] = {{"PAL", true, {720, 576}}, {"NTSC", false, {720, 480}}};
    for (const auto& disc : discs) {
        SCOPED_TRACE(disc.standard);
        TempDir dir;
        ASSERT_TRUE(MakeFullSizeDisc(dir.path(), disc.pal));
        TDvdPlayer player;
        ASSERT_TRUE(player.Open(TDvdPlayer::DiscFolder(DiscFile(dir.path()))));
        bool failed = false;
        QObject::connect(&player, &TDvdPlayer::Failed, &player, [&] { failed = true; });
        player.Play();
        EXPECT_TRUE(QTest::qWaitFor([&] { return failed || !player.Frame().isNull(); }, 30000));
        EXPECT_FALSE(failed);
        EXPECT_EQ(player.Frame().size(), disc.picture);
        EXPECT_TRUE(player.InTitle());
    }
}

// Packs whose last packet claims more than the pack holds: every field is read only after the
// pack and the packet are known to hold it.
TEST(DvdDemux, FieldsBeyondThePackOrThePacketAreNeverRead) {
    NullSinkScope nullSinks;
    GuardedBytes memory;
    ASSERT_TRUE(memory.Ok());
    const std::vector<std::pair<const char*, std::string>> packs = {
        // A PES header announcing five PTS bytes, the packet (and the block) ending after it.
        {"video PTS past the block", Pack(Bytes({0, 0, 1, 0xE0, 0, 3, 0x81, 0x80, 5}))},
        {"private stream PTS past the block", Pack(Bytes({0, 0, 1, 0xBD, 0, 3, 0x81, 0x80, 5}))},
        {"MPEG audio PTS past the block", Pack(Bytes({0, 0, 1, 0xC0, 0, 3, 0x81, 0x80, 5}))},
        // The same header inside the block, the packet's own length ending before the PTS.
        {"PTS past the packet", Pack(Bytes({0, 0, 1, 0xE0, 0, 3, 0x81, 0x80, 5, 0, 0, 1, 0xBE, 0, 0}))},
        // A header length running past the packet, with bytes of the pack after it.
        {"header past the packet", Pack(Bytes({0, 0, 1, 0xE0, 0, 4, 0x81, 0x80, 0xFF, 0x21, 0, 0, 1, 0xBE, 0, 0}))},
        // A packet longer than the pack.
        {"packet past the pack", Pack(Bytes({0, 0, 1, 0xE0, 0x07, 0xFF, 0x81, 0x80, 5}))},
        // A private stream's sub-stream byte as the last byte of the pack, and a one-byte AC-3.
        {"sub-stream byte at the end", Pack(Bytes({0, 0, 1, 0xBD, 0, 4, 0x81, 0, 0, 0x80}))},
        {"a start code cut by the end", Pack(Bytes({0, 0, 1}))},
        {"a packet header cut by the end", Pack(Bytes({0, 0, 1, 0xE0, 0}))},
        // Stuffing past the end of a short pack.
        {"stuffing past a short pack", Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xFF, 0, 0})},
        {"a pack header cut short", Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3})},
    };
    TDvdPlayer player;
    for (const auto& [what, pack] : packs) {
        SCOPED_TRACE(what);
        ASSERT_LE(pack.size(), 2048u);
        player.Demux(memory.Hold(pack), int(pack.size()));
    }
    // A length beyond one block is refused whole (the block's bytes end at 2,048).
    player.Demux(memory.Hold(Pack({})), 4096);
    EXPECT_TRUE(player.Frame().isNull());
}

}  // namespace

}  // namespace
}  // namespace dvd_player_test
