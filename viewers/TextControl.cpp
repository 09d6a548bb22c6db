#include "viewers/TextControl.h"

#include "kit/CoolHintMemo.h"
#include "viewers/LargeText.h"
#include "viewers/rtf/RtfReader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>
#include <QTimer>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace vexlo::ui {

namespace {

// Between the control's edges and its text.
constexpr int kDocumentMargin = 10;

// The window's input while a command waits in an event loop of its own (for the rest of a load,
// TTextControl::finishLoading, or for a save's writing, TTextControl::runInTurns): a click there or
// in a menu over it would start another command inside the wait, so it is dropped (the wheel still
// scrolls); a request to close the window is refused and handed to closeAsked, which says what
// becomes of it (the wait for a load is given up and the window closed once the command is back; a
// save ends first).
class TLoadWaitInput final : public QObject {
public:
    TLoadWaitInput(QWidget* window, std::function<void()> closeAsked) : window_(window), closeAsked_(std::move(closeAsked)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (!widget || !window_) return false;
        const QWidget* window = widget->window();
        const bool popup = window->windowType() == Qt::Popup;
        if (window != window_ && !popup) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::Drop:
        case QEvent::InputMethod:
            return true;
        case QEvent::MouseButtonRelease:
            return popup;  // a menu acts on the release
        case QEvent::Close:
            if (widget != window_) return false;
            e->ignore();
            closeAsked_();
            return true;
        default:
            return false;
        }
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> closeAsked_;
};

// Closes the window once the command at hand is back.
void CloseLater(QWidget* window) {
    QTimer::singleShot(0, window, [w = QPointer<QWidget>(window)] {
        if (w) w->close();
    });
}

// Qt lays a rich document out again from its start whenever the text's width changes (the window
// resized, a scroll bar coming or going, word wrap switched, the page margin moved): in timer
// steps of the layout's own that double up to 200,000 characters, a table laid out whole within a
// step. Through a long table such a step held the window for a second and more. For a large
// document the layout's own steps are held back here and it is laid out in parts instead, one of
// about kPartMs each turn of the window's events: asking the layout where a block stands lays it out
// as far as that block (QAbstractTextDocumentLayout::blockBoundingRect), a few thousand characters
// on at a time until the part's time is spent. The smallest part is one frame of the document's top
// level (a paragraph, or one of the pieces of rows a long RTF table is read in). Once the layout has
// been asked down to the end, its next step (due within kPassMs) is let through (it finds nothing
// left and stops its timers) and the text area learns the document's new size (after each part,
// the size so far). Where the layout stands is not told: a new page size, the page margin or the
// default font start it again from the top.
class TLayoutInParts final : public QObject {
public:
    static constexpr int kLargeDocument = 100000;  // characters; smaller ones are laid out by Qt alone
    static constexpr qint64 kPartMs = 30;
    static constexpr int kStep = 2000;             // characters asked on by at a time within a part
    static constexpr int kPassMs = 50;             // the layout's timer runs every 10 ms

    explicit TLayoutInParts(QTextDocument* doc) : doc_(doc), layout_(doc->documentLayout()) {
        layout_->installEventFilter(this);
        part_.setInterval(0);
        connect(&part_, &QTimer::timeout, this, [this] { NextPart(); });
    }
    // What changes the layout of the whole document at the same width (the page margin, the
    // default font) lays it out from the start again.
    void restart() { at_ = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != layout_ || e->type() != QEvent::Timer) return false;
        if (passNext_) {
            passNext_ = false;
            return false;
        }
        if (part_.isActive()) return true;
        if (doc_->characterCount() < kLargeDocument) return false;
        at_ = 0;
        width_ = doc_->pageSize();
        part_.start();
        return true;
    }

private:
    void NextPart() {
        QElapsedTimer clock;
        clock.start();
        // A new width throws the layout away from the start.
        if (doc_->pageSize() != width_) {
            width_ = doc_->pageSize();
            at_ = 0;
        }
        const int end = std::max(0, doc_->characterCount() - 1);
        do {
            at_ = std::min(end, at_ + kStep);
            layout_->blockBoundingRect(doc_->findBlock(at_));
        } while (at_ < end && clock.elapsed() < kPartMs);
        if (at_ < end) {
            // The text area's scroll range follows as far as it is laid out (it asks the layout
            // for that size itself), as with the layout's own steps.
            const QRectF reached = layout_->blockBoundingRect(doc_->findBlock(at_));
            emit layout_->documentSizeChanged(QSizeF(doc_->pageSize().width(), reached.bottom()));
            return;
        }
        part_.stop();
        // The layout's own step due now finds nothing left and stops its timers; one that comes
        // later belongs to a layout begun anew.
        passNext_ = true;
        QTimer::singleShot(kPassMs, this, [this] { passNext_ = false; });
        emit layout_->documentSizeChanged(layout_->documentSize());
    }

    QTextDocument* doc_;
    QAbstractTextDocumentLayout* layout_;
    QTimer part_;
    QSizeF width_;    // the page the layout was made for
    int at_ = 0;      // laid out as far as this position
    bool passNext_ = false;
};

}  // namespace

TTextControl::~TTextControl() = default;

QWidget* TTextControl::viewport() const { return area_->viewport(); }
QScrollBar* TTextControl::verticalScrollBar() const { return area_->verticalScrollBar(); }
int TTextControl::width() const { return area_->width(); }
int TTextControl::textLeft() const { return area_->frameWidth() + kDocumentMargin; }
int TTextControl::textRight() const { return viewport()->geometry().right() + 1 - kDocumentMargin; }
void TTextControl::setFocus() { area_->setFocus(); }
bool TTextControl::hasFocus() const { return area_->hasFocus(); }

QFont TTextControl::currentFont() const { return textCursor().charFormat().font(); }

void TTextControl::setCurrentFont(const QFont& f) {
    QTextCharFormat cf;
    cf.setFont(f);
    mergeCurrentCharFormat(cf);
}

QColor TTextControl::textColor() const { return textCursor().charFormat().foreground().color(); }

void TTextControl::setTextColor(const QColor& c) {
    QTextCharFormat cf;
    cf.setForeground(QBrush(c));
    mergeCurrentCharFormat(cf);
}

qint64 TTextControl::characterCount() const { return document()->characterCount() - 1; }
qint64 TTextControl::selectionStart() const { return textCursor().selectionStart(); }
QString TTextControl::selectedText() const { return textCursor().selectedText(); }

void TTextControl::select(qint64 anchor, qint64 position) {
    QTextCursor c = textCursor();
    c.setPosition(int(anchor));
    c.setPosition(int(position), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void TTextControl::insertText(const QString& s) {
    if (!finishLoading()) return;
    textCursor().insertText(s);
}

bool TTextControl::isModified() const { return document()->isModified(); }
void TTextControl::setModified(bool m) { document()->setModified(m); }
bool TTextControl::isUndoAvailable() const { return document()->isUndoAvailable(); }
bool TTextControl::isRedoAvailable() const { return document()->isRedoAvailable(); }
void TTextControl::setDefaultFont(const QFont& f) { document()->setDefaultFont(f); }

bool TTextControl::runInTurns(const std::function<bool()>& part) {
    if (part()) return true;
    ++turnsRunning_;
    QWidget* window = area_->window();
    const KeysHeldWhileRunning keys;
    bool closeAsked = false;
    {
        const TLoadWaitInput input(window, [&closeAsked] { closeAsked = true; });
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        QEventLoop loop;
        bool done = false;
        QTimer turn;
        turn.setInterval(0);
        connect(&turn, &QTimer::timeout, &loop, [&] {
            if (!part()) return;
            done = true;
            turn.stop();
            loop.quit();
        });
        turn.start();
        loop.exec();
        // The loop ends early only when the program is told to end: the rest is done at once, so
        // that what was begun is never left half done.
        while (!done) done = part();
        QGuiApplication::restoreOverrideCursor();
    }
    --turnsRunning_;
    if (closeAsked) CloseLater(window);
    return true;
}

void TTextControl::setAlignment(Qt::Alignment a) {
    if (!finishLoading()) return;
    QTextBlockFormat bf;
    bf.setAlignment(a);
    QTextCursor c = textCursor();
    c.mergeBlockFormat(bf);
    setTextCursor(c);
}

namespace {

// The plain editor with its viewport margins reachable (the ruler's indent of the whole page).
class TPlainEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::setViewportMargins;
    using QPlainTextEdit::viewportMargins;
};

// Both Qt editors have the same calls under the same names; one template serves them.
template <class Edit>
class TTextControlOf final : public TTextControl {
    static constexpr bool kPlain = std::is_same_v<Edit, TPlainEdit>;
    // A load puts in the first piece at once (a few thousand lines) and the rest only as it is
    // needed: a few screens ahead of the view as it scrolls, as far as a search or a go-to reaches,
    // and all of it before anything edits, selects all or goes to the end. A large text that is
    // only read never becomes a whole document.
    static constexpr qsizetype kFirstPiece = 256 * 1024;
    static constexpr qsizetype kAheadPiece = 256 * 1024;
    static constexpr qsizetype kPiece = 1024 * 1024;
    // An RTF document goes in parts of about this many milliseconds of the window's time.
    static constexpr qint64 kRtfPartMs = 80;

public:
    TTextControlOf(Kind kind, Edit* edit) : TTextControl(kind, edit), edit_(edit) {
        edit_->document()->setDocumentMargin(kDocumentMargin);
        connect(edit_, &Edit::cursorPositionChanged, this, &TTextControl::cursorPositionChanged);
        connect(edit_, &Edit::selectionChanged, this, &TTextControl::selectionChanged);
        partTimer_.setSingleShot(true);
        partTimer_.setInterval(0);
        connect(&partTimer_, &QTimer::timeout, this, [this] { NextPart(); });
        if constexpr (!kPlain) {
            edit_->installEventFilter(this);
            edit_->viewport()->installEventFilter(this);
            layoutInParts_ = std::make_unique<TLayoutInParts>(edit_->document());
        }
        if constexpr (kPlain) {
            QScrollBar* bar = edit_->verticalScrollBar();
            connect(bar, &QScrollBar::valueChanged, this, [this] { LoadAhead(); });
            connect(bar, &QScrollBar::rangeChanged, this, [this] { LoadAheadLater(); });
            edit_->installEventFilter(this);
            edit_->viewport()->installEventFilter(this);
        }
    }

    QTextDocument* document() const override {
        Materialize();
        return edit_->document();
    }
    QTextCursor textCursor() const override {
        Materialize();
        return edit_->textCursor();
    }
    void setTextCursor(const QTextCursor& c) override {
        Materialize();
        edit_->setTextCursor(c);
    }
    void moveCursor(QTextCursor::MoveOperation op, QTextCursor::MoveMode mode) override {
        if (large_ && (op == QTextCursor::Start || op == QTextCursor::End)) {
            const qint64 to = op == QTextCursor::Start ? 0 : large_->text()->size();
            large_->select(mode == QTextCursor::KeepAnchor ? large_->anchor() : to, to);
            return;
        }
        if (op == QTextCursor::End && !finishLoading()) return;
        Materialize();
        edit_->moveCursor(op, mode);
    }
    void ensureCursorVisible() override {
        if (large_) large_->ensureCursorVisible();
        else edit_->ensureCursorVisible();
    }
    void setPlainText(const QString& text) override { load(text, {}); }
    QString toPlainText() const override {
        if (large_) return large_->text()->text(0, large_->text()->size());
        const_cast<TTextControlOf*>(this)->finishLoading();
        return edit_->toPlainText();
    }
    void clear() override {
        CancelLoad();
        edit_->clear();
    }
    void cut() override {
        if (large_) return large_->cut();
        if (!finishLoading()) return;
        edit_->cut();
    }
    void copy() override {
        if (large_) return large_->copy();
        edit_->copy();
    }
    void paste() override {
        if (large_) return large_->paste();
        if (!finishLoading()) return;
        edit_->paste();
    }
    void selectAll() override {
        if (large_) return large_->selectAll();
        if (!finishLoading()) return;
        edit_->selectAll();
    }
    void undo() override {
        if (large_) return large_->undo();
        if (!finishLoading()) return;
        edit_->undo();
    }
    void redo() override {
        if (large_) return large_->redo();
        if (!finishLoading()) return;
        edit_->redo();
    }
    void setWordWrap(bool on) override {
        edit_->setLineWrapMode(on ? Edit::WidgetWidth : Edit::NoWrap);
        edit_->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        if (large_) {
            large_->setWordWrap(on);
            large_->raise();
        }
    }

    TLargeTextView* large() const override { return large_; }
    qint64 characterCount() const override { return large_ ? large_->text()->size() : TTextControl::characterCount(); }
    qint64 selectionStart() const override { return large_ ? large_->selectionStart() : TTextControl::selectionStart(); }
    QString selectedText() const override {
        if (!large_) return TTextControl::selectedText();
        // As QTextCursor gives it: line breaks as paragraph separators.
        return large_->selectedText().replace(QLatin1Char('\n'), QChar::ParagraphSeparator);
    }
    void select(qint64 anchor, qint64 position) override {
        if (large_) large_->select(anchor, position);
        else TTextControl::select(anchor, position);
    }
    void insertText(const QString& s) override {
        if (large_) large_->insertText(s);
        else TTextControl::insertText(s);
    }
    bool isModified() const override { return large_ ? large_->text()->isModified() : edit_->document()->isModified(); }
    void setModified(bool m) override {
        if (!large_) return edit_->document()->setModified(m);
        large_->text()->setModified(m);
        emit cursorPositionChanged();
    }
    bool isUndoAvailable() const override { return large_ ? large_->text()->canUndo() : edit_->document()->isUndoAvailable(); }
    bool isRedoAvailable() const override { return large_ ? large_->text()->canRedo() : edit_->document()->isRedoAvailable(); }
    void setDefaultFont(const QFont& f) override {
        edit_->document()->setDefaultFont(f);
        if (layoutInParts_) layoutInParts_->restart();
        if (large_) large_->setFont(f);
    }
    void setCurrentCharFormat(const QTextCharFormat& f) override { edit_->setCurrentCharFormat(f); }
    void mergeCurrentCharFormat(const QTextCharFormat& f) override {
        if (!finishLoading()) return;
        edit_->mergeCurrentCharFormat(f);
    }
    QString anchorAt(const QPoint& pos) const override { return large_ ? QString() : edit_->anchorAt(pos); }
    void setPageLeftMargin(qreal px) override {
        if constexpr (kPlain) {
            if (large_) large_->setPageLeftMargin(int(px));
            // The plain layout knows only the document's margin: the viewport moves right instead,
            // over the editor's own base colour. Any change of the text's width lays out every
            // line again, so only a real change.
            if (edit_->viewportMargins().left() != int(px)) edit_->setViewportMargins(int(px), 0, 0, 0);
        } else {
            QTextDocument* doc = edit_->document();
            QTextFrameFormat ff = doc->rootFrame()->frameFormat();
            ff.setLeftMargin(px);
            doc->rootFrame()->setFrameFormat(ff);
            layoutInParts_->restart();
        }
    }

    void load(const QString& text, const LoadHook& hook) override {
        CancelLoad();
        QTextDocument* doc = edit_->document();
        if constexpr (!kPlain) {
            doc->setUndoRedoEnabled(false);
            edit_->setPlainText(text);
            doc->setUndoRedoEnabled(true);
            if (hook) hook(doc->begin(), text);
            return;
        }
        // Straight into the document, piece by piece: the editor's own setPlainText would give
        // every character the insertion format once more, a second pass over the whole text.
        edit_->clear();
        pending_ = text;
        done_ = 0;
        hook_ = hook;
        StartLoad();
    }
    void load(ByteSource source, const LoadHook& hook) override {
        if constexpr (!kPlain) {
            const QByteArrayView all = QByteArrayView(source.bytes).sliced(std::min(source.skip, source.bytes.size()));
            QString text = source.decode(all);
            source = {};
            load(text, hook);
            return;
        }
        CancelLoad();
        edit_->clear();
        if (source.bytes.size() - source.skip >= kLargeText && (source.utf8 || source.codePage)) return LoadLarge(std::move(source), hook);
        done_ = std::min(source.skip, source.bytes.size());
        bytes_ = std::move(source);
        hook_ = hook;
        StartLoad();
    }
    bool isLoading() const override { return rtf_ || done_ < PendingSize(); }
    bool loadRtf(const QByteArray& rtf) override {
        CancelLoad();
        auto reader = std::make_unique<RtfPartsReader>();
        if (!reader->Begin(rtf, edit_->document())) return false;
        rtf_ = std::move(reader);
        rtfReadMs_ = 4;
        AppendRtfPart(false);
        // Nothing edits a document that is not all in; the caret still moves and selects.
        if (rtf_ && !edit_->isReadOnly()) {
            madeReadOnly_ = true;
            edit_->setReadOnly(true);
            edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
        return true;
    }
    bool finishLoading() override {
        Materialize();
        if (!isLoading()) return true;
        if (appending_) return false;  // asked by what a part going in set off
        return WaitForLoad();
    }
    bool loadMore() override {
        if (!isLoading()) return false;
        if (rtf_) {
            AppendRtfPart(false);
            return true;
        }
        AppendPiece(kPiece);
        if (!isLoading()) ReleaseLoad();
        return true;
    }

private:
    // One caller of finishLoading() waiting.
    struct TWait {
        QEventLoop loop;
        bool givenUp = false;
    };
    // The caller waits in an event loop while the parts go in, each within a fraction of a second
    // of the window's time (RTF parts come from their timer anyway; a text's pieces are given one
    // each turn while someone waits). Keys typed meanwhile are held by KeysHeldWhileRunning and
    // handed on in order once the caller is through; the window's other input is held off by
    // TLoadWaitInput. Waits begun inside a wait (a key held back by nothing) end with it.
    bool WaitForLoad() {
        const quint64 load = loadNumber_;
        const KeysHeldWhileRunning keys;
        TWait wait;
        waits_.push_back(&wait);
        if (waits_.size() == 1) {
            waitInput_ = std::make_unique<TLoadWaitInput>(edit_->window(), [this] {
                GiveUpWaits();
                CloseLater(edit_->window());
            });
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
            emit waitingForLoad(true);
        }
        if (!partTimer_.isActive()) partTimer_.start();
        // (Given up already by what the wait's beginning set off: the status line's change.)
        if (!wait.givenUp) wait.loop.exec();
        std::erase(waits_, &wait);
        if (waits_.empty()) {
            waitInput_.reset();
            QGuiApplication::restoreOverrideCursor();
            emit waitingForLoad(false);
        }
        return !wait.givenUp && loadNumber_ == load && !isLoading();
    }
    void EndWaits(bool givenUp) {
        for (TWait* w : waits_) {
            w->givenUp = w->givenUp || givenUp;
            w->loop.quit();
        }
    }
    void GiveUpWaits() { EndWaits(true); }
    // The next part of a load for someone waiting, or of an RTF document.
    void NextPart() {
        if (rtf_) return AppendRtfPart(false);
        if (!isLoading()) return;
        AppendPiece(kPiece);
        if (!isLoading()) ReleaseLoad();
        else if (!waits_.empty()) partTimer_.start();
    }
    void LoadLarge(ByteSource source, const LoadHook& hook) {
        if constexpr (kPlain) {
            largeHook_ = hook;
            auto text = TLargeText::FromBytes(std::move(source.bytes), source.skip, source.utf8, source.codePage,
                                              source.nulMarker, source.lineBreak);
            const bool focused = edit_->hasFocus();
            large_ = new TLargeTextView(std::move(text), edit_);
            large_->setFont(edit_->document()->defaultFont());
            // The margin left of the text in the editor's base colour.
            large_->setPalette(edit_->palette());
            large_->setAutoFillBackground(true);
            large_->setWordWrap(edit_->lineWrapMode() != Edit::NoWrap);
            large_->setPageLeftMargin(edit_->viewportMargins().left());
            large_->setContextMenuPolicy(Qt::NoContextMenu);
            large_->setGeometry(edit_->rect());
            large_->show();
            large_->raise();
            edit_->verticalScrollBar()->hide();  // the empty editor's, under the view's
            edit_->setFocusProxy(large_);
            if (focused) large_->setFocus();
            connect(large_, &TLargeTextView::cursorPositionChanged, this, &TTextControl::cursorPositionChanged);
            connect(large_, &TLargeTextView::selectionChanged, this, &TTextControl::selectionChanged);
            connect(large_, &TLargeTextView::modificationChanged, this, &TTextControl::cursorPositionChanged);
        }
    }
    void ReleaseLarge() {
        if (!large_) return;
        const bool focused = large_->hasFocus();
        edit_->setFocusProxy(nullptr);
        edit_->verticalScrollBar()->show();
        delete large_;
        large_ = nullptr;
        largeHook_ = {};
        if (focused) edit_->setFocus();
    }
    // The large text into the document, for a call that needs one (slow for a large text: it is
    // what the view avoids). Caret, selection and the modified state go along; the undo history
    // starts afresh.
    void Materialize() const {
        if constexpr (kPlain) {
            if (!large_) return;
            auto* self = const_cast<TTextControlOf*>(this);
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            const qint64 anchor = large_->anchor(), position = large_->position();
            const bool modified = large_->text()->isModified();
            const QString text = large_->text()->wholeText();
            const LoadHook hook = largeHook_;
            self->ReleaseLarge();
            self->load(text, hook);
            while (self->isLoading()) self->AppendPiece(8 * kPiece);
            self->ReleaseLoad();
            QTextCursor c(edit_->document());
            c.setPosition(int(anchor));
            c.setPosition(int(position), QTextCursor::KeepAnchor);
            edit_->setTextCursor(c);
            edit_->document()->setModified(modified);
            QGuiApplication::restoreOverrideCursor();
        }
    }
    void StartLoad() {
        AppendPiece(kFirstPiece);
        if (!isLoading()) {
            ReleaseLoad();
            return;
        }
        // Nothing edits a text that is not all in (an edit first puts in the rest, so that undo
        // never meets a piece put in after it); the caret still moves and selects.
        if (!edit_->isReadOnly()) {
            madeReadOnly_ = true;
            edit_->setReadOnly(true);
            edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
        LoadAhead();
    }
    // Keeps a few screens of text below the view, while there is more (a long last line goes on
    // being put in too, some megabytes a time).
    void LoadAhead() {
        if constexpr (!kPlain) return;
        if (appending_ || !isLoading()) return;
        const QWidget* view = edit_->viewport();
        const int screen = std::max(50, view->height() / std::max(1, edit_->fontMetrics().lineSpacing()));
        for (int n = 0; n < 32 && isLoading(); ++n) {
            const QTextBlock bottom = edit_->cursorForPosition(QPoint(0, std::max(0, view->height() - 1))).block();
            if (bottom.isValid() && bottom.blockNumber() + 3 * screen < edit_->document()->blockCount() - 1) break;
            AppendPiece(kAheadPiece);
        }
        if (!isLoading()) ReleaseLoad();
    }
    // The same once the event at hand has moved the view (a wheel or a key at the end of what is
    // in moves no scroll bar).
    void LoadAheadLater() { QMetaObject::invokeMethod(this, [this] { LoadAhead(); }, Qt::QueuedConnection); }
    qsizetype PendingSize() const { return bytes_.decode ? bytes_.bytes.size() : pending_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (large_ && watched == edit_) {
            // The large view covers the editor; keys sent to the editor are its.
            if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest) {
                // Over the editor's own scroll bars too, which its layout raises.
                large_->setGeometry(edit_->rect());
                large_->raise();
            }
            if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
                // A key the view leaves comes back up to the editor: it ends there.
                if (forwarding_) return true;
                forwarding_ = true;
                QCoreApplication::sendEvent(large_, e);
                forwarding_ = false;
                return true;
            }
        }
        if (isLoading()) {
            switch (e->type()) {
            case QEvent::KeyPress:
                // A key that edits acts on the whole text once it is in (the keys typed after it
                // wait behind it); given up, it acts nowhere.
                if (Moves(static_cast<QKeyEvent*>(e))) LoadAheadLater();
                else if (!finishLoading()) return true;
                break;
            case QEvent::Wheel:
                LoadAheadLater();
                break;
            case QEvent::MouseButtonPress:
                // The middle button pastes the selection.
                if (static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton && !finishLoading()) return true;
                break;
            case QEvent::InputMethod:
            case QEvent::ContextMenu:
                // The user is about to change the text: all of it first.
                if (!finishLoading()) return true;
                break;
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                // Nothing is dropped into a text that is not all in (a drag's protocol does not
                // wait for it).
                e->ignore();
                return true;
            case QEvent::Resize:
                LoadAhead();
                break;
            default:
                break;
            }
        }
        return TTextControl::eventFilter(watched, e);
    }
    // A key that only moves the caret, selects or copies, within what is in; the rest (typing,
    // deleting, pasting, going to the end, selecting all, unknown keys) needs the whole text.
    static bool Moves(const QKeyEvent* k) {
        switch (k->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            break;
        }
        static constexpr QKeySequence::StandardKey kMoves[] = {
            QKeySequence::MoveToNextChar, QKeySequence::MoveToPreviousChar, QKeySequence::MoveToNextWord,
            QKeySequence::MoveToPreviousWord, QKeySequence::MoveToNextLine, QKeySequence::MoveToPreviousLine,
            QKeySequence::MoveToNextPage, QKeySequence::MoveToPreviousPage, QKeySequence::MoveToStartOfLine,
            QKeySequence::MoveToEndOfLine, QKeySequence::MoveToStartOfBlock, QKeySequence::MoveToEndOfBlock,
            QKeySequence::MoveToStartOfDocument, QKeySequence::SelectNextChar, QKeySequence::SelectPreviousChar,
            QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord, QKeySequence::SelectNextLine,
            QKeySequence::SelectPreviousLine, QKeySequence::SelectNextPage, QKeySequence::SelectPreviousPage,
            QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine, QKeySequence::SelectStartOfBlock,
            QKeySequence::SelectEndOfBlock, QKeySequence::SelectStartOfDocument, QKeySequence::Copy};
        return std::any_of(std::begin(kMoves), std::end(kMoves), [k](QKeySequence::StandardKey s) { return k->matches(s); });
    }

private:
    // The next piece of the pending text, to a line break (or a whole line, when one is longer).
    void AppendPiece(qsizetype size) {
        const bool fromBytes = bool(bytes_.decode);
        const qsizetype total = PendingSize();
        qsizetype end = std::min(total, done_ + size);
        if (end < total && fromBytes) {
            const char* b = bytes_.bytes.constData();
            const void* lf = memrchr(b + done_, '\n', size_t(end - done_));
            if (lf) end = static_cast<const char*>(lf) - b + 1;
            else if (b[end - 1] == '\r' && b[end] == '\n') ++end;
            else if (bytes_.utf8)
                while (end - 1 > done_ && (static_cast<unsigned char>(b[end]) & 0xC0) == 0x80) --end;
        } else if (end < total) {
            const qsizetype lf = QStringView(pending_).sliced(done_, end - done_).lastIndexOf(QLatin1Char('\n'));
            if (lf >= 0) end = done_ + lf + 1;
            else if (pending_[end - 1] == QLatin1Char('\r') && pending_[end] == QLatin1Char('\n')) ++end;
        }
        QTextDocument* doc = edit_->document();
        const bool modified = doc->isModified();
        appending_ = true;
        doc->setUndoRedoEnabled(false);
        QTextBlock first = doc->lastBlock();
        QTextCursor c(doc);
        c.movePosition(QTextCursor::End);
        const QString text = fromBytes ? bytes_.decode(QByteArrayView(bytes_.bytes).sliced(done_, end - done_))
                                       : pending_.mid(done_, end - done_);
        const QStringView piece(text);
        c.insertText(text);
        doc->setUndoRedoEnabled(true);
        doc->setModified(modified);
        appending_ = false;
        if (hook_) hook_(first, piece);
        done_ = end;
        // The bytes that are in go: once half of them are, the rest moves to a buffer of its own
        // and the whole one is freed, so the file's bytes and the full document are never both held.
        if (fromBytes && done_ >= kPiece && done_ >= bytes_.bytes.size() / 2 && isLoading()) {
            bytes_.bytes = QByteArray(bytes_.bytes.constData() + done_, bytes_.bytes.size() - done_);
            done_ = 0;
        }
    }
    void CancelLoad() {
        // What waited for the load that was waits for nothing now.
        ++loadNumber_;
        if (!waits_.empty()) EndWaits(true);
        if constexpr (kPlain) {
            ReleaseLarge();
            ReleaseLoad();
        } else if (rtf_) {
            ReleaseLoad();
        }
    }
    // Puts in the next part of an RTF document; at its end the editor is the user's again. The
    // reading a part is given follows what the last part took in all (Qt's layout of what went in,
    // a table's cells above all, takes ten times the reading and more), so that a part stays
    // within kRtfPartMs of the window's time on a busy machine too.
    void AppendRtfPart(bool all) {
        if (!rtf_) return;
        const bool modified = edit_->document()->isModified();
        QElapsedTimer clock;
        clock.start();
        appending_ = true;
        const bool done = rtf_->Next(all ? -1 : rtfReadMs_);
        appending_ = false;
        const qint64 took = std::max<qint64>(1, clock.elapsed());
        rtfReadMs_ = int(std::clamp<qint64>(rtfReadMs_ * kRtfPartMs / took, 1, kRtfPartMs / 4));
        edit_->document()->setModified(modified);
        if (done) ReleaseLoad();
        else partTimer_.start();
    }
    void ReleaseLoad() {
        rtf_.reset();
        partTimer_.stop();
        pending_ = QString();
        bytes_ = {};
        done_ = 0;
        hook_ = {};
        if (madeReadOnly_) edit_->setReadOnly(false);
        madeReadOnly_ = false;
        if (!waits_.empty()) EndWaits(false);
    }

    Edit* edit_;
    QString pending_;       // the text being loaded
    ByteSource bytes_;      // or the bytes being loaded, when it has a decoder
    qsizetype done_ = 0;    // how much of it is in (characters, or bytes)
    LoadHook hook_;
    bool madeReadOnly_ = false;  // read-only for the load, not by the user
    bool appending_ = false;     // a piece is going in (the scroll bar's signals come meanwhile)
    TLargeTextView* large_ = nullptr;  // a large text's view over the editor, while it holds the text
    LoadHook largeHook_;
    bool forwarding_ = false;          // a key sent to the editor is on its way to the large view
    std::unique_ptr<RtfPartsReader> rtf_;  // an RTF document going in a part at a time
    QTimer partTimer_;                     // its next part (or a text's, while someone waits), once the window's events are through
    int rtfReadMs_ = 4;                    // the reading the next part is given
    std::vector<TWait*> waits_;            // callers of finishLoading() waiting, the innermost last
    std::unique_ptr<TLoadWaitInput> waitInput_;  // the window's input held off meanwhile
    quint64 loadNumber_ = 0;               // counts loads begun and given up
    std::unique_ptr<TLayoutInParts> layoutInParts_;  // the rich document's layout after a change of width
};

}  // namespace

std::unique_ptr<TTextControl> MakePlainTextControl(QWidget* parent) {
    auto* edit = new TPlainEdit(parent);
    edit->setObjectName(QStringLiteral("PlainEdit"));
    // The margin left of the viewport shows the editor's base colour, not the window's.
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    edit->setPalette(pal);
    edit->setAutoFillBackground(true);
    // The vertical scroll bar stays: one appearing after a load would narrow the text and make the
    // editor lay out every line of it again.
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return std::make_unique<TTextControlOf<TPlainEdit>>(TTextControl::Kind::Plain, edit);
}

std::unique_ptr<TTextControl> MakeRichTextControl(QWidget* parent) {
    auto* edit = new QTextEdit(parent);
    edit->setObjectName(QStringLiteral("RichEdit1"));
    edit->setAcceptRichText(true);
    return std::make_unique<TTextControlOf<QTextEdit>>(TTextControl::Kind::Rich, edit);
}

}  // namespace vexlo::ui
