// Lengths between RTF and the text document. RTF measures in twips, 1440 to the inch; a
// QTextDocument lays tables and pictures out in pixels of the screen's logical resolution, the
// same resolution its fonts' points are turned into pixels with (a printer's layout scales those
// pixels to its own resolution). Converting through that resolution keeps a table's columns and a
// picture as wide beside the text as the document's author made them, on any screen.
#pragma once

namespace vexlo::ui {

double RtfTwipsToPixels(double twips);
// Rounded to whole twips, as RTF writes them.
int RtfPixelsToTwips(double pixels);

}  // namespace vexlo::ui
