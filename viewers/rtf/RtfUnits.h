// Lengths between RTF and the text document. RTF measures in twips, 1440 to the inch; a
// QTextDocument lays everything out (indents, spacing, tab stops, tables, pictures) in pixels of
// the screen's logical resolution, the same resolution its fonts' points are turned into pixels
// with (a printer's layout scales those pixels to its own resolution). Converting through that
// resolution keeps every length as long beside the text as the document's author made it, on any
// screen: an inch of indent is as wide as 72 points of text.
#pragma once

class QTextBlockFormat;

namespace vexlo::ui {

// Pixels per inch of a QTextDocument without a paint device of its own.
double DocumentDpi();

double RtfTwipsToPixels(double twips);
// Rounded to whole twips, as RTF writes them.
int RtfPixelsToTwips(double pixels);

// Points (1/72 inch), the unit paragraph indents are given in by the editor's ruler and the quick
// view, as the document's pixels.
double PointsToPixels(double points);
double PixelsToPoints(double pixels);

// Gives a paragraph new indents in pixels: the left one, and the first line's relative to it.
// The document measures tab stops from where the first line starts (RTF and a word processor
// from the margin): they move by as much the other way, so they stay where they were.
void SetParagraphIndents(QTextBlockFormat& format, double left, double firstLine);

}  // namespace vexlo::ui
