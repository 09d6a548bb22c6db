// The editor on a large text, as a user meets it: open a CP1251 text (default 50 MB) from the
// command line, press Ctrl+End to reach its last line, Ctrl+Home and PgDn, find a word near the end
// (F3, from the start), type a character and save. Prints the time of each step, the memory (peak and after the steps), and
// ratios against peers on the same file: cp (copying it) and iconv (decoding its code page).
//   build/bench/bench_ScrivletLargeText [size in MB, default 50] [nowrap] [endnow]
// endnow: Ctrl+End right after the first screen shows, without waiting for a background load.
// The "whole text in" figure is 0 for an editor that puts in the rest only as it is needed; its
// Ctrl+End then puts it all in.
// It drives the window only through its key events, its find command and its save, so the same
// source measures any version of the editor.
#include "viewers/Text.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "viewers/TextControl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// CPU time of this process: on a busy machine closer to what an idle one would take.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double TimeCommand(const std::string& cmd) {
    QElapsedTimer t;
    t.start();
    if (std::system(cmd.c_str()) != 0) return -1;
    return t.nsecsElapsed() / 1e6;
}

// The text control on screen (plain or rich).
QAbstractScrollArea* ShownEditor(QWidget* form) {
    for (auto* a : form->findChildren<QAbstractScrollArea*>())
        if ((qobject_cast<QPlainTextEdit*>(a) || qobject_cast<QTextEdit*>(a)) && a->isVisible()) return a;
    return nullptr;
}

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int mb = argc > 1 ? std::atoi(argv[1]) : 50;
    bool nowrap = false, endAtOnce = false;
    for (int i = 2; i < argc; ++i) {
        nowrap |= std::string(argv[i]) == "nowrap";
        endAtOnce |= std::string(argv[i]) == "endnow";
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    setenv("VEXLO_HOME", dir.path().toLocal8Bit().constData(), 1);
    {
        // A window of a usual size (not maximized), word wrap as asked.
        QFile ini(dir.path() + QStringLiteral("/Vexlo.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(QByteArray("[Scrivlet]\nWinState=0\nLeft=0\nTop=0\nWidth=1200\nHeight=800\n[Txt]\nPerTxt=") +
                  (nowrap ? "0" : "1") + "\n");
    }
    const QString file = dir.path() + QStringLiteral("/big.txt");
    {
        // Lines of CP1251 Cyrillic and Latin text, CR LF ended; one word near the end to find.
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        const QByteArray line = QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0! The quick brown fox jumps over the lazy dog 0123456789\r\n");
        QByteArray block;
        for (int i = 0; i < 1000; ++i) block += line;
        while (f.size() < qint64(mb) << 20) f.write(block);
        f.write("zebra near the end\r\n");
        f.write(line);
    }
    const qint64 size = QFile(file).size();
    const long baseKb = StatusKb("VmHWM:");

    QElapsedTimer t;
    t.start();
    double cpu = CpuMs();
    vexlo::ui::TFormT form({QStringLiteral("scrivlet"), file});
    form.show();
    form.FormShow();
    QCoreApplication::processEvents();
    const double openMs = t.nsecsElapsed() / 1e6;
    const double openCpuMs = CpuMs() - cpu;
    QAbstractScrollArea* edit = ShownEditor(&form);
    if (!edit) {
        std::printf("no text control on screen\n");
        return 1;
    }
    const QString kind = qobject_cast<QPlainTextEdit*>(edit) ? QStringLiteral("plain") : QStringLiteral("rich");

    // A large text may go on loading from the event loop after the first screens show, read-only
    // meanwhile: wait for the rest, and note the longest time the window did not answer. An editor
    // that puts in the rest only as it is needed stops growing at once.
    t.restart();
    cpu = CpuMs();
    double stallMs = 0;
    QElapsedTimer turn;
    const auto blocks = [edit] {
        if (auto* p = qobject_cast<QPlainTextEdit*>(edit)) return p->document()->blockCount();
        return qobject_cast<QTextEdit*>(edit)->document()->blockCount();
    };
    for (int idle = 0; !endAtOnce && edit->property("readOnly").toBool() && idle < 20;) {
        const int before = blocks();
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        stallMs = std::max(stallMs, turn.nsecsElapsed() / 1e6);
        idle = blocks() == before ? idle + 1 : 0;
    }
    const double restMs = t.nsecsElapsed() / 1e6;
    const double restCpuMs = CpuMs() - cpu;
    const long loadedPeakKb = StatusKb("VmHWM:");

    t.restart();
    Key(edit, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    const double endMs = t.nsecsElapsed() / 1e6;
    vexlo::ui::TTextControl* ctl = form.RichEdit1;
    bool reachedEnd = ctl->selectionStart() == ctl->characterCount();
    if (!ctl->large()) {
        QRect caret;
        if (auto* p = qobject_cast<QPlainTextEdit*>(edit)) caret = p->cursorRect();
        else caret = qobject_cast<QTextEdit*>(edit)->cursorRect();
        reachedEnd = reachedEnd && edit->viewport()->rect().contains(caret);
    }

    t.restart();
    Key(edit, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();
    const double homeMs = t.nsecsElapsed() / 1e6;

    t.restart();
    Key(edit, Qt::Key_PageDown);
    QCoreApplication::processEvents();
    const double pageMs = t.nsecsElapsed() / 1e6;
    const bool paged = ctl->selectionStart() > 0;
    Key(edit, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();

    t.restart();
    form.SearchText = QStringLiteral("zebra");
    form.FindNextMenuClick();
    QCoreApplication::processEvents();
    const double findMs = t.nsecsElapsed() / 1e6;
    const bool found = ctl->selectedText() == QStringLiteral("zebra");

    t.restart();
    Key(edit, Qt::Key_Exclam, Qt::NoModifier, QStringLiteral("!"));
    QCoreApplication::processEvents();
    const double typeMs = t.nsecsElapsed() / 1e6;

    t.restart();
    const bool saved = form.SaveDocument();
    const double saveMs = t.nsecsElapsed() / 1e6;
    const long peakKb = StatusKb("VmHWM:");
    const long nowKb = StatusKb("VmRSS:");

    const std::string path = file.toStdString();
    const double cpMs = TimeCommand("cp '" + path + "' '" + path + ".copy'");
    const double iconvMs = TimeCommand("iconv -f cp1251 -t utf-8 '" + path + "' > '" + path + ".utf8'");
    std::printf("text: %.1f MB, %s control, word wrap %s; reached the end: %s, paged: %s, found: %s, saved: %s\n",
                size / 1048576.0, ctl->large() ? "large" : kind.toLatin1().constData(), nowrap ? "off" : "on",
                reachedEnd ? "yes" : "NO", paged ? "yes" : "NO", found ? "yes" : "NO", saved ? "yes" : "NO");
    std::printf("first screen %.0f ms (cpu %.0f ms); whole text in %.0f ms later (cpu %.0f ms; longest stall of the window "
                "meanwhile %.0f ms)\n", openMs, openCpuMs, restMs, restCpuMs, stallMs);
    std::printf("open %.0f ms, Ctrl+End %.0f ms, Ctrl+Home %.0f ms, PgDn %.0f ms, find near the end %.0f ms, type %.0f ms, "
                "save %.0f ms\n", openMs, endMs, homeMs, pageMs, findMs, typeMs, saveMs);
    std::printf("opened: peak %.1f MB\n", loadedPeakKb / 1024.0);
    std::printf("memory: peak %.1f MB, after the steps %.1f MB (%.1f MB before opening; peak %.1f x the file)\n",
                peakKb / 1024.0, nowKb / 1024.0, baseKb / 1024.0, (peakKb - baseKb) * 1024.0 / size);
    std::printf("peers: cp %.0f ms, iconv %.0f ms; ratios: open/iconv %.1f, save/cp %.1f\n", cpMs, iconvMs,
                openMs / iconvMs, saveMs / cpMs);
    form.SetModified(false);
    return saved && reachedEnd && paged && found ? 0 : 1;
}
