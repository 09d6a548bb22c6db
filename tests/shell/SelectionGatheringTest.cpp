// A command over the file system gathers the panel's selection once: the names alone, in one pass
// over the rows (no shown names made, no second pass to see whether anything is marked, no copy of
// every row's name to put the cursor back). The work is counted, never timed: the host counts the
// rows it looks at, and a command over 20,000 marked rows looks at each a few times at most.
// (bench/large_selection_keys.sh measures the window's waits at 1,000,000 rows.)
#include "kit/Questions.h"
#include "shell/Marking.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace selection_gathering_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

// The main window's host, counting how the commands ask it for their rows.
class CountingHost : public OperationsHost {
public:
    using OperationsHost::OperationsHost;
    std::vector<PanelItem> Selection(int panel) override {
        ++shownNameGatherings;
        return OperationsHost::Selection(panel);
    }
    std::vector<std::string> SelectedNames(int panel) override {
        ++nameGatherings;
        auto names = OperationsHost::SelectedNames(panel);
        gathered += names.size();
        return names;
    }
    PanelPlace PlaceOf(int panel) override {
        ++places;
        PanelPlace place = OperationsHost::PlaceOf(panel);
        placeRows += place.rows.size();
        placeMarked += place.marked.size();
        return place;
    }
    int shownNameGatherings = 0, nameGatherings = 0, places = 0;
    size_t gathered = 0, placeRows = 0, placeMarked = 0;
};

class SelectionGathering : public WindowHome {
protected:
    // The left panel on a folder of `files` empty files f0000000 ...; the right one on "right".
    void ShowFiles(TForm1& form, int files) {
        const fs::path dir = data / "many";
        fs::create_directories(dir);
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        char name[32];
        for (int i = 0; i < files; ++i) {
            std::snprintf(name, sizeof name, "f%07d", i);
            const int f = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(f, 0) << name;
            ::close(f);
        }
        ::close(fd);
        ShowWindow(form, false);
        form.Panel(1).path = Q(dir) + QLatin1Char('/');
        form.RefreshPanel(form.ListView1);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
    }
    static size_t MarkedRows(TForm1& form) {
        size_t n = 0;
        for (int r = 0; r < form.ListView1->Model()->rowCount(); ++r) n += CountsAsMarked(form.ListView1, r);
        return n;
    }
    static QString Cursor(TForm1& form) {
        const QModelIndex at = form.ListView1->currentIndex();
        return at.isValid() ? form.ListView1->Model()->Row(at.row()).Name() : QString();
    }
};

}  // namespace

// F8, F5 and F6 between two folders, each with three of ten rows marked: one gathering of the names
// (the three), no shown names made: the place taken to put the marks back is that gathering (its
// marks are the items, handed over whole), whose rows are the few around the cursor.
TEST_F(SelectionGathering, EachCommandGathersTheNamesOnce) {
    struct Case {
        const char* name;
        void (*command)(IPanelHost&);
        int answer;  // scripted answer to a question, 0 when none is asked
        size_t leftAfter;
    };
    const Case cases[] = {
        {"F8 declined", DeletesClick, 2, 10},
        {"F8", DeletesClick, 1, 7},
        {"F5", CopysClick, 0, 10},
        {"F6", MovesClick, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "many");
        for (const auto& e : fs::directory_iterator(data / "right")) fs::remove_all(e.path());
        TForm1 form;
        ShowFiles(form, 10);
        for (const char* n : {"f0000002", "f0000005", "f0000006"}) {
            form.FocusItemByCaption(QString::fromLatin1(n), form.ListView1);
            QTest::keyClick(form.ListView1, Qt::Key_Insert);
        }
        form.FocusItemByCaption(QStringLiteral("f0000005"), form.ListView1);
        ScriptedAnswerer answers;
        if (c.answer) answers.Push(c.answer);
        ScopedAnswerer scope(&answers);
        CountingHost host(&form);
        c.command(host);
        EXPECT_EQ(answers.Asked().size(), c.answer ? 1u : 0u);
        EXPECT_EQ(host.shownNameGatherings, 0);
        EXPECT_EQ(host.nameGatherings, 0);
        EXPECT_EQ(host.places, 1);
        EXPECT_EQ(host.placeMarked, 3u);
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(data / "many"), fs::directory_iterator())), c.leftAfter);
    }
}

// F8 on 20,000 marked rows, declined: the question counts them, the rows keep their marks and the
// cursor its row, and the host looked at each row a few times (gathering, place with the marked
// stretch around the cursor, marks and cursor put back), not once per marked row; the place holds the marked rows and a few others, never the
// folder's every row.
TEST_F(SelectionGathering, TwentyThousandMarkedRowsAreGatheredInOnePass) {
    constexpr int kFiles = 20000;
    TForm1 form;
    ShowFiles(form, kFiles);
    const auto rows = uint64_t(form.ListView1->Model()->rowCount());
    QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
    ASSERT_EQ(MarkedRows(form), size_t(kFiles));
    form.FocusItemByCaption(QStringLiteral("f0012345"), form.ListView1);
    ScriptedAnswerer answers;
    answers.Push(2);
    ScopedAnswerer scope(&answers);
    CountingHost host(&form);
    DeletesClick(host);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("(20000)"))) << answers.Asked()[0].text.toStdString();
    EXPECT_EQ(host.nameGatherings, 0);  // the place's marks are the items
    EXPECT_EQ(host.shownNameGatherings, 0);
    EXPECT_EQ(host.places, 1);
    EXPECT_EQ(host.placeMarked, size_t(kFiles));
    EXPECT_LE(host.placeRows, size_t(kFiles));
    EXPECT_LE(host.RowsVisited(), 6 * rows) << "rows " << rows;
    EXPECT_EQ(MarkedRows(form), size_t(kFiles));
    EXPECT_EQ(form.Panel(1).markedCount, kFiles);
    EXPECT_EQ(Cursor(form), QStringLiteral("f0012345"));
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(data / "many"), fs::directory_iterator())), size_t(kFiles));
}

// The place kept for the cursor is the stretch around it; the cursor still finds the nearest row
// that stayed: after the marked rows around it went, and when only rows far from it are left.
TEST_F(SelectionGathering, CursorFindsTheNearestRowLeftBeyondTheMarkedOnes) {
    struct Case {
        const char* name;
        int firstMarked, lastMarked;  // rows f<first> ... f<last> marked and deleted
        const char* cursor;
        const char* cursorAfter;
    };
    const Case cases[] = {
        {"a long run of marked rows after the cursor", 100, 299, "f0000100", "f0000300"},
        {"the marked rows reach the end", 300, 399, "f0000350", "f0000299"},
        {"every row", 0, 399, "f0000200", ".."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "many");
        TForm1 form;
        ShowFiles(form, 400);
        std::vector<int> rows;
        char name[32];
        for (int i = c.firstMarked; i <= c.lastMarked; ++i) {
            std::snprintf(name, sizeof name, "f%07d", i);
            rows.push_back(form.ListView1->Model()->FindCaption(QString::fromLatin1(name)));
        }
        form.ListView1->Model()->SetMarkedRows(rows, true);
        form.Panel(1).markedCount = int64_t(rows.size());
        form.FocusItemByCaption(QString::fromLatin1(c.cursor), form.ListView1);
        ScriptedAnswerer answers;
        answers.Push(1);
        ScopedAnswerer scope(&answers);
        QTest::keyClick(form.ListView1, Qt::Key_F8);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(Cursor(form), QString::fromLatin1(c.cursorAfter));
        EXPECT_EQ(MarkedRows(form), 0u);
    }
}

}  // namespace
}  // namespace selection_gathering_test
