// The slide show: the walk through a folder tree, looping, the window's layout put back, the
// interval question, and the "play" start.
#include "PicturesTestSupport.h"

#include "kit/Language.h"
#include "kit/Questions.h"
#include "shell/StyleRules.h"
#include "viewers/quickview/QuickView.h"

#include <QAction>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTextEdit>

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

void MakeTree(const TempDir& data) {
    std::filesystem::create_directories(data / "b" / "deeper");
    Magick({"-size", "40x30", "xc:red", (data / "a.png").string()});
    Magick({"-size", "40x30", "xc:green", (data / "b" / "c.png").string()});
    WriteFile(data / "b" / "d.txt", "not a picture");
    Magick({"-size", "40x30", "xc:blue", (data / "b" / "deeper" / "f.jpg").string()});
    Magick({"-size", "40x30", "xc:white", (data / "e.png").string()});
}

}  // namespace

TEST_F(PicturesTest, SlideShowWalksTheTreeInOrderLoopsAndCtrlWPutsTheWindowBack) {
    MakeTree(data);
    TForm1& f = OpenWindow(data.path());
    f.ListView1->setFocus();
    ASSERT_TRUE(f.Splitter1->isVisible());
    // The command line's state is remembered, not assumed, because the end of the test asks for
    // the same state again, whether that is shown or hidden.
    const bool commandLineShown = f.Panel3->isVisible();
    QTest::keyClick(f.ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    EXPECT_FALSE(f.Splitter1->isVisible());
    EXPECT_FALSE(f.Panel3->isVisible());
    ASSERT_NE(show.Area(), nullptr);
    EXPECT_TRUE(show.Area()->isVisible());
    const std::string root = data.path().string() + "/";
    std::vector<std::string> seen{show.CurrentFile().toStdString()};
    // The first slide plus six steps gives seven entries for five files, so the walk has to pass
    // its end: entries six and seven are a.png and b/c.png again.
    for (int i = 0; i < 6; ++i) {
        show.NextSlide();
        seen.push_back(show.CurrentFile().toStdString());
    }
    // A folder is walked at the place its name has among the files: b comes after a.png and is
    // finished, with b/deeper, before e.png. The text file d.txt is a slide too, as the walk does
    // not leave out other kinds of file.
    const std::vector<std::string> expected = {root + "a.png", root + "b/c.png", root + "b/d.txt", root + "b/deeper/f.jpg",
                                               root + "e.png", root + "a.png", root + "b/c.png"};
    EXPECT_EQ(seen, expected);
    auto* caption = show.Area()->findChild<QLabel*>(QStringLiteral("SlideCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text().toStdString(), root + "b/c.png");
    // A picture slide shows the picture.
    ASSERT_TRUE(SlideMade(show));
    auto* picture = show.Area()->findChild<QLabel*>(QStringLiteral("SlidePicture"));
    ASSERT_NE(picture, nullptr);
    // The pixmap is read only after SlideMade has succeeded, because a picture can arrive later
    // than the call that changes the slide.
    EXPECT_FALSE(picture->pixmap().isNull());
    // The panels' menus are off while the show runs; its own item stays on.
    QAction* item = f.findChild<QAction*>(QStringLiteral("BistScreenMenu"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(item->isChecked());
    // The same key ends the show, but now it is sent to the window instead of the list that had
    // the focus at the start.
    QTest::keyClick(&f, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
    EXPECT_TRUE(f.Splitter1->isVisible());
    EXPECT_EQ(f.Panel3->isVisible(), commandLineShown);
    // The status bar has no remembered state: whether it must be visible again follows from the
    // FileInfoParam option.
    EXPECT_EQ(f.StatusBar1->isVisible(), f.FileInfoParam->isChecked());
    // The area is gone with the show. The caption and picture labels were found inside it, so they
    // must not be used from here on.
    EXPECT_EQ(show.Area(), nullptr);
    EXPECT_FALSE(item->isChecked());
    // The menus switched off at the start must come back. The search goes through all the window's
    // descendants, so each action with this name is checked, not just the first.
    for (QAction* a : f.findChildren<QAction*>())
        if (a->objectName() == QLatin1String("Copys")) EXPECT_TRUE(a->isEnabled());
}

// Esc ends the show as Ctrl+W does, on a picture slide and on a slide the quick view shows.
TEST_F(PicturesTest, EscEndsTheSlideShow) {
    MakeTree(data);
    TForm1& f = OpenWindow(data.path());
    // One TSlideShow object serves both rounds, so the second round also shows that a show ended
    // by Esc can be started again.
    TSlideShow& show = PictureViewers()->SlideShow();
    for (const char* slide : {"a.png", "b/d.txt"}) {
        SCOPED_TRACE(slide);
        // The focus has to be set in each round, because the show of the round before took it into
        // its own area.
        f.ListView1->setFocus();
        QTest::keyClick(f.ListView1, Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(show.Running());
        while (!show.CurrentFile().endsWith(QLatin1String(slide))) show.NextSlide();
        // Esc goes to whichever widget has the focus, as a real key press would. On a slide shown
        // by the quick view that can be a child of the area, which must not swallow the key.
        QWidget* keys = QApplication::focusWidget();
        ASSERT_NE(keys, nullptr);
        ASSERT_TRUE(show.Area()->isAncestorOf(keys) || keys == show.Area());
        QTest::keyClick(keys, Qt::Key_Escape);
        // The end is waited for, since the show need not have stopped by the time the key click
        // returns. The checks below hold only after that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !show.Running(); }, 5000));
        EXPECT_TRUE(f.Splitter1->isVisible());
        EXPECT_EQ(show.Area(), nullptr);
    }
}

TEST_F(PicturesTest, PlayStartsTheShowInTheFilesFolder) {
    MakeTree(data);
    // The window is built by hand here instead of by OpenWindow, so that FormShow can be given a
    // command line: program name, "play", file. The viewers are installed before that call,
    // because it is the call that starts the show.
    form = std::make_unique<TForm1>();
    InstallPictureViewers(*form);
    InstallMainMenu(*form);
    form->show();
    form->FormShow({QStringLiteral("vexlo"), QStringLiteral("play"), Q(data / "b" / "c.png")});
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    // The show starts at the named file, not at the first one of the folder, and the left panel is
    // taken to the folder that holds it.
    EXPECT_EQ(show.CurrentFile().toStdString(), (data / "b" / "c.png").string());
    EXPECT_EQ(LeftPath().toStdString(), (data / "b").string() + "/");
    form->close();
}

TEST_F(PicturesTest, TheIntervalQuestionKeepsTheOldValueForBadAnswersAndClampsHugeOnes) {
    MakeTree(data);
    TForm1& f = OpenWindow(data.path());
    TSlideShow& show = PictureViewers()->SlideShow();
    // The delay is kept in milliseconds while the question speaks of seconds, so 5000 is offered
    // to the user as "5".
    f.SlideDelay = 5000;
    ScriptedAnswerer answers;
    // Declared after the answers it points to, so it is destroyed before them.
    ScopedAnswerer scoped(&answers);
    // The typed text, the button (1 accepts, 0 closes the question) and the delay in milliseconds
    // expected afterwards.
    struct Case {
        QString answer;
        int button;
        int delay;
    };
    // The order matters, because the delay is not reset between the cases. The first four must
    // leave 5000 alone, then "7" gives 7 * 1000 = 7000, and the last must end at the upper limit.
    // Its number does not fit in 32 bits even before it is turned into milliseconds.
    const std::vector<Case> cases = {
        {QStringLiteral("0"), 1, 5000},          {QStringLiteral("-3"), 1, 5000},
        {QStringLiteral("пять"), 1, 5000},       {QStringLiteral("7"), 0, 5000},  // closed: nothing
        {QStringLiteral("7"), 1, 7000},          {QStringLiteral("99999999999"), 1, TSlideShow::kMaxIntervalMs},
    };
    for (const Case& c : cases) {
        // The answer has to be queued before the question is asked.
        answers.Push(c.button, c.answer);
        show.AskInterval();
        EXPECT_EQ(f.SlideDelay, c.delay) << c.answer.toStdString();
    }
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_EQ(answers.Asked().front().text, QStringLiteral("Введите время для задержки слайд шоу (в секундах):"));
    // The first question is the one to look at: it was asked while the delay was still 5000. After
    // the case that sets 7000 the offered value would be another.
    EXPECT_EQ(answers.Asked().front().input, QStringLiteral("5"));
    EXPECT_EQ(TSlideShow::ClampInterval(1), TSlideShow::kMinIntervalMs);
}

TEST_F(PicturesTest, ASoundWaitsForItsEndThroughTheMediaHook) {
    MakeTree(data);
    WriteFile(data / "b" / "d.txt", "");
    // The new name keeps the file's place in the walk, after c.png and before the folder deeper,
    // and gives it the extension the hook below looks for.
    std::filesystem::rename(data / "b" / "d.txt", data / "b" / "d.mp3");
    // The hook outlives this test but captures these two locals by reference, so it must be reset
    // before they go out of scope.
    std::function<void()> endOfSound;
    std::vector<std::string> played;
    // Returning false leaves the slide to the show itself, and true claims it. The callback for
    // the end is stored, not called, so the test decides when the sound is over.
    MusicSlaydHook().Show = [&](const QString& path, QWidget*, std::function<void()> ended, std::function<void()>) {
        if (!path.endsWith(QStringLiteral(".mp3"))) return false;
        played.push_back(path.toStdString());
        endOfSound = std::move(ended);
        return true;
    };
    // A body that does nothing, since calling an empty std::function throws.
    MusicSlaydHook().Stop = [] {};
    TForm1& f = OpenWindow(data.path());
    f.ListView1->setFocus();
    ViewerServices()->BistScreenMenuClick(f);
    TSlideShow& show = PictureViewers()->SlideShow();
    show.NextSlide();  // b/c.png
    ASSERT_TRUE(SlideMade(show));
    show.NextSlide();  // b/d.mp3: plays
    ASSERT_TRUE(SlideMade(show));
    // One entry only: the pictures before it also may pass through the hook, but they are turned
    // away before anything is recorded.
    ASSERT_EQ(played.size(), 1u);
    ASSERT_TRUE(endOfSound);
    EXPECT_TRUE(show.CurrentFile().endsWith(QStringLiteral("d.mp3")));
    // The step to the next file happens inside this call, so the check after it needs no waiting.
    endOfSound();  // the end of the sound moves the show on
    EXPECT_TRUE(show.CurrentFile().endsWith(QStringLiteral("f.jpg")));
    // The show is ended while the test's hook is still in place, and only then is the hook
    // cleared.
    ViewerServices()->BistScreenMenuClick(f);
    MusicSlaydHook() = TSlideMedia{};
}

// A folder tree without files: the show says so, in the interface language.
TEST_F(PicturesTest, AShowOfATreeWithoutFilesSaysSoInTheInterfaceLanguage) {
    std::filesystem::create_directories(data / "only" / "folders");
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((SourceDir() / "shell/English.lng").string())));
    // A destructor does the unloading because a failed ASSERT leaves the test early, and the tests
    // after it would otherwise run with English texts.
    struct Russian {
        ~Russian() { UnloadLanguageModule(); }
    } backToRussian;
    TForm1& f = OpenWindow(data.path());
    f.ListView1->setFocus();
    QTest::keyClick(f.ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    // A tree without files does not stop the show from starting: it runs, and its caption carries
    // the message in place of a path.
    ASSERT_TRUE(show.Running());
    auto* caption = show.Area()->findChild<QLabel*>(QStringLiteral("SlideCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QStringLiteral("No files to show."));
    QTest::keyClick(&f, Qt::Key_W, Qt::ControlModifier);
}

// The slide show follows the pictures' rules: a large PNG shows (smaller than it is), a damaged one
// says why on its slide and the show goes on at its interval.
TEST_F(PicturesTest, SlidesOfALargeAndADamagedPicture) {
    WriteFile(data / "a.png", BigRgbPng(6000, 6000));
    // The eight bytes of the PNG signature followed by filler: the file begins as a PNG, but no
    // valid chunk follows. The length is given explicitly so that exactly those eight bytes are
    // taken.
    WriteFile(data / "b.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x'));
    SetStyleRules(DefaultStyleRules());   // pictures are shown by the picture rule, as at a first start
    TForm1& f = OpenWindow(data.path());
    f.ListView1->setFocus();
    QTest::keyClick(f.ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    ASSERT_TRUE(show.CurrentFile().endsWith(QStringLiteral("a.png")));
    auto* picture = show.Area()->findChild<QLabel*>(QStringLiteral("SlidePicture"));
    ASSERT_NE(picture, nullptr);
    // A large picture (and one whose header does not tell its size) is decoded off the window's
    // thread: the slide says it is coming meanwhile, and its interval has not begun.
    if (picture->pixmap().isNull()) {
        EXPECT_EQ(picture->text(), QStringLiteral("Подождите, идёт просмотр..."));
        EXPECT_FALSE(show.IntervalRunning());
    }
    // Both courses are accepted: the picture may be there at once or come later. Waiting on the
    // pixmap covers the two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture->pixmap().isNull(); }, 60000));
    EXPECT_LE(picture->pixmap().width(), show.Area()->width());
    EXPECT_TRUE(show.IntervalRunning());
    show.NextSlide();
    ASSERT_TRUE(show.CurrentFile().endsWith(QStringLiteral("b.png")));
    // A picture that cannot be decoded is handed to the quick view, which shows the reason as
    // text. Both conditions are needed, as the interval must run on for the show to leave this
    // slide by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return show.SlideQuickView() && show.IntervalRunning(); }, 60000));
    EXPECT_EQ(show.SlideQuickView()->RichEdit1->toPlainText(), QStringLiteral("Файл «b.png» нельзя показать: рисунок повреждён."));
    EXPECT_TRUE(show.IntervalRunning());
    QTest::keyClick(&f, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
    // The rules were replaced for this test, so they are loaded again for those that follow.
    ReloadStyleRules();
}
