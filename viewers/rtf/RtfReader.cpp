#include "viewers/rtf/RtfReader.h"

#include "viewers/pictures/DecodeCancel.h"
#include "viewers/rtf/RtfCodePage.h"
#include "viewers/rtf/RtfUnits.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace vexlo::ui {

namespace {

enum class Dest { Text, Skip, FontTable, ColorTable, Picture, Numbering, FieldInst };

struct FontEntry {
    QString name;
    int codePage = 0;
};

// Group state: character and paragraph properties travel with the braces in RTF.
struct State {
    Dest dest = Dest::Text;
    int font = -1;
    int halfPoints = 24;
    int color = 0;
    int background = 0;
    bool bold = false, italic = false, underline = false, strike = false, hidden = false;
    int vertical = 0;  // 1 super, -1 sub
    QString href;      // inside a hyperlink field's result
    int uc = 1;
    // paragraph
    Qt::Alignment align = Qt::AlignLeft;
    int li = 0, ri = 0, fi = 0, sb = 0, sa = 0;  // twips
    int sl = 0;           // line spacing: twips, at least (> 0) or exactly (< 0); 0 single
    bool slmult = false;  // sl is a multiple of single spacing, in 240ths
    bool intbl = false;
    QList<int> tabs;
};

class Parser {
public:
    Parser(const QByteArray& data, QTextCursor& cursor, bool pieces) : d_(data), cur_(cursor), pieces_(pieces) {}
    // Reads to the end (true), or, when `goOn` says so (asked every few thousand bytes), stops
    // where it is (false); a call again goes on from there.
    bool Run(const std::function<bool()>& goOn = {});
    // Read for show: where the reading stopped at the bound of what is shown, -1 when it read all.
    int CutAt() const { return cutAt_; }

private:
    void Keyword(const QByteArray& word, bool hasParam, int param);
    void Char(QChar c);
    void Byte(char b);
    void FlushBytes();
    void FlushText();
    void EndParagraph(bool cell);
    void EnterTableCell(bool continueRow = false);
    int EnterColumns() const;
    void EnsureCell();
    void LeaveTable();
    QTextCharFormat CharFormat() const;
    QTextBlockFormat BlockFormat() const;
    int CodePage() const;
    void FinishPicture();
    void FinishFontEntry();

    const QByteArray& d_;
    QTextCursor& cur_;
    const bool pieces_;  // for show: wide rows in pieces, bounded, long paragraphs cut
    QTextDocument* doc_ = nullptr;
    int pos_ = 0;
    static constexpr size_t kMaxDepth = 1000;
    std::vector<State> stack_;
    int flattened_ = 0;
    int depth_ = 0;
    bool finished_ = false;
    State st_;
    int skipChars_ = 0;            // characters still to drop after \uN
    QString text_;                 // text not yet inserted, in st_'s format
    QString fieldInst_;            // the instruction of the field being read
    QByteArray bytes_;             // \'hh bytes not yet decoded
    int defaultCodePage_ = 1252;
    int defaultFont_ = 0;
    QHash<int, FontEntry> fonts_;
    int fontId_ = -1;              // font table: the entry being read
    FontEntry fontEntry_;
    std::vector<QColor> colors_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSet_ = false;
    // picture
    QByteArray pictHex_;
    QByteArray pictKind_;
    int picw_ = 0, pich_ = 0, picwGoal_ = 0, pichGoal_ = 0, scaleX_ = 100, scaleY_ = 100;
    int pictDepth_ = 0;
    // tables
    QTextTable* table_ = nullptr;
    std::vector<int> cellx_;
    int row_ = -1, col_ = 0;
    int usedColumns_ = 0;           // the most cells a row of the table has had
    int firstColumns_ = 0;          // the columns its first row's \cellx marks gave it
    int colBase_ = 0;               // in pieces: the row's column at which this table starts
    bool rowOpen_ = false;
    bool pendingNextCell_ = false;  // a \cell mark ended the current cell
    bool paragraphEmpty_ = true;
    bool firstBlockUsed_ = false;
    int imageSerial_ = 0;
    // Paragraph numbering (\pn): the style of the paragraph being read, and the list it joins.
    QTextListFormat::Style listStyle_ = QTextListFormat::ListStyleUndefined;
    QTextList* lastList_ = nullptr;
    int lastListBlock_ = -1;
    void ApplyList();
    // For show: what has been made so far (paragraphs, cells, tables weighted by their cost); past
    // the bound the reading stops where it is.
    void Spend(int parts);
    int spent_ = 0;
    int cutAt_ = -1;
    int paragraphChars_ = 0;  // characters of the paragraph being made
};

// Rows a table grows by at most at once.
constexpr int kRowBatch = 4096;
// Qt lays a table out whole, in time that grows with the square of its size (17 s for 2,000 rows
// of 10 cells, and the editor laid it out again at every change of its width): a larger table is
// made of tables of about this many cells, one right under the other, whole rows each (to be
// shown, a row wider than that is cut into pieces too).
constexpr int kCellsPerPiece = 500;
// What a document read for show is made of at most: paragraphs and cells, a table counting as
// kTableParts (Qt keeps a frame of its own for each). Laid out, each takes a few kilobytes: the
// bound holds a shown document to some tens of megabytes whatever the file's shape (20,000 table
// rows without \intbl made 40,000 tables and took 1 GB and a minute). A larger document shows its
// start and says so.
constexpr int kShownParts = 40000;
constexpr int kTableParts = 8;
// A paragraph to be shown goes on in a new one after this many characters: a line is laid out
// whole, and one of a million characters takes minutes to wrap.
constexpr int kLongestShownParagraph = 10000;
// A picture is shown at most this many pixels wide or high.
constexpr double kMaxPictureSide = 16384;

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Parser::Run(const std::function<bool()>& goOn) {
    if (finished_) return true;
    doc_ = cur_.document();
    const int n = d_.size();
    int& depth = depth_;
    int sinceCheck = 0;
    while (pos_ < n) {
        // A document read for a view that has moved on is given up (what was read stays).
        if (++sinceCheck == 4096) {
            sinceCheck = 0;
            if (DecodeCancelled()) break;
            if (goOn && !goOn()) return false;
        }
        if (cutAt_ >= 0) break;
        const char c = d_[pos_];
        if (c == '{') {
            ++pos_;
            // Groups nested deeper than any real document are read as if flat, so a file of
            // millions of braces cannot exhaust memory.
            if (stack_.size() >= kMaxDepth) { ++flattened_; continue; }
            FlushBytes();
            skipChars_ = 0;
            stack_.push_back(st_);
            ++depth;
            continue;
        }
        if (c == '}') {
            ++pos_;
            if (flattened_ > 0) { --flattened_; continue; }
            FlushBytes();
            skipChars_ = 0;
            if (stack_.empty()) break;
            const Dest was = st_.dest;
            if (was == Dest::FontTable && fontId_ >= 0 && stack_.back().dest == Dest::FontTable) FinishFontEntry();
            if (was == Dest::Picture && stack_.back().dest != Dest::Picture) FinishPicture();
            if (was == Dest::Text) FlushText();
            st_ = stack_.back();
            stack_.pop_back();
            if (--depth == 0) break;
            continue;
        }
        if (c == '\\') {
            ++pos_;
            if (pos_ >= n) break;
            const char k = d_[pos_];
            if ((k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z')) {
                const int start = pos_;
                while (pos_ < n && ((d_[pos_] >= 'a' && d_[pos_] <= 'z') || (d_[pos_] >= 'A' && d_[pos_] <= 'Z'))) ++pos_;
                const QByteArray word = d_.mid(start, pos_ - start);
                bool hasParam = false;
                int sign = 1;
                long long param = 0;
                if (pos_ < n && d_[pos_] == '-') { sign = -1; ++pos_; }
                while (pos_ < n && d_[pos_] >= '0' && d_[pos_] <= '9') {
                    hasParam = true;
                    if (param < 100000000) param = param * 10 + (d_[pos_] - '0');
                    ++pos_;
                }
                if (pos_ < n && d_[pos_] == ' ') ++pos_;
                if (word == "bin" && hasParam) {  // raw binary data: never parse it as text
                    pos_ += static_cast<int>(std::min<long long>(param, n - pos_));
                    continue;
                }
                if (skipChars_ > 0 && word != "u") { --skipChars_; continue; }
                Keyword(word, hasParam, static_cast<int>(sign * param));
                continue;
            }
            ++pos_;
            if (k == '\'') {
                if (pos_ + 1 >= n) break;
                const int hi = Hex(d_[pos_]), lo = Hex(d_[pos_ + 1]);
                pos_ += 2;
                if (skipChars_ > 0) { --skipChars_; continue; }
                if (hi >= 0 && lo >= 0) Byte(static_cast<char>(hi << 4 | lo));
                continue;
            }
            if (skipChars_ > 0) { --skipChars_; continue; }
            switch (k) {
            case '\\': case '{': case '}': Char(QChar::fromLatin1(k)); break;
            case '~': Char(QChar(0x00A0)); break;
            case '-': Char(QChar(0x00AD)); break;
            case '_': Char(QChar(0x2011)); break;
            case '*':
                // An optional destination: skipped unless we know it (pictures inside \shppict).
                if (pos_ + 1 < n && d_[pos_] == '\\') {
                    int e = pos_ + 1;
                    while (e < n && ((d_[e] >= 'a' && d_[e] <= 'z') || (d_[e] >= 'A' && d_[e] <= 'Z'))) ++e;
                    const QByteArray w = d_.mid(pos_ + 1, e - pos_ - 1);
                    if (w != "shppict" && w != "pn" && w != "fldinst") st_.dest = Dest::Skip;
                }
                break;
            case '\n': case '\r': EndParagraph(false); break;
            default: break;
            }
            continue;
        }
        ++pos_;
        if (c == '\r' || c == '\n') continue;
        if (st_.dest == Dest::Picture) {
            if (Hex(c) >= 0) pictHex_.append(c);
            continue;
        }
        if (skipChars_ > 0) { --skipChars_; continue; }
        Byte(c);
    }
    finished_ = true;
    FlushBytes();
    FlushText();
    if (table_) LeaveTable();
    if (!paragraphEmpty_) ApplyList();
    return true;
}

int Parser::CodePage() const {
    auto it = fonts_.find(st_.font >= 0 ? st_.font : defaultFont_);
    if (it != fonts_.end() && it->codePage) return it->codePage;
    return defaultCodePage_;
}

void Parser::Byte(char b) {
    if (st_.dest == Dest::Skip || st_.dest == Dest::ColorTable || st_.dest == Dest::Picture || st_.dest == Dest::Numbering) {
        if (st_.dest == Dest::ColorTable && b == ';') {
            colors_.push_back(colorSet_ ? QColor(red_, green_, blue_) : QColor());
            red_ = green_ = blue_ = 0;
            colorSet_ = false;
        }
        return;
    }
    if (static_cast<unsigned char>(b) < 0x80) {
        FlushBytes();
        Char(QChar::fromLatin1(b));
        return;
    }
    bytes_.append(b);
}

void Parser::FlushBytes() {
    if (bytes_.isEmpty()) return;
    const QByteArray b = bytes_;
    bytes_.clear();
    const QString s = RtfDecode(b, st_.dest == Dest::FontTable ? (fontEntry_.codePage ? fontEntry_.codePage : defaultCodePage_) : CodePage());
    for (QChar c : s) Char(c);
}

void Parser::Char(QChar c) {
    switch (st_.dest) {
    case Dest::Skip: case Dest::ColorTable: case Dest::Picture: case Dest::Numbering: return;
    case Dest::FieldInst:
        fieldInst_.append(c);
        return;
    case Dest::FontTable:
        if (c == ';') FinishFontEntry();
        else fontEntry_.name.append(c);
        return;
    case Dest::Text: break;
    }
    if (st_.hidden) return;
    if (st_.intbl) EnsureCell();
    else if (table_) LeaveTable();
    text_.append(c);
    paragraphEmpty_ = false;
    if (pieces_ && text_.size() >= kLongestShownParagraph) FlushText();
}

void Parser::FinishFontEntry() {
    if (fontId_ >= 0) {
        FontEntry e = fontEntry_;
        e.name = e.name.trimmed();
        if (!fonts_.contains(fontId_)) fonts_.insert(fontId_, e);
    }
    fontId_ = -1;
    fontEntry_ = FontEntry();
}

QTextCharFormat Parser::CharFormat() const {
    QTextCharFormat f;
    auto it = fonts_.find(st_.font >= 0 ? st_.font : defaultFont_);
    if (it != fonts_.end() && !it->name.isEmpty()) f.setFontFamilies({it->name});
    f.setFontPointSize(st_.halfPoints / 2.0);
    f.setFontWeight(st_.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(st_.italic);
    f.setFontUnderline(st_.underline);
    f.setFontStrikeOut(st_.strike);
    if (!st_.href.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(st_.href);
    }
    if (st_.vertical > 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (st_.vertical < 0) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (st_.color > 0 && st_.color < int(colors_.size()) && colors_[st_.color].isValid())
        f.setForeground(colors_[st_.color]);
    if (st_.background > 0 && st_.background < int(colors_.size()) && colors_[st_.background].isValid())
        f.setBackground(colors_[st_.background]);
    return f;
}

QTextBlockFormat Parser::BlockFormat() const {
    QTextBlockFormat b;
    b.setAlignment(st_.align);
    if (!st_.tabs.isEmpty()) {
        QList<QTextOption::Tab> tabs;
        for (int t : st_.tabs) tabs.append(QTextOption::Tab(RtfTwipsToPixels(t), QTextOption::LeftTab));
        b.setTabPositions(tabs);
    }
    SetParagraphIndents(b, RtfTwipsToPixels(st_.li), RtfTwipsToPixels(st_.fi));
    b.setRightMargin(RtfTwipsToPixels(st_.ri));
    b.setTopMargin(RtfTwipsToPixels(st_.sb));
    b.setBottomMargin(RtfTwipsToPixels(st_.sa));
    if (st_.slmult && st_.sl > 0)
        b.setLineHeight(st_.sl * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
    else if (st_.sl != 0 && !st_.slmult)
        b.setLineHeight(RtfTwipsToPixels(std::abs(st_.sl)), st_.sl < 0 ? QTextBlockFormat::FixedHeight : QTextBlockFormat::MinimumHeight);
    return b;
}

void Parser::Spend(int parts) {
    if (!pieces_ || cutAt_ >= 0) return;
    spent_ += parts;
    if (spent_ > kShownParts) cutAt_ = pos_;
}

void Parser::FlushText() {
    if (text_.isEmpty()) return;
    cur_.setBlockFormat(BlockFormat());
    cur_.insertText(text_, CharFormat());
    paragraphChars_ += int(text_.size());
    text_.clear();
    // For show, a paragraph longer than any line is worth laying out whole goes on in a new one.
    if (pieces_ && paragraphChars_ > kLongestShownParagraph) {
        cur_.insertBlock();
        paragraphChars_ = 0;
        Spend(1);
    }
}

int Parser::EnterColumns() const {
    const int cols = std::max<int>(1, int(cellx_.size()) - colBase_);
    return pieces_ ? std::min(cols, kCellsPerPiece) : cols;
}

void Parser::EnterTableCell(bool continueRow) {
    FlushText();
    if (!continueRow) {
        // A row that went on in a piece of its own: the next row starts a new piece at its first column.
        if (table_ && colBase_ > 0) LeaveTable();
        if (!table_) colBase_ = 0;
    }
    const int cols = EnterColumns();
    if (!table_) {
        // A table never starts inside a paragraph that already holds text.
        if (!paragraphEmpty_) { cur_.setBlockFormat(BlockFormat()); cur_.insertBlock(); }
        QTextTableFormat tf;
        tf.setBorder(1);
        tf.setCellPadding(2);
        tf.setCellSpacing(0);
        tf.setBorderCollapse(true);
        QList<QTextLength> widths;
        int prev = colBase_ > 0 && colBase_ <= int(cellx_.size()) ? cellx_[colBase_ - 1] : 0;
        for (int i = colBase_; i < int(cellx_.size()) && i < colBase_ + cols; ++i) {
            widths.append(QTextLength(QTextLength::FixedLength, RtfTwipsToPixels(std::max(1, cellx_[i] - prev))));
            prev = cellx_[i];
        }
        if (!widths.isEmpty()) tf.setColumnWidthConstraints(widths);
        table_ = cur_.insertTable(1, cols, tf);
        Spend(kTableParts + cols);
        row_ = 0;
        usedColumns_ = 1;
        firstColumns_ = cols;
    } else if (qint64(row_ + 1) * std::max(usedColumns_, firstColumns_) >= kCellsPerPiece) {
        // Shown or edited, a long table is made of pieces of rows; the writer joins them up again
        // (the paragraph between two tables that holds nothing is not written).
        LeaveTable();
        EnterTableCell();
        // The paragraph Qt keeps between two tables takes no room: the pieces join up.
        QTextCursor gap(doc_);
        gap.setPosition(table_->firstPosition() - 1);
        if (!gap.currentTable()) {
            QTextBlockFormat none;
            none.setLineHeight(0, QTextBlockFormat::FixedHeight);
            gap.setBlockFormat(none);
            QTextCharFormat tiny;
            tiny.setFontPointSize(1);
            gap.setBlockCharFormat(tiny);
        }
        return;
    } else {
        // Every change of a table's shape makes Qt index all its cells again: rows (and columns,
        // below) are added in doubling batches, so that reading a table stays linear in its size;
        // what is left unused goes when the table ends.
        if (++row_ >= table_->rows()) table_->appendRows(std::min(table_->rows(), kRowBatch));
        Spend(std::max(usedColumns_, firstColumns_));
    }
    col_ = 0;
    rowOpen_ = true;
    pendingNextCell_ = false;
    cur_ = table_->cellAt(row_, 0).firstCursorPosition();
    paragraphEmpty_ = true;
    paragraphChars_ = 0;
}

void Parser::EnsureCell() {
    if (!table_ || !rowOpen_) {
        EnterTableCell();
        return;
    }
    if (!pendingNextCell_) return;
    FlushText();
    pendingNextCell_ = false;
    if (pieces_ && col_ + 1 >= kCellsPerPiece) {
        // A row of more cells than a piece holds goes on in a piece of its own: Qt lays a table out
        // in time that grows faster than its columns.
        const int base = colBase_ + col_ + 1;
        LeaveTable();
        colBase_ = base;
        EnterTableCell(true);
        return;
    }
    ++col_;
    if (col_ >= table_->columns()) {
        // Columns past those counted for its rows so far.
        Spend(std::max(0, (col_ + 1 - std::max(usedColumns_, firstColumns_))) * (row_ + 1));
        table_->appendColumns(table_->columns());
    }
    usedColumns_ = std::max(usedColumns_, col_ + 1);
    cur_ = table_->cellAt(row_, col_).firstCursorPosition();
    paragraphEmpty_ = true;
    paragraphChars_ = 0;
}

void Parser::LeaveTable() {
    FlushText();
    QTextTable* t = table_;
    table_ = nullptr;
    rowOpen_ = false;
    if (t->rows() > row_ + 1) t->removeRows(row_ + 1, t->rows() - row_ - 1);
    const int columns = std::max(usedColumns_, firstColumns_);
    if (t->columns() > columns) t->removeColumns(columns, t->columns() - columns);
    cur_ = t->lastCursorPosition();
    cur_.movePosition(QTextCursor::NextBlock);
    paragraphEmpty_ = cur_.block().length() <= 1;
}

void Parser::ApplyList() {
    if (listStyle_ == QTextListFormat::ListStyleUndefined) return;
    const QTextBlock b = cur_.block();
    // Consecutive numbered paragraphs of one style form one list.
    if (lastList_ && lastList_->format().style() == listStyle_ && lastListBlock_ == b.blockNumber() - 1) {
        lastList_->add(b);
    } else {
        QTextListFormat lf;
        lf.setStyle(listStyle_);
        lastList_ = cur_.createList(lf);
    }
    lastListBlock_ = b.blockNumber();
}

void Parser::EndParagraph(bool cell) {
    if (st_.dest != Dest::Text) return;
    FlushBytes();
    if (cell || st_.intbl) {
        EnsureCell();
    } else if (table_) {
        LeaveTable();
    }
    FlushText();
    cur_.setBlockFormat(BlockFormat());
    ApplyList();
    if (cell) {
        pendingNextCell_ = true;
    } else {
        cur_.insertBlock();
        Spend(1);
    }
    paragraphEmpty_ = true;
    paragraphChars_ = 0;
}

void Parser::FinishPicture() {
    QByteArray data = QByteArray::fromHex(pictHex_);
    pictHex_.clear();
    if (pictKind_ != "pngblip" && pictKind_ != "jpegblip") return;  // metafiles: not drawable here
    QImage img;
    if (!img.loadFromData(data)) return;
    const QString name = QStringLiteral("rtfimage://%1").arg(++imageSerial_);
    doc_->addResource(QTextDocument::ImageResource, QUrl(name), img);
    QTextImageFormat f;
    f.setName(name);
    // \picwgoal is in twips. The size is worked out in floating point (goal and scale are each up
    // to nine digits) and kept within what a page could show, in proportion.
    double w = picwGoal_ > 0 ? RtfTwipsToPixels(double(picwGoal_) * scaleX_ / 100.0) : img.width();
    double h = pichGoal_ > 0 ? RtfTwipsToPixels(double(pichGoal_) * scaleY_ / 100.0) : img.height();
    if (w > kMaxPictureSide || h > kMaxPictureSide) {
        const double s = kMaxPictureSide / std::max(w, h);
        w = std::max(1.0, w * s);
        h = std::max(1.0, h * s);
    }
    f.setWidth(w);
    f.setHeight(h);
    if (st_.intbl) EnsureCell();
    else if (table_) LeaveTable();
    FlushText();
    cur_.insertImage(f);
    Spend(1);
    paragraphEmpty_ = false;
}

void Parser::Keyword(const QByteArray& w, bool hasParam, int p) {
    const bool on = !hasParam || p != 0;
    // Destinations
    if (w == "fonttbl") { st_.dest = Dest::FontTable; return; }
    if (w == "colortbl") { st_.dest = Dest::ColorTable; colors_.clear(); return; }
    if (w == "fldinst") { FlushText(); st_.dest = Dest::FieldInst; fieldInst_.clear(); return; }
    if (w == "fldrslt") {
        FlushText();
        // HYPERLINK "target": the result text becomes a link to the target.
        const QString inst = fieldInst_.trimmed();
        if (inst.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) {
            const int q1 = int(inst.indexOf('"')), q2 = q1 >= 0 ? int(inst.indexOf('"', q1 + 1)) : -1;
            st_.href = q2 > q1 ? inst.mid(q1 + 1, q2 - q1 - 1) : inst.mid(9).trimmed();
        }
        return;
    }
    if (w == "pn") { st_.dest = Dest::Numbering; listStyle_ = QTextListFormat::ListDecimal; return; }
    if (st_.dest == Dest::Numbering) {
        if (w == "pnlvlblt") listStyle_ = QTextListFormat::ListDisc;
        else if (w == "pndec") listStyle_ = QTextListFormat::ListDecimal;
        else if (w == "pnlcltr") listStyle_ = QTextListFormat::ListLowerAlpha;
        else if (w == "pnucltr") listStyle_ = QTextListFormat::ListUpperAlpha;
        else if (w == "pnlcrm") listStyle_ = QTextListFormat::ListLowerRoman;
        else if (w == "pnucrm") listStyle_ = QTextListFormat::ListUpperRoman;
        else if (w == "pntxta" || w == "pntxtb") st_.dest = Dest::Skip;
        return;
    }
    if (w == "pict") {
        FlushText();
        st_.dest = Dest::Picture;
        pictKind_.clear();
        pictHex_.clear();
        picw_ = pich_ = picwGoal_ = pichGoal_ = 0;
        scaleX_ = scaleY_ = 100;
        return;
    }
    static const char* const skipped[] = {
        "info", "stylesheet", "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator",
        "header", "footer", "headerl", "headerr", "headerf", "footerl", "footerr", "footerf",
        "footnote", "nonshppict", "pntext", "objdata", "xmlnstbl", "themedata",
        "colorschememapping", "latentstyles", "datastore", "pgdsctbl", "filetbl", "private",
        "bkmkstart", "bkmkend", "annotation", "atnid", "atnauthor", "txe", "xe", "tc"};
    for (const char* s : skipped)
        if (w == s) { FlushText(); st_.dest = Dest::Skip; return; }

    if (st_.dest == Dest::Picture) {
        if (w == "pngblip" || w == "jpegblip" || w == "wmetafile" || w == "emfblip" || w == "macpict" ||
            w == "dibitmap" || w == "wbitmap")
            pictKind_ = w;
        else if (w == "picw") picw_ = p;
        else if (w == "pich") pich_ = p;
        else if (w == "picwgoal") picwGoal_ = p;
        else if (w == "pichgoal") pichGoal_ = p;
        else if (w == "picscalex") scaleX_ = p > 0 ? p : 100;
        else if (w == "picscaley") scaleY_ = p > 0 ? p : 100;
        return;
    }
    if (st_.dest == Dest::FontTable) {
        if (w == "f") { if (fontId_ >= 0) FinishFontEntry(); fontId_ = p; }
        else if (w == "fcharset") fontEntry_.codePage = RtfCharsetCodePage(p);
        else if (w == "cpg") fontEntry_.codePage = p;
        return;
    }
    if (st_.dest == Dest::ColorTable) {
        if (w == "red") { red_ = p; colorSet_ = true; }
        else if (w == "green") { green_ = p; colorSet_ = true; }
        else if (w == "blue") { blue_ = p; colorSet_ = true; }
        return;
    }
    if (w == "ansicpg") { defaultCodePage_ = p; return; }
    if (w == "ansi") { defaultCodePage_ = 1252; return; }
    if (w == "pc") { defaultCodePage_ = 437; return; }
    if (w == "pca") { defaultCodePage_ = 850; return; }
    if (w == "deff") { defaultFont_ = p; return; }
    if (w == "uc") { st_.uc = std::max(0, p); return; }
    if (w == "u") {
        if (st_.dest == Dest::Skip) return;
        FlushBytes();
        Char(QChar(static_cast<char16_t>(p < 0 ? p + 65536 : p)));
        skipChars_ = st_.uc;
        return;
    }
    if (st_.dest == Dest::Skip) return;

    // Text that a keyword stands for
    if (w == "par" || w == "sect") { EndParagraph(false); return; }
    if (w == "page") { EndParagraph(false); return; }
    if (w == "line") { FlushBytes(); Char(QChar(0x2028)); return; }
    if (w == "tab") { FlushBytes(); Char('\t'); return; }
    if (w == "cell") { EndParagraph(true); return; }
    if (w == "nestcell") { FlushBytes(); Char('\t'); return; }
    if (w == "row") {
        FlushText();
        // A row ends after its last cell mark; the empty cell the mark opened is not a column.
        rowOpen_ = false;
        pendingNextCell_ = false;
        return;
    }
    if (w == "emdash") { Char(QChar(0x2014)); return; }
    if (w == "endash") { Char(QChar(0x2013)); return; }
    if (w == "bullet") { Char(QChar(0x2022)); return; }
    if (w == "lquote") { Char(QChar(0x2018)); return; }
    if (w == "rquote") { Char(QChar(0x2019)); return; }
    if (w == "ldblquote") { Char(QChar(0x201C)); return; }
    if (w == "rdblquote") { Char(QChar(0x201D)); return; }
    if (w == "emspace") { Char(QChar(0x2003)); return; }
    if (w == "enspace") { Char(QChar(0x2002)); return; }

    // Character properties change the run: what came before keeps the old format.
    FlushBytes();
    FlushText();
    if (w == "plain") {
        st_.font = -1; st_.halfPoints = 24; st_.color = 0; st_.background = 0;
        st_.bold = st_.italic = st_.underline = st_.strike = st_.hidden = false;
        st_.vertical = 0;
    }
    else if (w == "f") st_.font = p;
    else if (w == "fs") st_.halfPoints = p > 0 ? p : 24;
    else if (w == "cf") st_.color = p;
    else if (w == "highlight" || w == "cb" || w == "chcbpat") st_.background = p;
    else if (w == "b") st_.bold = on;
    else if (w == "i") st_.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldb" || w == "uldash" || w == "ulw" || w == "ulth" || w == "ulwave") st_.underline = on;
    else if (w == "ulnone") st_.underline = false;
    else if (w == "strike" || w == "striked") st_.strike = on;
    else if (w == "v") st_.hidden = on;
    else if (w == "super") st_.vertical = 1;
    else if (w == "sub") st_.vertical = -1;
    else if (w == "nosupersub") st_.vertical = 0;
    // Raised and lowered text (half-points) is what some writers use for super- and subscripts.
    else if (w == "up") st_.vertical = hasParam && p == 0 ? 0 : 1;
    else if (w == "dn") st_.vertical = hasParam && p == 0 ? 0 : -1;
    // Paragraph properties
    else if (w == "pard") {
        listStyle_ = QTextListFormat::ListStyleUndefined;
        st_.align = Qt::AlignLeft; st_.li = st_.ri = st_.fi = st_.sb = st_.sa = st_.sl = 0;
        st_.slmult = false; st_.intbl = false; st_.tabs.clear();
    }
    else if (w == "ql") st_.align = Qt::AlignLeft;
    else if (w == "qc") st_.align = Qt::AlignHCenter;
    else if (w == "qr") st_.align = Qt::AlignRight;
    else if (w == "qj") st_.align = Qt::AlignJustify;
    else if (w == "li" || w == "lin") st_.li = p;
    else if (w == "ri" || w == "rin") st_.ri = p;
    else if (w == "fi") st_.fi = p;
    else if (w == "sb") st_.sb = p;
    else if (w == "sa") st_.sa = p;
    else if (w == "sl") st_.sl = p;
    else if (w == "slmult") st_.slmult = on;
    else if (w == "tx") st_.tabs.append(p);
    else if (w == "intbl") st_.intbl = true;
    else if (w == "itap") st_.intbl = p > 0;
    else if (w == "trowd") {
        cellx_.clear();
    }
    else if (w == "cellx") cellx_.push_back(p);
}

}  // namespace

bool RtfReader::LooksLikeRtf(const QByteArray& data) {
    int i = 0;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\r' || data[i] == '\n' || data[i] == '\t')) ++i;
    return data.mid(i, 5).toLower() == "{\\rtf";
}

bool RtfReader::Read(const QByteArray& rtf, QTextDocument* document, bool forShow, qsizetype* cutAt) {
    if (!LooksLikeRtf(rtf)) return false;
    // A whole document read is no edit: nothing of it goes onto the undo stack.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->clear();
    QTextCursor c(document);
    Insert(rtf, c, forShow, cutAt);
    document->setUndoRedoEnabled(undo);
    return true;
}

bool RtfReader::Insert(const QByteArray& rtf, QTextCursor& cursor, bool forShow, qsizetype* cutAt) {
    if (!LooksLikeRtf(rtf)) return false;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    int start = rtf.indexOf('{');
    QByteArray body = rtf.mid(start);
    Parser p(body, cursor, forShow);
    p.Run();
    if (cutAt) *cutAt = p.CutAt() < 0 ? -1 : qsizetype(start) + p.CutAt();
    cursor.endEditBlock();
    return true;
}

struct RtfPartsReader::Impl {
    QByteArray body;
    QTextCursor cursor;
    std::unique_ptr<Parser> parser;
    bool undo = true;
};

RtfPartsReader::RtfPartsReader() = default;

RtfPartsReader::~RtfPartsReader() {
    if (d_ && d_->cursor.document()) d_->cursor.document()->setUndoRedoEnabled(d_->undo);
}

bool RtfPartsReader::Begin(const QByteArray& rtf, QTextDocument* document) {
    if (!RtfReader::LooksLikeRtf(rtf)) return false;
    d_ = std::make_unique<Impl>();
    d_->undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->clear();
    d_->body = rtf.mid(rtf.indexOf('{'));
    d_->cursor = QTextCursor(document);
    d_->parser = std::make_unique<Parser>(d_->body, d_->cursor, false);
    return true;
}

bool RtfPartsReader::Next(int ms) {
    if (!d_) return true;
    QElapsedTimer clock;
    clock.start();
    d_->cursor.beginEditBlock();
    const bool done = d_->parser->Run([&] { return ms < 0 || clock.elapsed() < ms; });
    d_->cursor.endEditBlock();
    if (done) {
        d_->cursor.document()->setUndoRedoEnabled(d_->undo);
        d_.reset();
    }
    return done;
}

}  // namespace vexlo::ui
