// The editor's text control: the one interface the editor window's commands use on its document,
// with two implementations. The plain one lays out only the lines on screen, so texts of any size
// open, scroll and search at once; the rich one lays out the whole document and holds what only it
// can show (tables, lists, alignment, pictures, indents). Both keep their text in a QTextDocument, so
// finding, saving and printing work on document() whichever is in use.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QObject>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>

#include <functional>

#include <memory>

class QColor;
class QScrollBar;
class QTextCharFormat;
class QTextDocument;
class QWidget;

namespace vexlo::ui {

class TLargeTextView;

class TTextControl : public QObject {
    Q_OBJECT
public:
    enum class Kind { Plain, Rich };
    ~TTextControl() override;

    Kind kind() const { return kind_; }
    bool isRich() const { return kind_ == Kind::Rich; }
    // The control's widget (a scroll area) and its viewport, for layouts and event filters.
    QAbstractScrollArea* widget() const { return area_; }
    QWidget* viewport() const;
    QScrollBar* verticalScrollBar() const;
    int width() const;
    // Where a paragraph's indents count from and where its lines end, in the widget's
    // coordinates: the text's left edge (the page margin not counted) and its right edge.
    int textLeft() const;
    int textRight() const;
    void setFocus();
    bool hasFocus() const;

    virtual QTextDocument* document() const = 0;
    virtual QTextCursor textCursor() const = 0;
    virtual void setTextCursor(const QTextCursor& c) = 0;
    virtual void moveCursor(QTextCursor::MoveOperation op, QTextCursor::MoveMode mode = QTextCursor::MoveAnchor) = 0;
    virtual void ensureCursorVisible() = 0;
    virtual void setPlainText(const QString& text) = 0;
    virtual QString toPlainText() const = 0;
    virtual void clear() = 0;
    virtual void cut() = 0;
    virtual void copy() = 0;
    virtual void paste() = 0;
    virtual void selectAll() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    // Word wrap at the widget's width (only a vertical scroll bar), or none (both scroll bars).
    virtual void setWordWrap(bool on) = 0;
    virtual void setCurrentCharFormat(const QTextCharFormat& f) = 0;
    virtual void mergeCurrentCharFormat(const QTextCharFormat& f) = 0;
    virtual QString anchorAt(const QPoint& pos) const = 0;
    // A margin left of the whole text (the ruler's starting indent), in pixels.
    virtual void setPageLeftMargin(qreal px) = 0;

    // Fills the control with a text; hook (may be empty) sees each piece as it goes in, with the
    // block the piece starts in (pieces end at line breaks and never split a CR LF). The plain
    // control puts in the first few thousand lines at once and the rest only as it is needed: a
    // few screens ahead of the view as it scrolls, loadMore() for a search or a go-to, and all of
    // it (finishLoading()) before an edit, select all, going to the end or any call that needs the
    // whole text (toPlainText(), the editing calls). Until then it is read-only; the caret still
    // moves and selects. The rich control takes it all at once.
    using LoadHook = std::function<void(QTextBlock first, QStringView piece)>;
    virtual void load(const QString& text, const LoadHook& hook) = 0;
    // The same from the file's bytes, decoded a piece at a time as it goes in, so a large text is
    // never held whole as characters beside the document: decode turns whole lines (or, for a line
    // longer than a piece, a run that ends on a character boundary) into text. For encodings where
    // a line feed byte is always a line feed: the single-byte code pages and UTF-8 (utf8 set, so a
    // long line is not cut inside a character). skip: bytes at the start that are not text (a BOM).
    // A text of kLargeText bytes or more, in UTF-8 or a code page given as the character of each
    // byte (codePage), goes into a text model of its own with a view that lays out only the lines
    // it shows (LargeText.h) instead of a QTextDocument: large() is that view. Anything that needs
    // a QTextDocument (document(), textCursor(), character formats, printing) moves the text into
    // the document first, caret and selection along, as the whole of a load does today.
    struct ByteSource {
        QByteArray bytes;
        qsizetype skip = 0;
        bool utf8 = false;
        std::function<QString(QByteArrayView)> decode;
        const char16_t* codePage = nullptr;   // 256 characters, a NUL byte's marker first
        char16_t nulMarker = 0;
        QByteArray lineBreak = "\r\n";        // what a typed line break is written as
    };
    static constexpr qsizetype kLargeText = 8 * 1024 * 1024;
    virtual void load(ByteSource source, const LoadHook& hook) = 0;
    // An RTF document (false when the data is not RTF): the rich control puts it in a part at a
    // time while the window goes on answering, read-only until all of it is in, as above.
    virtual bool loadRtf(const QByteArray&) { return false; }
    virtual bool isLoading() const = 0;
    // The rest of a load in before the caller goes on; true once all of it is. The parts go on
    // going in as they do anyway while the caller waits in an event loop of its own, so the window
    // goes on answering (it repaints, scrolls and can be closed): keys typed meanwhile are held and
    // handed on in the order typed once the caller is through, clicks on the window are dropped,
    // and the window's status line says what waits (waitingForLoad). False when the wait was given
    // up (the window was asked to close: it closes once the caller is back) or the load was
    // replaced: the caller then leaves the document as it is.
    virtual bool finishLoading() = 0;
    // Puts in the next part (about a megabyte) of a load; false when all of it is in.
    virtual bool loadMore() = 0;
    // Runs part (which does a fraction of a second's work and says whether all is done) until it
    // is done: once at once, then, if more is left, once each turn of the window's events, the
    // window answering meanwhile as during a wait for a load (keys held and handed on in order
    // afterwards, clicks dropped). Nothing that changes the document runs in between. A close
    // asked meanwhile waits for the end: the window then closes as asked. Returns when all is
    // done (true).
    bool runInTurns(const std::function<bool()>& part);
    // Inside runInTurns().
    bool runningInTurns() const { return turnsRunning_ > 0; }

    // The calls the window's commands use that a large text answers without a document. Positions
    // count a line break as one character, as QTextDocument does.
    virtual TLargeTextView* large() const { return nullptr; }
    virtual qint64 characterCount() const;
    virtual qint64 selectionStart() const;
    virtual QString selectedText() const;
    virtual void select(qint64 anchor, qint64 position);
    // Replaces the selection.
    virtual void insertText(const QString& s);
    virtual bool isModified() const;
    virtual void setModified(bool m);
    virtual bool isUndoAvailable() const;
    virtual bool isRedoAvailable() const;
    virtual void setDefaultFont(const QFont& f);

    // Character and paragraph attributes at the cursor (or of the selection).
    QFont currentFont() const;
    void setCurrentFont(const QFont& f);
    QColor textColor() const;
    void setTextColor(const QColor& c);
    void setAlignment(Qt::Alignment a);

signals:
    void cursorPositionChanged();
    void selectionChanged();
    // A caller of finishLoading() begins to wait for the rest of a load (true), or the last such
    // caller has stopped waiting (false).
    void waitingForLoad(bool waiting);

protected:
    TTextControl(Kind kind, QAbstractScrollArea* area) : kind_(kind), area_(area) {}

private:
    Kind kind_;
    QAbstractScrollArea* area_;
    int turnsRunning_ = 0;
};

// The two controls; their widgets are children of parent.
std::unique_ptr<TTextControl> MakePlainTextControl(QWidget* parent);
std::unique_ptr<TTextControl> MakeRichTextControl(QWidget* parent);

}  // namespace vexlo::ui
