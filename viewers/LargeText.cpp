/*
 * Holds a large text in a gap buffer and lays out just the lines on screen, so a big document can
 * be edited without a layout for the whole of it. The loader turns breaks into single '\n' units
 * and keeps two side lists, line starts and break kinds, that saving uses to write the original
 * breaks back. Edits go from the view's Replace through the text's replace to Edit, which changes
 * units and both lists together and fills the undo record. Caret moves end in MoveTo, which
 * clamps, scrolls and signals. Vertical scrolling counts text lines, not pixels.
 */
#include "viewers/LargeText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIODevice>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextLayout>

#include <algorithm>
#include <cstring>

namespace vexlo::ui {

namespace {

// Counted in units, not bytes: the free room behind a freshly loaded text and the least extra room
// added when the gap runs out.
constexpr qint64 kGap = 64 * 1024;

// The text in one gap buffer of Char units: bytes of a single-byte code page, or UTF-16.
template <class Char>
class TLargeTextOf final : public TLargeText {
    // Chosen at compile time: true stores one code-page byte per character and decodes on reading,
    // false stores UTF-16 as it is.
    static constexpr bool kBytes = sizeof(Char) == 1;

public:
    // The table is read only in the byte variant, where it must have 256 entries; the UTF-16
    // variant may be given null.
    TLargeTextOf(const char16_t* table, char16_t nul) : nul_(nul) {
        if constexpr (kBytes) {
            std::copy(table, table + 256, table_);
            // One slot for each possible UTF-16 unit, -1 where the code page has no such
            // character; hence a signed type wider than a byte.
            rev_.assign(65536, -1);
            // Runs downwards so that when two bytes decode to the same character the lower one is
            // written last and wins.
            for (int b = 255; b >= 0; --b) rev_[table_[b]] = int16_t(b);
        }
    }

    // Takes the file's units with breaks made single '\n' units, and indexes the lines.
    void Adopt(QByteArray buf, qint64 units) {
        // The units must already be closed up at the front of buf. Whatever lies behind them, such
        // as room left by removed CRs, becomes part of the gap.
        buf_ = std::move(buf);
        size_ = units;
        buf_.resize((units + kGap) * qsizetype(sizeof(Char)));
        gapStart_ = units;
        gapEnd_ = units + kGap;
    }

    // Copies in two pieces, before and after the gap, after clamping the range to the text. With
    // the gap at 10 to 14, pos 8 and n 5, it takes 2 units from index 8 and 3 from index 14.
    QString text(qint64 pos, qint64 n) const override {
        pos = std::clamp<qint64>(pos, 0, size_);
        n = std::clamp<qint64>(n, 0, size_ - pos);
        QString out(n, Qt::Uninitialized);
        char16_t* d = reinterpret_cast<char16_t*>(out.data());
        const Char* s = Data();
        auto copy = [&](qint64 from, qint64 count) {
            if constexpr (kBytes) {
                for (qint64 i = 0; i < count; ++i) *d++ = table_[s[from + i]];
            } else {
                std::memcpy(d, s + from, size_t(count) * 2);
                d += count;
            }
        };
        // Zero when pos lies behind the gap, and n when the whole range lies before it; the other
        // copy then has nothing to do.
        const qint64 before = std::clamp<qint64>(gapStart_ - pos, 0, n);
        copy(pos, before);
        copy(gapEnd_ + (pos + before - gapStart_), n - before);
        return out;
    }

    // Returns the first match at or after from, or -1, also for an empty needle or a negative
    // start; it does not wrap round. The gap is moved to the end first so the text is one
    // contiguous run, which is why a search is not const.
    qint64 find(const QString& needle, qint64 from, bool wholeWord, bool matchCase) override {
        const qint64 m = needle.size();
        if (m == 0 || from < 0) return -1;
        MoveGap(size_);
        const Char* d = Data();
        // Positions outside the text count as no letter, so a match at the very start or end can
        // still be a whole word.
        auto letter = [&](qint64 i) { return i >= 0 && i < size_ && QChar(Decoded(d[i])).isLetterOrNumber(); };
        auto whole = [&](qint64 i) { return !wholeWord || (!letter(i - 1) && !letter(i + m)); };
        if constexpr (kBytes) {
            // Folding the 256 possible bytes once turns the comparison in the loop into a table
            // lookup per byte.
            char16_t fold[256];
            for (int b = 0; b < 256; ++b) fold[b] = matchCase ? table_[b] : QChar(table_[b]).toCaseFolded().unicode();
            std::u16string n;
            for (QChar c : needle) n += matchCase ? c.unicode() : c.toCaseFolded().unicode();
            // Most positions are rejected by this single lookup before the inner comparison
            // starts.
            bool first[256];
            for (int b = 0; b < 256; ++b) first[b] = fold[b] == n[0];
            for (qint64 i = from; i + m <= size_; ++i) {
                if (!first[d[i]]) continue;
                qint64 k = 1;
                while (k < m && fold[d[i + k]] == n[size_t(k)]) ++k;
                if (k == m && whole(i)) return i;
            }
            return -1;
        } else {
            const QStringView all(reinterpret_cast<const QChar*>(d), size_);
            for (qint64 i = from; i + m <= size_; ++i) {
                // Jumps to the next hit; if the whole-word test refuses it, the loop goes on one
                // unit further.
                i = all.indexOf(needle, i, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
                if (i < 0) return -1;
                if (whole(i)) return i;
            }
            return -1;
        }
    }

    // Writes line by line, since each break has to be turned back into the bytes of its own kind.
    // Bytes go out undecoded, UTF-16 goes out as UTF-8. A short write returns false, and what was
    // written before it stays in the device.
    bool write(QIODevice& out) override {
        MoveGap(size_);
        const Char* d = Data();
        QByteArray chunk;
        constexpr qsizetype kFlush = 1 << 20;
        chunk.reserve(kFlush + 4096);
        QByteArray breaks[4];
        // Indexed by kind: 1 to 3 are the breaks found in files, and slot 0 gets the default
        // break.
        for (int k = 0; k < 4; ++k) breaks[k] = BreakBytes(uint8_t(k));
        for (qint64 line = 0; line < lineCount(); ++line) {
            const qint64 s = lineStart(line), e = lineEnd(line);
            if constexpr (kBytes) {
                chunk.append(reinterpret_cast<const char*>(d + s), e - s);
            } else {
                QString t(reinterpret_cast<const QChar*>(d + s), e - s);
                // Undoes the swap made at loading, where NUL characters became the marker.
                t.replace(QChar(nul_), QChar(0));
                chunk += t.toUtf8();
            }
            // The last line has no break after it, so kinds_ has no entry for it.
            if (line + 1 < lineCount()) chunk += breaks[std::min<int>(kinds_[size_t(line)], 3)];
            if (chunk.size() >= kFlush) {
                if (out.write(chunk) != chunk.size()) return false;
                chunk.clear();
            }
        }
        // Sends what is left below the flush size; an empty rest counts as success.
        return out.write(chunk) == chunk.size();
    }

protected:
    // Brings outside text into the form InsertUnits and the line index rely on: '\n' as the one
    // break, the marker for NUL, and nothing the code page cannot hold. The result may be shorter,
    // "a\r\nb" giving 3 units, so callers must count the result and not their input.
    QString Normalize(const QString& s) const override {
        QString out;
        out.reserve(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            char16_t c = s[i].unicode();
            if (c == '\r') {
                if (i + 1 < s.size() && s[i + 1] == QLatin1Char('\n')) ++i;
                c = '\n';
            } else if (c == 0x2029) {
                c = '\n';
            } else if (c == 0) {
                // Comes before the code-page test below, so the marker itself is tested too.
                c = nul_;
            }
            // '\n' is exempt because InsertUnits stores it directly without looking it up.
            if constexpr (kBytes)
                if (c != '\n' && rev_[c] < 0) c = '?';
            out += QChar(c);
        }
        return out;
    }
    // Once the gap stands at pos, widening it swallows the n units behind it without copying them.
    // Edit adjusts size_ and the line lists.
    void RemoveUnits(qint64 pos, qint64 n) override {
        MoveGap(pos);
        gapEnd_ += n;
    }
    // The string must have been through Normalize or have come from text(): a character missing
    // from rev_ would be stored as the byte of -1.
    void InsertUnits(qint64 pos, const QString& s) override {
        MoveGap(pos);
        if (gapEnd_ - gapStart_ < s.size()) {
            // The gap grows, and everything after it moves up.
            const qint64 cap = qint64(buf_.size() / qsizetype(sizeof(Char)));
            // Room for the string plus a sixteenth of the capacity, so repeated inserts seldom
            // copy the tail. The sixteenth overtakes kGap once the capacity passes 1048576 units.
            const qint64 grow = s.size() + std::max<qint64>(kGap, cap / 16);
            const qint64 tail = cap - gapEnd_;
            buf_.resize((cap + grow) * qsizetype(sizeof(Char)));
            // Fetched after the resize, which may have moved the buffer; the ranges can overlap,
            // so the move below needs memmove.
            Char* d = Data();
            std::memmove(d + gapEnd_ + grow, d + gapEnd_, size_t(tail) * sizeof(Char));
            gapEnd_ += grow;
        }
        Char* d = Data();
        for (QChar c : s) {
            if constexpr (kBytes) d[gapStart_++] = Char(c.unicode() == '\n' ? '\n' : rev_[c.unicode()]);
            else d[gapStart_++] = c.unicode();
        }
    }

private:
    Char* Data() { return reinterpret_cast<Char*>(buf_.data()); }
    const Char* Data() const { return reinterpret_cast<const Char*>(buf_.constData()); }
    char16_t Decoded(Char c) const {
        if constexpr (kBytes) return table_[c];
        else return c;
    }
    // The gap starts at logical position to.
    void MoveGap(qint64 to) {
        // Shifts only the units between the old and the new place, so edits close together stay
        // cheap. Moving a gap at 10 to 14 down to 7 copies units 7 to 9 to 11 to 13 and leaves the
        // gap at 7 to 11.
        if (to == gapStart_) return;
        Char* d = Data();
        const qint64 len = gapEnd_ - gapStart_;
        if (to < gapStart_) std::memmove(d + to + len, d + to, size_t(gapStart_ - to) * sizeof(Char));
        else std::memmove(d + gapStart_, d + gapEnd_, size_t(to - gapStart_) * sizeof(Char));
        gapStart_ = to;
        gapEnd_ = to + len;
    }

    QByteArray buf_;
    // Unit indexes, not byte offsets. What lies between them is leftover data and must not be read
    // as text.
    qint64 gapStart_ = 0, gapEnd_ = 0;
    char16_t table_[256] = {};
    // The inverse of table_, filled only in the byte variant.
    std::vector<int16_t> rev_;
    char16_t nul_;
};

}  // namespace

TLargeText::~TLargeText() = default;

// Builds the text from a file's bytes without the first skip ones. UTF-8 is decoded to UTF-16;
// other text stays in its bytes and is read through codePage, which must then not be null.
std::unique_ptr<TLargeText> TLargeText::FromBytes(QByteArray bytes, qsizetype skip, bool utf8, const char16_t* codePage,
                                                  char16_t nulMarker, QByteArray defaultBreak) {
    skip = std::clamp<qsizetype>(skip, 0, bytes.size());
    std::vector<qint64> starts{0};
    std::vector<uint8_t> kinds;
    qint64 longest = 0;
    // Breaks become one '\n' unit each, remembering their kind; the units close up in place.
    auto index = [&](auto* d, qint64 n) {
        // w is the write index and cannot pass the read index i, so closing up in place is sound.
        // "a\r\nb" becomes "a\nb" with starts 0 and 2 and the one kind 1.
        qint64 w = 0, lineStart = 0;
        for (qint64 i = 0; i < n; ++i) {
            const auto c = d[i];
            if (c == '\r' || c == '\n') {
                uint8_t kind = 2;
                if (c == '\r') {
                    // Kind 1 is CR LF, 2 a lone LF, 3 a lone CR; the LF of a pair is skipped so
                    // that it does not count as a second break.
                    kind = i + 1 < n && d[i + 1] == '\n' ? 1 : 3;
                    if (kind == 1) ++i;
                }
                d[w++] = '\n';
                // The break just written is not part of the line's length.
                longest = std::max(longest, w - 1 - lineStart);
                lineStart = w;
                starts.push_back(w);
                kinds.push_back(kind);
            } else {
                d[w++] = c;
            }
        }
        longest = std::max(longest, w - lineStart);
        return w;
    };
    std::unique_ptr<TLargeText> out;
    if (utf8) {
        auto t = std::make_unique<TLargeTextOf<char16_t>>(nullptr, nulMarker);
        // Decoded straight into the buffer the text keeps (never more characters than bytes).
        QByteArray buf((bytes.size() - skip) * 2, Qt::Uninitialized);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QChar* begin = reinterpret_cast<QChar*>(buf.data());
        qint64 n = decoder.appendToBuffer(begin, QByteArrayView(bytes).sliced(skip)) - begin;
        // Lets go of the source bytes before the index is built, so that source and decoded text
        // need not both stay in memory.
        bytes = QByteArray();
        char16_t* d = reinterpret_cast<char16_t*>(buf.data());
        // Must come before Adopt; write turns the marker back into NUL.
        std::replace(d, d + n, char16_t(0), nulMarker);
        n = index(d, n);
        t->Adopt(std::move(buf), n);
        out = std::move(t);
    } else {
        auto t = std::make_unique<TLargeTextOf<unsigned char>>(codePage, nulMarker);
        if (skip) bytes.remove(0, skip);
        // The same a line at a time: the library's scans find the breaks, and each line moves
        // down over the CRs taken out before it.
        unsigned char* d = reinterpret_cast<unsigned char*>(bytes.data());
        const qint64 n = bytes.size();
        qint64 w = 0, i = 0;
        // A guess of 64 bytes a line, to save regrowing the lists; a wrong guess costs only time
        // or memory.
        starts.reserve(size_t(n / 64 + 1));
        kinds.reserve(size_t(n / 64 + 1));
        // i may equal n, so a text ending in a break gets its empty last line. The loop is left
        // through the break below, once no further line end is found.
        while (i <= n) {
            const auto* lf = static_cast<unsigned char*>(std::memchr(d + i, '\n', size_t(n - i)));
            const qint64 l = lf ? lf - d : n;
            // Searched only up to the LF, so the nearer of the two ends the line.
            const auto* cr = static_cast<unsigned char*>(std::memchr(d + i, '\r', size_t(l - i)));
            const qint64 end = cr ? cr - d : l;
            if (w != i) std::memmove(d + w, d + i, size_t(end - i));
            w += end - i;
            longest = std::max(longest, w - starts.back());
            if (end == n) break;
            // A CR directly before the LF makes a pair. For "ab\r\ncd" end is 2 and l is 3, so
            // reading goes on at 4 while writing goes on at 3, and "ab\ncd" results.
            if (cr && lf && end + 1 == l) {
                kinds.push_back(1);
                i = l + 1;
            } else {
                kinds.push_back(cr ? 3 : 2);
                i = end + 1;
            }
            // The slot lies at or before the break just read, so no unread byte is overwritten.
            d[w++] = '\n';
            starts.push_back(w);
        }
        t->Adopt(std::move(bytes), w);
        out = std::move(t);
    }
    auto* o = out.get();
    o->starts_ = std::move(starts);
    o->kinds_ = std::move(kinds);
    o->longest_ = longest;
    o->defaultBreak_ = std::move(defaultBreak);
    return out;
}

qint64 TLargeText::lineOf(qint64 pos) const {
    return qint64(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

// A kind other than the three found in files, as given to newly entered breaks, takes the default
// break.
QByteArray TLargeText::BreakBytes(uint8_t kind) const {
    switch (kind) {
    case 1: return "\r\n";
    case 2: return "\n";
    case 3: return "\r";
    default: return defaultBreak_;
    }
}

// Gives the original breaks back, so CR LF makes the result longer than size_ and offsets in it do
// not match positions in the text.
QString TLargeText::wholeText() const {
    QString out;
    out.reserve(size_ + lineCount());
    for (qint64 line = 0; line < lineCount(); ++line) {
        out += lineText(line);
        if (line + 1 < lineCount()) out += QString::fromLatin1(BreakBytes(kinds_[size_t(line)]));
    }
    return out;
}

// The one place that changes units, starts_, kinds_, size_ and longest_, shared by replace, undo
// and redo. The range must be clamped and s normalized. In "ab\ncd\ne" with starts 0, 3, 6,
// deleting the break at 2 gives first 0 and last 1, drops start 3 and kind 0, and shifts 6 to 5.
void TLargeText::Edit(qint64 pos, qint64 n, const QString& s, const std::vector<uint8_t>* kinds, Record* rec) {
    const qint64 first = lineOf(pos), last = lineOf(pos + n);
    // Saved before anything is removed, since text and kinds are gone afterwards.
    if (rec) {
        rec->removed = text(pos, n);
        rec->removedKinds.assign(kinds_.begin() + first, kinds_.begin() + last);
    }
    // The start of line first stays, as the edit begins inside that line; the starts that go are
    // those whose break falls in the removed range.
    starts_.erase(starts_.begin() + first + 1, starts_.begin() + last + 1);
    kinds_.erase(kinds_.begin() + first, kinds_.begin() + last);
    RemoveUnits(pos, n);
    InsertUnits(pos, s);
    std::vector<qint64> added;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (s[i] == QLatin1Char('\n')) added.push_back(pos + i + 1);
    starts_.insert(starts_.begin() + first + 1, added.begin(), added.end());
    // Undo and redo pass the kinds they recorded, so a CR LF comes back as CR LF. Without a
    // matching list the new breaks get the default kind.
    if (kinds && kinds->size() == added.size()) kinds_.insert(kinds_.begin() + first, kinds->begin(), kinds->end());
    else kinds_.insert(kinds_.begin() + first, added.size(), kDefaultBreak);
    const qint64 delta = s.size() - n;
    // Starts behind the inserted ones move by the change in length, so an edit near the top costs
    // time in proportion to the lines below it.
    for (size_t k = size_t(first) + 1 + added.size(); k < starts_.size(); ++k) starts_[k] += delta;
    size_ += delta;
    for (qint64 line = first; line <= first + qint64(added.size()); ++line)
        longest_ = std::max(longest_, lineEnd(line) - lineStart(line));
    if (rec) rec->insertedKinds.assign(kinds_.begin() + first, kinds_.begin() + first + qint64(added.size()));
}

// Returns the count of units really inserted, which after Normalize may be less than s.size(). An
// edit that changes nothing returns 0 and leaves the redo records alone.
qint64 TLargeText::replace(qint64 pos, qint64 n, const QString& s, bool typing) {
    pos = std::clamp<qint64>(pos, 0, size_);
    n = std::clamp<qint64>(n, 0, size_ - pos);
    const QString t = Normalize(s);
    if (n == 0 && t.isEmpty()) return 0;
    // Typing right behind the last typed record extends it, so "a", "b", "c" typed at 5 undo as
    // one "abc". This is refused when records wait for redo, at a line break, and at the clean
    // state, which must remain a point of its own between two records.
    if (typing && n == 0 && done_ > 0 && done_ == records_.size() && clean_ != done_ && !t.contains(QLatin1Char('\n'))) {
        Record& top = records_.back();
        if (top.typing && top.removed.isEmpty() && top.pos + top.inserted.size() == pos) {
            Edit(pos, 0, t, nullptr, nullptr);
            top.inserted += t;
            return t.size();
        }
    }
    // A new edit discards the undone records, which no longer fit the text.
    records_.resize(done_);
    // The clean state lay among the discarded records and cannot be reached again; no value of
    // done_ equals this mark.
    if (clean_ > done_) clean_ = size_t(-1);
    Record r;
    r.pos = pos;
    r.inserted = t;
    r.typing = typing && n == 0 && !t.contains(QLatin1Char('\n'));
    Edit(pos, n, t, nullptr, &r);
    records_.push_back(std::move(r));
    ++done_;
    return t.size();
}

// Puts the removed text and its break kinds back in place of the inserted text, and sets the caret
// behind it. The record stays in the list for redo; when there is nothing to undo, caret is left
// untouched.
bool TLargeText::undo(qint64& caret) {
    if (!canUndo()) return false;
    const Record& r = records_[--done_];
    Edit(r.pos, r.inserted.size(), r.removed, &r.removedKinds, nullptr);
    caret = r.pos + r.removed.size();
    return true;
}

// Applies the first undone record again; done_ counts the records in effect, so it is also that
// record's index.
bool TLargeText::redo(qint64& caret) {
    if (!canRedo()) return false;
    const Record& r = records_[done_++];
    Edit(r.pos, r.removed.size(), r.inserted, &r.insertedKinds, nullptr);
    caret = r.pos + r.inserted.size();
    return true;
}

// ---- The view ----

struct TLargeTextView::Laid {
    QTextLayout layout;
    // The sum of the heights of the line's rows, which are more than one when it wraps.
    qreal height = 0;
};

TLargeTextView::TLargeTextView(std::unique_ptr<TLargeText> text, QWidget* parent)
    : QAbstractScrollArea(parent), text_(std::move(text)) {
    setObjectName(QStringLiteral("LargeTextView"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll bars in the window's colours, not the text's.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) bar->setPalette(QGuiApplication::palette());
    // A step of the bar is one text line, because its value is the index of the top line.
    verticalScrollBar()->setSingleStep(1);
    UpdateScrollBars();
}

TLargeTextView::~TLargeTextView() = default;

// Leaves text_ null, which painting, keys and resizing dereference, so the view must not be used
// after this.
std::unique_ptr<TLargeText> TLargeTextView::takeText() { return std::move(text_); }

// Lays out one line afresh at each call, with rows stacked from y 0. Nothing is kept between
// calls, so font, width or text changes need no invalidation, but callers should ask for few
// lines.
std::unique_ptr<TLargeTextView::Laid> TLargeTextView::Layout(qint64 line) const {
    auto l = std::make_unique<Laid>();
    l->layout.setText(text_->lineText(line));
    l->layout.setFont(font());
    QTextOption o;
    o.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    o.setTabStopDistance(80);
    l->layout.setTextOption(o);
    // Keeps the shaped text after endLayout, as the callers draw or query it right away.
    l->layout.setCacheEnabled(true);
    const qreal width = wrap_ ? std::max(20, viewport()->width() - 2 * Pad()) : 8e6;
    l->layout.beginLayout();
    for (;;) {
        QTextLine tl = l->layout.createLine();
        // An empty line still yields one row, so it has a height and a place for the caret.
        if (!tl.isValid()) break;
        tl.setLineWidth(width);
        tl.setPosition(QPointF(0, l->height));
        l->height += tl.height();
    }
    l->layout.endLayout();
    return l;
}

qreal TLargeTextView::LineHeight(qint64 line) const { return Layout(line)->height; }

// Needed after anything that changes the line count, the longest line, the wrapping or the
// viewport size. It measures upwards from the last line and stops at a screenful: 100 lines of
// height 20 in a height of 400 give a maximum of 80.
void TLargeTextView::UpdateScrollBars() {
    // The last lines that fill a screen set how far the view goes down.
    const qint64 n = text_->lineCount();
    qreal used = 0;
    qint64 last = n;
    const qreal h = viewport()->height() - TopPad();
    while (last > 0 && used + LineHeight(last - 1) <= h) used += LineHeight(--last);
    QScrollBar* v = verticalScrollBar();
    const int rows = std::max(1, int(h / std::max(1, fontMetrics().lineSpacing())));
    v->setPageStep(rows);
    // When the last line alone is taller than the view, last stays at n; the limit n - 1 keeps a
    // line at the top.
    v->setRange(0, int(std::clamp<qint64>(std::min(last, n - 1), 0, INT_MAX)));
    QScrollBar* hb = horizontalScrollBar();
    if (wrap_) {
        hb->setRange(0, 0);
    } else {
        // An estimate from the average character width. longest_ does not shrink when lines get
        // shorter, and ensureCursorVisible raises the maximum if the caret goes beyond it.
        const qint64 wide = text_->longestLine() * fontMetrics().averageCharWidth() + 2 * Pad();
        hb->setRange(0, int(std::clamp<qint64>(wide - viewport()->width(), 0, INT_MAX / 2)));
        hb->setPageStep(viewport()->width());
        hb->setSingleStep(fontMetrics().averageCharWidth() * 4);
    }
}

void TLargeTextView::setWordWrap(bool on) {
    wrap_ = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    UpdateScrollBars();
    viewport()->update();
}

void TLargeTextView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

// Moves no pixels: the top line is taken from the bar and the viewport repainted. The horizontal
// offset is read from its bar while painting.
void TLargeTextView::scrollContentsBy(int, int) {
    top_ = verticalScrollBar()->value();
    viewport()->update();
}

void TLargeTextView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const qreal x0 = Pad() - horizontalScrollBar()->value();
    qreal y = TopPad();
    const qint64 s0 = selectionStart(), s1 = selectionEnd();
    const int height = viewport()->height();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    p.setPen(palette().color(QPalette::Text));
    for (qint64 line = top_; line < text_->lineCount() && y < height; ++line) {
        const auto l = Layout(line);
        const qint64 ls = text_->lineStart(line), le = text_->lineEnd(line);
        QList<QTextLayout::FormatRange> ranges;
        if (s0 < s1 && s0 <= le && s1 > ls) {
            QTextLayout::FormatRange r;
            r.start = int(std::max(s0, ls) - ls);
            r.length = int(std::min(s1, le) - ls) - r.start;
            r.format = selected;
            ranges.append(r);
            if (s1 > le) {
                // The selected line break: a character's width after the text.
                const QTextLine tl = l->layout.lineAt(l->layout.lineCount() - 1);
                p.fillRect(QRectF(x0 + tl.naturalTextWidth(), y + tl.y(), fontMetrics().averageCharWidth(), tl.height()),
                           palette().brush(QPalette::Highlight));
            }
        }
        l->layout.draw(&p, QPointF(x0, y), ranges);
        // le is included because the position before the break still belongs to this line; the
        // next line starts one further, so the caret shows once.
        if (pos_ >= ls && pos_ <= le && hasFocus()) l->layout.drawCursor(&p, QPointF(x0, y), int(pos_ - ls), 1);
        y += l->height;
    }
}

// Walks down from the top line. Points above the view land in its first row, points below the text
// in the last one.
qint64 TLargeTextView::PositionAt(QPoint at) const {
    qreal y = TopPad();
    const qint64 n = text_->lineCount();
    for (qint64 line = top_; line < n; ++line) {
        const auto l = Layout(line);
        // The last test ends the walk below the viewport, so a drag far below does not lay out the
        // rest of the text.
        if (at.y() < y + l->height || line == n - 1 || y > viewport()->height()) {
            const qreal x = at.x() - Pad() + horizontalScrollBar()->value();
            for (int i = 0; i < l->layout.lineCount(); ++i) {
                const QTextLine tl = l->layout.lineAt(i);
                if (at.y() < y + tl.y() + tl.height() || i == l->layout.lineCount() - 1)
                    return text_->lineStart(line) + tl.xToCursor(x);
            }
            return text_->lineStart(line);
        }
        y += l->height;
    }
    return text_->size();
}

// Measured within the layout, without the padding or the horizontal scroll offset.
qreal TLargeTextView::CaretX() const {
    const qint64 line = text_->lineOf(pos_);
    const auto l = Layout(line);
    const int col = int(pos_ - text_->lineStart(line));
    return l->layout.lineForTextPosition(col).cursorToX(col);
}

void TLargeTextView::ensureCursorVisible() {
    const qint64 line = text_->lineOf(pos_);
    qint64 top = top_;
    if (line < top) {
        top = line;
    } else {
        // Lines above the caret's that still fit below the top of the view.
        const auto l = Layout(line);
        const int col = int(pos_ - text_->lineStart(line));
        const QTextLine tl = l->layout.lineForTextPosition(col);
        // Counts the caret's line only down to the caret's row, as a wrapped line may go on well
        // below it.
        qreal used = tl.isValid() ? tl.y() + tl.height() : l->height;
        const qreal h = viewport()->height() - TopPad();
        qint64 t = line;
        while (t > top && used + LineHeight(t - 1) <= h) used += LineHeight(--t);
        if (t > top) top = t;
    }
    if (top != top_) {
        // The bar clamps its value, so the maximum has to be raised first.
        if (top > verticalScrollBar()->maximum()) verticalScrollBar()->setMaximum(int(std::min<qint64>(top, INT_MAX)));
        verticalScrollBar()->setValue(int(top));
        // Set here as well, since scrollContentsBy runs only if the bar's value really changes.
        top_ = top;
    }
    if (!wrap_) {
        QScrollBar* hb = horizontalScrollBar();
        const int x = int(CaretX());
        const int w = viewport()->width() - 2 * Pad();
        // Leaves a quarter of the width visible before the caret on the left side, and half of it
        // on the right, so the view does not shift at each character.
        if (x < hb->value()) hb->setValue(std::max(0, x - w / 4));
        else if (x > hb->value() + w) {
            if (x - w / 2 > hb->maximum()) hb->setMaximum(x);
            hb->setValue(x - w / 2);
        }
    }
    viewport()->update();
}

// Clamps pos, so callers may pass one step beyond either end. Without keepAnchor the selection
// collapses; without keepGoal the remembered column for vertical moves is forgotten.
void TLargeTextView::MoveTo(qint64 pos, bool keepAnchor, bool keepGoal) {
    const bool had = hasSelection();
    pos_ = std::clamp<qint64>(pos, 0, text_->size());
    if (!keepAnchor) anchor_ = pos_;
    if (!keepGoal) goalX_ = -1;
    ensureCursorVisible();
    emit cursorPositionChanged();
    // The earlier state counts too, so that losing a selection is signalled.
    if (had || hasSelection()) emit selectionChanged();
}

void TLargeTextView::select(qint64 anchor, qint64 position) {
    anchor_ = std::clamp<qint64>(anchor, 0, text_->size());
    MoveTo(position, true);
}

// Breaks come out as '\n' whatever their kind in the file, as text() reads the buffer's own units.
QString TLargeTextView::selectedText() const { return text_->text(selectionStart(), selectionEnd() - selectionStart()); }

// Finds the position some screen rows away without moving the caret. From row 0 of a line, -1
// gives row -1; if the line above has 3 rows that becomes 2, its last row.
qint64 TLargeTextView::RowMove(int rows) {
    qint64 line = text_->lineOf(pos_);
    auto l = Layout(line);
    const int col = int(pos_ - text_->lineStart(line));
    const QTextLine cur = l->layout.lineForTextPosition(col);
    // The column is taken at the first vertical move and kept for the following ones, so passing a
    // short row does not lose it; a negative value means none.
    if (goalX_ < 0) goalX_ = cur.cursorToX(col);
    int row = cur.lineNumber() + rows;
    while (row < 0 && line > 0) {
        l = Layout(--line);
        row += l->layout.lineCount();
    }
    while (row >= l->layout.lineCount() && line + 1 < text_->lineCount()) {
        row -= l->layout.lineCount();
        l = Layout(++line);
    }
    // Running past the first or last line stops at the outermost row.
    row = std::clamp(row, 0, l->layout.lineCount() - 1);
    return text_->lineStart(line) + l->layout.lineAt(row).xToCursor(goalX_);
}

// A layout knows just its own line, so at a line's edge the move steps over the break by one unit.
qint64 TLargeTextView::WordMove(qint64 pos, bool forward) const {
    const qint64 line = text_->lineOf(pos);
    const qint64 ls = text_->lineStart(line), le = text_->lineEnd(line);
    if (forward && pos >= le) return std::min(pos + 1, text_->size());
    if (!forward && pos <= ls) return std::max<qint64>(pos - 1, 0);
    const auto l = Layout(line);
    const int col = int(pos - ls);
    return ls + (forward ? l->layout.nextCursorPosition(col, QTextLayout::SkipWords)
                         : l->layout.previousCursorPosition(col, QTextLayout::SkipWords));
}

// The view's edits come through here, apart from undo and redo. The scroll ranges are updated
// before MoveTo, which scrolls within them, and the caret goes behind the count really inserted.
void TLargeTextView::Replace(qint64 from, qint64 to, const QString& s, bool typing) {
    const bool modified = text_->isModified();
    const qint64 n = text_->replace(from, to - from, s, typing);
    UpdateScrollBars();
    MoveTo(from + n, false);
    if (modified != text_->isModified()) emit modificationChanged();
}

// Not marked as typing, so a paste stays an undo step of its own.
void TLargeTextView::insertText(const QString& s) { Replace(selectionStart(), selectionEnd(), s, false); }

void TLargeTextView::cut() {
    if (!hasSelection()) return;
    copy();
    Replace(selectionStart(), selectionEnd(), QString(), false);
}

void TLargeTextView::copy() {
    if (hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

void TLargeTextView::paste() {
    const QString s = QGuiApplication::clipboard()->text();
    if (!s.isEmpty()) insertText(s);
}

void TLargeTextView::undo() {
    const bool modified = text_->isModified();
    qint64 caret = 0;
    if (!text_->undo(caret)) return;
    UpdateScrollBars();
    MoveTo(caret, false);
    if (modified != text_->isModified()) emit modificationChanged();
}

void TLargeTextView::redo() {
    const bool modified = text_->isModified();
    qint64 caret = 0;
    if (!text_->redo(caret)) return;
    UpdateScrollBars();
    MoveTo(caret, false);
    if (modified != text_->isModified()) emit modificationChanged();
}

// Tries the editing shortcuts first, then the movement and deletion keys, and takes what remains
// as typed text. Keys it has no use for are ignored, so that the parent can have them.
void TLargeTextView::keyPressEvent(QKeyEvent* e) {
    using K = QKeySequence;
    const qint64 line = text_->lineOf(pos_);
    auto rowBound = [&](bool end) {
        const auto l = Layout(line);
        const int col = int(pos_ - text_->lineStart(line));
        const QTextLine tl = l->layout.lineForTextPosition(col);
        // The text of a wrapped row includes the space it broke at, and the position behind that
        // space is already the next row's start; the caret would show up there.
        qint64 at = tl.textStart() + (end ? tl.textLength() : 0);
        // A wrapped row ends before the space it broke at.
        if (end && tl.lineNumber() + 1 < l->layout.lineCount() && at > tl.textStart()) --at;
        return text_->lineStart(line) + at;
    };
    auto page = [&](bool down, bool keep) {
        // One row less than a page, so a row of the old screen stays in sight.
        const int rows = std::max(1, verticalScrollBar()->pageStep() - 1);
        const qint64 before = text_->lineOf(pos_);
        const qint64 to = RowMove(down ? rows : -rows);
        const qint64 moved = text_->lineOf(to) - before;
        // Scrolls by as many lines as the caret will move, which keeps it at about the same height
        // in the view.
        verticalScrollBar()->setValue(int(std::clamp<qint64>(top_ + moved, 0, INT_MAX)));
        MoveTo(to, keep, true);
    };
    struct Move {
        K::StandardKey key;
        bool keep;
    };
    if (e == QKeySequence::SelectAll) { selectAll(); return; }
    if (e == QKeySequence::Copy) { copy(); return; }
    if (e == QKeySequence::Cut) { cut(); return; }
    if (e == QKeySequence::Paste) { paste(); return; }
    if (e == QKeySequence::Undo) { undo(); return; }
    if (e == QKeySequence::Redo) { redo(); return; }
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    if (e->matches(K::MoveToNextChar) || e->matches(K::MoveToPreviousChar)) {
        const bool next = e->matches(K::MoveToNextChar);
        // With a selection the arrow goes to its edge and no further: for 5 to 9, right gives 9
        // and left gives 5.
        if (hasSelection()) MoveTo(next ? selectionEnd() : selectionStart(), false);
        else MoveTo(pos_ + (next ? 1 : -1), false);
    } else if (e->matches(K::SelectNextChar)) MoveTo(pos_ + 1, true);
    else if (e->matches(K::SelectPreviousChar)) MoveTo(pos_ - 1, true);
    else if (e->matches(K::MoveToNextWord) || e->matches(K::SelectNextWord)) MoveTo(WordMove(pos_, true), shift);
    else if (e->matches(K::MoveToPreviousWord) || e->matches(K::SelectPreviousWord)) MoveTo(WordMove(pos_, false), shift);
    else if (e->matches(K::MoveToNextLine) || e->matches(K::SelectNextLine)) MoveTo(RowMove(1), shift, true);
    else if (e->matches(K::MoveToPreviousLine) || e->matches(K::SelectPreviousLine)) MoveTo(RowMove(-1), shift, true);
    else if (e->matches(K::MoveToNextPage) || e->matches(K::SelectNextPage)) page(true, shift);
    else if (e->matches(K::MoveToPreviousPage) || e->matches(K::SelectPreviousPage)) page(false, shift);
    else if (e->matches(K::MoveToStartOfLine) || e->matches(K::SelectStartOfLine)) MoveTo(rowBound(false), shift);
    else if (e->matches(K::MoveToEndOfLine) || e->matches(K::SelectEndOfLine)) MoveTo(rowBound(true), shift);
    else if (e->matches(K::MoveToStartOfBlock) || e->matches(K::SelectStartOfBlock)) MoveTo(text_->lineStart(line), shift);
    else if (e->matches(K::MoveToEndOfBlock) || e->matches(K::SelectEndOfBlock)) MoveTo(text_->lineEnd(line), shift);
    else if (e->matches(K::MoveToStartOfDocument) || e->matches(K::SelectStartOfDocument)) MoveTo(0, shift);
    else if (e->matches(K::MoveToEndOfDocument) || e->matches(K::SelectEndOfDocument)) MoveTo(text_->size(), shift);
    else if (e->matches(K::Delete) || e->key() == Qt::Key_Backspace) {
        const bool forward = e->matches(K::Delete);
        if (hasSelection()) Replace(selectionStart(), selectionEnd(), QString(), false);
        else if (forward && pos_ < text_->size()) Replace(pos_, pos_ + 1, QString(), false);
        else if (!forward && pos_ > 0) Replace(pos_ - 1, pos_, QString(), false);
    } else if (e->matches(K::DeleteEndOfWord) || e->matches(K::DeleteStartOfWord)) {
        const bool forward = e->matches(K::DeleteEndOfWord);
        // With a selection the other end is the anchor, so exactly the selection is deleted.
        const qint64 to = hasSelection() ? anchor_ : WordMove(pos_, forward);
        Replace(std::min(pos_, to), std::max(pos_, to), QString(), false);
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // The stored break gets the default kind, whatever the neighbouring lines use.
        Replace(selectionStart(), selectionEnd(), QStringLiteral("\n"), false);
    } else {
        const QString t = e->text();
        // Control together with Alt is let through, because AltGr is reported that way on some
        // platforms and types ordinary characters.
        const bool control = (e->modifiers() & Qt::ControlModifier) && !(e->modifiers() & Qt::AltModifier);
        if (t.isEmpty() || control || (t[0] < QLatin1Char(' ') && t[0] != QLatin1Char('\t')) || t[0] == QChar(0x7F)) {
            e->ignore();
            return;
        }
        // Marked as typing, so that consecutive characters can share an undo record.
        Replace(selectionStart(), selectionEnd(), t, true);
    }
    e->accept();
}

void TLargeTextView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        // The middle button pastes the selection where it is pressed.
        const QString s = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (s.isEmpty()) return;
        // Collapses any selection first, so the pasted text is inserted and replaces nothing.
        MoveTo(PositionAt(e->position().toPoint()), false);
        insertText(s);
        return;
    }
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    MoveTo(PositionAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void TLargeTextView::mouseMoveEvent(QMouseEvent* e) {
    // The anchor stays where the button went down; dragging outside the view scrolls, as MoveTo
    // brings the caret into sight.
    if (e->buttons() & Qt::LeftButton) MoveTo(PositionAt(e->position().toPoint()), true);
}

void TLargeTextView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const qint64 at = PositionAt(e->position().toPoint());
    const qint64 line = text_->lineOf(at);
    const qint64 ls = text_->lineStart(line), le = text_->lineEnd(line);
    const QString t = text_->lineText(line);
    // Both ends spread from the click while they meet letters or digits: in "foo bar", position 5
    // gives 4 to 7. With neither on either side the selection stays empty.
    qint64 a = at, b = at;
    while (a > ls && t[a - 1 - ls].isLetterOrNumber()) --a;
    while (b < le && t[b - ls].isLetterOrNumber()) ++b;
    select(a, b);
}

void TLargeTextView::inputMethodEvent(QInputMethodEvent* e) {
    // Committed text counts as typing and so can join the undo record of the keys before it.
    if (!e->commitString().isEmpty()) Replace(selectionStart(), selectionEnd(), e->commitString(), true);
    e->accept();
}

QVariant TLargeTextView::inputMethodQuery(Qt::InputMethodQuery q) const {
    if (q == Qt::ImEnabled) return true;
    // Tells the input method where the caret is, adding up line heights from the top line and
    // stopping once below the view.
    if (q == Qt::ImCursorRectangle) {
        const qint64 line = text_->lineOf(pos_);
        qreal y = TopPad();
        for (qint64 l = top_; l < line && y < viewport()->height(); ++l) y += LineHeight(l);
        const auto l = Layout(line);
        const QTextLine tl = l->layout.lineForTextPosition(int(pos_ - text_->lineStart(line)));
        if (tl.isValid()) y += tl.y();
        return QRect(int(CaretX()) + Pad() - horizontalScrollBar()->value(), int(y), 1, fontMetrics().height());
    }
    return QAbstractScrollArea::inputMethodQuery(q);
}

// After false the key goes on to keyPressEvent, whose filter for control characters lets the tab
// through.
bool TLargeTextView::focusNextPrevChild(bool) {
    // Tab is a character of the text.
    return false;
}

void TLargeTextView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The caret is drawn only with focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void TLargeTextView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

}  // namespace vexlo::ui
