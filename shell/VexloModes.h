// The side modes chosen by the first command-line word. The table is tested in its order; each
// mode's window belongs to its own part of the program, which puts its function into its row.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <span>

namespace vexlo::ui {

struct TModeEntry {
    const char* word;                     // compared with the first argument, A-Z folded
    int (*run)(const QStringList& args);  // the process's exit code
};

// The modes in the order they are tested.
std::span<const TModeEntry> ModeTable();

// First-run set-up: registers the desktop integration (no restart on Linux).
int ModeOneRun(const QStringList& args);
// Timed power-off of this computer.
int ModeExitWin(const QStringList& args);
// Shutdown of another computer.
int ModeExitNetWin(const QStringList& args);

// The first argument with only A-Z folded to lower case.
QString FoldAsciiCase(const QString& word);
// Centre of the virtual desktop (where the side modes place their boxes).
QPoint DesktopCentre();
// Number of 100 ms steps of the timed shutdown: minutes x 600 in 64 bits, at least one.
int64_t ShutdownSteps(int32_t minutes);
// The whole-text integer conversion of the answer ("Введено неверное время." when false).
bool ParseMinutes(const QString& text, int32_t& minutes);

// The archive extension list: the mask lists of the highlighting rules of kind "archive", each
// followed by ";", then the built-in list.
QString BuildArchiveExtensions(const QStringList& archiveRuleMasks);
// The highlighting rules at a normal start: the defaults written to "Style.ini" when it is missing,
// the rules read, and ArchiveExtensions built from the rules of kind archive.
void LoadHighlightingRules();

}  // namespace vexlo::ui
