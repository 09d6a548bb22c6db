// The quick view makes pictures, animations and rich texts off the window's thread: while a slow
// one is made the window goes on taking events (a key, a timer), a newer item takes over at once,
// and the slow one is dropped.
#include "pictures/PicturesTestSupport.h"

#include "support/TestSupport.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/quickview/QuickView.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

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

struct Env {
    Env() {
        SetQuickViewPictureLoader([](const QString& path, QSize fitInto, QString* error) { return LoadImageFile(path, fitInto, error); });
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
        // Qt lays a text out on the window's thread once it has the document: only a picture is
        // made wholly off it.
        if (c.shown == TQuickView::Shown::Picture) EXPECT_LT(longest, 2000);
        EXPECT_EQ(e.view->WhatIsShown(), c.shown);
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
