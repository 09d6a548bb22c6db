/*
 * Runs one copy, move or delete as a process of its own and turns its outcome into the exit code.
 * The three mode functions go through RunMode, which picks the operands after the program and the
 * mode word and hands them as bytes to RunFileOperationMode. That takes a progress slot, puts the
 * operands into the slot's operation and starts it without a panel selection.
 */
#include "operations/CommandLineModes.h"

#include "operations/VexloFunction_Copy.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloProgress.h"
#include "platform/FileInfo.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace vexlo::ui {

bool IsFileOperationMode(const QString& word) {
    return word == QLatin1String("copy") || word == QLatin1String("move") || word == QLatin1String("del");
}

int RunFileOperationMode(const QString& mode, const std::vector<std::string>& args) {
    // Only a minimum: further arguments are passed on to the operation.
    const size_t needed = mode == QLatin1String("del") ? 1 : 2;
    if (!IsFileOperationMode(mode) || args.size() < needed) {
        std::fprintf(stderr, "vexlo %s: %s\n", mode.toUtf8().constData(),
                     needed == 1 ? "usage: vexlo del PATH" : "usage: vexlo copy|move SOURCE TARGET");
        return 1;
    }
    ProgressSlot slot;
    if (!slot.ok()) return 1;
    // Without a main window the progress window is an ordinary top-level window, not stay-on-top.
    slot.window().setWindowFlags(Qt::Window);
    // A reference into the slot, so the outcome has to be read while the slot still exists.
    Operation& op = slot.operation();
    op.CommandLine = args;
    if (mode == QLatin1String("copy")) CopySelection(op, nullptr);
    else if (mode == QLatin1String("move")) MoveSelection(op, nullptr);
    else DeleteSelection(op, nullptr);
    return op.Failed || op.Cancelled ? 1 : 0;
}

int RunFileOperationMode(const QString& mode, const QStringList& args) {
    std::vector<std::string> bytes;
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a).toStdString());
    return RunFileOperationMode(mode, bytes);
}

namespace {

// The command line as the kernel holds it: NUL-separated bytes, never decoded.
std::vector<std::string> RawCommandLine() {
    std::vector<std::string> out;
    std::string all;
    // An unreadable file gives an empty list, which RunMode answers by encoding the Qt arguments.
    if (!platform::ReadWholeFile("/proc/self/cmdline", all)) return out;
    // Every argument ends with a NUL; an empty one is kept.
    for (size_t start = 0; start < all.size();) {
        // Without a closing NUL, find gives npos; the clamp to the size keeps the last argument
        // and ends the loop. "a\0\0" gives "a" and "".
        const size_t end = std::min(all.find('\0', start), all.size());
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

int RunMode(const char* mode, const QStringList& args) {
    const std::vector<std::string> raw = RawCommandLine();
    std::vector<std::string> operands;
    // Only the counts are compared: they differ when an argument was taken out of `args`, and then
    // position 2 may not be the first operand. The minimum of two keeps begin() + 2 within the
    // list.
    if (raw.size() == static_cast<size_t>(args.size()) && raw.size() >= 2) {
        operands.assign(raw.begin() + 2, raw.end());
    } else {
        for (qsizetype i = 2; i < args.size(); ++i) operands.push_back(QFile::encodeName(args[i]).toStdString());
    }
    return RunFileOperationMode(QString::fromLatin1(mode), operands);
}

}  // namespace

int ModeCopy(const QStringList& args) { return RunMode("copy", args); }
int ModeMove(const QStringList& args) { return RunMode("move", args); }
int ModeDel(const QStringList& args) { return RunMode("del", args); }

}  // namespace vexlo::ui
