// The file search against find and grep on the same data, in one run:
//  - names: a tree of 200,000 entries (2,000 folders of 100 files), mask "*7.txt", against
//    `find DIR -not -path '*/.*' -iname '*7.txt'`;
//  - contents: a 500 MB mixed corpus (texts with a Cyrillic text here and there, random binary
//    files), the text "искомая строка" in both search forms, against
//    `LC_ALL=C.UTF-8 grep -rliF` on the same folder.
// Each is run three times after a warm-up, alternating, and the best times give the ratios.
// Usage: bench_file_search [entries] [corpus-MB]
#include "operations/search/FileSearch.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace vexlo::ui;

namespace {

// Times a file search against find and grep on trees it generates in a fresh temporary folder,
// first by name mask, then by contained text. Each phase writes its files, times both sides
// through Compare, gets the peer's hit count from a separate untimed run and prints the result.
// Both phases share one hit counter, which restarts with each search and so ends with the count of
// the last run. The name tree is deleted before the corpus is written, so the two never take up
// disk space together.
double Seconds(const std::function<void()>& run) {
    const auto s = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
}

// Best of three runs each, alternating, after one warm-up run of each.
std::pair<double, double> Compare(const std::function<void()>& ours, const std::function<void()>& peer) {
    ours();
    peer();
    // Seconds, far above a real run, so that the first timed run always replaces them.
    double a = 1e9, b = 1e9;
    for (int i = 0; i < 3; ++i) {
        // One run of each side per round, so that a slow drift in machine load falls on both
        // alike.
        a = std::min(a, Seconds(ours));
        b = std::min(b, Seconds(peer));
    }
    return {a, b};
}

// Counts newlines, which equals hits because find and grep -l print one path per line. A command
// that cannot be started gives 0, the same as no hits.
size_t CountLines(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    size_t n = 0;
    // An int, because EOF must stay distinct from the byte 0xFF.
    for (int c; (c = fgetc(p)) != EOF;)
        if (c == '\n') ++n;
    pclose(p);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int corpusMb = argc > 2 ? std::atoi(argv[2]) : 500;
    // A writable array, since mkdtemp replaces the X's in place; base then points into it.
    char tmpl[] = "/tmp/vexlo-bench-search-XXXXXX";
    const char* base = mkdtemp(tmpl);
    if (!base) return 1;
    const fs::path root(base);

    // --- names ---------------------------------------------------------------------------
    const fs::path tree = root / "tree";
    // Counts the "folder N" directories and the files, but not their "dN" parents. A full folder
    // is 1 + 99 = 100 entries, so 200,000 entries make 2,000 folders under 40 parents.
    int made = 0;
    for (int d = 0; made < entries; ++d) {
        const fs::path dir = tree / ("d" + std::to_string(d / 50)) / ("folder " + std::to_string(d));
        fs::create_directories(dir);
        ++made;
        // The temporary stream closes at once and leaves an empty file. Multiples of 3 become
        // .dat, so of the ten numbers ending in 7 the mask misses 27, 57 and 87: a full folder has
        // 7 hits, the default tree 14,000.
        for (int f = 0; f < 99 && made < entries; ++f, ++made)
            std::ofstream(dir / ("file" + std::to_string(f) + (f % 3 ? ".txt" : ".dat")));
    }
    SearchCriteria names;
    names.nameMatches = [](const QString& n) { return n.endsWith(QLatin1String("7.txt"), Qt::CaseInsensitive); };
    size_t oursHits = 0;
    const auto nameTimes = Compare(
        [&] {
            FileSearch s(names);
            oursHits = 0;
            s.onHit = [&](const SearchHit&) { ++oursHits; };
            s.SearchTree(QByteArray::fromStdString(tree.string()));
        },
        [&] {
            const std::string cmd = "find '" + tree.string() + "' -not -path '*/.*' -iname '*7.txt' > /dev/null";
            (void)std::system(cmd.c_str());
        });
    const size_t findHits = CountLines("find '" + tree.string() + "' -not -path '*/.*' -iname '*7.txt'");
    std::printf("names, %d entries: search %.3f s (%zu hits), find %.3f s (%zu hits), time ratio %.2f (goal <= 2)\n",
                entries, nameTimes.first, oursHits, nameTimes.second, findHits, nameTimes.first / nameTimes.second);
    fs::remove_all(tree);

    // --- contents ----------------------------------------------------------------------------
    const fs::path corpus = root / "corpus";
    fs::create_directories(corpus);
    // A fixed seed gives the same sizes and bytes in each run, so that results can be compared
    // between runs.
    std::mt19937_64 rnd(42);
    const std::string line = "Съешь же ещё этих мягких французских булок, да выпей чаю. The quick brown fox.\n";
    int64_t written = 0;
    // Widened before the shift: from 2048 MB on, the byte count would not fit in an int.
    const int64_t goal = int64_t(corpusMb) << 20;
    for (int i = 0; written < goal; ++i) {
        const fs::path dir = corpus / ("part" + std::to_string(i / 100));
        fs::create_directories(dir);
        std::ofstream out(dir / ("f" + std::to_string(i) + (i % 4 == 0 ? ".bin" : ".txt")), std::ios::binary);
        // From 64 KB to just under 64 KB + 4 MB. The goal is checked only before a file is begun,
        // so the corpus can exceed it by part of the last file.
        const int64_t size = int64_t(64 << 10) + int64_t(rnd() % (4 << 20));
        std::string data;
        data.reserve(size_t(size));
        if (i % 4 == 0) {
            while (int64_t(data.size()) < size) {
                const uint64_t v = rnd();
                data.append(reinterpret_cast<const char*>(&v), 8);
            }
        } else {
            while (int64_t(data.size()) < size) data += line;
            // Upper case here and lower case in the query, so both sides must fold Cyrillic
            // letters. Near the end of the file, so nearly all of it must be read first. At 64 KB
            // or more, the subtraction cannot wrap. Files 7, 14 and 21 get the text; 28 is binary
            // and does not.
            if (i % 7 == 0) data.insert(data.size() - 100, "ИСКОМАЯ СТРОКА");
        }
        out.write(data.data(), std::streamsize(data.size()));
        written += int64_t(data.size());
    }
    SearchCriteria content;
    content.text = QStringLiteral("искомая строка");
    const auto contentTimes = Compare(
        [&] {
            FileSearch s(content);
            oursHits = 0;
            s.onHit = [&](const SearchHit&) { ++oursHits; };
            s.SearchTree(QByteArray::fromStdString(corpus.string()));
        },
        [&] {
            // The UTF-8 locale lets -i fold Cyrillic letters too; the plain C locale folds only
            // ASCII.
            const std::string cmd = "LC_ALL=C.UTF-8 grep -rliF 'искомая строка' '" + corpus.string() + "' > /dev/null";
            (void)std::system(cmd.c_str());
        });
    const size_t grepHits = CountLines("LC_ALL=C.UTF-8 grep -rliF 'искомая строка' '" + corpus.string() + "'");
    const double mb = double(written) / double(1 << 20);
    // Both sides cover the same megabytes, so the throughput ratio is the peer's time over ours:
    // grep at 2 s and the search at 4 s give 0.50. Higher is better here, while in the names ratio
    // lower is better.
    std::printf("contents, %.0f MB: search %.3f s = %.0f MB/s (%zu hits), grep -rliF %.3f s = %.0f MB/s (%zu hits), "
                "throughput ratio %.2f (goal >= 0.5)\n",
                mb, contentTimes.first, mb / contentTimes.first, oursHits, contentTimes.second, mb / contentTimes.second,
                grepHits, contentTimes.second / contentTimes.first);
    fs::remove_all(root);
    return 0;
}
