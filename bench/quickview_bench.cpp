// Quick view: the time from the cursor's rest (the display call) to the first paint of the shown
// item for a 2 MB text, a 2 MB RTF, a 24-megapixel JPEG and a .docx; and the folder summary of a
// 100,000-file tree against `du -sb` on the same tree.
// Run: build/bench/bench_quickview_bench [folder-for-fixtures]   (offscreen works)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTextEdit>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/PanelRows.h"
#include "shell/StyleRules.h"
#include "viewers/AbnOfficeConverter.h"
#include "viewers/quickview/QuickView.h"

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

// Measures the time a quick view needs from receiving an item to its first paint, and sets its
// folder summary beside du. The fixtures are written once and reused when the same folder is given
// again. One view shows all the items in turn; each time ends when the forced repaint returns,
// with no turn of the event loop in between, so work that finishes later is not in the figure.
void MakeText(const fs::path& p) {
    if (fs::exists(p)) return;
    std::ofstream out(p, std::ios::binary);
    const std::string line = "The quick view shows the item under the cursor in place of the other panel. 0123456789\n";
    // Stops before the line that would reach 1,999,000 bytes, so the file stays just under 2 MB.
    for (size_t n = 0; n + line.size() < 1999000; n += line.size()) out << line;
}

void MakeRtf(const fs::path& p) {
    if (fs::exists(p)) return;
    std::ofstream out(p, std::ios::binary);
    out << "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}\\f0\\fs20 ";
    size_t n = 0;
    for (int i = 0; n < 1990000; ++i) {
        // Each paragraph switches weight, slant and font, so the reader has formatting to handle
        // throughout. The \' escapes are bytes in the code page that the header declares.
        const std::string par = "{\\b Paragraph " + std::to_string(i) + "} with {\\i some} \\f1 mixed\\f0  fonts and \\'ef\\'f0\\'e8\\'e2\\'e5\\'f2.\\par\n";
        out << par;
        n += par.size();
    }
    // Closes the group opened by the header's first brace.
    out << "}";
}

void MakeJpeg(const fs::path& p) {
    if (fs::exists(p)) return;
    QImage img(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&img);
    QLinearGradient g(0, 0, 6000, 4000);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, Qt::yellow);
    painter.fillRect(img.rect(), g);
    // Scattered by fixed arithmetic, so the picture is the same on each run: i = 1 is centred at
    // (1919, 729).
    for (int i = 0; i < 400; ++i) painter.drawEllipse(QPoint((i * 7919) % 6000, (i * 104729) % 4000), 60, 40);
    painter.end();
    img.save(QString::fromStdString(p.string()), "JPEG", 90);
}

void MakeDocx(const fs::path& dir, const fs::path& p) {
    if (fs::exists(p)) return;
    TAbnOfficeConverter probe;
    // Without a converter no .docx appears, and main reports the missing fixture instead of a
    // time.
    if (probe.Program().isEmpty()) return;
    const fs::path txt = dir / "doc.txt";
    {
        // The enclosing block closes the stream, so the text is on file before the converter reads
        // it.
        std::ofstream out(txt);
        for (int i = 0; i < 3000; ++i) out << "Line " << i << " of the office document for the quick view.\n";
    }
    // Waits for the converter to finish. The result takes the base name of its input, doc.txt to
    // doc.docx, so p must be doc.docx in dir.
    QProcess::execute(probe.Program(), {"--headless", "--convert-to", "docx", "--outdir",
                                        QString::fromStdString(dir.string()), QString::fromStdString(txt.string())});
}

void MakeTree(const fs::path& root) {
    // The marker is written last, so a tree left half built by an interrupted run is written
    // again.
    if (fs::exists(root / "done")) return;
    for (int d = 0; d < 1000; ++d) {
        const fs::path sub = root / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f) {
            std::ofstream out(sub / ("f" + std::to_string(f)), std::ios::binary);
            // Sizes run from 0 to 2999 bytes and depend only on the indexes: d = 10, f = 20 gives
            // 1310 + 340 = 1650.
            out << std::string(size_t((d * 131 + f * 17) % 3000), 'x');
        }
    }
    std::ofstream(root / "done") << "1";
}

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vexlo-quickview-bench";
    fs::create_directories(dir);
    std::printf("fixtures in %s\n", dir.c_str());
    MakeText(dir / "text.txt");
    MakeRtf(dir / "text.rtf");
    MakeJpeg(dir / "photo.jpg");
    MakeDocx(dir, dir / "doc.docx");
    MakeTree(dir / "tree");

    // Filled in before the view is constructed from it.
    TQuickViewEnv env;
    env.rules = [] { return std::vector<TQuickViewRule>{{"*.jpg", 2}, {"*.docx", 3}}; };
    env.matchFile = [](const QString& masks, const QString& name) { return MatchFile(masks, name); };
    env.formatSizeUnits = [](int64_t v) { return FormatSizeUnits(v); };
    TQuickView view(env);
    view.resize(640, 700);
    view.show();
    // Handles the events of showing the window now, so that they are not charged to the first
    // item.
    QApplication::processEvents();

    const auto show = [&](const fs::path& p, bool folder) {
        TQuickViewItem item;
        item.path = QString::fromStdString(p.string());
        item.folder = folder;
        QElapsedTimer t;
        t.start();
        view.ShowQuickView(item);
        view.repaint();  // the first paint of what is shown
        return Ms(t);
    };
    for (const char* name : {"text.txt", "text.rtf", "photo.jpg", "doc.docx"}) {
        if (!fs::exists(dir / name)) {
            std::printf("%-10s  (no fixture: LibreOffice missing?)\n", name);
            continue;
        }
        show(dir / "text.txt", false);  // something else first, as after a cursor move
        const double ms = show(dir / name, false);
        std::printf("%-10s  %9.1f ms to first paint (%lld bytes)\n", name, ms, (long long)fs::file_size(dir / name));
    }

    const double summary = show(dir / "tree", true);
    // Covers starting the shell and du as well as the count itself.
    QElapsedTimer t;
    t.start();
    const int rc = std::system(("du -sb '" + (dir / "tree").string() + "' > /dev/null").c_str());
    const double du = Ms(t);
    // A non-zero status is noted beside the time, since a du that failed may have stopped early.
    std::printf("folder summary of 100,000 files: %.1f ms; du -sb: %.1f ms%s; ratio %.2f\n", summary, du,
                rc == 0 ? "" : " (du failed)", du > 0 ? summary / du : 0.0);
    return 0;
}
