// The panels' columns at any window width and font, and the window's saved place on a smaller
// screen: the names come first (a narrow panel gives up the attributes and the time of day before
// the name gets less than about half of it); a new font widens the columns at once; a saved geometry is
// kept inside the screen.
#include "kit/Language.h"
#include "shell/OperationsHost.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "support/TestSupport.h"
#include "support/XServer.h"
#include "WindowHome.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QStyleOptionViewItem>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace columns_and_geometry_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The style option a view's delegate measures its rows with.
QStyleOptionViewItem RowOption(const QAbstractItemView* v) {
    QStyleOptionViewItem option;
    option.initFrom(v->viewport());
    option.font = v->font();
    option.fontMetrics = v->fontMetrics();
    option.decorationSize = v->iconSize();
    option.widget = v;
    return option;
}

// Waits until every row but the parent has its icon: a name's cell then holds the mark box, the
// icon and the name.
bool RowsHaveIcons(TPanelView* v, int timeoutMs) {
    const bool all = QTest::qWaitFor([v] {
        for (int row = 1; row < v->Model()->rowCount(); ++row)
            if (!v->Model()->index(row, 0).data(Qt::DecorationRole).isValid()) return false;
        return true;
    }, timeoutMs);
    QApplication::processEvents();
    return all;
}

// The interface in English (the language module loaded) for a scope, or in Russian.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(bool english)
        : loaded_(english && LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string()))) {}
    ~InterfaceLanguage() { UnloadLanguageModule(); }
    bool Loaded() const { return loaded_; }

private:
    bool loaded_;
};

class Columns : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        for (int i = 0; i < 40; ++i)
            vexlo::test::WriteFile(data / "left" / ("a rather long file name number " + std::to_string(i) + ".txt"),
                                   std::string(size_t(i) * 1000, 'x'));
    }
    void Start(TForm1& form) { ShowWindow(form); }
    // The names come first. The other columns keep the widths they ask for while the name still
    // has its room (what the names need to their 24th character, at least 40 % of the panel); a
    // narrower panel drops the attribute column, then the size column's spare room, then narrows
    // the date (down to the day alone) before the name gets less than its room. Past that the name
    // keeps its room and the panel scrolls sideways. The columns fill the panel exactly when
    // nothing scrolls.
    static void ExpectFits(TPanelView* v, const char* what) {
        QHeaderView* h = v->header();
        const int avail = v->viewport()->width();
        ASSERT_GT(avail, 0) << what;
        const int half = v->NameRoom();  // 40 % of the panel, or what the names need to their 24th character
        EXPECT_GE(half, avail * 2 / 5) << what;
        EXPECT_LE(half, std::max(avail * 2 / 5, v->ListedNamesWidth() + v->NameDecorationWidth())) << what;
        const int wantedSize = v->WantedWidth(TPanelModel::ColSize), date = v->WantedWidth(TPanelModel::ColDate);
        const bool attrShown = !h->isSectionHidden(TPanelModel::ColAttr);
        EXPECT_EQ(attrShown, wantedSize + date + v->WantedWidth(TPanelModel::ColAttr) <= avail - half) << what;
        // Short of room for the whole date, the sizes take the width of those shown.
        const bool sizesNarrowed = wantedSize + date > avail - half;
        const int size = sizesNarrowed ? std::min(wantedSize, v->RowsSizeWidth()) : wantedSize;
        EXPECT_EQ(h->sectionSize(TPanelModel::ColSize), size) << what;
        if (!sizesNarrowed) {
            EXPECT_GE(h->sectionSize(TPanelModel::ColSize), v->ContentWidth(TPanelModel::ColSize)) << what;
        }
        const int shownDate = h->sectionSize(TPanelModel::ColDate);
        EXPECT_LE(shownDate, date) << what;
        EXPECT_GE(shownDate, std::min(date, v->NarrowDateWidth())) << what;
        if (size + date <= avail - half) {
            EXPECT_EQ(shownDate, date) << what;
        }
        if (attrShown) {
            EXPECT_GE(h->sectionSize(TPanelModel::ColAttr), v->ContentWidth(TPanelModel::ColAttr)) << what;
        }
        const int name = h->sectionSize(TPanelModel::ColName);
        EXPECT_GE(name, half) << what;
        const int others = size + shownDate + (attrShown ? h->sectionSize(TPanelModel::ColAttr) : 0);
        if (name + others > avail) {
            EXPECT_GT(v->horizontalScrollBar()->maximum(), 0) << what;
        } else {
            EXPECT_EQ(name + others, avail) << what;
        }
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
            ASSERT_TRUE(QTest::qWaitFor([&] { return bool(v->viewport()->width() > 0); }, 5000));
            ExpectFits(v, what.c_str());
        }
    }
    // The brief view and back while narrow: the attribute column is where the width puts it.
    form.resize(760, 500);
    QApplication::processEvents();
    ASSERT_TRUE(form.ListView1->header()->isSectionHidden(TPanelModel::ColAttr));
    MenuAction(form, "kr")->trigger();
    MenuAction(form, "pol")->trigger();
    QApplication::processEvents();
    ExpectFits(form.ListView1, "760 after the brief view");
    // Wide again: the other columns are back at the widths they ask for.
    form.resize(1600, 500);
    QApplication::processEvents();
    for (int c = 1; c < 4; ++c) {
        EXPECT_FALSE(form.ListView1->header()->isSectionHidden(c)) << c;
        EXPECT_EQ(form.ListView1->header()->sectionSize(c), form.ListView1->WantedWidth(c));
    }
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

// The brief view of a small folder, chosen in the settings (so it is laid out before the window has
// its size) and chosen again later: its column is as wide as the longest name needs.
TEST_F(Columns, TheBriefViewGivesAFewNamesTheWidthTheyNeed) {
    const std::string longName = "target_small_folder_report_2026.txt";
    fs::remove_all(data / "left");
    fs::create_directories(data / "left/sub");
    vexlo::test::WriteFile(data / "left" / longName, "x");
    vexlo::test::WriteFile(data / "left/b.txt", "x");
    QFile ini(SettingsFile());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Param]\r\nOneRun=0\r\nSave=1\r\n[List]\r\nShort1=1\r\nFull1=0\r\n[Size]\r\nLeft=0\r\nTop=0\r\nWidth=1200\r\nHeight=600\r\nWS=0\r\n");
    ini.close();
    TForm1 form;
    Start(form);
    QApplication::processEvents();
    auto* list = form.findChild<QListView*>(QStringLiteral("BriefList1"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    const QString name = QString::fromStdString(longName);
    auto expectWhole = [&](const char* when) {
        const int row = form.ListView1->Model()->FindCaption(name);
        ASSERT_GE(row, 0) << when;
        const QModelIndex at = list->model()->index(row, 0);
        // Once the row has its icon: the cell holds the mark box, the icon and the whole name.
        ASSERT_TRUE(QTest::qWaitFor([&] { return at.data(Qt::DecorationRole).isValid(); }, 10000)) << when;
        QApplication::processEvents();
        const int need = list->itemDelegate()->sizeHint(RowOption(list), at).width();
        const QRect cell = list->visualRect(at);
        EXPECT_GE(cell.width(), need) << when << ": " << cell.width() << " px in a panel of " << list->viewport()->width();
        // The columns share the panel out: the last one shown ends at its edge, not cut by it.
        const int panel = list->viewport()->width() - 2, columns = panel / list->gridSize().width();
        EXPECT_LT(panel - columns * list->gridSize().width(), columns) << when;
    };
    expectWhole("at start");
    MenuAction(form, "pol")->trigger();
    MenuAction(form, "kr")->trigger();
    QApplication::processEvents();
    expectWhole("chosen again");
    form.resize(900, 600);
    QApplication::processEvents();
    expectWhole("narrower window");
    MenuAction(form, "pol")->trigger();
}

// On a 760-px screen a name of 24 capitals and digits shows whole in its column; a date column too narrow
// for its seconds shows the time to the minute (two-digit year) before it shows the day alone.
TEST_F(Columns, TwentyFourCapitalsShowWholeOnA760PixelScreen) {
    const QString caps = QStringLiteral("ABCDEFGHIJKLMNOPQRST.TXT");
    vexlo::test::WriteFile(data / "left" / caps.toStdString(), "x");
    TForm1 form;
    Start(form);
    form.resize(760, 500);
    QApplication::processEvents();
    TPanelView* v = form.ListView1;
    const int row = v->Model()->FindCaption(caps);
    ASSERT_GE(row, 0);
    const QModelIndex at = v->Model()->index(row, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return at.data(Qt::DecorationRole).isValid(); }, 10000));
    QApplication::processEvents();
    const int need = v->itemDelegate()->sizeHint(RowOption(v), at).width();
    EXPECT_GE(v->header()->sectionSize(TPanelModel::ColName), need);

    TPanelEntry e;
    e.dosDate = LocalDosDateTime(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)).toSecsSinceEpoch());
    EXPECT_EQ(MinuteColumnText(e), QStringLiteral("28.12.28 23:58"));
    EXPECT_EQ(DayColumnText(e), QStringLiteral("28.12.2028"));
}

// A 760-px window, both panels about 380 px wide in full view: every name shows its first 24
// characters (a longer one with "…" after them), capitals and all, in either language, before the
// size and the time of day get room; a re-read lays the panel out as before.
TEST_F(Columns, AtSevenSixtyPixelsEveryNameShowsItsFirst24Characters) {
    for (const char* name : {"quarterly report final version.txt", "ABCDEFGHIJKLMNOPQRSTUVWX", "notes.txt",
                             "Квартальный отчёт, итоговая версия.odt"})
        vexlo::test::WriteFile(data / "left" / name, "x");
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        const InterfaceLanguage language(english);
        ASSERT_EQ(language.Loaded(), english);
        TForm1 form;
        Start(form);
        form.resize(760, 500);
        QApplication::processEvents();
        TPanelView* v = form.ListView1;
        ASSERT_LT(v->width(), 400);
        const auto expectFirst24 = [v](const char* when) {
            ASSERT_TRUE(RowsHaveIcons(v, 10000)) << when;
            const QStyleOptionViewItem option = RowOption(v);
            const QFontMetrics fm = v->fontMetrics();
            const int column = v->header()->sectionSize(TPanelModel::ColName);
            for (int row = 1; row < v->Model()->rowCount(); ++row) {
                const QString name = v->Model()->Row(row).Name();
                // The room the cell leaves the name: its width less what the name's cell needs besides it.
                const int around = v->itemDelegate()->sizeHint(option, v->Model()->index(row, 0)).width() -
                                   fm.horizontalAdvance(name);
                const QString shown = fm.elidedText(name, Qt::ElideRight, column - around);
                EXPECT_TRUE(shown.startsWith(name.left(24))) << when << ": " << shown.toStdString();
            }
        };
        expectFirst24("at start");
        const int date = v->header()->sectionSize(TPanelModel::ColDate);
        form.RefreshPanelKeepFocus(v);
        QApplication::processEvents();
        expectFirst24("after a re-read");
        EXPECT_EQ(v->header()->sectionSize(TPanelModel::ColDate), date);
    }
}

namespace {

// Rows of a panel as the window shows them on this screen: every name (of at most 24 characters)
// whole, every size whole, and the date whole, with its time of day when `time` asks for it.
// Reports how many rows fall short and the first of them.
void ExpectRowsShown(TPanelView* v, bool time, const char* what) {
    const QStyleOptionViewItem option = RowOption(v);
    const QHeaderView* h = v->header();
    const QFontMetrics fm = v->fontMetrics();
    const int name = h->sectionSize(TPanelModel::ColName), size = h->sectionSize(TPanelModel::ColSize),
              date = h->sectionSize(TPanelModel::ColDate);
    ASSERT_GT(v->Model()->rowCount(), 100) << what;
    int shortRows = 0;
    std::string first;
    for (int row = 0; row < v->Model()->rowCount(); ++row) {
        const TPanelEntry& e = v->Model()->Row(row);
        if (e.kind == TEntryKind::Parent) continue;
        ASSERT_LE(e.Name().size(), 24) << what;
        const QString shownDate = DateColumnFitText(e, fm, date);
        const bool whole = name >= v->itemDelegate()->sizeHint(option, v->Model()->index(row, 0)).width() &&
                           size >= fm.horizontalAdvance(SizeColumnText(e)) + 8 && date >= fm.horizontalAdvance(shownDate) + 8 &&
                           (!time || shownDate.contains(QLatin1Char(':')));
        if (!whole && shortRows++ == 0) first = (e.Name() + QStringLiteral(" / ") + shownDate).toStdString();
    }
    EXPECT_EQ(shortRows, 0) << what << ": columns " << name << ", " << size << ", " << date << " px; first: " << first;
}

}  // namespace

// Run by OnASevenSixtyPixelScreenNamesComeWholeAndTheTimeBesideThem in a real window of an X server.
TEST_F(Columns, DISABLED_NamesAndTimesInTheWindowOfThisScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.width(), 760) << QGuiApplication::platformName().toStdString();
    // Ordinary names on the left; on the right the same and one of 24 capitals; short names in a
    // third folder the left panel goes to.
    fs::remove_all(data / "left");
    // An afternoon: a time of day the date column can leave out only for want of room.
    const time_t afternoon = QDateTime(QDate(2024, 3, 17), QTime(15, 45, 2)).toSecsSinceEpoch();
    const auto write = [afternoon](const fs::path& file, size_t size) {
        vexlo::test::WriteFile(file, std::string(size, 'x'));
        const timespec times[2] = {{afternoon, 0}, {afternoon, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    };
    for (const fs::path& folder : {data / "left", data / "right"}) {
        fs::create_directories(folder);
        const char* patterns[] = {"IMG_2024%04d.jpg", "report-%03d.pdf", "notes %d.txt", "Отчёт за март %d.odt",
                                  "scan_%04d.png", "Makefile.%d", "backup-03-%03d.tar.gz", "track %02d.flac"};
        for (int i = 0; i < 400; ++i) write(folder / QString::asprintf(patterns[i % 8], i).toStdString(), size_t(i) * 997);
    }
    write(data / "right/ABCDEFGHIJKLMNOPQRST.TXT", 1);
    fs::create_directories(data / "short");
    for (int i = 0; i < 400; ++i) write(data / "short" / ("file" + std::to_string(i) + ".txt"), size_t(i % 3));
    const auto listed = [](TPanelView* v) {
        ASSERT_TRUE(QTest::qWaitFor([v] { return v->Model()->rowCount() > 400; }, 20000));
        ASSERT_TRUE(RowsHaveIcons(v, 20000));
    };
    // In both languages: their dates differ in width ("17.03.24 15:45", "17 Mar 24 15:45").
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        const InterfaceLanguage language(english);
        ASSERT_EQ(language.Loaded(), english);
        TForm1 form;
        Start(form);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_LE(form.frameGeometry().width(), screen.width());
        listed(form.ListView1);
        listed(form.ListView2);
        ExpectRowsShown(form.ListView1, true, "ordinary names");
        // Beside a name of 24 capitals the name comes whole first; the date shows what then fits.
        ExpectRowsShown(form.ListView2, false, "with 24 capitals");
        form.Panel(1).path = Q(data / "short") + QLatin1Char('/');
        form.RefreshPanel(form.ListView1);
        listed(form.ListView1);
        ExpectRowsShown(form.ListView1, true, "short names");
    }
}

// On a 760-px screen the panels show a folder of ordinary names whole, with their sizes and the
// dates with their time of day; a folder holding a name of 24 capitals shows that name whole first.
TEST(ColumnsOnAScreen, OnASevenSixtyPixelScreenNamesComeWholeAndTheTimeBesideThem) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    vexlo::test::XServer x("760x600x24");
    ASSERT_TRUE(x.Running()) << x.Error();
    const auto r = vexlo::test::RunProgram({fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                                            "--gtest_filter=Columns.DISABLED_NamesAndTimesInTheWindowOfThisScreen"},
                                           {}, {x.Env(), "QT_QPA_PLATFORM=xcb"});
    EXPECT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos);
}

}  // namespace
}  // namespace columns_and_geometry_test
