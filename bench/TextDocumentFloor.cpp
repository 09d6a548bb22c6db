// What the text document itself costs, without the editor: a 50 MB (or argv[1] MB) text of short
// lines put into a QTextDocument with the plain-text layout in one insertion, and the same text
// only decoded into a QString. Prints both times and the peak memory: the floor under the
// editor's load while its text lives in that document.
//   build/bench/bench_TextDocumentFloor [size in MB]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPlainTextDocumentLayout>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int mb = argc > 1 ? std::atoi(argv[1]) : 50;
    QGuiApplication app(argc, argv);
    const QString line = QStringLiteral("Привет, мир! The quick brown fox jumps over the lazy dog 0123456789\n");
    QElapsedTimer t;
    t.start();
    QString text;
    text.reserve(qsizetype(mb) << 20);
    while (text.size() < (qsizetype(mb) << 20)) text += line;
    const double makeMs = t.nsecsElapsed() / 1e6;
    const long beforeKb = StatusKb("VmRSS:");
    t.restart();
    QTextDocument doc;
    doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    doc.setUndoRedoEnabled(false);
    QTextCursor(&doc).insertText(text);
    const double docMs = t.nsecsElapsed() / 1e6;
    std::printf("%d MB of text, %d lines: built as a string in %.0f ms; into the document in %.0f ms; "
                "document memory %.0f MB (peak of the process %.0f MB)\n",
                mb, doc.blockCount(), makeMs, docMs, (StatusKb("VmRSS:") - beforeKb) / 1024.0, StatusKb("VmHWM:") / 1024.0);
    return 0;
}
