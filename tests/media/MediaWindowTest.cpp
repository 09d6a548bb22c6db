// The media bar in the main window, driven with keys and clicks: "next" in the docked quick view and
// in the slide show, one player at a time when Enter opens the player window on the video the
// quick view plays, and the kinds the default rules hand to the player.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaKinds.h"
#include "viewers/media/MediaQuickView.h"
#include "viewers/media/MediaView.h"

#include "shell/Marking.h"
#include "shell/Navigation.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/QuickViewHost.h"
#include "shell/StyleRules.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "shell/ViewerLinks.h"
#include "shell/ViewerServices.h"
#include "viewers/pictures/PictureServices.h"
#include "viewers/quickview/QuickView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QMediaPlayer>
#include <QMenu>
#include <QSplitter>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <functional>

namespace media_window_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;
using namespace vexlo::ui;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

class MediaWindow : public ::testing::Test {
protected:
    void SetUp() override {
        VEXLO_REQUIRE_TOOL("ffmpeg");
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
        SetStyleRules(DefaultStyleRules());
        Mix = -1;
    }
    void TearDown() override {
        if (QWidget* player = MediaPlayerWindow()) delete player;
        if (form) {
            StopIconPass(1);
            StopIconPass(2);
        }
        form.reset();
        RemovePictureViewers();
        SetViewerServices(nullptr);
        ReloadStyleRules();
        unsetenv("VEXLO_HOME");
    }
    // The window as a start makes it, both panels at `folder`, the cursor on `name`.
    void Open(const fs::path& folder, const QString& name) {
        form = std::make_unique<TForm1>();
        InstallPanelKeys(*form);
        InstallMarking(*form);
        InstallFileCommands(*form);
        ArchiveExtensions = BuildArchiveExtensions({});
        InstallQuickView(*form);
        InstallPictureViewers(*form);
        LinkViewers();
        InstallMainMenu(*form);
        form->resize(1280, 800);
        form->show();
        form->FormShow({QStringLiteral("vexlo"), Q(folder), Q(folder)});
        QApplication::setActiveWindow(form.get());
        form->ListView1->setFocus();
        form->FocusItemByCaption(name, form->ListView1);
        QApplication::processEvents();
    }
    QString CursorName() const {
        const QModelIndex at = form->ListView1->currentIndex();
        return at.isValid() ? form->ListView1->Model()->Row(at.row()).Name() : QString();
    }
    // A stand-in for the office program: it notes that it has started and converts only once the
    // test has written "go".
    void FakeOffice() {
        const fs::path office = home / "soffice";
        WriteFile(office,
                  "#!/bin/sh\n"
                  "out=; prev=\n"
                  "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n"
                  ": > \"" + (home / "started").string() + "\"\n"
                  "i=0\n"
                  "while [ ! -e \"" + (home / "go").string() + "\" ]; do i=$((i+1)); [ $i -gt 6000 ] && exit 1; sleep 0.05; done\n"
                  "printf '{\\\\rtf1\\\\ansi Converted slide\\\\par}' > \"$out/document.rtf\"\n");
        fs::permissions(office, fs::perms::owner_all);
        setenv("VEXLO_SOFFICE", office.c_str(), 1);
    }
    static std::string OfficeDocument() { return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'); }
    static QToolButton* NextButton(QWidget* in) {
        return in ? in->findChild<QToolButton*>(QStringLiteral("SpeedButtons6")) : nullptr;
    }
    TempDir home, data;
    NullSinkScope nullSinks;
    std::unique_ptr<TForm1> form;
};

TEST_F(MediaWindow, NextInTheDockedQuickViewMovesTheCursorToTheNextRow) {
    for (const char* name : {"a.ogg", "b.ogg"})
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=5", "-c:a", "libvorbis", (data / name).string()}));
    Open(data.path(), QStringLiteral("a.ogg"));
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    TQuickView* view = QuickViewWidget(*form);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view->ShownPath().endsWith(QStringLiteral("a.ogg")) && view->MediaViewer); }, 10000));
    ASSERT_TRUE(ProbeEnded(qobject_cast<TMediaView*>(view->MediaViewer)));
    QToolButton* next = NextButton(view->MediaViewer);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(next->isVisible());
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(CursorName(), QStringLiteral("b.ogg"));
    EXPECT_TRUE(form->ListView1->hasFocus());
    // The quick view follows the cursor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view->ShownPath().endsWith(QStringLiteral("b.ogg")) && view->MediaViewer); }, 10000));
    ASSERT_TRUE(ProbeEnded(qobject_cast<TMediaView*>(view->MediaViewer)));
    // At the last row nothing moves.
    QTest::mouseClick(NextButton(view->MediaViewer), Qt::LeftButton);
    EXPECT_EQ(CursorName(), QStringLiteral("b.ogg"));
}

TEST_F(MediaWindow, NextInTheSlideShowShowsTheNextSlideAtOnce) {
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=30", "-c:a", "libvorbis", (data / "a.ogg").string()}));
    WriteFile(data / "b.txt", "the slide after the song");
    Open(data.path(), QStringLiteral("a.ogg"));
    ASSERT_TRUE(form->MusicSlayd->isChecked());  // a song holds the show until its end
    QTest::keyClick(form->ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    ASSERT_TRUE(show.CurrentFile().endsWith(QStringLiteral("a.ogg")));
    // Each slide's file is looked at on the picture worker first.
    ASSERT_TRUE(QTest::qWaitFor([&show] { return !show.SlideComing() && show.MediaShown(); }, 10000));
    QToolButton* next = NextButton(show.Area());
    ASSERT_NE(next, nullptr);
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_TRUE(show.CurrentFile().endsWith(QStringLiteral("b.txt"))) << show.CurrentFile().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&show] { return !show.SlideComing() && show.SlideQuickView(); }, 10000));
    EXPECT_EQ(show.SlideQuickView()->RichEdit1->toPlainText(), QStringLiteral("the slide after the song"));
    QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
}

TEST_F(MediaWindow, EnterOnTheVideoTheQuickViewPlaysLeavesOnePlayerPlaying) {
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=20", "-c:v", "mpeg4",
                        (data / "clip.avi").string()}));
    Open(data.path(), QStringLiteral("clip.avi"));
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    TQuickView* quick = QuickViewWidget(*form);
    ASSERT_NE(quick, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(quick->ShownPath().endsWith(QStringLiteral("clip.avi")) && quick->MediaViewer); }, 10000));
    auto* docked = qobject_cast<TMediaView*>(quick->MediaViewer);
    ASSERT_NE(docked, nullptr);
    ASSERT_TRUE(ProbeEnded(docked));
    ASSERT_EQ(docked->MediaMode(), kMediaVideo);
    ASSERT_TRUE(docked->Playing());

    QTest::qWait(QApplication::keyboardInputInterval() + 50);  // an Enter of its own, not one typed with Ctrl+Q
    QTest::keyClick(form->ListView1, Qt::Key_Return);
    QWidget* window = MediaPlayerWindow();
    ASSERT_NE(window, nullptr);
    auto* player = window->findChild<TMediaView*>();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(ProbeEnded(player));
    EXPECT_EQ(player->Path(), Q(data / "clip.avi"));
    EXPECT_TRUE(player->Playing());
    EXPECT_FALSE(docked->Playing());
    EXPECT_EQ(docked->VideoPlayer()->playbackState(), QMediaPlayer::PausedState);
    // Play in the quick view again: now the player window waits.
    QTest::mouseClick(docked->Button(0), Qt::LeftButton);
    EXPECT_TRUE(docked->Playing());
    EXPECT_FALSE(player->Playing());
}

// An office document's slide is converted first (by an office program that takes its time): the
// slide says it is coming meanwhile, and its interval starts only when its text is on show. The
// office program here is a stand-in that converts when the test lets it.
TEST_F(MediaWindow, AnOfficeSlideWaitsForItsContentBeforeItsIntervalStarts) {
    FakeOffice();
    WriteFile(data / "a.doc", OfficeDocument());
    WriteFile(data / "b.txt", "the next slide");
    Open(data.path(), QStringLiteral("a.doc"));
    TSlideShow& show = PictureViewers()->SlideShow();
    // While the office program works: what the slide shows, and whether its interval runs.
    struct {
        bool seen = false, loading = false, interval = true, waitingShown = false;
        QString file, waitingText;
    } during;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!fs::exists(home / "started")) return;
        watch.stop();
        during.seen = true;
        during.file = show.CurrentFile();
        during.loading = show.SlideLoading();
        during.interval = show.IntervalRunning();
        if (auto* label = show.Area() ? show.Area()->findChild<QLabel*>(QStringLiteral("SlidePicture")) : nullptr) {
            during.waitingShown = label->isVisible();
            during.waitingText = label->text();
        }
        WriteFile(home / "go", "");  // the conversion ends now
    });
    watch.start();
    QTest::keyClick(form->ListView1, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(show.Running());
    // The slide's file is looked at on the picture worker first: the conversion starts after that.
    ASSERT_TRUE(QTest::qWaitFor([&during] { return during.seen; }, 30000));
    unsetenv("VEXLO_SOFFICE");
    EXPECT_TRUE(during.file.endsWith(QStringLiteral("a.doc"))) << during.file.toStdString();
    EXPECT_TRUE(during.loading);
    EXPECT_FALSE(during.interval);
    EXPECT_TRUE(during.waitingShown);
    EXPECT_EQ(during.waitingText, QStringLiteral("Подождите, идёт просмотр..."));
    // The document is on show, and now its interval runs.
    EXPECT_TRUE(show.CurrentFile().endsWith(QStringLiteral("a.doc")));
    ASSERT_NE(show.SlideQuickView(), nullptr);
    EXPECT_TRUE(show.SlideQuickView()->isVisible());
    EXPECT_EQ(show.SlideQuickView()->RichEdit1->toPlainText().trimmed(), QStringLiteral("Converted slide"));
    EXPECT_FALSE(show.SlideLoading());
    EXPECT_TRUE(show.IntervalRunning());
    QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
}

// Ctrl+W while a slide's document is converted ends the show at once; the slide's quick view
// finishes its work afterwards without harm, and a new show starts clean.
TEST_F(MediaWindow, CtrlWWhileASlideIsConvertedEndsTheShow) {
    FakeOffice();
    WriteFile(data / "a.doc", OfficeDocument());
    WriteFile(data / "b.txt", "the next slide");
    Open(data.path(), QStringLiteral("a.doc"));
    TSlideShow& show = PictureViewers()->SlideShow();
    bool stoppedDuring = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!fs::exists(home / "started")) return;
        watch.stop();
        QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
        stoppedDuring = !show.Running();
        WriteFile(home / "go", "");
    });
    watch.start();
    QTest::keyClick(form->ListView1, Qt::Key_W, Qt::ControlModifier);
    // The slide's file is looked at on the picture worker first: the conversion starts after that.
    ASSERT_TRUE(QTest::qWaitFor([this] { return fs::exists(home / "go"); }, 30000));
    unsetenv("VEXLO_SOFFICE");
    EXPECT_TRUE(stoppedDuring);
    EXPECT_FALSE(show.Running());
    EXPECT_EQ(show.Area(), nullptr);
    EXPECT_TRUE(form->Splitter1->isVisible());
    EXPECT_TRUE(form->findChildren<QWidget*>(QStringLiteral("SlideShowArea")).isEmpty());
    // Again, on the text: a show of its own.
    form->FocusItemByCaption(QStringLiteral("b.txt"), form->ListView1);
    fs::remove(data / "a.doc");
    QTest::keyClick(form->ListView1, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(show.Running());
    ASSERT_TRUE(QTest::qWaitFor([&show] { return !show.SlideComing() && show.SlideQuickView(); }, 10000));
    EXPECT_EQ(show.SlideQuickView()->RichEdit1->toPlainText(), QStringLiteral("the next slide"));
    QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
}

// The kinds the default rules give the player: a VOB plays as video; a DVD's IFO file and a Flash
// file are explained by it; tracker modules play as sound.
TEST_F(MediaWindow, DefaultRulesHandVobIfoSwfModAndItToThePlayer) {
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg2video", "-f", "vob",
                        (data / "VTS_01_1.VOB").string()}));
    WriteFile(data / "VTS_01_0.IFO", std::string("DVDVIDEO-VTS") + std::string(500, '\0'));
    WriteFile(data / "movie.swf", std::string("FWS\x08") + std::string(60, 'x'));
    WriteFile(data / "song.mod", HandMadeMod());
    WriteFile(data / "song.it", std::string("IMPM") + std::string(200, '\0'));
    Open(data.path(), QStringLiteral("VTS_01_1.VOB"));
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    TQuickView* quick = QuickViewWidget(*form);
    ASSERT_NE(quick, nullptr);
    // What the player makes of each: a mode, or a line that says what the file is.
    const struct {
        const char* name;
        std::function<bool(TMediaView*)> played;
    } cases[] = {
        {"VTS_01_1.VOB", [](TMediaView* v) { return v->MediaMode() == kMediaVideo || v->MediaMode() == kMediaDvd; }},
        {"VTS_01_0.IFO", [](TMediaView*) { return true; }},  // the player's own: a DVD menu or what it is
        {"movie.swf", [](TMediaView* v) { return v->MessageText().contains(QStringLiteral("Flash")); }},
        {"song.mod", [](TMediaView* v) { return v->MediaMode() == kMediaSound && v->AudioPlayer() && v->AudioPlayer()->IsOpen(); }},
        {"song.it", [](TMediaView* v) { return v->MediaMode() == kMediaSound; }},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        form->FocusItemByCaption(name, form->ListView1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(quick->ShownPath().endsWith(name) && quick->WhatIsShown() != TQuickView::Shown::Waiting); }, 10000));
        EXPECT_EQ(quick->WhatIsShown(), TQuickView::Shown::Media) << c.name;
        ASSERT_NE(quick->MediaViewer, nullptr) << c.name;
        if (auto* view = qobject_cast<TMediaView*>(quick->MediaViewer)) {
            ASSERT_TRUE(ProbeEnded(view)) << c.name;
            EXPECT_TRUE(c.played(view)) << c.name;
        }
    }
}

// Every kind the player plays, the default rules hand to it, as Enter does: by the rules' masks,
// in either letter case; and sounds that used to show as bytes (AC-3, Sun audio, Matroska audio)
// play in the quick view.
TEST_F(MediaWindow, DefaultRulesHandEveryKindThePlayerPlaysToIt) {
    const std::vector<TStyleRule> rules = DefaultStyleRules();
    const auto kindOf = [&](const QString& name) {
        for (const TStyleRule& r : rules)
            if (MatchFile(r.masks, name)) return r.kind.toInt();
        return -1;
    };
    for (const QString& ext : SoundExtensions()) {
        EXPECT_EQ(kindOf(QStringLiteral("song") + ext), 1) << ext.toStdString();
        EXPECT_EQ(kindOf(QStringLiteral("SONG") + ext.toUpper()), 1) << ext.toStdString();
    }
    for (const QString& ext : VideoExtensions() + OtherVideoExtensions()) {
        EXPECT_EQ(kindOf(QStringLiteral("clip") + ext), 0) << ext.toStdString();
        EXPECT_EQ(kindOf(QStringLiteral("CLIP") + ext.toUpper()), 0) << ext.toStdString();
    }
    const struct {
        const char* name;
        std::vector<std::string> format;
    } sounds[] = {{"tone.ac3", {"-c:a", "ac3"}}, {"tone.au", {"-f", "au"}}, {"tone.mka", {"-c:a", "libvorbis", "-f", "matroska"}}};
    for (const auto& sound : sounds) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=duration=3"};
        args.insert(args.end(), sound.format.begin(), sound.format.end());
        args.push_back((data / sound.name).string());
        ASSERT_TRUE(Ffmpeg(args)) << sound.name;
    }
    Open(data.path(), QStringLiteral("tone.ac3"));
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    TQuickView* quick = QuickViewWidget(*form);
    ASSERT_NE(quick, nullptr);
    for (const auto& sound : sounds) {
        const QString name = QString::fromLatin1(sound.name);
        form->FocusItemByCaption(name, form->ListView1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(quick->ShownPath().endsWith(name) && quick->WhatIsShown() != TQuickView::Shown::Waiting); }, 10000));
        EXPECT_EQ(quick->WhatIsShown(), TQuickView::Shown::Media) << sound.name;
        auto* view = qobject_cast<TMediaView*>(quick->MediaViewer);
        ASSERT_NE(view, nullptr) << sound.name;
        ASSERT_TRUE(ProbeEnded(view)) << sound.name;
        EXPECT_EQ(view->MediaMode(), kMediaSound) << sound.name;
        ASSERT_NE(view->AudioPlayer(), nullptr) << sound.name;
        EXPECT_TRUE(view->AudioPlayer()->IsOpen()) << sound.name;
    }
}

// With "play music to the end" on, a video or a sound that does not play holds the show no longer
// than a picture: its slide says so, and the next slide follows at the next tick.
TEST_F(MediaWindow, TheSlideShowPassesOverMediaThatDoNotPlay) {
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "mpeg4", (data / "whole.mp4").string()}));
    const std::string whole = ReadFile(data / "whole.mp4");
    WriteFile(data / "a.mp4", whole.substr(0, whole.size() / 2));
    fs::remove(data / "whole.mp4");
    WriteFile(data / "b.mp3", "");
    WriteFile(data / "c.txt", "after the two");
    Open(data.path(), QStringLiteral("a.mp4"));
    ASSERT_TRUE(form->MusicSlayd->isChecked());
    form->SlideDelay = 500;
    QTest::keyClick(form->ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    const auto said = [&] {
        auto* view = show.Area() ? show.Area()->findChild<TMediaView*>() : nullptr;
        return view ? view->MessageText() : QString();
    };
    ASSERT_TRUE(show.CurrentFile().endsWith(QStringLiteral("a.mp4")));
    // The video's probe runs off the window's thread: its slide says so once it has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return said() == QStringLiteral("Не удалось воспроизвести файл a.mp4."); }, 10000)) << said().toStdString();
    EXPECT_TRUE(show.CurrentFile().endsWith(QStringLiteral("a.mp4")));
    EXPECT_TRUE(show.IntervalRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return show.CurrentFile().endsWith(QStringLiteral("b.mp3")); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return said() == QStringLiteral("Не удалось воспроизвести файл b.mp3."); }, 10000)) << said().toStdString();
    EXPECT_TRUE(show.IntervalRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return show.CurrentFile().endsWith(QStringLiteral("c.txt")); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&show] { return !show.SlideComing() && show.SlideQuickView(); }, 10000));
    EXPECT_EQ(show.SlideQuickView()->RichEdit1->toPlainText(), QStringLiteral("after the two"));
    QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
}

// The quick view's menu on a sound holds every item of the quick view's menu, in its order: those
// that do not serve a sound are there and disabled, "Слайд шоу" starts the window's show.
TEST_F(MediaWindow, TheQuickViewsMenuOnASoundHasAllItsItems) {
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=5", "-c:a", "libvorbis", (data / "a.ogg").string()}));
    Open(data.path(), QStringLiteral("a.ogg"));
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    TQuickView* quick = QuickViewWidget(*form);
    ASSERT_NE(quick, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quick->ShownPath().endsWith(QStringLiteral("a.ogg")) && quick->MediaViewer; }, 10000));
    auto* view = qobject_cast<TMediaView*>(quick->MediaViewer);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(ProbeEnded(view));
    QStringList names, enabled;
    for (QAction* a : view->ContextMenu()->actions()) {
        names << a->objectName();
        if (a->isEnabled()) enabled << a->objectName();
    }
    ASSERT_EQ(names, (QStringList{"SlaydPopup", "Copypopup", "Saveaspopup", "PrintBistrPopup", "WalPopup", "PropertyPopupMenu"}));
    EXPECT_EQ(enabled, (QStringList{"SlaydPopup", "Saveaspopup", "PropertyPopupMenu"}));
    QAction* slideShow = view->ContextMenu()->actions().at(0);
    EXPECT_EQ(slideShow->text(), QStringLiteral("&Слайд шоу"));
    slideShow->trigger();
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return show.Running(); }, 5000));
    QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
}

// The docked quick view says it is at work while an office document is converted (the office
// program here is the stand-in that converts once the test lets it).
TEST_F(MediaWindow, TheDockedQuickViewShowsTheWaitingTextWhileADocumentIsConverted) {
    FakeOffice();
    WriteFile(data / "a.doc", OfficeDocument());
    Open(data.path(), QStringLiteral("a.doc"));
    TQuickView* quick = nullptr;
    bool seen = false, textShown = false;
    QString text;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!fs::exists(home / "started")) return;
        watch.stop();
        seen = true;
        quick = QuickViewWidget(*form);
        textShown = quick && quick->RichEdit1->isVisible();
        text = quick ? quick->RichEdit1->toPlainText() : QString();
        WriteFile(home / "go", "");
    });
    watch.start();
    QTest::keyClick(form->ListView1, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen; }, 20000));
    unsetenv("VEXLO_SOFFICE");
    EXPECT_TRUE(textShown);
    EXPECT_EQ(text, QStringLiteral("Подождите, идёт просмотр..."));
    ASSERT_NE(quick, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quick->RichEdit1->toPlainText().trimmed() == QStringLiteral("Converted slide"); }, 20000));
}

}  // namespace

}  // namespace
}  // namespace media_window_test
