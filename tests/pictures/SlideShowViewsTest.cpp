// The slide show shows every kind of file: pictures itself, sounds and videos through the media
// viewers' player (which goes with its slide), texts, documents and PDF files through a quick view.
#include "PicturesTestSupport.h"

#include "viewers/pdf/PdfPages.h"
#include "viewers/quickview/QuickView.h"

#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QSplitter>
#include <QTextEdit>

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

void MakePdf(const std::filesystem::path& p) {
    QPdfWriter writer(Q(p));
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 900), QStringLiteral("PDF slide"));
}

// The media hook of the test: a sound slide is a visible widget "SlideMedia" in the slide's area,
// gone when the show stops it.
struct StubPlayer {
    StubPlayer() {
        MusicSlaydHook().Show = [this](const QString& path, QWidget* area, std::function<void()> ended, std::function<void()>) {
            if (!path.endsWith(QStringLiteral(".mp3"))) return false;
            auto* w = new QWidget(area);
            w->setObjectName(QStringLiteral("SlideMedia"));
            w->setGeometry(area->rect());
            w->show();
            player = w;
            end = std::move(ended);
            ++shows;
            return true;
        };
        MusicSlaydHook().Stop = [this] {
            ++stops;
            delete player;
        };
    }
    ~StubPlayer() { MusicSlaydHook() = TSlideMedia{}; }
    QPointer<QWidget> player;
    std::function<void()> end;
    int shows = 0, stops = 0;
};

}  // namespace

TEST_F(PicturesTest, TextsDocumentsAndPdfSlidesAreShownByAQuickView) {
    Magick({"-size", "40x30", "xc:red", (data / "a.png").string()});
    WriteFile(data / "b.txt", "Текст слайда\n");
    WriteFile(data / "c.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Rich {\\b slide}\\par}");
    MakePdf(data / "d.pdf");
    Magick({"-size", "40x30", "xc:blue", (data / "e.png").string()});
    TForm1& f = OpenWindow(data.path());
    f.ListView1->setFocus();
    QTest::keyClick(f.ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    auto* picture = show.Area()->findChild<QLabel*>(QStringLiteral("SlidePicture"));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(show.CurrentFile().endsWith(QStringLiteral("a.png")));
    ASSERT_TRUE(SlideMade(show));
    EXPECT_TRUE(picture->isVisible());

    show.NextSlide();  // b.txt
    ASSERT_TRUE(SlideMade(show));
    TQuickView* quick = show.SlideQuickView();
    ASSERT_NE(quick, nullptr);
    EXPECT_TRUE(quick->isVisible());
    EXPECT_FALSE(picture->isVisible());
    EXPECT_EQ(quick->WhatIsShown(), TQuickView::Shown::Text);
    EXPECT_TRUE(quick->RichEdit1->isVisible());
    EXPECT_EQ(quick->RichEdit1->toPlainText(), QStringLiteral("Текст слайда\n"));

    show.NextSlide();  // c.rtf: the document's text, not its markup
    ASSERT_TRUE(SlideMade(show));
    EXPECT_EQ(quick->WhatIsShown(), TQuickView::Shown::Text);
    EXPECT_EQ(quick->RichEdit1->toPlainText().trimmed(), QStringLiteral("Rich slide"));

    show.NextSlide();  // d.pdf
    ASSERT_TRUE(SlideMade(show));
    EXPECT_EQ(quick->WhatIsShown(), TQuickView::Shown::Pdf);
    auto* pdf = qobject_cast<TPdfPagesView*>(quick->PdfViewer);
    ASSERT_NE(pdf, nullptr);
    EXPECT_TRUE(pdf->isVisible());
    EXPECT_TRUE(pdf->FitInView());  // the page whole, as a picture
    ASSERT_TRUE(QTest::qWaitFor([pdf] { return !pdf->PageImage(0).isNull() || pdf->GetState() == TPdfPagesView::State::Damaged; }, 120000));
    EXPECT_EQ(pdf->PageCount(), 1);
    const QImage page = pdf->PageImage(0);
    EXPECT_LE(page.height(), pdf->viewport()->height() * pdf->devicePixelRatioF());

    show.NextSlide();  // e.png: the picture again, the quick view emptied and hidden
    ASSERT_TRUE(SlideMade(show));
    EXPECT_TRUE(picture->isVisible());
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_FALSE(quick->isVisible());
    EXPECT_EQ(quick->PdfViewer, nullptr);
    QTest::keyClick(&f, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
    EXPECT_TRUE(f.Splitter1->isVisible());
}

TEST_F(PicturesTest, ASoundSlidesPlayerGoesWithItsSlide) {
    Magick({"-size", "40x30", "xc:red", (data / "a.png").string()});
    WriteFile(data / "b.mp3", "");
    WriteFile(data / "c.txt", "after the sound");
    Magick({"-size", "40x30", "xc:blue", (data / "d.png").string()});
    StubPlayer player;
    TForm1& f = OpenWindow(data.path());
    ASSERT_TRUE(f.MusicSlayd->isChecked());  // the show waits for the end of a sound
    f.ListView1->setFocus();
    QTest::keyClick(f.ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    show.NextSlide();  // b.mp3
    ASSERT_TRUE(SlideMade(show));
    ASSERT_EQ(player.shows, 1);
    ASSERT_TRUE(player.player);
    EXPECT_TRUE(player.player->isVisible());
    EXPECT_TRUE(show.MediaShown());
    // The sound ends by itself: the show moves on, and the player goes with its slide.
    player.end();
    EXPECT_TRUE(show.CurrentFile().endsWith(QStringLiteral("c.txt")));
    ASSERT_TRUE(SlideMade(show));

    EXPECT_EQ(player.stops, 1);
    EXPECT_FALSE(player.player);
    EXPECT_FALSE(show.MediaShown());
    ASSERT_NE(show.SlideQuickView(), nullptr);
    EXPECT_EQ(show.SlideQuickView()->RichEdit1->toPlainText(), QStringLiteral("after the sound"));
    show.NextSlide();  // d.png: nothing of the sound over the picture
    ASSERT_TRUE(SlideMade(show));
    EXPECT_TRUE(show.Area()->findChildren<QWidget*>(QStringLiteral("SlideMedia")).isEmpty());
    // Once more round, now moving on before the end (the "next" button): stopped as well.
    show.NextSlide();  // a.png
    ASSERT_TRUE(SlideMade(show));
    show.NextSlide();  // b.mp3
    ASSERT_TRUE(SlideMade(show));
    ASSERT_EQ(player.shows, 2);
    show.NextSlide();
    EXPECT_EQ(player.stops, 2);
    EXPECT_FALSE(player.player);
    QTest::keyClick(&f, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
}
