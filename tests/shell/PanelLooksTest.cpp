// How the panels look, through the window: grid lines when "Показывать разделители" is ticked, the
// brief view's names flowing in columns (and the keys moving across them), the splitter's hint.
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QTimer>
#include <QContextMenuEvent>
#include <QDrag>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QListView>
#include <QMimeData>
#include <QSplitter>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>

#include "shell/Marking.h"
#include "shell/DirTree.h"
#include "shell/PanelBrief.h"
#include "shell/ShellTransfer.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include "PanelWindow.h"

namespace panel_looks_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

QString Focused(TForm1& form, int panel) {
    const QModelIndex cur = form.ListOf(panel)->currentIndex();
    return cur.isValid() ? form.ListOf(panel)->Model()->Row(cur.row()).Name() : QString();
}

}  // namespace

TEST(PanelLooks, GridLinesFollowTheSetting) {
    TempDir root;
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) vexlo::test::WriteFile(root / f, "x");
    PanelWindow w(root.path(), root.path());
    TPanelView* v = w.form->ListView1;
    const QModelIndex row = v->Model()->index(2, 0);
    auto lineShown = [&] {
        const QImage shot = v->viewport()->grab().toImage();
        const QRect r = v->visualRect(row);
        // The row's bottom edge under the name, and the name cell's right edge.
        return shot.pixelColor(r.center().x(), r.bottom()) == kGridLineColor &&
               shot.pixelColor(r.right(), r.center().y()) == kGridLineColor;
    };
    QAction* item = MenuAction(*w.form, "ViewLnd");
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->isChecked());
    EXPECT_FALSE(lineShown());
    item->trigger();
    ASSERT_TRUE(item->isChecked());
    EXPECT_TRUE(lineShown());
    EXPECT_TRUE(w.form->ListView2->GridLines());
    item->trigger();
    EXPECT_FALSE(lineShown());
}

TEST(PanelLooks, BriefViewFlowsTheNamesInColumns) {
    TempDir root;
    for (int i = 0; i < 120; ++i) vexlo::test::WriteFile(root / QStringLiteral("file%1.txt").arg(i, 3, 10, QLatin1Char('0')).toStdString(), "x");
    PanelWindow w(root.path(), root.path());
    MenuAction(*w.form, "kr")->trigger();
    TPanelView* v = w.form->ListView1;
    auto* list = w.form->findChild<QListView*>(QStringLiteral("BriefList1"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    EXPECT_TRUE(v->Brief());
    EXPECT_FALSE(w.form->ListView2->Brief());

    // The first column ends at the panel's bottom; the next name heads the second column.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    int perColumn = 0;
    while (perColumn < 120 && list->visualRect(list->model()->index(perColumn, 0)).x() == first.x()) ++perColumn;
    ASSERT_GT(perColumn, 3);
    ASSERT_LT(perColumn, 120);
    const QRect next = list->visualRect(list->model()->index(perColumn, 0));
    EXPECT_GT(next.x(), first.right());
    EXPECT_EQ(next.y(), first.y());
    EXPECT_GE(list->viewport()->height(), perColumn * kPanelRowHeight);
    // The name stands whole in its column.
    EXPECT_GE(first.width(), list->fontMetrics().horizontalAdvance(QStringLiteral("file000.txt")));

    // Keys: right goes to the next column, down to the next name, left back a column.
    w.Focus(1, "file000.txt");
    const int start = v->currentIndex().row();
    w.Key(Qt::Key_Right);
    EXPECT_EQ(v->currentIndex().row(), start + perColumn) << Focused(*w.form, 1).toStdString();
    w.Key(Qt::Key_Down);
    EXPECT_EQ(v->currentIndex().row(), start + perColumn + 1);
    w.Key(Qt::Key_Left);
    EXPECT_EQ(v->currentIndex().row(), start + 1);
    EXPECT_TRUE(v->hasFocus());

    // A click on a name in the second column puts the cursor there; the panel keeps the keys.
    const QModelIndex target = list->model()->index(perColumn + 2, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(target).center());
    EXPECT_EQ(v->currentIndex().row(), perColumn + 2);
    EXPECT_TRUE(v->hasFocus());

    // A context click on a name: the rows' menu for that row, at the pointer.
    {
        const QModelIndex named = list->model()->index(perColumn + 1, 0);
        const QPoint at = list->visualRect(named).center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &click);
        EXPECT_EQ(v->currentIndex().row(), perColumn + 1);
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("RowContextMenu"));
        EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(at));
        menu->close();
        v->setFocus();
        const QModelIndex back = list->model()->index(perColumn + 2, 0);
        v->setCurrentIndex(back);
    }

    // F11: the name's editor stands over the name in its column.
    QTest::keyClick(v, Qt::Key_F11);
    QPointer<QLineEdit> editor = v->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor.data(), nullptr);
    EXPECT_TRUE(editor->isVisible());
    const QRect cell = list->visualRect(list->model()->index(perColumn + 2, 0));
    EXPECT_EQ(editor->geometry().topLeft(), list->viewport()->mapTo(v->viewport(), cell.topLeft()));
    EXPECT_EQ(editor->text(), list->model()->index(perColumn + 2, 0).data().toString());
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor || !editor->isVisible(); }, 5000));
    v->setFocus();

    // Back to the full view: the report with its columns.
    MenuAction(*w.form, "pol")->trigger();
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(v->Brief());
    EXPECT_FALSE(v->isColumnHidden(TPanelModel::ColSize));
}

TEST(PanelLooks, SplitShareRoundsHalvesToEven) {
    struct Case { int left, width, permille; const char* text; } cases[] = {
        {573, 1000, 573, "57,3%"}, {400, 1000, 400, "40,0%"}, {1, 2000, 0, "0,0%"},
        {3, 2000, 2, "0,2%"},  // 1.5 goes to 2
        {5, 2000, 2, "0,2%"},  // 2.5 goes to 2
        {7, 2000, 4, "0,4%"},  // 3.5 goes to 4
        {1000, 1000, 1000, "100,0%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitPermille(c.left, c.width), c.permille) << c.left << "/" << c.width;
        EXPECT_EQ(SplitText(SplitPermille(c.left, c.width)), QString::fromUtf8(c.text));
    }
}

TEST(PanelLooks, DraggingTheSplitterShowsTheShareBesideThePointer) {
    TempDir root;
    PanelWindow w(root.path(), root.path());
    w.form->resize(1000, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.form->width() == 1000; }, 5000));
    QSplitterHandle* handle = w.form->Splitter1->handle(1);
    ASSERT_NE(handle, nullptr);
    const QPoint grip(0, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Move the handle so that the left panel is 400 pixels wide: 40,0% of the window.
    const QPoint to = handle->mapFrom(w.form->Splitter1, QPoint(400, grip.y()));
    QTest::mouseMove(handle, to);
    auto* hint = w.form->findChild<QLabel*>(QStringLiteral("SplitHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("40,0%"));
    EXPECT_EQ(ListSplitPermille, 400);
    EXPECT_GE(hint->width(), hint->fontMetrics().horizontalAdvance(QStringLiteral("40,0%")) + 15);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
    EXPECT_FALSE(hint->isVisible());
    // Laid out again from the share (the handle's own width comes off both panels).
    EXPECT_EQ(ListSplitPermille, 400);
    EXPECT_NEAR(w.form->Splitter1->sizes().value(0), 400, w.form->Splitter1->handleWidth() + 1);
}

// The brief view's names answer the mouse as the report's rows do: Ctrl+click marks, a drag from
// a name drags the selection out, a name cut short in its column shows whole in a tip.
TEST(PanelLooks, BriefViewNamesMarkDragAndTipAsTheReportsRowsDo) {
    TempDir root;
    const QString longName = QString(200, QLatin1Char('n')) + QStringLiteral(".txt");
    for (const QString& f : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), longName})
        vexlo::test::WriteFile(root / f.toStdString(), "x");
    PanelWindow w(root.path(), root.path());
    MenuAction(*w.form, "kr")->trigger();
    TPanelView* v = w.form->ListView1;
    auto* list = w.form->findChild<QListView*>(QStringLiteral("BriefList1"));
    ASSERT_NE(list, nullptr);
    auto rowOf = [&](const QString& name) {
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == name) return r;
        return -1;
    };
    auto marked = [&](int r) { return v->Model()->index(r, 0).data(TPanelModel::MarkedRole).toBool(); };
    const int a = rowOf(QStringLiteral("a.txt")), b = rowOf(QStringLiteral("b.txt")), n = rowOf(longName);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(n, 0);
    auto at = [&](int r) { return list->visualRect(list->model()->index(r, 0)).center(); };

    // Ctrl+click marks and unmarks; a plain click only moves the cursor.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, at(a));
    EXPECT_TRUE(marked(a));  // at once
    // A toggle while the row's animation runs changes nothing: the unmarking click waits for its end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarkAnimationFrame(v, rowOf(QStringLiteral("a.txt"))) == 0; }, 10000));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(b));
    EXPECT_EQ(v->currentIndex().row(), b);
    EXPECT_FALSE(marked(b));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, at(a));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !marked(a); }, 10000));

    // A press on a name and a move past the drag distance start the panel's drag, which offers
    // that name's file. (Offscreen, the drag ends at once and its object waits for deletion.)
    const QPoint from = at(b);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    const QPoint to = from + QPoint(QApplication::startDragDistance() + 10, 0);
    QMouseEvent move(QEvent::MouseMove, to, list->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    auto* drag = v->findChild<QDrag*>();
    ASSERT_NE(drag, nullptr) << "no drag was started from the brief view";
    ASSERT_NE(drag->mimeData(), nullptr);
    const QList<QUrl> urls = drag->mimeData()->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toLocalFile(), QString::fromStdString((root / "b.txt").string()));
    EXPECT_EQ(DragOverPanel, 0);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, to);

    // Tips: the long name (cut short in its column) shows whole; a short one gets none (a tip
    // goes away after a moment, hence the wait).
    auto askTip = [&](int r) {
        const QPoint p = at(r);
        QHelpEvent help(QEvent::ToolTip, p, list->viewport()->mapToGlobal(p));
        QApplication::sendEvent(list->viewport(), &help);
    };
    askTip(n);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), longName);
    askTip(a);
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000)) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

namespace {

// Answers the colour dialog the command opens with `c` (once it is up).
void ChooseColour(const QColor& c) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, c] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll->stop();
        poll->deleteLater();
        dialog->setCurrentColor(c);
        dialog->accept();
    });
    poll->start();
}

// Change notices of the folder monitors re-read nothing: only what a test does can.
struct NoNotices : TWindowServices {
    bool FolderChanged(TForm1&, int, const QString&) override { return false; }
};

}  // namespace

// "Цвет панелей" colours both panels, the directory tree (made before or after), both drive boxes
// (their faces too) and the command line at once.
TEST(PanelLooks, ThePanelColourReachesTheTreeTheDriveBoxesAndTheCommandLine) {
    TempDir root, other;
    fs::create_directories(root / "docs");
    PanelWindow w(root.path(), other.path());
    TForm1& f = *w.form;
    auto expectColour = [&f](const QColor& c, const char* when) {
        QWidget* tree = f.findChild<QWidget*>(QStringLiteral("Outline1"));
        ASSERT_NE(tree, nullptr) << when;
        for (QWidget* wd : std::initializer_list<QWidget*>{f.ListView1, f.ListView2, f.DriveBox1, f.DriveBox2, f.Edit1, tree})
            EXPECT_EQ(wd->palette().color(QPalette::Base), c) << when << " " << wd->objectName().toStdString();
        // The closed drive box's face: drawn in a shade of the colour, not in the grey of a button.
        const QImage face = f.DriveBox1->grab().toImage();
        const QColor at = face.pixelColor(face.width() * 3 / 4, 3);
        const auto dominant = [](const QColor& x) {
            return x.green() >= x.red() && x.green() >= x.blue() ? 1 : x.blue() >= x.red() ? 2 : 0;
        };
        const int spread = std::max({at.red(), at.green(), at.blue()}) - std::min({at.red(), at.green(), at.blue()});
        EXPECT_TRUE(spread > 40 && dominant(at) == dominant(c))
            << when << " face " << at.name().toStdString() << " for " << c.name().toStdString();
        EXPECT_EQ(f.PanelColor, c.red() | (c.green() << 8) | (c.blue() << 16)) << when;
    };
    QAction* colour = MenuAction(f, "ColorPanel");
    ASSERT_NE(colour, nullptr);
    // Before the tree exists, then with the tree shown.
    const QColor green(0x30, 0xA0, 0x50), blue(0x40, 0x60, 0xE0);
    ChooseColour(green);
    colour->trigger();
    w.Focus(1, "docs");
    MenuAction(f, "DrevoMenu")->trigger();
    ASSERT_EQ(TreeCoveredPanel(f), 2);
    expectColour(green, "tree made after");
    ChooseColour(blue);
    colour->trigger();
    expectColour(blue, "tree shown");
    MenuAction(f, "DrevoMenu")->trigger();
    EXPECT_EQ(TreeCoveredPanel(f), 0);
}

// A change of the system's settings (font, colours, theme) re-reads both panels; the keys stay
// where they were (a panel, or the command line).
TEST(PanelLooks, ASystemSettingChangeRereadsBothPanels) {
    TempDir left, right;
    NoNotices quiet;
    PanelWindow w(left.path(), right.path());
    TForm1& f = *w.form;
    f.SetWindowServices(&quiet);
    const QFont oldFont = QApplication::font();
    const QPalette oldPalette = QApplication::palette();
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<void()> back;
    } cases[] = {
        {"font",
         [] {
             QFont bigger = QApplication::font();
             bigger.setPointSize(bigger.pointSize() > 0 ? bigger.pointSize() + 2 : 14);
             QApplication::setFont(bigger);
         },
         [&oldFont] { QApplication::setFont(oldFont); }},
        {"palette",
         [] {
             QPalette p = QApplication::palette();
             p.setColor(QPalette::Window, QColor(0x80, 0x90, 0xA0));
             QApplication::setPalette(p);
         },
         [&oldPalette] { QApplication::setPalette(oldPalette); }},
        {"theme",
         [&f] {
             QEvent theme(QEvent::ThemeChange);
             QApplication::sendEvent(&f, &theme);
         },
         [] {}},
    };
    int n = 0;
    for (bool inCommandLine : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inCommandLine ? " from the command line" : " from a panel"));
            const QString name = QStringLiteral("new%1.txt").arg(++n);
            if (inCommandLine) f.Edit1->setFocus();
            else f.ListView1->setFocus();
            QApplication::processEvents();
            vexlo::test::WriteFile(left / name.toStdString(), "x");
            vexlo::test::WriteFile(right / name.toStdString(), "x");
            c.change();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return f.ListView1->Model()->FindCaption(name) >= 0 && f.ListView2->Model()->FindCaption(name) >= 0; },
                5000));
            c.back();
            QApplication::processEvents();
            EXPECT_TRUE(inCommandLine ? f.Edit1->hasFocus() : f.ListView1->hasFocus());
            EXPECT_EQ(ActivePanel(), int(apLeft));
        }
    }
}

}  // namespace
}  // namespace panel_looks_test
