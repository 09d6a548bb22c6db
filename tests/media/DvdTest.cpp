// DVD-Video in the media view, on tiny disc folders made here (DvdDiscs.h). The mouse chooses menu
// buttons, the bar's forward and back call the menus, the time events move the bar, and the bar's
// seek falls back to a scan.
#include "DvdDiscs.h"
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/DvdPlayer.h"
#include "viewers/media/MediaQuickView.h"
#include "viewers/media/MediaView.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace dvd_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

// A disc's tests in the media view, which starts in letter box.
template <bool (*Make)(const fs::path&)>
class ViewSuite : public DiscSuite<Make> {
protected:
    void SetUp() override {
        DiscSuite<Make>::SetUp();
        VideoTag = 0;
    }
    // The view of the disc, shown in a window so that the mouse reaches its video window.
    static std::unique_ptr<TMediaView> Open(const QString& path) {
        auto view = std::make_unique<TMediaView>(path);
        view->resize(704, 520);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(DvdChecked(*view));
        return view;
    }
};

class DvdDisc : public ViewSuite<MakeMenusDisc> {
protected:
    static QString Ifo() { return Disc(); }
    static QString Vob(const char* name) { return Disc(name); }

    static bool WaitMenu(TDvdPlayer* p, int buttons) {
        return QTest::qWaitFor([&] { return p->InMenu() && p->InStill() && p->Buttons().size() == buttons && !p->Frame().isNull(); }, 20000);
    }
    static QRgb At(TDvdPlayer* p, QPoint pt) { return p->Frame().pixel(pt); }
    static bool Red(QRgb c) { return qRed(c) > 170 && qGreen(c) < 90 && qBlue(c) < 90; }
    static bool Grey(QRgb c) { return std::abs(qRed(c) - 128) < 30 && std::abs(qGreen(c) - 128) < 30 && std::abs(qBlue(c) - 128) < 30; }
};

TEST_F(DvdDisc, MenuShowsItsButtonsTheMouseChoosesThemAndTheTitleSendsTimeEvents) {
    auto view = Open(Ifo());
    EXPECT_EQ(view->MediaMode(), kMediaDvd);
    EXPECT_TRUE(view->MessageText().isEmpty());
    // The bar spans what plays: the one-second menu, once the disc has said so.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->PositionBar()->maximum() == 1; }, 20000)) << view->PositionBar()->maximum();
    EXPECT_FALSE(view->ContextMenu()->findChild<QAction*>(QStringLiteral("Saveaspopup"))->isEnabled());   // no Save As for a disc
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    TDvdVideoWindow* window = view->DvdWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitMenu(player, 2));
    EXPECT_EQ(player->Buttons(), (QVector<QRect>{kButton1, kButton2}));
    EXPECT_EQ(player->SelectedButton(), 1);
    // The selected button in its highlight colour over the menu picture; the other one as drawn.
    EXPECT_TRUE(Red(At(player, kButton1.center()))) << std::hex << At(player, kButton1.center());
    EXPECT_TRUE(Grey(At(player, kButton2.center()))) << std::hex << At(player, kButton2.center());

    // The mouse over the second button selects it.
    QTest::mouseMove(window, window->FromPicture(kButton2.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->SelectedButton() == 2; }, 5000));
    EXPECT_TRUE(Red(At(player, kButton2.center())));
    EXPECT_TRUE(Grey(At(player, kButton1.center())));

    // A click on the first button plays title 1, without changing the aspect mode.
    const int aspect = view->VideoAspect();
    QList<QString> labels;
    QList<int> positions;
    QObject::connect(player, &TDvdPlayer::CurrentHMSFTime, view.get(), [&] {
        labels << view->TimeLabel()->text();
        positions << view->PositionBar()->value();
    });
    QTest::mouseClick(window, Qt::LeftButton, {}, window->FromPicture(kButton1.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle() && player->Title() == 1; }, 10000));
    QTest::qWait(300);   // the click timer has run out
    EXPECT_EQ(view->VideoAspect(), aspect);

    // The title's time events move the bar and the time; at its end the title menu comes back.
    ASSERT_TRUE(WaitMenu(player, 2));
    EXPECT_TRUE(labels.contains(QStringLiteral("00:00:01"))) << labels.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(positions.contains(1));
    // The title's sound was decoded: most of its two seconds of 48 kHz stereo.
    EXPECT_GT(player->SoundBytes(), 48000 * 4);
    // A click beside the buttons changes the aspect mode as on a video.
    QTest::mouseClick(window, Qt::LeftButton, {}, window->FromPicture(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->VideoAspect() != aspect; }, 5000));
}

TEST_F(DvdDisc, ForwardCallsTheTitleMenuBackTheRootMenu) {
    auto view = Open(Ifo());
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(WaitMenu(player, 2));
    QTest::mouseClick(view->DvdWindow(), Qt::LeftButton, {}, view->DvdWindow()->FromPicture(kButton1.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle(); }, 10000));
    QTest::mouseClick(view->Button(3), Qt::LeftButton);   // back (tag 5): the root menu
    ASSERT_TRUE(WaitMenu(player, 1));
    EXPECT_EQ(player->Buttons(), QVector<QRect>{kRootButton});
    QTest::mouseClick(view->Button(4), Qt::LeftButton);   // forward (tag 4): the title menu
    ASSERT_TRUE(WaitMenu(player, 2));
    // Pause holds the picture, stop and play start the disc again from its first play.
    QTest::mouseClick(view->Button(1), Qt::LeftButton);
    EXPECT_FALSE(player->Playing());
    QTest::mouseClick(view->Button(2), Qt::LeftButton);
    EXPECT_TRUE(player->Frame().isNull());
    QTest::mouseClick(view->Button(0), Qt::LeftButton);
    ASSERT_TRUE(WaitMenu(player, 2));
    // A double click beside the buttons: full screen and back, as for a video.
    TDvdVideoWindow* window = view->DvdWindow();
    QTest::mouseDClick(window, Qt::LeftButton, {}, window->FromPicture(QPoint(10, 10)));
    EXPECT_TRUE(window->isFullScreen());
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_TRUE(player->InMenu());
}

// A drag of the position bar (the slider's own press, move and release).
void Drag(QSlider* bar, int to) {
    bar->setSliderDown(true);
    bar->setSliderPosition(to);
    bar->setSliderDown(false);
}

TEST_F(DvdDisc, RefusedBarSeeksScanToTheTargetAndTheBarEndsWithTheTitle) {
    auto view = Open(Ifo());
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    QSlider* bar = view->PositionBar();
    ASSERT_TRUE(WaitMenu(player, 2));
    TDvdVideoWindow* window = view->DvdWindow();
    QTest::mouseClick(window, Qt::LeftButton, {}, window->FromPicture(kButton2.center()));
    // Title 2 holds its red still at the end of its first cell; the disc cannot seek from a still.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle() && player->Title() == 2 && player->InStill(); }, 10000));
    QList<int> times;
    QList<double> speeds;
    QObject::connect(player, &TDvdPlayer::CurrentHMSFTime, view.get(), [&](int, int, int s, int) {
        times << s;
        speeds << player->Speed();
    });

    // A drag to 3 s is refused: the disc scans forwards at eight times the speed, and plays on
    // normally once its time events have reached 3 s.
    ASSERT_LT(bar->value(), 3);
    Drag(bar, 3);
    EXPECT_EQ(player->Speed(), 8.0);
    EXPECT_LT(bar->value(), 3);   // the bar shows where the disc is
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() >= 3 && player->Speed() == 1.0; }, 20000)) << bar->value();
    const int reached = int(times.indexOf(3));
    ASSERT_GE(reached, 0);
    EXPECT_EQ(speeds[reached], 8.0);   // 3 s was reached while scanning

    // Held in the blue still at the title's end, a drag back to 1 s scans backwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle() && player->InStill(); }, 10000));
    times.clear();
    speeds.clear();
    Drag(bar, 1);
    EXPECT_EQ(player->Speed(), -8.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() <= 1 && player->Speed() == 1.0; }, 20000)) << bar->value();
    ASSERT_FALSE(times.isEmpty());
    EXPECT_LE(times.last(), 1);
    EXPECT_EQ(speeds.first(), -8.0);
    EXPECT_TRUE(player->InTitle());

    // The bar ends where the title does: it cannot be dragged beyond it.
    EXPECT_EQ(bar->maximum(), 4);
    Drag(bar, 100);
    EXPECT_EQ(bar->maximum(), 4);
    EXPECT_LE(bar->value(), 4);
}

// A drag of the position bar on a still menu: the disc cannot go there, and the bar and the time
// go back to where the disc is (no time event would correct them while the menu stands still).
TEST_F(DvdDisc, ADragOnAStillMenuLeavesTheBarAndTimeWhereTheDiscIs) {
    auto view = Open(Ifo());
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(WaitMenu(player, 2));
    const QString before = view->TimeLabel()->text();
    const int at = view->PositionBar()->value();
    QSlider* bar = view->PositionBar();
    const int other = at == bar->maximum() ? bar->minimum() : bar->maximum();   // the bar's other end
    ASSERT_NE(other, at);
    bar->setSliderDown(true);
    bar->setSliderPosition(other);
    EXPECT_EQ(view->TimeLabel()->text(), TimeText(other));   // while dragging: the dragged time
    bar->setSliderDown(false);
    EXPECT_EQ(view->TimeLabel()->text(), before);
    EXPECT_EQ(bar->value(), at);
    EXPECT_TRUE(player->InMenu());
}

// A disc folder that has its .IFO files but lost its .VOB files plays nothing: the view says so.
TEST_F(DvdDisc, ADiscWithoutItsVobFilesSaysItCannotBePlayed) {
    TempDir copy;
    const fs::path folder = copy / "VIDEO_TS";
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(fs::path(Ifo().toStdString()).parent_path()))
        if (e.path().extension() != ".VOB") fs::copy_file(e.path(), folder / e.path().filename());
    auto view = Open(QString::fromStdString((folder / "VIDEO_TS.IFO").string()));
    // At once, or as soon as the disc has stopped (on a busy machine, after the view opened).
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->Failed() && !view->DvdPlayer(); }, 20000));
    EXPECT_EQ(view->MessageText(), QStringLiteral("Не удалось воспроизвести файл VIDEO_TS.IFO."));
    EXPECT_FALSE(view->MediaBar()->isVisible());
}

// A menu's buttons by the keys in the player window (Enter on the disc's file): the arrows choose,
// Enter activates; the other keys go on to the window, whose Esc closes it.
TEST_F(DvdDisc, TheArrowKeysChooseAMenuButtonAndEnterActivatesIt) {
    ASSERT_TRUE(OpenMediaPlayer(Ifo()));
    QWidget* window = MediaPlayerWindow();
    ASSERT_NE(window, nullptr);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* view = window->findChild<TMediaView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(DvdChecked(*view));
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(WaitMenu(player, 2));
    QWidget* keys = QApplication::focusWidget();
    ASSERT_EQ(keys, view->DvdWindow());   // the keys go to the disc
    EXPECT_EQ(player->SelectedButton(), 1);
    QTest::keyClick(keys, Qt::Key_Right);
    EXPECT_EQ(player->SelectedButton(), 2);
    EXPECT_TRUE(Red(At(player, kButton2.center())));
    QTest::keyClick(keys, Qt::Key_Left);
    EXPECT_EQ(player->SelectedButton(), 1);
    QTest::keyClick(keys, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle() && player->Title() == 1; }, 10000));
    QPointer<QWidget> closing(window);
    QTest::keyClick(keys, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
}

// In a view that has no window of its own (the quick view), a click on a menu gives the disc's
// picture the keys; a click on a title leaves them where they are, as on a video.
TEST_F(DvdDisc, AClickOnAMenuGivesItTheKeysAClickOnATitleDoesNot) {
    auto view = Open(Ifo());
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(WaitMenu(player, 2));
    TDvdVideoWindow* window = view->DvdWindow();
    EXPECT_NE(QApplication::focusWidget(), window);
    QTest::mouseClick(window, Qt::LeftButton, {}, window->FromPicture(QPoint(10, 10)));
    ASSERT_EQ(QApplication::focusWidget(), window);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(player->SelectedButton(), 2);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle() && player->Title() == 2; }, 10000));
    window->clearFocus();
    QTest::mouseClick(window, Qt::LeftButton, {}, window->FromPicture(QPoint(10, 10)));
    EXPECT_NE(QApplication::focusWidget(), window);
}

// One view plays at a time, a disc as any video: a disc started in the player window pauses the
// one the quick view plays, and play in the quick view's bar pauses the player window's.
TEST_F(DvdDisc, StartingADiscPausesTheDiscOfTheOtherView) {
    auto quick = Open(Ifo());
    TDvdPlayer* first = quick->DvdPlayer();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Playing());
    ASSERT_TRUE(OpenMediaPlayer(Ifo()));
    QPointer<QWidget> window = MediaPlayerWindow();
    ASSERT_NE(window, nullptr);
    auto* view = window->findChild<TMediaView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(DvdChecked(*view));
    TDvdPlayer* second = view->DvdPlayer();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->Playing());
    EXPECT_FALSE(first->Playing());
    QTest::mouseClick(quick->Button(0), Qt::LeftButton);   // play
    EXPECT_TRUE(first->Playing());
    EXPECT_FALSE(second->Playing());
    delete window;
}

TEST_F(DvdDisc, AVobOfTheDiscPlaysTheDiscAndABrokenDiscSaysSo) {
    auto view = Open(Vob("VTS_01_1.VOB"));
    EXPECT_EQ(view->MediaMode(), kMediaDvd);
    ASSERT_NE(view->DvdPlayer(), nullptr);
    EXPECT_TRUE(WaitMenu(view->DvdPlayer(), 2));
    EXPECT_EQ(TDvdPlayer::DiscFolder(QStringLiteral("/x/movie.vob")), QString());
    EXPECT_EQ(TDvdPlayer::DiscFolder(QStringLiteral("/x/VIDEO_TS/VTS_01_0.IFO")), QStringLiteral("/x/VIDEO_TS"));
}

}  // namespace

namespace {

// A disc whose sound changes its channels from one program chain to the next, as bought discs do:
// the first play is a title with 5.1 sound, after it comes the title menu with 2.0 sound, and the
// menu's button plays a title with mono sound. Every change is followed, the disc plays on.
using DvdChannels = ViewSuite<MakeChannelsDisc>;

bool InMenuStill(TDvdPlayer* p) { return p->InMenu() && p->InStill() && p->Buttons().size() == 1 && !p->Frame().isNull(); }

TEST_F(DvdChannels, SoundThatChangesItsChannelsPlaysThroughFirstPlayMenuAndTitle) {
    auto view = Open(Disc());
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    // The 5.1 title of the first play, then by itself the menu with its 2.0 sound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return InMenuStill(player); }, 30000));
    const std::int64_t firstPlayAndMenu = player->SoundBytes();
    EXPECT_GT(firstPlayAndMenu, 48000 * 4 * 2);   // most of the title's two seconds and the menu's one
    // The menu's button plays the mono title, and after it the menu comes back.
    TDvdVideoWindow* window = view->DvdWindow();
    QTest::mouseClick(window, Qt::LeftButton, {}, window->FromPicture(kButton1.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle() && player->Title() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return InMenuStill(player); }, 30000));
    EXPECT_GT(player->SoundBytes() - firstPlayAndMenu, 48000 * 4);
    EXPECT_TRUE(view->MessageText().isEmpty());
}

}  // namespace

namespace {

// A disc that plays one title of 40 seconds from its first play.
using DvdLongTitle = ViewSuite<MakeLongTitleDisc>;

// The position bar spans the title being played: at 34 s of the 40-s title its handle is near the
// end, and the time says where the disc is.
TEST_F(DvdLongTitle, ThePositionBarSpansTheTitle) {
    auto view = Open(Disc());
    TDvdPlayer* player = view->DvdPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle(); }, 10000));
    QSlider* bar = view->PositionBar();
    // Once the title's first cell has told its length.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 40; }, 10000)) << bar->maximum();
    bar->setSliderDown(true);
    bar->setSliderPosition(34);
    bar->setSliderDown(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() >= 34; }, 10000)) << bar->value();
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_TRUE(view->TimeLabel()->text().startsWith(QStringLiteral("00:00:3"))) << view->TimeLabel()->text().toStdString();
}

}  // namespace

// The view plays a disc of each standard at its full picture size (PAL: 720x576) and says nothing.
TEST(DvdViewStandards, PalAndNtscDiscsPlayInTheView) {
    if (!HaveDvdTools()) GTEST_SKIP() << "dvdauthor, spumux or ffmpeg is not installed (tools/install-deps.sh)";
    NullSinkScope nullSinks;
    for (const bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        TempDir dir;
        ASSERT_TRUE(MakeFullSizeDisc(dir.path(), pal));
        TMediaView view(DiscFile(dir.path()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.Failed() || (view.DvdPlayer() && !view.DvdPlayer()->Frame().isNull()); }, 30000));
        EXPECT_EQ(view.MediaMode(), kMediaDvd);
        EXPECT_TRUE(view.MessageText().isEmpty()) << view.MessageText().toStdString();
        ASSERT_NE(view.DvdPlayer(), nullptr);
        EXPECT_EQ(view.DvdPlayer()->Frame().size(), pal ? QSize(720, 576) : QSize(720, 480));
    }
}

}  // namespace
}  // namespace dvd_test
