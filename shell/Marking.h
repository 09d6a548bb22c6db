// Marks of the panel rows and the two status bars: toggling the cursor row (with a short
// animation of its mark), marking and unmarking by mask, inverting, the marked counters (64-bit,
// summed from the rows' numbers) and the status cells of the selected row.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace vexlo::ui {

class TForm1;
class TPanelView;

// Changes the cursor row's mark and moves the cursor down (it stays with `moveDown` false).
void ToggleMark(TForm1& form, int panel, bool moveDown = true);
// Gives the row the mark `marked` at once (any animation on it ends), with the counters.
void SetRowMark(TForm1& form, int panel, int row, bool marked);
void MarkByMask(TForm1& form, int panel);
void UnmarkByMask(TForm1& form, int panel);
void InvertMarks(TForm1& form, int panel);
// Refreshes the summary status bar from both panels' counters (negative sizes shown as 0).
void UpdateMarkStatusBar(TForm1& form);
// The status cells of the selected row of a panel: name, size, date, attributes.
void ShowRowStatus(TForm1& form, int panel);

// Mark-animation frame of a row: 0 when none runs, else 2..5.
int MarkAnimationFrame(const TPanelView* view, int row);
// The row's mark. Insert and Space change it (and the counters) at once; the animation that follows
// only shows the change, so a command right after the key acts on the new mark.
bool CountsAsMarked(const TPanelView* view, int row);
// Milliseconds per animation frame (tests shorten it).
void SetMarkAnimationStepMs(int ms);

// What a row counts towards the marked size: its size, 0 for folder rows.
int64_t MarkedSizeOf(const TPanelView* view, int row);

// The texts of the status cells (StatusBar1 cells 0-3, StatusBar2 cells 0-3).
QString StatusCell(const TForm1& form, int bar, int cell);
// A cell's text as it is drawn in the cell's width now: a text too wide gives up its middle
// for "…" (a file name keeps its extension), never a letter cut in half.
QString StatusCellShown(const TForm1& form, int bar, int cell);

// The main window's one shared one-shot timer: arming it replaces whatever was pending (the quick
// view's debounce, the tree's and the drive box's delayed steps).
void ArmMainWindowTimer(TForm1& form, int ms, std::function<void()> callback);

// ActivePath + name of the row selected last: the key of the quick view's delay.
extern QString LastViewedPath;
// A row goes to the quick view (TWindowServices::ShowQuickView) only once the cursor has rested on
// it for 250 ms.

void InstallMarking(TForm1& form);

}  // namespace vexlo::ui
