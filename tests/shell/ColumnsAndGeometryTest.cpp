// The panels' columns at any window width and font, and the window's saved place on a smaller
// screen: the name column takes what the other columns leave and never collapses; a new font
// widens the columns at once; a saved geometry is kept inside the screen.
#include "shell/OperationsHost.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {


class Columns : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        for (int i = 0; i < 40; ++i)
            vexlo::test::WriteFile(data / "left" / ("a rather long file name number " + std::to_string(i) + ".txt"),
                                   std::string(size_t(i) * 1000, 'x'));
    }
    void Start(TForm1& form) { ShowWindow(form); }
    // The name column keeps a third of the panel at least; the others keep their widths whole; the
    // columns fill the panel exactly when there is room, else the panel scrolls sideways.
    static void ExpectFits(TPanelView* v, const char* what) {
        QHeaderView* h = v->header();
        const int avail = v->viewport()->width();
        ASSERT_GT(avail, 0) << what;
        const int name = h->sectionSize(TPanelModel::ColName);
        EXPECT_GE(name, avail / 3) << what;
        int others = 0;
        for (int c = 1; c < 4; ++c) {
            EXPECT_GE(h->sectionSize(c), v->ContentWidth(c)) << what << " column " << c;
            others += h->sectionSize(c);
        }
        if (others + avail / 3 <= avail) EXPECT_EQ(name + others, avail) << what;
        else EXPECT_GT(v->horizontalScrollBar()->maximum(), 0) << what;
    }
};

}  // namespace

TEST_F(Columns, TheNameTakesWhatTheOthersLeaveAtAnyWidth) {
    TForm1 form;
    Start(form);
    for (int width : {1600, 1024, 760, 560, 420}) {
        form.resize(width, 500);
        QApplication::processEvents();
        for (TPanelView* v : {form.ListView1, form.ListView2}) {
            const std::string what = "width " + std::to_string(width) + " panel " + std::to_string(v->Panel());
            QTRY_VERIFY_WITH_TIMEOUT(v->viewport()->width() > 0, 5000);
            ExpectFits(v, what.c_str());
        }
    }
    // Wide again: the other columns are back at the widths they ask for.
    form.resize(1600, 500);
    QApplication::processEvents();
    for (int c = 1; c < 4; ++c) EXPECT_EQ(form.ListView1->header()->sectionSize(c), form.ListView1->WantedWidth(c));
    // A column the person widens keeps its width; the name gives way.
    const int before = form.ListView1->header()->sectionSize(TPanelModel::ColName);
    form.ListView1->header()->resizeSection(TPanelModel::ColDate, form.ListView1->WantedWidth(TPanelModel::ColDate) + 50);
    EXPECT_EQ(form.ListView1->header()->sectionSize(TPanelModel::ColName), before - 50);
    ExpectFits(form.ListView1, "after widening the date");
}

TEST_F(Columns, ANewFontWidensTheColumnsAtOnce) {
    TForm1 form;
    Start(form);
    form.resize(2400, 600);
    QApplication::processEvents();
    QFont big = form.ListView1->font();
    big.setPointSize(big.pointSize() > 0 ? big.pointSize() * 2 : 20);
    // What the font command does with the chosen font.
    form.ListView1->setFont(big);
    form.ListView2->setFont(big);
    QApplication::processEvents();
    for (TPanelView* v : {form.ListView1, form.ListView2}) {
        for (int c = 1; c < 4; ++c) EXPECT_GE(v->header()->sectionSize(c), v->ContentWidth(c)) << "column " << c;
        ExpectFits(v, "big font");
    }
}

TEST_F(Columns, AGeometrySavedOnABiggerScreenIsKeptInside) {
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        QRect saved;
    } cases[] = {{QRect(avail.right() - 100, avail.bottom() - 50, 2500, 1600)},
                 {QRect(-3000, -2000, 900, 500)},
                 {QRect(avail.left() + 10, avail.top() + 10, avail.width() / 2, avail.height() / 2)}};
    for (const Case& c : cases) {
        QFile ini(SettingsFile());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[Param]\r\nOneRun=0\r\nSave=1\r\n[Size]\r\nLeft=%1\r\nTop=%2\r\nWidth=%3\r\nHeight=%4\r\nWS=0\r\n")
                      .arg(c.saved.left())
                      .arg(c.saved.top())
                      .arg(c.saved.width())
                      .arg(c.saved.height())
                      .toUtf8());
        ini.close();
        TForm1 form;
        const QRect g = form.geometry();
        EXPECT_TRUE(avail.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
        EXPECT_EQ(ClampToScreen(c.saved), g);
        if (avail.contains(c.saved)) EXPECT_EQ(g, c.saved);  // a place that fits is kept as it was
    }
}
