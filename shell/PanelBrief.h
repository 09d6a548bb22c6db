// The looks of the panels beyond their report: grid lines between the cells; the brief view, in
// which the names flow down a column and on into the next (the report stays underneath and keeps
// the rows, the cursor and the keys); the hint that shows the split while the splitter is dragged.
#pragma once

#include <QColor>
#include <QString>

class QPainter;
class QRect;

namespace vexlo::ui {

class TForm1;
class TPanelView;

// The colour of the grid lines.
inline const QColor kGridLineColor{0xC0, 0xC0, 0xC0};

// Draws a cell's share of the grid: its bottom and its right edge.
void PaintGridLines(QPainter* p, const QRect& cell);

// The left panel's share of `width` in thousandths for a left panel `left` pixels wide, rounded to
// the nearest (a half to the even neighbour), and its text: 573 gives "57,3%".
int SplitPermille(int left, int width);
QString SplitText(int permille);
// While the splitter between the panels is dragged, the share follows it (ListSplitPermille) and
// a hint window "SplitHint" beside the pointer shows it; the release lays the panels out again
// from it and hides the hint.
void InstallSplitHint(TForm1& form);

}  // namespace vexlo::ui
