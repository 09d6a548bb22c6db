// The editor on a large text: open a 50 MB CP1251 text, scroll to its end, save it, and report the
// times and the process's memory peak. The peer is cp (copying the same file) and iconv (the same
// code-page decoding); ratios are editor time / peer time.
//   build/bench/bench_ScrivletLargeText [size in MB, default 50] [nowrap]
#include "viewers/Text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double TimeCommand(const std::string& cmd) {
    QElapsedTimer t;
    t.start();
    if (std::system(cmd.c_str()) != 0) return -1;
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int mb = argc > 1 ? std::atoi(argv[1]) : 50;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    setenv("VEXLO_HOME", dir.path().toLocal8Bit().constData(), 1);
    if (argc > 2 && std::string(argv[2]) == "nowrap") {
        QFile ini(dir.path() + QStringLiteral("/Vexlo.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[Txt]\nPerTxt=0\n");
    }
    const QString file = dir.path() + QStringLiteral("/big.txt");
    {
        // Lines of CP1251 Cyrillic and Latin text, CR LF ended.
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        const QByteArray line = QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0! The quick brown fox jumps over the lazy dog 0123456789\r\n");
        QByteArray block;
        for (int i = 0; i < 1000; ++i) block += line;
        while (f.size() < qint64(mb) << 20) f.write(block);
    }
    const qint64 size = QFile(file).size();
    const long baseKb = PeakRssKb();
    QElapsedTimer t;
    t.start();
    vexlo::ui::TFormT form({QStringLiteral("scrivlet"), file});
    form.show();
    form.FormShow();
    QCoreApplication::processEvents();
    const double openMs = t.nsecsElapsed() / 1e6;
    t.restart();
    form.RichEdit1->moveCursor(QTextCursor::End);
    form.RichEdit1->ensureCursorVisible();
    form.RichEdit1->verticalScrollBar()->setValue(form.RichEdit1->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const double scrollMs = t.nsecsElapsed() / 1e6;
    t.restart();
    form.RichEdit1->textCursor().insertText(QStringLiteral("!"));
    const bool saved = form.SaveDocument();
    const double saveMs = t.nsecsElapsed() / 1e6;
    const long peakKb = PeakRssKb();
    const std::string path = file.toStdString();
    const double cpMs = TimeCommand("cp '" + path + "' '" + path + ".copy'");
    const double iconvMs = TimeCommand("iconv -f cp1251 -t utf-8 '" + path + "' > '" + path + ".utf8'");
    std::printf("text: %.1f MB, saved: %s\n", size / 1048576.0, saved ? "yes" : "NO");
    std::printf("open %.0f ms, scroll to end %.0f ms, save %.0f ms\n", openMs, scrollMs, saveMs);
    std::printf("memory peak %.1f MB (%.1f MB before opening; %.1f x the file)\n", peakKb / 1024.0, baseKb / 1024.0,
                (peakKb - baseKb) * 1024.0 / size);
    std::printf("peers: cp %.0f ms, iconv %.0f ms; ratios: open/iconv %.1f, save/cp %.1f\n", cpMs, iconvMs,
                openMs / iconvMs, saveMs / cpMs);
    form.SetModified(false);
    return saved ? 0 : 1;
}
