// Large plain texts: a text model of our own and the view over it. The model keeps the text in one
// gap buffer (one byte per character for the single-byte code pages, so a text costs about its
// file's size; UTF-16 for UTF-8 files) with the start of every line, and the line break each line
// ended with; the view lays out only the lines on screen. Opening, going to the end, paging and
// finding never build a layout or a document of the whole text.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace vexlo::ui {

class TLargeText {
public:
    // Line break kinds as the editor keeps them: 1 CR LF, 2 LF, 3 CR; 0 is a break typed in the
    // editor, written as the file's own break.
    static constexpr uint8_t kDefaultBreak = 0;

    // From a file's bytes (skip: a BOM). utf8: the bytes are UTF-8; else codePage gives the
    // character of every byte (a NUL byte shows as nulMarker). defaultBreak: the bytes a typed line
    // break is written as.
    static std::unique_ptr<TLargeText> FromBytes(QByteArray bytes, qsizetype skip, bool utf8, const char16_t* codePage,
                                                 char16_t nulMarker, QByteArray defaultBreak);
    virtual ~TLargeText();

    // Positions count characters; a line break is one character ('\n' in text()).
    qint64 size() const { return size_; }
    qint64 lineCount() const { return qint64(starts_.size()); }
    qint64 lineStart(qint64 line) const { return starts_[size_t(line)]; }
    // Where the line's text ends (its break, or the end of the text).
    qint64 lineEnd(qint64 line) const { return line + 1 < lineCount() ? starts_[size_t(line) + 1] - 1 : size_; }
    qint64 lineOf(qint64 pos) const;
    virtual QString text(qint64 pos, qint64 n) const = 0;
    QString lineText(qint64 line) const { return text(lineStart(line), lineEnd(line) - lineStart(line)); }
    qint64 longestLine() const { return longest_; }

    // Replaces n characters at pos with s (its CR LF, CR and LF are line breaks; characters the
    // text's code page cannot hold become '?'). typing: a run of typed characters is one undo step.
    // Returns the length of what went in.
    qint64 replace(qint64 pos, qint64 n, const QString& s, bool typing = false);
    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < records_.size(); }
    // Return false when there is nothing to take back; caret gets where the caret goes.
    bool undo(qint64& caret);
    bool redo(qint64& caret);
    bool isModified() const { return clean_ != done_; }
    void setModified(bool m) { clean_ = m ? size_t(-1) : done_; }

    // The first match at or after from, or -1. A match never spans lines.
    virtual qint64 find(const QString& needle, qint64 from, bool wholeWord, bool matchCase) = 0;
    // Writes the text in the file's encoding, each line with the break it ended with. False when
    // the device fails.
    virtual bool write(QIODevice& out) = 0;
    // The whole text with its line breaks (CR LF, LF, CR) as characters.
    QString wholeText() const;

protected:
    struct Record {
        qint64 pos = 0;
        QString removed, inserted;
        std::vector<uint8_t> removedKinds, insertedKinds;
        bool typing = false;
    };
    TLargeText() = default;
    // The characters as they would be kept (code page limits, line breaks as '\n').
    virtual QString Normalize(const QString& s) const = 0;
    virtual void RemoveUnits(qint64 pos, qint64 n) = 0;
    virtual void InsertUnits(qint64 pos, const QString& s) = 0;
    // Line starts and break kinds of a freshly filled buffer; kinds of the raw breaks.
    void Edit(qint64 pos, qint64 n, const QString& s, const std::vector<uint8_t>* kinds, Record* rec);
    QByteArray BreakBytes(uint8_t kind) const;

    qint64 size_ = 0;
    qint64 longest_ = 0;
    std::vector<qint64> starts_{0};   // the start of every line
    std::vector<uint8_t> kinds_;      // the break ending line i (one fewer than lines)
    QByteArray defaultBreak_ = "\r\n";
    std::vector<Record> records_;
    size_t done_ = 0;                 // records applied
    size_t clean_ = 0;                // records applied when the text was as saved
};

// The view: a scroll area that lays out only the lines it shows. The vertical scroll bar counts
// lines; with word wrap a line takes as many rows as it needs.
class TLargeTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    TLargeTextView(std::unique_ptr<TLargeText> text, QWidget* parent);
    ~TLargeTextView() override;
    TLargeText* text() const { return text_.get(); }
    std::unique_ptr<TLargeText> takeText();

    qint64 position() const { return pos_; }
    qint64 anchor() const { return anchor_; }
    qint64 selectionStart() const { return std::min(pos_, anchor_); }
    qint64 selectionEnd() const { return std::max(pos_, anchor_); }
    bool hasSelection() const { return pos_ != anchor_; }
    QString selectedText() const;
    void select(qint64 anchor, qint64 position);
    // Replaces the selection (an undo step of its own).
    void insertText(const QString& s);
    void setWordWrap(bool on);
    void setPageLeftMargin(int px) { setViewportMargins(px, 0, 0, 0); }
    void ensureCursorVisible();
    void cut();
    void copy();
    void paste();
    void selectAll() { select(0, text_->size()); }
    void undo();
    void redo();

signals:
    void cursorPositionChanged();
    void selectionChanged();
    void modificationChanged();

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Laid;
    std::unique_ptr<Laid> Layout(qint64 line) const;
    qreal LineHeight(qint64 line) const;
    qint64 PositionAt(QPoint p) const;
    // Moves the caret (keepAnchor: extends the selection) and shows it.
    void MoveTo(qint64 pos, bool keepAnchor, bool keepGoal = false);
    qint64 RowMove(int rows);
    qint64 WordMove(qint64 pos, bool forward) const;
    void Replace(qint64 from, qint64 to, const QString& s, bool typing);
    void UpdateScrollBars();
    qreal CaretX() const;
    // Room left of the text (as the plain editor's document margin) and above it.
    int Pad() const { return 10; }
    int TopPad() const { return 4; }

    std::unique_ptr<TLargeText> text_;
    qint64 pos_ = 0, anchor_ = 0;
    qint64 top_ = 0;        // the first line shown
    qreal goalX_ = -1;      // the caret's x kept over up and down moves
    bool wrap_ = true;
};

}  // namespace vexlo::ui
