// DVD-Video with menus, on a tiny disc folder made here by ffmpeg, spumux and dvdauthor: the title
// menu with two buttons (title 1: a test picture of 2 s with a tone in AC-3; title 2: 1 s of red and
// 3 s of blue, each cell ending in a still picture),
// the titleset's root menu with one button. The mouse chooses buttons, the bar's forward and back
// call the menus, the time events move the bar, and the bar's seek falls back to a scan.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/DvdPlayer.h"
#include "viewers/media/MediaQuickView.h"
#include "viewers/media/MediaView.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

const QRect kButton1(40, 100, 121, 41);    // x 40 … 160, y 100 … 140
const QRect kButton2(190, 100, 121, 41);   // x 190 … 310
const QRect kRootButton(100, 170, 151, 41);

void SavePng(const fs::path& p, const QColor& background, const QVector<QRect>& boxes, const QColor& box, const QStringList& labels = {}) {
    QImage img(352, 240, QImage::Format_ARGB32);
    img.fill(background);
    QPainter painter(&img);
    for (int i = 0; i < boxes.size(); ++i) {
        painter.fillRect(boxes[i], box);
        if (i < labels.size()) {
            painter.setPen(Qt::white);
            painter.drawText(boxes[i], Qt::AlignCenter, labels[i]);
        }
    }
    painter.end();
    img.save(QString::fromStdString(p.string()));
}

// A menu: a background picture with its buttons, a second of MPEG-2 (with a tone in AC-3 of
// `channels` channels, none for 0), the buttons' highlight (red) and select (green) pictures put
// in by spumux.
// Authors the disc that `dir`/dvd.xml describes into `dir`/DISC; says why on failure.
bool AuthorDisc(const fs::path& dir) {
    const RunResult author = RunProgram({"dvdauthor", "-x", "dvd.xml"}, dir.string(), {"VIDEO_FORMAT=NTSC"});
    if (author.exitCode != 0) std::fprintf(stderr, "dvdauthor: %s\n", author.err.c_str());
    return author.exitCode == 0 && fs::exists(dir / "DISC" / "VIDEO_TS" / "VIDEO_TS.IFO");
}

bool MakeMenu(const fs::path& dir, const std::string& name, const QColor& background, const QVector<QRect>& buttons,
              const QStringList& labels, int channels = 0) {
    SavePng(dir / (name + "_bg.png"), background, buttons, QColor(128, 128, 128), labels);
    SavePng(dir / (name + "_hl.png"), Qt::transparent, buttons, QColor(255, 0, 0));
    SavePng(dir / (name + "_sel.png"), Qt::transparent, buttons, QColor(0, 255, 0));
    std::vector<std::string> args = {"-loop", "1", "-i", (dir / (name + "_bg.png")).string()};
    if (channels > 0) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=660:duration=1"});
    args.insert(args.end(), {"-t", "1", "-target", "ntsc-dvd", "-s", "352x240"});
    if (channels > 0) args.insert(args.end(), {"-ac", std::to_string(channels)});
    else args.push_back("-an");
    args.push_back((dir / (name + "_plain.mpg")).string());
    if (!Ffmpeg(args)) return false;
    std::string xml = "<subpictures><stream><spu start=\"00:00:00.00\" force=\"yes\" highlight=\"" + name + "_hl.png\" select=\"" +
                      name + "_sel.png\">";
    for (int i = 0; i < buttons.size(); ++i) {
        const QRect& b = buttons[i];
        xml += "<button name=\"b" + std::to_string(i + 1) + "\" x0=\"" + std::to_string(b.left()) + "\" y0=\"" + std::to_string(b.top()) +
               "\" x1=\"" + std::to_string(b.right()) + "\" y1=\"" + std::to_string(b.bottom()) + "\"/>";
    }
    xml += "</spu></stream></subpictures>";
    WriteFile(dir / (name + ".xml"), xml);
    const std::string plain = ReadFile(dir / (name + "_plain.mpg"));
    const RunResult spu = RunProgram({"spumux", "-m", "dvd", name + ".xml"}, dir.string(), {"VIDEO_FORMAT=NTSC"}, &plain);
    if (spu.exitCode != 0) {
        std::fprintf(stderr, "spumux: %s\n", spu.err.c_str());
        return false;
    }
    WriteFile(dir / (name + ".mpg"), spu.out);
    return true;
}

class DvdDisc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveTool("dvdauthor") || !HaveTool("spumux") || !HaveTool("ffmpeg")) return;
        disc_ = new TempDir;
        const fs::path d = disc_->path();
        bool ok = MakeMenu(d, "title", QColor(0, 0, 128), {kButton1, kButton2}, {QStringLiteral("Title 1"), QStringLiteral("Title 2")}) &&
                  MakeMenu(d, "root", QColor(0, 96, 0), {kRootButton}, {QStringLiteral("Play")});
        ok = ok && Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001:duration=2", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=2", "-target", "ntsc-dvd", "-s", "352x240", (d / "t1.mpg").string()});
        ok = ok && Ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=352x240:rate=30000/1001:duration=1", "-target", "ntsc-dvd", "-s", "352x240",
                           "-an", (d / "red.mpg").string()});
        ok = ok && Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=352x240:rate=30000/1001:duration=3", "-target", "ntsc-dvd", "-s", "352x240",
                           "-an", (d / "blue.mpg").string()});
        WriteFile(d / "dvd.xml", R"(<dvdauthor dest="DISC">
 <vmgm><menus><pgc entry="title">
   <button name="b1">jump title 1;</button>
   <button name="b2">jump title 2;</button>
   <vob file="title.mpg" pause="inf"/>
 </pgc></menus></vmgm>
 <titleset>
  <menus><pgc entry="root">
   <button name="b1">jump title 1;</button>
   <vob file="root.mpg" pause="inf"/>
  </pgc></menus>
  <titles>
   <pgc><vob file="t1.mpg"/><post>call vmgm menu 1;</post></pgc>
   <pgc><vob file="red.mpg" pause="inf"/><vob file="blue.mpg" pause="inf"/><post>call vmgm menu 1;</post></pgc>
  </titles>
 </titleset>
</dvdauthor>
)");
        made_ = ok && AuthorDisc(d);
    }
    static void TearDownTestSuite() {
        delete disc_;
        disc_ = nullptr;
    }
    void SetUp() override {
        if (!disc_) GTEST_SKIP() << "dvdauthor, spumux or ffmpeg is not installed (tools/install-deps.sh)";
        ASSERT_TRUE(made_) << "the test disc could not be made";
        VideoTag = 0;   // the view starts in letter box
    }
    static QString Ifo() { return QString::fromStdString((disc_->path() / "DISC" / "VIDEO_TS" / "VIDEO_TS.IFO").string()); }
    static QString Vob(const char* name) { return QString::fromStdString((disc_->path() / "DISC" / "VIDEO_TS" / name).string()); }

    // The view of the disc, shown in a window so that the mouse reaches its video window.
    std::unique_ptr<TMediaView> Open(const QString& path) {
        auto view = std::make_unique<TMediaView>(path);
        view->resize(704, 520);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
    static bool WaitMenu(TDvdPlayer* p, int buttons) {
        return QTest::qWaitFor([&] { return p->InMenu() && p->InStill() && p->Buttons().size() == buttons && !p->Frame().isNull(); }, 20000);
    }
    static QRgb At(TDvdPlayer* p, QPoint pt) { return p->Frame().pixel(pt); }
    static bool Red(QRgb c) { return qRed(c) > 170 && qGreen(c) < 90 && qBlue(c) < 90; }
    static bool Grey(QRgb c) { return std::abs(qRed(c) - 128) < 30 && std::abs(qGreen(c) - 128) < 30 && std::abs(qBlue(c) - 128) < 30; }

    static TempDir* disc_;
    static bool made_;
    NullSinkScope nullSinks;   // the disc's sound goes to a null sink, not the sound card
};

TempDir* DvdDisc::disc_ = nullptr;
bool DvdDisc::made_ = false;

TEST_F(DvdDisc, MenuShowsItsButtonsTheMouseChoosesThemAndTheTitleSendsTimeEvents) {
    auto view = Open(Ifo());
    EXPECT_EQ(view->MediaMode(), kMediaDvd);
    EXPECT_TRUE(view->MessageText().isEmpty());
    EXPECT_EQ(view->PositionBar()->maximum(), 5400);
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

TEST_F(DvdDisc, RefusedBarSeeksScanToTheTargetASeekBeyondTheEndShortensTheBar) {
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

    // A time beyond the title's end: the disc says no, and the bar ends two seconds before it.
    Drag(bar, 100);
    EXPECT_EQ(bar->maximum(), 98);
    EXPECT_EQ(player->Speed(), 1.0);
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
    bar->setSliderDown(true);
    bar->setSliderPosition(1200);
    EXPECT_EQ(view->TimeLabel()->text(), QStringLiteral("00:20:00"));   // while dragging: the dragged time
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
    for (const auto& e : fs::directory_iterator(disc_->path() / "DISC" / "VIDEO_TS"))
        if (e.path().extension() != ".VOB") fs::copy_file(e.path(), folder / e.path().filename());
    auto view = Open(QString::fromStdString((folder / "VIDEO_TS.IFO").string()));
    EXPECT_EQ(view->DvdPlayer(), nullptr);
    EXPECT_TRUE(view->Failed());
    EXPECT_EQ(view->MessageText(), QStringLiteral("Не удалось воспроизвести файл VIDEO_TS.IFO."));
    EXPECT_FALSE(view->MediaBar()->isVisible());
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
class DvdChannels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveTool("dvdauthor") || !HaveTool("spumux") || !HaveTool("ffmpeg")) return;
        disc_ = new TempDir;
        const fs::path d = disc_->path();
        bool ok = MakeMenu(d, "menu", QColor(0, 0, 128), {kButton1}, {QStringLiteral("Mono")}, 2);
        for (const auto& [name, channels] : {std::pair<std::string, int>{"six", 6}, {"mono", 1}})
            ok = ok && Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001:duration=2", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=2", "-target", "ntsc-dvd", "-s", "352x240", "-ac", std::to_string(channels),
                               (d / (name + ".mpg")).string()});
        WriteFile(d / "dvd.xml", R"(<dvdauthor dest="DISC">
 <vmgm>
  <fpc>jump title 1;</fpc>
  <menus><pgc entry="title">
   <button name="b1">jump title 2;</button>
   <vob file="menu.mpg" pause="inf"/>
  </pgc></menus>
 </vmgm>
 <titleset><titles><pgc><vob file="six.mpg"/><post>call vmgm menu 1;</post></pgc></titles></titleset>
 <titleset><titles><pgc><vob file="mono.mpg"/><post>call vmgm menu 1;</post></pgc></titles></titleset>
</dvdauthor>
)");
        made_ = ok && AuthorDisc(d);
    }
    static void TearDownTestSuite() {
        delete disc_;
        disc_ = nullptr;
    }
    void SetUp() override {
        if (!disc_) GTEST_SKIP() << "dvdauthor, spumux or ffmpeg is not installed (tools/install-deps.sh)";
        ASSERT_TRUE(made_) << "the test disc could not be made";
        VideoTag = 0;
    }
    static TempDir* disc_;
    static bool made_;
    NullSinkScope nullSinks;
};

TempDir* DvdChannels::disc_ = nullptr;
bool DvdChannels::made_ = false;

bool InMenuStill(TDvdPlayer* p) { return p->InMenu() && p->InStill() && p->Buttons().size() == 1 && !p->Frame().isNull(); }

TEST_F(DvdChannels, SoundThatChangesItsChannelsPlaysThroughFirstPlayMenuAndTitle) {
    TMediaView view(QString::fromStdString((disc_->path() / "DISC" / "VIDEO_TS" / "VIDEO_TS.IFO").string()));
    view.resize(704, 520);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    TDvdPlayer* player = view.DvdPlayer();
    ASSERT_NE(player, nullptr);
    // The 5.1 title of the first play, then by itself the menu with its 2.0 sound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return InMenuStill(player); }, 30000));
    const std::int64_t firstPlayAndMenu = player->SoundBytes();
    EXPECT_GT(firstPlayAndMenu, 48000 * 4 * 2);   // most of the title's two seconds and the menu's one
    // The menu's button plays the mono title, and after it the menu comes back.
    TDvdVideoWindow* window = view.DvdWindow();
    QTest::mouseClick(window, Qt::LeftButton, {}, window->FromPicture(kButton1.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->InTitle() && player->Title() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return InMenuStill(player); }, 30000));
    EXPECT_GT(player->SoundBytes() - firstPlayAndMenu, 48000 * 4);
    EXPECT_TRUE(view.MessageText().isEmpty());
}

}  // namespace
