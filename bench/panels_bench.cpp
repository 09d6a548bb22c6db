// Panels: fill and sort a 100,000-file folder (against find | sort), mark by mask on 50,000 rows,
// and the longest event-loop stall while the icon worker hands over icons for 100,000 rows.
// Run: build/bench/bench_panels_bench [folder-for-fixtures]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "shell/Marking.h"
#include "shell/PanelRows.h"
#include "shell/PanelThreads.h"
#include "kit/Questions.h"
#include "shell/VexloM.h"

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

// Measures panel work on large folders through the program's own form, by default without a
// display. The fixture folders are written once and reused by later runs. One form serves all the
// steps, and their order matters: the last refresh of the 100,000-file folder supplies the rows
// for the icon step, and only then does the panel move to the 50,000-file folder for marking. The
// icon step runs a real event loop, which a timer both measures and ends.
void MakeFiles(const fs::path& dir, int count) {
    fs::create_directories(dir);
    const char* exts[] = {".txt", ".png", ".c", ".tar.gz", ".pdf", ""};
    for (int i = 0; i < count; ++i) {
        // 7919 is prime and does not divide the counts used, so each number comes up once but out
        // of order, which leaves the sort real work: i = 13 gives 102947 % 100000, file2947.png.
        // The largest product, 99,999 * 7919, still fits in an int.
        const std::string name = dir / ("file" + std::to_string((i * 7919) % count) + exts[i % 6]);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Every third file stays empty; the others get 0 to 10 bytes of the 11-byte text.
            if (i % 3) (void)!write(fd, "hello world", size_t(i % 11));
            close(fd);
        }
    }
}

double PeerMs(const fs::path& dir) {
    // The doubled backslashes leave \t and \n for find to expand. LC_ALL=C applies to sort alone,
    // which then compares bytes, with -f folding ASCII case. The time includes starting the shell
    // and both programs.
    const std::string cmd = "find '" + dir.string() + "' -maxdepth 1 -printf '%f\\t%s\\n' | LC_ALL=C sort -f > /dev/null";
    QElapsedTimer t;
    t.start();
    if (std::system(cmd.c_str()) != 0) return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a platform already set in the environment, so the bench can also run on a
    // real display. It must come before QApplication, which picks the platform when it is
    // constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VEXLO_SAFE", "1", 1);
    QApplication app(argc, argv);
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vexlo-panels-bench";
    const fs::path big = base / "files100k", half = base / "files50k";
    // Only the folder's existence is checked: a change to MakeFiles has no effect until the old
    // fixtures are deleted.
    if (!fs::exists(big)) MakeFiles(big, 100000);
    if (!fs::exists(half)) MakeFiles(half, 50000);
    setenv("VEXLO_HOME", (base / "home").c_str(), 1);

    TForm1 form;
    InstallMarking(form);
    form.show();

    // Fill and sort (the listing source and the name sort), best of 3, against find | sort -f.
    double ours = 1e18, peer = 1e18, whole = 1e18;
    const QString path = QString::fromStdString(big.string()) + '/';
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        // Asks the panel's listing source directly, so this time covers listing, filling the
        // tables and sorting, but no rows or icons.
        const vexlo::locations::LocationListing listing =
            form.Panel(1).sources.For(LocationKind::FileSystem)->List(Location::FileSystem(vexlo::locations::PathBytes(path)), {});
        TListingTables tables;
        for (const auto& f : listing.folders) {
            TPanelEntry& d = tables.DirTable.emplace_back();
            d.nameBytes = f.nameBytes;
            d.kind = TEntryKind::Folder;
        }
        for (const auto& f : listing.files) {
            TPanelEntry e;
            e.nameBytes = f.nameBytes;
            e.size = f.size;
            tables.FileTable.push_back(std::move(e));
        }
        SortListingTables(TSortChoice::Name, tables);
        ours = std::min(ours, double(t.nsecsElapsed()) / 1e6);
        peer = std::min(peer, PeerMs(big));
        // RefreshPanel takes no path, so the folder is handed over through LeftPath.
        LeftPath = path;
        // Restarted so that the find and sort run just above is not counted in the panel read.
        t.restart();
        form.RefreshPanel(form.ListView1);  // the whole read: listing, sort, rows, icon pass started
        whole = std::min(whole, double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("fill+sort 100000 files: %.1f ms; find|sort -f: %.1f ms; ratio %.2f\n", ours, peer, ours / peer);
    std::printf("whole panel read of 100000 files (rows shown): %.1f ms\n", whole);

    // Longest stall of the event loop while the icon worker delivers icons for the 100,000 rows.
    StartIconPass(form, 1);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The 1 ms timer fires only when the loop is free, so a long gap between ticks is time the
        // loop was held: ticks at 10, 11 and 48 ms give a longest stall of 37. The gap is recorded
        // before the check that quits, so the last one counts too.
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (!IconPassRunning(1)) app.quit();
    });
    tick.start(1);
    app.exec();
    tick.stop();
    std::printf("icons for 100000 rows: %lld ms in all; longest event-loop stall %lld ms\n",
                static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));

    // Mark by mask on 50,000 rows.
    LeftPath = QString::fromStdString(half.string()) + '/';
    form.RefreshPanel(form.ListView1);
    // The refresh has started an icon pass; it is stopped so that its work does not overlap the
    // marking times.
    StopIconPass(1);
    ScriptedAnswerer script;
    // The masks come from the script, one pushed before each call, so no question waits for a
    // user.
    ScopedAnswerer scope(&script);
    double markMs = 1e18;
    for (int round = 0; round < 3; ++round) {
        script.Push(1, QStringLiteral("*1*.txt"));
        QElapsedTimer t;
        t.start();
        MarkByMask(form, 1);
        markMs = std::min(markMs, double(t.nsecsElapsed()) / 1e6);
        // Clears the marks after the time is taken, so that each round starts from unmarked rows.
        script.Push(1, QStringLiteral("*"));
        UnmarkByMask(form, 1);
    }
    std::printf("mark by mask on %d rows: %.1f ms\n", form.ListView1->Model()->rowCount(), markMs);
    return 0;
}
