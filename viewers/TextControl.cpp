#include "viewers/TextControl.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>

namespace vexlo::ui {

TTextControl::~TTextControl() = default;

QWidget* TTextControl::viewport() const { return area_->viewport(); }
QScrollBar* TTextControl::verticalScrollBar() const { return area_->verticalScrollBar(); }
int TTextControl::width() const { return area_->width(); }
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

void TTextControl::setAlignment(Qt::Alignment a) {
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
public:
    TTextControlOf(Kind kind, Edit* edit) : TTextControl(kind, edit), edit_(edit) {
        edit_->document()->setDocumentMargin(10);
        connect(edit_, &Edit::cursorPositionChanged, this, &TTextControl::cursorPositionChanged);
        connect(edit_, &Edit::selectionChanged, this, &TTextControl::selectionChanged);
    }

    QTextDocument* document() const override { return edit_->document(); }
    QTextCursor textCursor() const override { return edit_->textCursor(); }
    void setTextCursor(const QTextCursor& c) override { edit_->setTextCursor(c); }
    void moveCursor(QTextCursor::MoveOperation op, QTextCursor::MoveMode mode) override { edit_->moveCursor(op, mode); }
    void ensureCursorVisible() override { edit_->ensureCursorVisible(); }
    void setPlainText(const QString& text) override {
        if constexpr (std::is_same_v<Edit, TPlainEdit>) {
            // Straight into the document: the editor's own call would then give every character
            // the insertion format once more, a second pass over the whole text.
            edit_->clear();
            edit_->document()->setPlainText(text);
        } else {
            edit_->setPlainText(text);
        }
    }
    QString toPlainText() const override { return edit_->toPlainText(); }
    void clear() override { edit_->clear(); }
    void cut() override { edit_->cut(); }
    void copy() override { edit_->copy(); }
    void paste() override { edit_->paste(); }
    void selectAll() override { edit_->selectAll(); }
    void undo() override { edit_->undo(); }
    void redo() override { edit_->redo(); }
    void setWordWrap(bool on) override {
        edit_->setLineWrapMode(on ? Edit::WidgetWidth : Edit::NoWrap);
        edit_->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
    void setCurrentCharFormat(const QTextCharFormat& f) override { edit_->setCurrentCharFormat(f); }
    void mergeCurrentCharFormat(const QTextCharFormat& f) override { edit_->mergeCurrentCharFormat(f); }
    QString anchorAt(const QPoint& pos) const override { return edit_->anchorAt(pos); }
    void setPageLeftMargin(qreal px) override {
        if constexpr (std::is_same_v<Edit, TPlainEdit>) {
            // The plain layout knows only the document's margin: the viewport moves right instead,
            // over the editor's own base colour.
            // Any change of the text's width lays out every line again, so only a real change.
            if (edit_->viewportMargins().left() != int(px)) edit_->setViewportMargins(int(px), 0, 0, 0);
        } else {
            QTextDocument* doc = edit_->document();
            QTextFrameFormat ff = doc->rootFrame()->frameFormat();
            ff.setLeftMargin(px);
            doc->rootFrame()->setFrameFormat(ff);
        }
    }

private:
    Edit* edit_;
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
