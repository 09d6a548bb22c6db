// Readers of someone else's bytes outside the archive engine, fed shapes rather than sizes: the
// quick view's RTF (table rows with and without \intbl, nested tables, groups nested deep, one
// endless paragraph), its web pages (elements, inline elements and tables nested deep, many
// paragraphs) and the FTP listing reader (many rows, very long names). Each reader's peak memory
// stays within 256 MB + 8 times the input's size, a document larger than the view shows its start
// under the line that says so, and the waiting text is on show while a rich text is read and laid
// out off the window's thread. (Before, 20,000 table rows without \intbl took the view a minute and
// 1 GB; 20 tables one inside the other held the page's worker for ever.)
#include "locations/LocationSource.h"
#include "locations/ftp/FtpListing.h"
#include "support/TestSupport.h"
#include "viewers/quickview/QuickView.h"

#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace hostile_shapes_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A field of /proc/self/status in KB.
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// The peak resident memory `work` adds to the process, in KB: what earlier rows freed is given
// back to the system and the peak set back to the present before it runs.
long PeakGrowthKb(const std::function<void()>& work) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    work();
    return StatusKb("VmHWM") - before;
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kRtfHead = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n";

// `rows` table rows of two cells, the cells' paragraphs marked \intbl or not (as some writers
// leave it out).
std::string RtfRows(int rows, bool intbl) {
    std::string r = kRtfHead;
    const std::string in = intbl ? "\\intbl " : "";
    for (int i = 0; i < rows; ++i)
        r += "\\trowd\\cellx2000\\cellx4000\n" + in + "Row " + std::to_string(i) + " a\\cell " + in + "Row b\\cell\\row\n";
    return r + "}";
}

// Rows holding a table of their own (\itap2, \nestcell, \nestrow).
std::string RtfNestedTables(int rows) {
    std::string r = kRtfHead;
    for (int i = 0; i < rows; ++i)
        r += "\\trowd\\cellx4000\\pard\\intbl\\itap2 inner a\\nestcell inner b\\nestcell{\\*\\nesttableprops\\trowd"
             "\\cellx2000\\cellx4000\\nestrow}\\itap1 outer\\cell\\row\n";
    return r + "}";
}

struct ShapeCase {
    const char* name;
    const char* file;     // the quick view's rows; none for the listing reader
    std::string bytes;
    bool cut;             // the view says it shows the start only
};

}  // namespace

TEST(HostileShapes, EveryReaderStaysWithinItsBoundWhateverTheShape) {
    TempDir dir;
    std::string listing;
    const ShapeCase cases[] = {
        {"RTF: 20,000 rows without \\intbl", "rows.rtf", RtfRows(20000, false), true},
        {"RTF: 20,000 rows with \\intbl", "rows-intbl.rtf", RtfRows(20000, true), true},
        {"RTF: 8,000 rows holding a table each", "nested.rtf", RtfNestedTables(8000), false},
        {"RTF: groups nested 300,000 deep", "groups.rtf", kRtfHead + Repeat("{\\b ", 300000) + "deep" + Repeat("}", 300000) + "}", false},
        {"RTF: one paragraph of 1.5 MB", "paragraph.rtf", kRtfHead + Repeat("word ", 300000) + "}", false},
        {"RTF: one word of 1.5 MB", "word.rtf", kRtfHead + std::string(1500000, 'w') + "}", false},
        {"page: 200,000 elements nested", "divs.html", "<html><body>" + Repeat("<div>x", 200000) + "</body></html>", true},
        {"page: 100,000 inline elements nested", "inline.html", Repeat("<b><i>", 100000) + "x", true},
        {"page: tables 40 deep, 1,000 times", "tables.html",
         Repeat(Repeat("<table><tr><td>x", 40) + Repeat("</td></tr></table>", 40), 1000), true},
        {"page: 300,000 paragraphs", "paragraphs.html", Repeat("<p>x", 300000), true},
        {"page: 30,000 options nested", "options.html", "<select>" + Repeat("<option>x", 30000), true},
        {"page: a word of 1.5 MB", "word.html", "<p>" + std::string(1500000, 'w'), true},
        {"page: 1.5 MB of \"<\" that begin no tag", "lessthan.html", Repeat("x< ", 500000), false},
        {"FTP listing: 100,000 rows", nullptr,
         [] {
             std::string l;
             for (int i = 0; i < 100000; ++i)
                 l += "-rw-r--r--   1 owner    group        1234 Jan 05 10:30 file" + std::to_string(i) + ".txt\r\n";
             return l;
         }(),
         false},
        {"FTP listing: 64 KB names", nullptr,
         Repeat("-rw-r--r--   1 owner    group        1234 Jan 05 10:30 " + std::string(65536, 'n') + "\r\n", 100), false},
        {"FTP listing: 1 MB name", nullptr, "drwxr-xr-x 2 0 0 4096 Dec 14 13:07 " + std::string(1 << 20, 'd') + "\r\n", false},
    };
    TQuickViewEnv env;
    env.rules = [] { return std::vector<TQuickViewRule>{{QStringLiteral("*.html"), 4}}; };
    env.matchFile = [](const QString& masks, const QString& name) { return masks == QStringLiteral("*.html") && name.endsWith(QStringLiteral(".html")); };
    env.balloonPoint = [] { return QPoint(10, 10); };
    auto view = std::make_unique<TQuickView>(std::move(env));
    view->resize(600, 500);
    view->show();
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long boundKb = 256 * 1024 + 8 * long(c.bytes.size() / 1024);
        if (!c.file) {
            const QByteArray text = QByteArray::fromStdString(c.bytes);
            size_t entries = 0;
            int64_t tooLong = 0, longest = 0;
            const long grew = PeakGrowthKb([&] {
                const auto listing = vexlo::locations::ftp::ParseFtpListing(text, false);
                entries = listing.entries.size();
                tooLong = listing.tooLong;
                longest = listing.longest;
            });
            std::printf("%s: %zu bytes, %zu entries, %lld names left out, peak +%ld KB\n", c.name, c.bytes.size(), entries,
                        static_cast<long long>(tooLong), grew);
            // Every row is read whole: a name longer than the system's longest path is left out and
            // counted (never kept), the others are entries.
            size_t rows = 0;
            for (size_t at = c.bytes.find("\r\n"); at != std::string::npos; at = c.bytes.find("\r\n", at + 2)) ++rows;
            EXPECT_EQ(entries + size_t(tooLong), rows);
            if (tooLong > 0) EXPECT_GT(longest, int64_t(vexlo::locations::kLongestListedName));
            EXPECT_LT(grew, boundKb);
            continue;
        }
        WriteFile(dir / c.file, c.bytes);
        // What the text area shows while the reader works (the waiting text, not a blank).
        QString meanwhile;
        bool waited = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (waited) return;
            waited = true;
            meanwhile = view->RichEdit1->toPlainText();
        });
        probe.start(100);
        TQuickViewItem item;
        item.path = Q(dir / c.file);
        const long grew = PeakGrowthKb([&] { view->ShowQuickView(item); });
        probe.stop();
        const QString shown = c.file && std::string(c.file).ends_with(".html") && view->WebViewer
                                  ? view->WebViewer->toPlainText()
                                  : view->RichEdit1->toPlainText();
        std::printf("%s: %zu bytes, peak +%ld KB, %lld characters shown\n", c.name, c.bytes.size(), grew,
                    static_cast<long long>(shown.size()));
        EXPECT_LT(grew, boundKb);
        if (waited) {
            EXPECT_EQ(meanwhile, QStringLiteral("Подождите, идёт просмотр...")) << meanwhile.left(200).toStdString();
        }
        EXPECT_TRUE(view->WhatIsShown() == TQuickView::Shown::Text || view->WhatIsShown() == TQuickView::Shown::Web);
        EXPECT_EQ(shown.startsWith(QStringLiteral("Файл слишком велик для быстрого просмотра: показано начало,")), c.cut)
            << shown.left(200).toStdString();
        view->Clear();
        fs::remove(dir / c.file);
    }
}

}  // namespace
}  // namespace hostile_shapes_test
