/*
 * Turns a text document into RTF by walking its frames depth first and appending each paragraph or
 * table row to one growing byte array. Next() drives the walk and keeps its place in a stack of
 * frame iterators plus a current table and row, so it can return between two pieces and resume.
 * Block() and Row() write those pieces, and Fragment(), Image() and Text() fill them in, while
 * fonts and colours get their table indexes as they are first met. The header holds those two
 * tables, so it is built after the body and put in front of it on output.
 */
#include "viewers/rtf/RtfWriter.h"

#include "viewers/rtf/RtfCodePage.h"
#include "viewers/rtf/RtfUnits.h"

#include <QBuffer>
#include <QIODevice>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <vector>

namespace vexlo::ui {

// The writer goes through the document one paragraph of a frame or one row of a table at a
// time, so that it can stop after any of them and go on from there.
class RtfWriter::Impl {
public:
    explicit Impl(const QTextDocument* doc) : doc_(doc) { levels_.push_back({doc->rootFrame(), doc->rootFrame()->begin(), false}); }
    // Writes on until budgetMs have gone (or to the end when negative); true at the end.
    bool Next(qint64 budgetMs);
    QByteArray Finish();
    bool WriteTo(QIODevice& out);

private:
    // The header (fonts and colours, which the body has gathered), once the body is all written.
    QByteArray Head();
    // One frame on the walk's stack. The iterator already points past the item being handled, so a
    // return from Next() loses nothing and repeats nothing.
    struct Level {
        const QTextFrame* frame;
        QTextFrame::iterator it;
        bool inTable;
    };
    void Row(const QTextTable* table, int r);
    void Block(const QTextBlock& block, bool inTable, bool last);
    void Fragment(const QTextFragment& frag);
    void Image(const QTextImageFormat& f);
    void Text(const QString& text);
    int FontIndex(const QString& family);
    int ColorIndex(const QColor& c);
    QString FamilyOf(const QTextCharFormat& f) const;

    const QTextDocument* doc_;
    std::vector<Level> levels_;             // the frames being written, the innermost last
    const QTextTable* table_ = nullptr;     // the table being written, at row_
    int row_ = 0;
    // Holds neither the header nor the closing brace of the document; both output methods add
    // them.
    QByteArray body_;
    QByteArray head_;     // made once the body is all written
    bool ended_ = false;
    QStringList fonts_;
    QList<QColor> colors_;
};

using Writer = RtfWriter::Impl;

// The first family named by the format, or the document's default font when none is set or the
// first is empty.
QString Writer::FamilyOf(const QTextCharFormat& f) const {
    const QVariant fams = f.property(QTextFormat::FontFamilies);
    if (fams.isValid()) {
        const QStringList l = fams.toStringList();
        if (!l.isEmpty() && !l.first().isEmpty()) return l.first();
    }
    return doc_->defaultFont().family();
}

// The index is the N of \fN and also the place in the font table Head() writes, so entries may
// only be appended, never reordered or removed.
int Writer::FontIndex(const QString& family) {
    int i = fonts_.indexOf(family);
    if (i < 0) {
        fonts_.append(family);
        i = int(fonts_.size()) - 1;
    }
    return i;
}

// Numbers start at 1: the first colour met is \cf1. Comparing rgb() leaves alpha out, so colours
// that differ only in transparency share an entry.
int Writer::ColorIndex(const QColor& c) {
    const QColor rgb = c.toRgb();
    for (int i = 0; i < colors_.size(); ++i)
        if (colors_[i].rgb() == rgb.rgb()) return i + 1;  // entry 0 is "automatic"
    colors_.append(rgb);
    return int(colors_.size());
}

void Writer::Text(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') { body_ += '\\'; body_ += char(u); }
        else if (u == '\t') body_ += "\\tab ";
        else if (u == 0x2028 || u == '\n' || u == '\r' || u == 0x2029) body_ += "\\line ";
        else if (u == 0x00A0) body_ += "\\~";
        else if (u == 0x00AD) body_ += "\\-";
        else if (u >= 0x20 && u < 0x80) body_ += char(u);
        else {
            const int b = Cp1251Byte(c);
            if (b >= 0x80) {
                body_ += "\\'";
                body_ += QByteArray::number(b, 16).rightJustified(2, '0');
            } else {
                body_ += "\\u";
                body_ += QByteArray::number(static_cast<short>(u));
                body_ += '?';
            }
        }
    }
}

// Looks for the picture among the document's resources, as an image and then as a pixmap, and last
// as a file of that name. If none gives an image, nothing is written and the text goes on without
// it.
void Writer::Image(const QTextImageFormat& f) {
    const QVariant res = doc_->resource(QTextDocument::ImageResource, QUrl(f.name()));
    QImage img;
    if (res.canConvert<QImage>()) img = res.value<QImage>();
    if (img.isNull() && res.canConvert<QPixmap>()) img = res.value<QPixmap>().toImage();
    if (img.isNull()) img.load(f.name());
    if (img.isNull()) return;
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    // A format without a size gives 0 here, and the image's own pixel size is used. \picw and
    // \pich carry the stored size, the goal words the shown one in twips: a 200 pixel wide image
    // shown at 100 pixels gives \picw200 and, at 96 dpi, \picwgoal1500.
    const double w = f.width() > 0 ? f.width() : img.width();
    const double h = f.height() > 0 ? f.height() : img.height();
    body_ += "{\\pict\\pngblip\\picw" + QByteArray::number(img.width()) + "\\pich" + QByteArray::number(img.height()) +
             "\\picwgoal" + QByteArray::number(RtfPixelsToTwips(w)) + "\\pichgoal" +
             QByteArray::number(RtfPixelsToTwips(h)) + "\n";
    const QByteArray hex = png.toHex();
    // Line breaks between hex digits are ignored by readers; they only keep lines short, at 64
    // bytes of PNG each.
    for (int i = 0; i < hex.size(); i += 128) {
        body_ += hex.mid(i, 128);
        body_ += '\n';
    }
    body_ += "}";
}

// Writes one run of equal formatting as a group of its own, so its properties end at the closing
// brace and need no switching off.
void Writer::Fragment(const QTextFragment& frag) {
    const QTextCharFormat f = frag.charFormat();
    if (f.isImageFormat()) {
        // Neighbouring images with the same format are merged into one fragment with one
        // placeholder character each, so the text's length is the number of pictures.
        const int n = frag.text().size();
        for (int i = 0; i < n; ++i) Image(f.toImageFormat());
        return;
    }
    QByteArray props = "{\\f" + QByteArray::number(FontIndex(FamilyOf(f)));
    // \fs counts half points: 10.5 pt becomes \fs21. A default font sized in pixels reports a
    // point size of -1, and then 12 pt is used.
    const double pt = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : doc_->defaultFont().pointSizeF();
    props += "\\fs" + QByteArray::number(int(std::lround((pt > 0 ? pt : 12) * 2)));
    if (f.fontWeight() >= QFont::DemiBold) props += "\\b";
    if (f.fontItalic()) props += "\\i";
    if (f.fontUnderline()) props += "\\ul";
    if (f.fontStrikeOut()) props += "\\strike";
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) props += "\\super";
    else if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) props += "\\sub";
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        props += "\\cf" + QByteArray::number(ColorIndex(f.foreground().color()));
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
        props += "\\highlight" + QByteArray::number(ColorIndex(f.background().color()));
    const bool link = f.isAnchor() && !f.anchorHref().isEmpty();
    if (link) {
        body_ += "{\\field{\\*\\fldinst HYPERLINK \"";
        // Goes through Text() so that a brace or backslash in the address can't upset the nesting
        // of groups.
        Text(f.anchorHref());
        body_ += "\"}{\\fldrslt ";
    }
    // The space ends the last control word. Without it a text starting with a digit would run into
    // the number before it, "\fs24" and "7" reading as \fs247.
    body_ += props + ' ';
    QString text = frag.text();
    text.remove(QChar::ObjectReplacementCharacter);
    Text(text);
    body_ += '}';
    // Closes \fldrslt and then \field, both opened before the run's own group.
    if (link) body_ += "}}";
}

// Writes one paragraph: properties, list marker, fragments, end mark. \pard first clears what the
// paragraph before it set, so values left at their defaults can be omitted.
void Writer::Block(const QTextBlock& block, bool inTable, bool last) {
    const QTextBlockFormat bf = block.blockFormat();
    body_ += "\\pard";
    if (inTable) body_ += "\\intbl";
    const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignHCenter) body_ += "\\qc";
    else if (a & Qt::AlignRight) body_ += "\\qr";
    else if (a & Qt::AlignJustify) body_ += "\\qj";
    else body_ += "\\ql";
    // Zero is left out after rounding to twips, as \pard has already reset it.
    const auto length = [&](const char* word, double pixels) {
        const int twips = RtfPixelsToTwips(pixels);
        if (twips != 0) body_ += word + QByteArray::number(twips);
    };
    length("\\li", bf.leftMargin());
    length("\\ri", bf.rightMargin());
    length("\\fi", bf.textIndent());
    length("\\sb", bf.topMargin());
    length("\\sa", bf.bottomMargin());
    // Line spacing: a multiple of single spacing in 240ths, or a height in twips, exactly (< 0)
    // or at least. Added leading between lines has no RTF word.
    const double height = bf.lineHeight();
    // Single spacing is 240, so 150 percent becomes \sl360\slmult1, and 100 percent needs no word.
    // A fixed height of 20 pixels at 96 dpi becomes \sl-300.
    if (height > 0) {
        switch (bf.lineHeightType()) {
        case QTextBlockFormat::ProportionalHeight:
            if (height != 100) body_ += "\\sl" + QByteArray::number(std::lround(height * 240 / 100)) + "\\slmult1";
            break;
        case QTextBlockFormat::FixedHeight:
            body_ += "\\sl-" + QByteArray::number(RtfPixelsToTwips(height)) + "\\slmult0";
            break;
        case QTextBlockFormat::MinimumHeight:
            body_ += "\\sl" + QByteArray::number(RtfPixelsToTwips(height)) + "\\slmult0";
            break;
        default: break;
        }
    }
    // The tab stops as from the margin.
    QTextBlockFormat atMargin = bf;
    // Works on a copy. With a left margin of 48 and a first line of -24, a tab at 76 moves by 24
    // to 100 pixels, which is \tx1500 at 96 dpi.
    SetParagraphIndents(atMargin, 0, 0);
    for (const QTextOption::Tab& t : atMargin.tabPositions()) body_ += "\\tx" + QByteArray::number(RtfPixelsToTwips(t.position));
    body_ += ' ';
    if (QTextList* list = block.textList()) {
        // Paragraph numbering the old way (\pn), with its text in \pntext for readers without it.
        QByteArray kind = "\\pndec";
        switch (list->format().style()) {
        case QTextListFormat::ListDisc: case QTextListFormat::ListCircle: case QTextListFormat::ListSquare:
            kind = "\\pnlvlblt"; break;
        case QTextListFormat::ListLowerAlpha: kind = "\\pnlcltr"; break;
        case QTextListFormat::ListUpperAlpha: kind = "\\pnucltr"; break;
        case QTextListFormat::ListLowerRoman: kind = "\\pnlcrm"; break;
        case QTextListFormat::ListUpperRoman: kind = "\\pnucrm"; break;
        default: break;
        }
        body_ += "{\\*\\pn\\pnlvlbody" + kind + "\\pnstart1\\pnindent360}{\\pntext ";
        Text(list->itemText(block));
        body_ += "\\tab}";
    }
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().isValid()) Fragment(it.fragment());
    // \par ends a paragraph, so one after the document's last block would read back as an extra
    // empty paragraph. A cell's last block ends with \cell in its place.
    if (!last) body_ += "\\par\n";
    else if (inTable) body_ += "\\cell\n";
}

// Writes a whole row: first the right edge of each column, then the cells' contents. The number of
// \cell marks has to match the number of \cellx edges.
void Writer::Row(const QTextTable* table, int r) {
    const int cols = table->columns();
    const QList<QTextLength> widths = table->format().columnWidthConstraints();
    body_ += "\\trowd\\trgaph108\\trleft0";
    int x = 0;
    for (int c = 0; c < cols; ++c) {
        // Columns without a fixed width get an equal share of 9000 twips: three of them end at
        // 3000, 6000 and 9000. The minimum of 20 keeps the edges rising even for a width of zero.
        int w = 9000 / std::max(1, cols);
        if (c < widths.size() && widths[c].type() == QTextLength::FixedLength) w = RtfPixelsToTwips(widths[c].rawValue());
        x += std::max(w, 20);
        body_ += "\\clbrdrt\\brdrw15\\brdrs\\clbrdrl\\brdrw15\\brdrs\\clbrdrb\\brdrw15\\brdrs\\clbrdrr\\brdrw15\\brdrs\\cellx" +
                 QByteArray::number(x);
    }
    body_ += '\n';
    for (int c = 0; c < cols; ++c) {
        const QTextTableCell cell = table->cellAt(r, c);
        if (cell.row() != r || cell.column() != c) {  // covered by a span: an empty cell keeps the grid
            body_ += "\\pard\\intbl \\cell\n";
            continue;
        }
        QTextBlock b = cell.firstCursorPosition().block();
        const int end = cell.lastCursorPosition().block().blockNumber();
        // Goes by block number up to the cell's last block, so that block alone is passed as last
        // and closes the cell once.
        while (b.isValid() && b.blockNumber() <= end) {
            Block(b, true, b.blockNumber() == end);
            b = b.next();
        }
    }
    body_ += "\\row\n";
}

bool Writer::Next(qint64 budgetMs) {
    QElapsedTimer clock;
    clock.start();
    // Asked only after a row or paragraph is written, so even a budget of 0 makes progress, and
    // one long row can overrun it. A negative budget never stops the walk.
    const auto spent = [&] { return budgetMs >= 0 && clock.elapsed() >= budgetMs; };
    for (;;) {
        if (table_) {
            if (row_ < table_->rows()) {
                Row(table_, row_++);
                if (spent()) return false;
                continue;
            }
            table_ = nullptr;
        }
        if (levels_.empty()) {
            // Made once, when no more fonts or colours can be added. Later calls come straight
            // here and return true without reading the document.
            if (!ended_) head_ = Head();
            ended_ = true;
            return true;
        }
        Level& level = levels_.back();
        if (level.it.atEnd()) {
            levels_.pop_back();
            continue;
        }
        const QTextFrame::iterator it = level.it;
        ++level.it;
        if (QTextFrame* child = it.currentFrame()) {
            // A table isn't put on the stack: its rows are written at the top of the loop, and
            // Row() reaches the cells' blocks itself.
            if (auto* t = qobject_cast<QTextTable*>(child)) {
                table_ = t;
                row_ = 0;
            } else {
                const bool inTable = level.inTable;
                // push_back may move the stack's elements, so level must not be used after it.
                levels_.push_back({child, child->begin(), inTable});
            }
            continue;
        }
        const QTextBlock b = it.currentBlock();
        const QTextFrame::iterator next = level.it;
        // The document always keeps a block in front of a table; an empty one is only that
        // structure, and the \\par before it already makes it again when the RTF is read.
        if (!next.atEnd() && qobject_cast<QTextTable*>(next.currentFrame()) && b.length() <= 1) continue;
        // Only the root frame's final block counts as last; the last paragraph of an inner frame
        // still needs its \par, as more text follows.
        const bool last = next.atEnd() && level.frame == doc_->rootFrame();
        Block(b, level.inTable, last);
        if (spent()) return false;
    }
}

// Leaves head_ and body_ as they are, so a second call gives the same bytes again.
QByteArray Writer::Finish() {
    Next(-1);
    return head_ + body_ + "}\n";
}

// A short write counts as failure and stops the rest, so the device may then hold only the
// beginning of the document.
bool Writer::WriteTo(QIODevice& out) {
    if (!ended_) Next(-1);
    return out.write(head_) == head_.size() && out.write(body_) == body_.size() && out.write("}\n", 2) == 2;
}

QByteArray Writer::Head() {
    QByteArray head = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1\\deflang1049\n{\\fonttbl";
    // \deff0 refers to font 0, so the table needs an entry even when no text was written.
    if (fonts_.isEmpty()) fonts_.append(doc_->defaultFont().family());
    for (int i = 0; i < fonts_.size(); ++i) {
        // Text() can only append to body_, so the finished body is set aside while a font name is
        // escaped there, and put back afterwards.
        QByteArray saved = body_;
        body_.clear();
        Text(fonts_[i]);
        head += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset204 " + body_ + ";}";
        body_ = saved;
    }
    // The lone semicolon is the empty entry 0, which makes the colours that follow start at 1, as
    // ColorIndex() numbers them.
    head += "}\n{\\colortbl;";
    for (const QColor& c : colors_)
        head += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
                QByteArray::number(c.blue()) + ';';
    head += "}\n\\viewkind4\n";
    return head;
}

// Keeps only a pointer, so the document has to outlive the writing.
RtfWriter::RtfWriter(const QTextDocument* document) : impl_(std::make_unique<Impl>(document)) {}
RtfWriter::~RtfWriter() = default;
bool RtfWriter::Next(qint64 budgetMs) { return impl_->Next(budgetMs); }
QByteArray RtfWriter::Take() { return impl_->Finish(); }
bool RtfWriter::WriteTo(QIODevice& out) { return impl_->WriteTo(out); }

QByteArray RtfWriter::Write(const QTextDocument* document) { return RtfWriter(document).Take(); }

}  // namespace vexlo::ui
