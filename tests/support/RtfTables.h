// A table as a word processor writes it in RTF, and how a text document lays its columns out: for
// the RTF reader's tests and for the windows that show RTF (the editor, the quick view).
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <vector>

namespace vexlo::test {

// A small table in LibreOffice's markup (rows, cell borders and paddings as it writes them when it
// saves a document with a table as RTF): cell edges at 931, 1502 and 2000 twips, 12-point text.
inline const QByteArray kWordProcessorTable = [] {
    const QByteArray cell = "\\clbrdrt\\brdrs\\brdrw5\\brdrcf15\\clpadfl3\\clpadl28\\clbrdrl\\brdrs\\brdrw5\\brdrcf15"
                            "\\clpadft3\\clpadt28\\clbrdrb\\brdrs\\brdrw5\\brdrcf15\\clpadfb3\\clpadb28\\clbrdrr"
                            "\\brdrs\\brdrw5\\brdrcf15\\clpadfr3\\clpadr28\\clvertalc\\cellx";
    const QByteArray row = "\\trowd\\trql\\ltrrow\\trpaddft3\\trpaddt0\\trpaddfl3\\trpaddl0\\trpaddfb3\\trpaddb0"
                           "\\trpaddfr3\\trpaddr0" + cell + "931" + cell + "1502" + cell + "2000";
    const auto text = [](const char* t) {
        return QByteArray("\\pard\\plain \\s20\\loch\\sb0\\sa0\\intbl\\ql\\ltrpar{\\loch ") + t + "}\\cell";
    };
    return "{\\rtf1\\ansi\\deff4\\adeflang1025{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}"
           "{\\f4\\froman\\fprq2\\fcharset0 Liberation Serif;}}"
           "\\paperw11906\\paperh16838\\margl1134\\margr1134\\margt1134\\margb1134"
           "\\pard\\plain \\s0\\f4\\fs24 Fruit list\\par " +
           row + text("Name") + text("Qty") + text("ok") + "\\row\\pard" + row + text("Apples") + text("3") + text("yes") +
           "\\row\\pard\\pard\\plain \\s0\\f4\\fs24 \\par}";
}();

// Twips as pixels of the screen's logical resolution, the one the document's text is drawn at.
inline double ScreenPixels(int twips) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return twips * (screen ? qRound(screen->logicalDotsPerInchY()) : 96) / 1440.0;
}

// What a document made of the table shows once laid out.
struct TableLayout {
    std::vector<double> columnWidths;  // from the left edge of one column's text to the next's
    bool wordsWhole = true;            // every cell's text stands on one line
};

inline TableLayout LayOutFirstTable(const QTextDocument* doc) {
    TableLayout out;
    QTextTable* table = nullptr;
    for (QTextFrame* f : doc->rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable*>(f))) break;
    if (!table) return out;
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    std::vector<double> lefts;
    for (int c = 0; c < table->columns(); ++c)
        lefts.push_back(layout->blockBoundingRect(table->cellAt(0, c).firstCursorPosition().block()).left());
    for (size_t c = 1; c < lefts.size(); ++c) out.columnWidths.push_back(lefts[c] - lefts[c - 1]);
    for (int r = 0; r < table->rows(); ++r)
        for (int c = 0; c < table->columns(); ++c) {
            const QTextBlock b = table->cellAt(r, c).firstCursorPosition().block();
            if (b.layout() && b.layout()->lineCount() > 1) out.wordsWhole = false;
        }
    return out;
}

}  // namespace vexlo::test
