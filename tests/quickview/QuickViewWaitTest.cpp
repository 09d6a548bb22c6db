// The quick view makes pictures, animations and rich texts off the window's thread: while a slow
// one is made the window goes on taking events (a key, a timer), a newer item takes over at once,
// and the slow one is dropped.
#include "pictures/PicturesTestSupport.h"

#include "support/TestSupport.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/quickview/QuickView.h"
#include "viewers/rtf/RtfReader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace quick_view_wait_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {


// A report table of `rows` rows of `columns` cells; with `growing`, row n has n cells instead.
std::string RtfTable(int rows, int columns, bool growing) {
    std::string r = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n";
    for (int row = 1; row <= rows; ++row) {
        const int cells = growing ? row : columns;
        r += "\\trowd";
        for (int c = 1; c <= cells; ++c) r += "\\cellx" + std::to_string(c * 900);
        r += "\n";
        for (int c = 1; c <= cells; ++c) r += "\\intbl Cell " + std::to_string(row) + "." + std::to_string(c) + "\\cell";
        r += "\\row\n";
    }
    return r + "}";
}

// A grey PNG of 16 bits a pixel, all zero, made row by row.
std::string GreyPng16(uint32_t side) {
    const std::string row(1 + std::size_t(side) * 2, '\0');
    return MadePng(side, side, std::string("\x10\x00\x00\x00\x00", 5), 1, [&](uint32_t) -> const std::string& { return row; });
}

// The blocks of a document that Qt has laid out.
int LaidOutBlocks(const QTextDocument* doc) {
    int n = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) n += b.layout() && b.layout()->lineCount() > 0 ? 1 : 0;
    return n;
}

struct Env {
    Env() {
        SetQuickViewPictureLoader([](const QString& path, QSize fitInto, QString* error, const QString& name) { return LoadImageFile(path, fitInto, error, name); });
        TQuickViewEnv env;
        env.rules = [] { return std::vector<TQuickViewRule>{{QStringLiteral("*.png"), 2}}; };
        env.matchFile = [](const QString& masks, const QString& name) { return masks == QStringLiteral("*.png") && name.endsWith(QStringLiteral(".png")); };
        env.balloonPoint = [] { return QPoint(10, 10); };
        view = std::make_unique<TQuickView>(std::move(env));
        view->resize(600, 500);
        view->show();
    }
    ~Env() { SetQuickViewPictureLoader({}); }
    void Show(const std::filesystem::path& p) {
        TQuickViewItem item;
        item.path = Q(p);
        view->ShowQuickView(item);
    }
    std::unique_ptr<TQuickView> view;
};

}  // namespace

// Each slow item: a timer due 50 ms after the item is asked for fires while it is still being
// made (before the fix it waited for the whole decode or layout: a 16,000-pixel square PNG of 16-bit grey 5-8 s,
// the table of 2,000 rows 17.8 s, the growing table seconds); a newer item asked for from inside
// takes the view, and the slow one never shows. Without a newer item, each shows in the end.
TEST(QuickViewWait, SlowItemsLeaveTheWindowTakingEventsAndGiveWayToANewerOne) {
    TempDir dir;
    WriteFile(dir / "big.png", GreyPng16(16000));
    WriteFile(dir / "report.rtf", RtfTable(2000, 10, false));
    WriteFile(dir / "growing.rtf", RtfTable(150, 0, true));
    WriteFile(dir / "next.txt", "the next row\n");
    Env e;
    struct Case {
        const char* name;
        TQuickView::Shown shown;
    } cases[] = {{"big.png", TQuickView::Shown::Picture}, {"report.rtf", TQuickView::Shown::Text}, {"growing.rtf", TQuickView::Shown::Text}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        qint64 answered = -1, returned = -1;
        bool nextShown = false;
        clock.start();
        QTimer::singleShot(50, [&] { answered = clock.elapsed(); });
        QTimer::singleShot(120, [&] {
            e.Show(dir / "next.txt");
            nextShown = e.view->WhatIsShown() == TQuickView::Shown::Text && e.view->RichEdit1->toPlainText().contains("the next row");
        });
        e.Show(dir / c.name);
        returned = clock.elapsed();
        // A fast machine may finish the item before the newer one is asked for.
        QTest::qWait(200);
        std::printf("%s: a timer due at 50 ms fired at %lld ms; the call returned at %lld ms\n", c.name, answered, returned);
        ASSERT_GE(answered, 0);
        EXPECT_LT(answered, 2000);
        EXPECT_TRUE(nextShown);
        EXPECT_EQ(e.view->ShownPath(), Q(dir / "next.txt"));
        EXPECT_FALSE(e.view->Image1->isVisible());
        EXPECT_TRUE(e.view->RichEdit1->toPlainText().contains("the next row"));
        // Left alone, the slow item shows; the window's longest wait for its events meanwhile.
        qint64 last = 0, longest = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.restart();
        beat.start(10);
        e.Show(dir / c.name);
        QTest::qWait(300);
        beat.stop();
        std::printf("%s: shown after %lld ms; the longest wait between events %lld ms\n", c.name, clock.elapsed() - 300, longest);
        EXPECT_LT(longest, 2000);
        EXPECT_EQ(e.view->WhatIsShown(), c.shown);
        // A rich text is laid out off the window's thread too: the text area's own document is
        // never laid out (before, Qt laid it out there in steps of up to 200,000 characters).
        if (c.shown == TQuickView::Shown::Text) {
            EXPECT_EQ(LaidOutBlocks(e.view->RichEdit1->document()), 0);
            EXPECT_NE(e.view->LaidOutDocument(), e.view->RichEdit1->document());
        }
        EXPECT_EQ(e.view->ShownPath(), Q(dir / c.name));
    }
    EXPECT_TRUE(e.view->RichEdit1->toPlainText().contains("Cell 150.150"));
    e.Show(dir / "report.rtf");
    EXPECT_TRUE(e.view->RichEdit1->toPlainText().contains("Cell 2000.10"));
    EXPECT_EQ(e.view->Image1->Image().isNull(), true);
    e.Show(dir / "big.png");
    const QSize screen = e.view->screen()->size() * e.view->screen()->devicePixelRatio();
    EXPECT_LE(e.view->Image1->Image().width(), screen.width());
}

// A rich text on show is drawn from a copy laid out off the window's thread at the text area's
// width. A new width lays out a new copy there while the old one stays on show: the window keeps
// taking events, and the text area's own document is never laid out. What the text area offers
// goes on working on it: the size of the text for the scroll bar, positions of the blocks (what
// scrolling to a place uses), a click's position, selection and copy, as it draws.
TEST(QuickViewWait, ARichTextIsLaidOutOffTheWindowsThreadAtEveryWidth) {
    TempDir dir;
    WriteFile(dir / "report.rtf", RtfTable(400, 10, false));
    Env e;
    e.Show(dir / "report.rtf");
    QTextEdit* area = e.view->RichEdit1;
    ASSERT_EQ(e.view->WhatIsShown(), TQuickView::Shown::Text);
    const auto laidWidth = [&] { return e.view->LaidOutDocument()->pageSize().width(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return laidWidth() == area->viewport()->width(); }, 60000));
    // It looks as the text area showing the same document itself would (before, the view showed it so).
    {
        QTextEdit same;
        same.setReadOnly(true);
        same.setFont(area->font());
        same.resize(area->size());
        auto* doc = new QTextDocument(&same);
        doc->setDefaultFont(area->document()->defaultFont());
        doc->setDefaultTextOption(area->document()->defaultTextOption());
        doc->setDocumentMargin(area->document()->documentMargin());
        RtfReader::Read(QByteArray::fromStdString(RtfTable(400, 10, false)), doc, true);
        same.setDocument(doc);
        same.show();
        (void)doc->documentLayout()->documentSize();
        QApplication::processEvents();
        ASSERT_EQ(same.viewport()->size(), area->viewport()->size());
        EXPECT_TRUE(same.viewport()->grab().toImage() == area->viewport()->grab().toImage());
    }
    const QSizeF size = area->document()->documentLayout()->documentSize();
    EXPECT_EQ(size, e.view->LaidOutDocument()->documentLayout()->documentSize());
    EXPECT_EQ(area->verticalScrollBar()->maximum(), qRound(size.height()) - area->viewport()->height());
    for (const int width : {760, 420}) {
        SCOPED_TRACE(width);
        const QTextDocument* before = e.view->LaidOutDocument();
        qint64 last = 0, longest = 0;
        QElapsedTimer clock;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        beat.start(10);
        e.view->resize(width, 500);
        QApplication::processEvents();
        // The old copy stays on show until the new one is laid out.
        EXPECT_EQ(e.view->LaidOutDocument(), before);
        EXPECT_TRUE(QTest::qWaitFor([&] { return laidWidth() == area->viewport()->width(); }, 60000));
        beat.stop();
        std::printf("width %d: laid out again after %lld ms; the longest wait between events %lld ms\n", width,
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));
        EXPECT_LT(longest, 2000);
        EXPECT_EQ(LaidOutBlocks(area->document()), 0);
        EXPECT_EQ(qRound(area->document()->documentLayout()->documentSize().height()) - area->viewport()->height(),
                  area->verticalScrollBar()->maximum());
    }
    // The last cell's place, as the text area asks for it, and a click there finds it.
    const QTextBlock lastCell = area->document()->findBlock(area->toPlainText().lastIndexOf(QStringLiteral("Cell 400.10")));
    const QRectF place = area->document()->documentLayout()->blockBoundingRect(lastCell);
    ASSERT_FALSE(place.isEmpty());
    EXPECT_GT(place.top(), 1000.0);
    const int hit = area->document()->documentLayout()->hitTest(place.center(), Qt::FuzzyHit);
    EXPECT_EQ(area->document()->findBlock(hit).text(), QStringLiteral("Cell 400.10"));
    // Selection and copy, as the view's Copy does them.
    QTextCursor c(area->document());
    c.setPosition(lastCell.position());
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    area->setTextCursor(c);
    e.view->CopyBistrClick();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Cell 400.10"));
    // Drawn with the selection: the area paints without laying its own document out.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const QImage shot = area->viewport()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_EQ(LaidOutBlocks(area->document()), 0);
    // The next item gets the text area's own document back.
    WriteFile(dir / "next.txt", "the next row\n");
    e.Show(dir / "next.txt");
    EXPECT_EQ(e.view->LaidOutDocument(), area->document());
    EXPECT_TRUE(area->toPlainText().contains("the next row"));
}

}  // namespace
}  // namespace quick_view_wait_test
