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

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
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

namespace {

// The rule of putting a place back, written plainly: the marked names walked in the rows' order,
// the rest looked up among the rows not marked yet; the cursor on the row of the first name of the
// stretch from its own on (each name counting by its last place in the stretch), else of the last
// before it, else on the first row.
PlaceRows PlainPlaceRows(const std::vector<TPanelEntry>& rows, const PanelPlace& place, int currentRow) {
    PlaceRows out;
    std::vector<bool> marked(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) marked[i] = rows[i].marked;
    size_t next = 0;
    for (size_t i = 0; i < rows.size() && next < place.marked.size(); ++i) {
        if (rows[i].kind == TEntryKind::Parent || rows[i].nameBytes != place.marked[next]) continue;
        ++next;
        if (marked[i]) continue;
        marked[i] = true;
        out.marks.push_back(int(i));
    }
    const std::set<QByteArray> rest(place.marked.begin() + ptrdiff_t(next), place.marked.end());
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind != TEntryKind::Parent && !marked[i] && rest.count(rows[i].nameBytes)) out.marks.push_back(int(i));
    std::sort(out.marks.begin(), out.marks.end());
    if (place.cursor < 0 || place.rows.empty()) return out;
    if (currentRow >= 0 && size_t(currentRow) < rows.size() && rows[size_t(currentRow)].nameBytes == place.rows[size_t(place.cursor)])
        return out;
    std::map<QByteArray, qsizetype> known;
    for (qsizetype i = 0; i < qsizetype(place.rows.size()); ++i) known[place.rows[size_t(i)]] = i;
    int after = -1, before = -1, first = -1;
    qsizetype afterAt = 0, beforeAt = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].kind == TEntryKind::Parent) continue;
        if (first < 0) first = int(r);
        const auto it = known.find(rows[r].nameBytes);
        if (it == known.end()) continue;
        if (it->second >= place.cursor && (after < 0 || it->second < afterAt)) after = int(r), afterAt = it->second;
        if (it->second < place.cursor && it->second > beforeAt) before = int(r), beforeAt = it->second;
    }
    out.cursor = after >= 0 ? after : before >= 0 ? before : first;
    return out;
}

}  // namespace

// The place found again in rows read after a command is the plain rule's, whichever side is
// looked up: rows gone (a few, most, all), the rest in another order, names twice (an archive's
// level), rows marked already, a ".." row, the cursor on its own row or elsewhere.
TEST(PlaceFoundAgain, SameRowsAndCursorAsThePlainRule) {
    std::mt19937 random(20261218);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        const int names = 1 + pick(40);
        const auto name = [&](int i) { return QByteArray("n") + QByteArray::number(i); };
        // The rows before the command (names may come twice) and the place taken of them.
        std::vector<QByteArray> before;
        std::vector<bool> wasMarked;
        for (int i = 0, n = pick(60); i < n; ++i) {
            before.push_back(name(pick(names)));
            wasMarked.push_back(pick(3) != 0);
        }
        PanelPlace place;
        for (size_t i = 0; i < before.size(); ++i)
            if (wasMarked[i]) place.marked.push_back(before[i]);
        if (!before.empty() && pick(5) != 0) {
            const int first = pick(int(before.size())), last = first + pick(int(before.size()) - first);
            place.rows.assign(before.begin() + first, before.begin() + last + 1);
            place.cursor = pick(int(place.rows.size()));
        }
        // The rows read again: some or most gone, maybe in another order, maybe new ones and "..".
        std::vector<TPanelEntry> rows;
        if (pick(2)) {
            TPanelEntry parent;
            parent.kind = TEntryKind::Parent;
            parent.nameBytes = "..";
            rows.push_back(parent);
        }
        const int keep = pick(4);  // 0: a few left, else most of them
        for (size_t i = 0; i < before.size(); ++i) {
            if (keep == 0 ? pick(6) != 0 : pick(4) == 0) continue;
            TPanelEntry e;
            e.nameBytes = before[i];
            e.marked = pick(8) == 0;
            rows.push_back(e);
        }
        for (int i = 0, n = pick(3) == 0 ? pick(5) : 0; i < n; ++i) {
            TPanelEntry e;
            e.nameBytes = name(names + pick(5));
            rows.push_back(e);
        }
        const size_t from = !rows.empty() && rows[0].kind == TEntryKind::Parent ? 1 : 0;
        if (pick(4) == 0) std::reverse(rows.begin() + ptrdiff_t(from), rows.end());
        else if (pick(4) == 0) std::shuffle(rows.begin() + ptrdiff_t(from), rows.end(), random);
        const int current = rows.empty() || pick(4) == 0 ? -1 : pick(int(rows.size()));
        const PlaceRows expected = PlainPlaceRows(rows, place, current);
        const PlaceRows found = FindPlaceRows(rows, place, current);
        EXPECT_EQ(found.marks, expected.marks);
        EXPECT_EQ(found.cursor, expected.cursor);
    }
}

}  // namespace
}  // namespace selection_gathering_test
