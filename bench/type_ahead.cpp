// Type-ahead in a panel of 1,000,000 files (names f0000000.txt ... in name order, as a read sorts
// them): the time one typed key takes to put the cursor on its row, against `look -f` (a search by
// halving a sorted file of the same names) for the same prefixes, and against the row-by-row search
// over the shown names that the panels used before (Qt's own keyboard search), median of the runs.
// Then where "f0899999" typed at 80 ms a key lands, with each search taking what it takes.
// Run: build/bench/bench_type_ahead [count] [runs]
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/PanelRows.h"
#include "shell/VexloM.h"

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string Name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%07d.txt", i);
    return name;
}

QString Landed(const TPanelView& view) {
    const QModelIndex at = view.currentIndex();
    return at.isValid() ? view.Model()->Row(at.row()).Name() : QStringLiteral("(none)");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VEXLO_SAFE", "1", 1);
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    std::vector<TPanelEntry> rows(1);
    rows[0].nameBytes = "..";
    rows[0].kind = TEntryKind::Parent;
    for (int i = 0; i < count; ++i) {
        TPanelEntry e;
        e.nameBytes = QByteArray::fromStdString(Name(int((int64_t(i) * 7919) % count)));
        e.size = i % 100;
        rows.push_back(std::move(e));
    }
    SortRows(TSortChoice::Name, rows.begin() + 1, rows.begin() + 1, rows.begin() + 1, rows.end());
    const fs::path sorted = fs::temp_directory_path() / "vexlo-type-ahead-names.txt";
    {
        std::ofstream out(sorted);
        for (size_t i = 1; i < rows.size(); ++i) out << rows[i].nameBytes.constData() << '\n';
    }
    TPanelView view(1, nullptr);
    view.Model()->SetRows(rows);
    view.resize(400, 600);

    const QString target = QString::fromStdString(Name(count * 9 / 10 - 1));  // "f0899999.txt" for a million
    std::vector<QString> prefixes;
    for (int k = 1; k <= 8; ++k) prefixes.push_back(target.left(k));

    // One key: a new text from the first row, then each longer prefix from where the last one landed.
    std::vector<double> ours, rowByRow, look;
    for (int r = 0; r < runs; ++r) {
        view.setCurrentIndex(view.Model()->index(0, 0));
        view.EndTyping();
        QElapsedTimer t;
        quint64 stamp = 1000;
        for (const QString& p : prefixes) {
            t.start();
            view.TypeAhead(p.right(1), stamp += 80);
            ours.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // The row-by-row search, as Qt does it for the view (one search per prefix, from the top).
        for (const QString& p : prefixes) {
            view.setCurrentIndex(view.Model()->index(0, 0));
            t.start();
            const QModelIndexList found =
                view.Model()->match(view.Model()->index(0, 0), Qt::DisplayRole, p, 1, Qt::MatchStartsWith | Qt::MatchWrap);
            rowByRow.push_back(double(t.nsecsElapsed()) / 1e6);
            (void)found;
        }
        for (const QString& p : prefixes) {
            const std::string cmd = "look -f '" + p.toStdString() + "' '" + sorted.string() + "' | head -n 1 > /dev/null";
            t.start();
            if (std::system(cmd.c_str()) != 0) return 1;
            look.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    const double o = Median(ours), q = Median(rowByRow), l = Median(look);
    std::printf("type-ahead, %d files, one key (ms, median of %zu): ours %.3f, row by row %.1f, look -f %.2f\n", count,
                ours.size(), o, q, l);
    std::printf("ratio ours/look %.5f, row by row/look %.2f (lower is better)\n", o / l, q / l);

    // "f0899999" typed at 80 ms a key: the keys' own times keep the text, however long each takes.
    view.setCurrentIndex(view.Model()->index(0, 0));
    view.EndTyping();
    quint64 stamp = 5000;
    for (const QChar c : target.left(8)) view.TypeAhead(QString(c), stamp += 80);
    std::printf("typed %s at 80 ms a key: landed on %s\n", qPrintable(target.left(8)), qPrintable(Landed(view)));
    // The same through Qt's own search, whose text restarts when a key comes later than the input
    // interval after the one before it reached the window (the panels before this change).
    view.setCurrentIndex(view.Model()->index(0, 0));
    QElapsedTimer typing;
    typing.start();
    for (const QChar c : target.left(8)) view.QTreeView::keyboardSearch(QString(c));
    std::printf("the same through the row-by-row search: landed on %s (%.1f s for the 8 keys)\n", qPrintable(Landed(view)),
                double(typing.elapsed()) / 1000.0);
    fs::remove(sorted);
    return 0;
}
