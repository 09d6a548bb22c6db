// DVD-Video folders authored here by ffmpeg, spumux and dvdauthor (NTSC, 352x240), for the DVD
// tests of the media view and of the player itself (also run under the sanitizers).
#pragma once

#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QString>

#include <filesystem>

namespace vexlo::test::media {

// The menus' buttons, in picture pixels.
inline const QRect kButton1(40, 100, 121, 41);    // x 40 … 160, y 100 … 140
inline const QRect kButton2(190, 100, 121, 41);   // x 190 … 310
inline const QRect kRootButton(100, 170, 151, 41);

// ffmpeg, spumux and dvdauthor are installed.
bool HaveDvdTools();

// The disc each maker authors into `dir`/DISC; false (with why on stderr) when it could not be made.
// Menus: the title menu with two buttons (title 1: a test picture of 2 s with a tone in AC-3;
// title 2: 1 s of red and 3 s of blue, each cell ending in a still picture), the titleset's root
// menu with one button (title 1).
bool MakeMenusDisc(const std::filesystem::path& dir);
// Sound that changes its channels from one program chain to the next, as bought discs do: the
// first play is a title with 5.1 sound, after it comes the title menu with 2.0 sound, and the
// menu's one button plays a title with mono sound; each title goes back to the menu.
bool MakeChannelsDisc(const std::filesystem::path& dir);
// One title of 40 seconds played from the first play, then the disc stops.
bool MakeLongTitleDisc(const std::filesystem::path& dir);
// One title of a second played from the first play (the cheapest disc to author).
bool MakeShortTitleDisc(const std::filesystem::path& dir);
// One title of 20 seconds of noisy pictures (its end long after the disc opened) played from the
// first play; its post command calls the manager's second menu, whose pre command jumps to itself.
bool MakeLateCommandsDisc(const std::filesystem::path& dir);

// One title of a second at the standard's full picture size, played from the first play: PAL
// (720x576, 25 pictures a second) or NTSC (720x480).
bool MakeFullSizeDisc(const std::filesystem::path& dir, bool pal);

// The disc's VIDEO_TS.IFO, or one of its files.
QString DiscFile(const std::filesystem::path& dir, const char* name = "VIDEO_TS.IFO");

// The tests of one disc, authored by `Make` once for the suite; skipped when the tools are missing.
// The disc's sound goes to a null sink, not the sound card.
template <bool (*Make)(const std::filesystem::path&)>
class DiscSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveDvdTools()) return;
        disc_ = new TempDir;
        made_ = Make(disc_->path());
    }
    static void TearDownTestSuite() {
        delete disc_;
        disc_ = nullptr;
    }
    void SetUp() override {
        if (!disc_) GTEST_SKIP() << "dvdauthor, spumux or ffmpeg is not installed (tools/install-deps.sh)";
        ASSERT_TRUE(made_) << "the test disc could not be made";
    }
    // The disc's VIDEO_TS.IFO, or one of its files.
    static QString Disc(const char* name = "VIDEO_TS.IFO") { return DiscFile(disc_->path(), name); }

    static inline TempDir* disc_ = nullptr;
    static inline bool made_ = false;
    NullSinkScope nullSinks;
};

}  // namespace vexlo::test::media
