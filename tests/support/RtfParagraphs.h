// Paragraphs as a word processor writes them in RTF (a hanging indent, a tab stop), and where a
// text document lays their lines out: for the RTF reader's tests and for the windows that show
// RTF (the editor, the quick view).
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace vexlo::test {

// A paragraph at the margin, then one whose first line starts at 3/4 inch (1080 twips), its other
// lines at 1 inch (1440) and its text after the tab at 2 inches (2880); 12-point text.
inline const QByteArray kHangingParagraph =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Liberation Sans;}}"
    "\\pard\\plain \\f0\\fs24 At the margin.\\par"
    "\\pard\\li1440\\fi-360\\tx2880 One\\tab two: a paragraph long enough to wrap in a column of ordinary "
    "width, so that its second line shows where the left indent is.\\par}";
inline constexpr int kAfterTab = 4;  // "t" of "two"

// Where a paragraph's lines stand, in pixels from the margin (the left edge of a paragraph
// without indents).
struct ParagraphLayout {
    double firstLine = -1, otherLines = -1;
    double at = -1;  // the character at a given place of the first line
};

inline ParagraphLayout LayOutParagraph(const QTextBlock& block, int at) {
    ParagraphLayout out;
    block.document()->documentLayout()->blockBoundingRect(block);  // lays it out
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() < 2) return out;
    out.firstLine = layout->lineAt(0).x();
    out.otherLines = layout->lineAt(1).x();
    out.at = layout->lineAt(0).cursorToX(at);
    return out;
}

}  // namespace vexlo::test
