// The editor window's construction and its commands: menus, tool bar, status bar, find and
// replace, go to, special characters, tables, ruler, printing and the print preview.
#include "viewers/Text.h"

#include "platform/CodePages.h"
#include "platform/DesktopActions.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "kit/MenuChoice.h"
#include "kit/CoolHintMemo.h"
#include "kit/ScreenPlace.h"
#include "viewers/AbnOfficeConverter.h"
#include "viewers/LargeText.h"
#include "viewers/TextControl.h"
#include "viewers/TextHost.h"
#include "viewers/print/PrintModule.h"
#include "viewers/TextRuler.h"
#include "viewers/rtf/RtfReader.h"
#include "viewers/rtf/RtfUnits.h"
#include "kit/Language.h"
#include "kit/StyleIcons.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontDialog>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPagedPaintDevice>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionMenuItem>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <malloc.h>

namespace vexlo::ui {

namespace {

const QString kNotFound = QStringLiteral("Не удалось найти текст.");
const QColor kHighlight(183, 209, 236);

// Menus drawn the editor's own way: a light-blue highlight with a one-pixel frame, bold default
// items, separators as silver lines, shortcuts right-aligned.
class TMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // A menu bar asks the style for this hint before it follows the Alt key. The F10 action in
    // BuildMenus depends on the same answer, because the Alt events it sends would otherwise light
    // no title.
    int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override {
        // The bar is reached from the keyboard as on a Windows menu bar: a lone Alt highlights
        // its first title, the arrows move along it, Down or Enter opens the title's menu.
        if (hint == SH_MenuBar_AltKeyNavigation) return 1;
        return QProxyStyle::styleHint(hint, opt, w, ret);
    }
    // Menu bar titles and popup items are painted here from the option's state; other elements go
    // to the base style. qstyleoption_cast gives null for an option of another type, and the base
    // style draws that case too, so a null option is not read.
    void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        if (element == CE_MenuBarItem) {
            const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
            if (!mi) return QProxyStyle::drawControl(element, opt, p, w);
            // ShowPreview disables the first four menus in picture mode, so through this return
            // their titles disappear from the bar.
            if (!(mi->state & State_Enabled)) return;  // a disabled top item is not drawn
            const bool hi = mi->state & (State_Selected | State_Sunken);
            p->fillRect(mi->rect, hi ? kHighlight : mi->palette.color(QPalette::Button));
            if (hi) {
                p->setPen(mi->palette.color(QPalette::Highlight));
                // drawRect with a one-pixel pen paints one pixel further right and down than the
                // rectangle's own size, hence -2 against +1. For an item covering columns 0 to 99
                // the frame lands on columns 1 and 98, one pixel inside on both sides.
                p->drawRect(mi->rect.adjusted(1, 1, -2, -2));
            }
            QFont f = mi->font;
            // The title may already have been translated when it is drawn, so it is compared with
            // the Russian text and with its translation.
            if (mi->text.startsWith(QStringLiteral("&Файл")) || mi->text.startsWith(LangText(QStringLiteral("&Файл")))) f.setBold(true);
            p->setFont(f);
            p->setPen(mi->palette.color(QPalette::WindowText));
            p->drawText(mi->rect.adjusted(4, 2, -1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, mi->text);
            return;
        }
        if (element == CE_MenuItem) {
            const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
            if (!mi) return QProxyStyle::drawControl(element, opt, p, w);
            const bool hi = mi->state & State_Selected;
            const bool enabled = mi->state & State_Enabled;
            const QRect r = mi->rect;
            p->fillRect(r, hi ? kHighlight : mi->palette.color(QPalette::Button));
            const int iconW = 16;
            // The left 19 pixels are the icon column (16 for the icon, 3 of gap). It keeps the
            // button colour while the text area to its right gets a white ground, or the
            // highlight.
            const QRect textArea(r.left() + iconW + 3, r.top(), r.width() - iconW - 3, r.height());
            if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
                p->fillRect(textArea, Qt::white);
                p->setPen(QColor(192, 192, 192));
                p->drawLine(r.left() + 30, r.top() + 3, r.right(), r.top() + 3);
                return;
            }
            p->fillRect(textArea, hi ? kHighlight : QColor(Qt::white));
            const QPoint iconAt(r.left() + 2, r.top() + 2);
            // A checked item shows the check mark in place of its own icon, as both would take the
            // same 16 pixels.
            if (mi->checked) {
                QIcon check = proxy()->standardIcon(SP_DialogApplyButton, opt, w);
                p->drawPixmap(iconAt - QPoint(1, 1), check.pixmap(iconW, iconW, QIcon::Normal));
            } else if (!mi->icon.isNull()) {
                // An enabled item under the mouse gets its icon twice: the greyed one at the
                // normal place as a shadow, then the coloured one a pixel up and left over it, so
                // that it seems raised.
                if (hi) p->drawPixmap(iconAt, mi->icon.pixmap(iconW, iconW, enabled ? QIcon::Disabled : QIcon::Normal));
                p->drawPixmap(hi ? iconAt - QPoint(1, 1) : iconAt, mi->icon.pixmap(iconW, iconW, enabled ? QIcon::Normal : QIcon::Disabled));
            }
            QString text = mi->text, shortcut;
            // Qt hands a menu item's shortcut over in the same string, after a tab: a text such as
            // "Open", tab, "Ctrl+O" is cut into the label drawn at the left and the shortcut drawn
            // at the right. Without a tab the shortcut stays empty.
            const int tab = int(text.indexOf('\t'));
            if (tab >= 0) { shortcut = text.mid(tab + 1); text.truncate(tab); }
            p->setPen(enabled ? mi->palette.color(QPalette::WindowText) : QColor(192, 192, 192));
            p->drawText(textArea.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, text);
            p->drawText(textArea.adjusted(0, 2, -5, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shortcut);
            if (hi) {
                p->setPen(mi->palette.color(QPalette::Highlight));
                p->drawRect(r.adjusted(1, 1, -2, -2));
            }
            return;
        }
        QProxyStyle::drawControl(element, opt, p, w);
    }
};

// Text to a number, blanks and no-break spaces ignored.
qint64 ParseNumberText(QString s) {
    // The two codes are the no-break spaces that locales put between groups of digits, so "10 000"
    // gives 10000 with any of the three. Text that is no whole number, or is too large for 64
    // bits, gives 0, and the callers rely on that: the size box ignores it, the character code is
    // refused, and a page margin becomes 0.
    s.remove(' ').remove(QChar(0x00A0)).remove(QChar(0x202F));
    return s.toLongLong();
}

// The names fill ComboBox4 in this order and are also the keys PaperSize looks up, so a spelling
// changed here must be changed there, comma included. BuildPreview picks the starting paper by
// place, index 8, which is "A4"; an entry put in before it would move the default.
const char* const kPapers[] = {
    "Letter", "LetterSmall", "Tabloid", "Ledger", "Legal", "Statement,", "Executive", "A3", "A4", "A4Small", "A5",
    "B4", "B5", "Folio", "Quatro", "A6 10x15", "11x17", "Note", "Env9", "Env10", "Env11", "Env12", "Env14",
    "CSheet", "DSheet", "ESheet", "DL", "C5", "C3", "C4", "C6", "C65", "B4", "B5,", "B6", "Italy", "Monarch",
    "Personal", "FanfoldUSStd", "FanfoldGermanStd", "FanfoldGermanLegal", "B4ISO", "JapanesePostcard", "9x11",
    "10x11", "15x11", "Invite", "LetterExtra", "LegalExtra", "TabloidExtra", "A4Extra", "LetterTransverse",
    "A4Transverse", "LetterExtraTransverse", "APlus", "BPlus", "LetterPlus", "A4Plus", "A5Transverse",
    "B5Transverse", "A3Extra", "A5Extra", "B5Extra", "A2", "A3Transverse", "A3ExtraTransverse"};

// Turns a name from kPapers into a page size. A name without an entry, such as "CSheet", falls
// back to A4, so the caller gets a usable size whatever the box holds. The table is built once, at
// the first call.
QPageSize PaperSize(const QString& name) {
    static const QHash<QString, QPageSize::PageSizeId> ids = {
        {QStringLiteral("Letter"), QPageSize::Letter}, {QStringLiteral("LetterSmall"), QPageSize::Letter},
        {QStringLiteral("Tabloid"), QPageSize::Tabloid}, {QStringLiteral("Ledger"), QPageSize::Ledger},
        {QStringLiteral("Legal"), QPageSize::Legal}, {QStringLiteral("Statement,"), QPageSize::Statement},
        {QStringLiteral("Executive"), QPageSize::Executive}, {QStringLiteral("A3"), QPageSize::A3},
        {QStringLiteral("A4"), QPageSize::A4}, {QStringLiteral("A4Small"), QPageSize::A4},
        {QStringLiteral("A5"), QPageSize::A5}, {QStringLiteral("B4"), QPageSize::B4}, {QStringLiteral("B5"), QPageSize::B5},
        {QStringLiteral("Folio"), QPageSize::Folio}, {QStringLiteral("Quatro"), QPageSize::Quarto},
        {QStringLiteral("A6 10x15"), QPageSize::A6}, {QStringLiteral("11x17"), QPageSize::Tabloid},
        {QStringLiteral("Note"), QPageSize::Note}, {QStringLiteral("Env9"), QPageSize::Envelope9},
        {QStringLiteral("Env10"), QPageSize::Envelope10}, {QStringLiteral("Env11"), QPageSize::Envelope11},
        {QStringLiteral("Env12"), QPageSize::Envelope12}, {QStringLiteral("Env14"), QPageSize::Envelope14},
        {QStringLiteral("DL"), QPageSize::EnvelopeDL}, {QStringLiteral("C5"), QPageSize::EnvelopeC5},
        {QStringLiteral("C3"), QPageSize::EnvelopeC3}, {QStringLiteral("C4"), QPageSize::EnvelopeC4},
        {QStringLiteral("C6"), QPageSize::EnvelopeC6}, {QStringLiteral("C65"), QPageSize::EnvelopeC65},
        {QStringLiteral("B6"), QPageSize::B6}, {QStringLiteral("Monarch"), QPageSize::EnvelopeMonarch},
        {QStringLiteral("Personal"), QPageSize::EnvelopePersonal}, {QStringLiteral("A2"), QPageSize::A2},
        {QStringLiteral("A3Extra"), QPageSize::A3Extra}, {QStringLiteral("A4Extra"), QPageSize::A4Extra},
        {QStringLiteral("A4Plus"), QPageSize::A4Plus}, {QStringLiteral("A5Extra"), QPageSize::A5Extra},
        {QStringLiteral("B5Extra"), QPageSize::B5Extra}, {QStringLiteral("LetterExtra"), QPageSize::LetterExtra},
        {QStringLiteral("LegalExtra"), QPageSize::LegalExtra}, {QStringLiteral("TabloidExtra"), QPageSize::TabloidExtra},
        {QStringLiteral("LetterPlus"), QPageSize::LetterPlus}, {QStringLiteral("JapanesePostcard"), QPageSize::Postcard},
        {QStringLiteral("FanfoldUSStd"), QPageSize::FanFoldUS}, {QStringLiteral("FanfoldGermanStd"), QPageSize::FanFoldGerman},
        {QStringLiteral("FanfoldGermanLegal"), QPageSize::FanFoldGermanLegal}, {QStringLiteral("B4ISO"), QPageSize::B4},
    };
    QString n = name;
    // The transverse papers share the size of the plain ones: "LetterExtraTransverse" is looked up
    // as "LetterExtra". The turn of the page is not taken from the name but from ComboBox3, in
    // RenderPreview.
    n.remove(QStringLiteral("Transverse"));
    return QPageSize(ids.value(n, QPageSize::A4));
}

// Four lines of text, laid out left, centred or right.
QIcon AlignIcon(int kind, const QColor& color) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(color);
    const int widths[4] = {14, 9, 12, 7};
    for (int i = 0; i < 4; ++i) {
        const int w = widths[i];
        // Kind 0 is left, 1 centred, any other right. For the row 9 pixels wide, x is 1, (16 - 9)
        // / 2 = 3 or 15 - 9 = 6; the right-hand rows thus all end at pixel 14, leaving one free
        // column as on the left.
        const int x = kind == 0 ? 1 : kind == 1 ? (16 - w) / 2 : 15 - w;
        p.drawLine(x, 3 + i * 3, x + w - 1, 3 + i * 3);
    }
    return QIcon(pm);
}

}  // namespace

// The order of the Build calls matters. BuildMenus makes the popup menus and the topMenus_ list
// that BuildToolBar hangs on its buttons, BuildPreview makes the Panel1 put into the layout next,
// and FormCreate comes last because it sets up actions, the find text and the ruler's margin on
// parts that must already exist.
TFormT::TFormT(const QStringList& args) : args_(args) {
    setObjectName(QStringLiteral("FormT"));
    auto* central = new QWidget(this);
    auto* lay = new QVBoxLayout(central);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    Ruler = new TTextRuler(central);
    lay->addWidget(Ruler);
    richControl_ = MakeRichTextControl(central);
    plainControl_ = MakePlainTextControl(central);
    for (TTextControl* c : {richControl_.get(), plainControl_.get()}) {
        lay->addWidget(c->widget(), 1);
        // The filter sits on the viewport, as that is the widget that gets the mouse and the
        // resize events of the text area. eventFilter uses them to open links and to keep the
        // ruler over the text.
        c->viewport()->installEventFilter(this);
    }
    // A new document is rich; the text formats' loaders switch to the plain control.
    plainControl_->widget()->hide();
    // RichEdit1 is a borrowed pointer to whichever control is in use; richControl_ and
    // plainControl_ own the two. The commands go through RichEdit1 and so work on either, and
    // handlers connected to both compare their control with it to find out whether they are
    // concerned.
    RichEdit1 = richControl_.get();
    setCentralWidget(central);
    resize(800, 600);
    move(201, 121);
    BuildStatusBar();
    // A command waiting for the rest of the document says so in the status line meanwhile.
    for (TTextControl* c : {richControl_.get(), plainControl_.get()})
        connect(c, &TTextControl::waitingForLoad, this, [this](bool waiting) {
            if (waiting) statusBar()->showMessage(LangText(QStringLiteral("Документ ещё загружается: команда будет выполнена, когда он загрузится весь")));
            else statusBar()->clearMessage();
        });
    BuildMenus();
    BuildToolBar();
    BuildPreview();
    // The preview panel shares the layout with the two controls. It starts hidden; ShowPreview
    // hides the text control and the ruler to give it the room, and the close button brings them
    // back.
    lay->addWidget(Panel1, 1);
    BuildFindDialog();
    FormCreate();
}

TFormT::~TFormT() {
    // The controls go before the widgets that hold their documents: nothing may reach back here.
    for (TTextControl* c : {richControl_.get(), plainControl_.get()}) {
        if (c->large()) c->clear();
        // The document is a sender of its own, and FormCreate connected to its signals directly.
        // Cutting the control's connections alone would leave those of the document, whose
        // handlers use members of this window.
        c->document()->disconnect(this);
        c->disconnect(this);
    }
}

// Applies the saved settings to the finished widgets, fills the format menu, and connects the
// controls' signals last, so that setting things up here does not run the refresh handlers.
void TFormT::FormCreate() {
    SetDefaultFont();
    QApplication::setApplicationDisplayName(QString());
    setWindowTitle(QStringLiteral("Текстовый редактор"));
    FormatTxt->setEnabled(false);
    const platform::TIniFile ini(ScrivletSettingsFile().toStdString());
    SearchText = QString::fromStdString(ini.ReadString("Txt", "FndTxt", ""));
    // With a search text saved from an earlier session, Find Next works at once. FindNextMenuClick
    // also reads the check boxes of the find dialog, which is one reason that dialog is built
    // before this runs.
    FindNextMenu->setEnabled(!SearchText.isEmpty());
    PerenSlovo->setChecked(ini.ReadBool("Txt", "PerTxt", true));
    // Both controls get the setting, the idle one too, so a document that moves to the other
    // control keeps the chosen wrapping.
    for (TTextControl* c : {richControl_.get(), plainControl_.get()}) c->setWordWrap(PerenSlovo->isChecked());
    // The plain control's page margin is in place before any text: setting it later costs a
    // layout pass over the whole text.
    plainControl_->setPageLeftMargin(PointsToPixels(Ruler->FirstIndent() + Ruler->LeftIndent()));
    // Inside the work area of its screen, also where that is smaller than the window.
    const QRect place = ClampToScreen(QRect(ini.ReadInteger("Scrivlet", "Left", 201), ini.ReadInteger("Scrivlet", "Top", 121),
                                            ini.ReadInteger("Scrivlet", "Width", 800), ini.ReadInteger("Scrivlet", "Height", 600)));
    move(place.topLeft());
    resize(place.size());
    // The normal position and size are set before the window is maximised, so that leaving the
    // maximised state has a sensible place to return to. With no saved state the window starts
    // maximised.
    if (ini.ReadInteger("Scrivlet", "WinState", 1) == 1) setWindowState(Qt::WindowMaximized);

    OfficeConverter = std::make_unique<TAbnOfficeConverter>();
    const QStringList builtIn{kFormatWindows, kFormatDos, kFormatRtf, kFormatUnicode, kFormatBinary};
    // Prepending from the last to the first leaves the five built-in formats at indices 0 to 4 in
    // the order of builtIn, with the converter's formats from 5 on. ApplyRulerToDocument relies on
    // that border. The empty extension put in with each name keeps the two lists parallel.
    for (int i = 4; i >= 0; --i) {
        OfficeConverter->ImportNames.prepend(builtIn[i]);
        OfficeConverter->ImportExtensions.prepend(QString());
    }
    const QStringList names = FormatNames();
    for (int i = 0; i < names.size(); ++i) {
        QAction* a = PopupMenu2->addAction(names[i]);
        // The index is both the argument of TransClick and the action's data, from which
        // BuildMenus' aboutToShow handler finds the name to compare with the document's format.
        a->setData(i);
        a->setCheckable(true);
        kit::OnChosen(a, this, [this, i] { TransClick(i); });
    }
    if (OfficeConverter->Program().isEmpty()) {
        PopupMenu2->addSeparator();
        ConvertersNote = PopupMenu2->addAction(QStringLiteral("Конвертеры офисных документов недоступны: LibreOffice не установлен"));
        // The note is not checkable either, so the handler that marks the current format passes
        // over it.
        ConvertersNote->setEnabled(false);
    }
    DocumentFormat = kFormatRtf;

    // Only the control in use speaks; the idle one is being emptied or filled.
    for (TTextControl* ctl : {richControl_.get(), plainControl_.get()}) {
        auto refresh = [this, ctl] { if (ctl == RichEdit1) RichEdit1SelectionChange(); };
        connect(ctl, &TTextControl::cursorPositionChanged, this, refresh);
        connect(ctl, &TTextControl::selectionChanged, this, refresh);
        connect(ctl->document(), &QTextDocument::modificationChanged, this, refresh);
    // After a binary load the text may grow by at most 10000 characters.
    connect(ctl->document(), &QTextDocument::contentsChange, this, [this, ctl](int pos, int, int added) {
        // A negative textLimit_ means that no limit is set. inLimit_ keeps the removal below,
        // which changes the contents itself, from entering this handler again. Changes that only
        // delete text need no check.
        if (ctl != RichEdit1 || textLimit_ < 0 || inLimit_ || added <= 0) return;
        // characterCount includes the closing paragraph mark that every document has, hence the
        // -1. With a limit of 500, inserting 30 characters that bring the text to 520 gives over =
        // 20.
        const qint64 over = RichEdit1->document()->characterCount() - 1 - textLimit_;
        if (over <= 0) return;
        inLimit_ = true;
        QTextCursor c(RichEdit1->document());
        // The surplus is cut from the end of what was just inserted: in that example the last 20
        // of the 30 characters go and the first 10 stay. The min keeps the cut inside the
        // insertion, so text that stood there before is not touched.
        c.setPosition(pos + added - int(std::min<qint64>(over, added)));
        c.setPosition(pos + added, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        inLimit_ = false;
    });
    }
    // Memory of large documents goes back to the system once the window is idle again.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [] {
        static qint64 last = 0;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The event loop reports each time it is about to wait, which can be many times a second,
        // while malloc_trim walks the heap. The static time stamp holds it to one call in two
        // seconds.
        if (now - last > 2000) { last = now; malloc_trim(0); }
    });
}

void TFormT::BuildMenus() {
    QMenuBar* bar = menuBar();
    auto* style = new TMenuStyle(StyleKey(QApplication::style()));
    // QWidget::setStyle does not take ownership, so the window is made the style's parent. A style
    // set on a widget does not reach its children either, which is why each menu below gets it
    // separately.
    style->setParent(this);
    bar->setStyle(style);
    auto menu = [&](const QString& title) {
        QMenu* m = bar->addMenu(title);
        m->setStyle(style);
        // The order of this list is relied on elsewhere: 0 file, 1 edit, 2 insert, 3 functions, 4
        // help. The tool bar triggers commands of entries 2 and 3 by place, and ShowPreview
        // disables the first four. FormatTxt is a plain action on the bar and has no entry, so it
        // does not shift the numbers.
        topMenus_.append(m);
        return m;
    };
    auto act = [&](QMenu* m, const QString& text, QKeySequence key, auto fn) {
        QAction* a = m->addAction(text);
        if (!key.isEmpty()) a->setShortcut(key);
        kit::OnChosen(a, this, fn);
        return a;
    };
    QMenu* file = menu(QStringLiteral("&Файл"));
    act(file, QStringLiteral("&Новый..."), QKeySequence(Qt::CTRL | Qt::Key_N), [this] { NewMenuClick(); });
    act(file, QStringLiteral("&Открыть..."), QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OpenMenuClick(); });
    act(file, QStringLiteral("&Сохранить"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] { SaveDocument(); });
    act(file, QStringLiteral("Сохранить &как..."), QKeySequence(Qt::Key_F5), [this] { SaveDocumentAs(); });
    file->addSeparator();
    act(file, QStringLiteral("Предварительный просмотр"), QKeySequence(), [this] { PreviewPrintMenuClick(); });
    act(file, QStringLiteral("Быстрая &печать"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { PrintMenuClick(); });
    file->addSeparator();
    act(file, QStringLiteral("&Выход"), QKeySequence(Qt::Key_Escape), [this] {
        // Escape undoes the innermost thing that is open: first the preview, then the find dialog,
        // and the window itself when neither shows. In picture mode the preview is all the window
        // has to show, so the key does nothing there.
        if (Panel1->isVisible()) {
            if (!pictureMode_) Button2->click();
            return;
        }
        // The edit menu is disabled while the find dialog is up, and the dialog's finished handler
        // enables it again.
        if (!EditMenu->isEnabled() && RepDlg1->isVisible()) { RepDlg1->close(); return; }
        close();
    });

    EditMenu = menu(QStringLiteral("&Правка"));
    UndoMenu = act(EditMenu, QStringLiteral("&Отменить"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { if (RichEdit1->isUndoAvailable()) RichEdit1->undo(); });
    RedoMenu = act(EditMenu, QStringLiteral("&Повторить"), QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { if (RichEdit1->isRedoAvailable()) RichEdit1->redo(); });
    EditMenu->addSeparator();
    CutMenu = act(EditMenu, QStringLiteral("&Вырезать"), QKeySequence(Qt::CTRL | Qt::Key_X), [this] { RichEdit1->cut(); });
    CopyMenu = act(EditMenu, QStringLiteral("&Копировать"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] { RichEdit1->copy(); });
    PasteMenu = act(EditMenu, QStringLiteral("Вст&авить"), QKeySequence(Qt::CTRL | Qt::Key_V), [this] { RichEdit1->paste(); });
    act(EditMenu, QStringLiteral("В&ыделить всё"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] { RichEdit1->selectAll(); });
    EditMenu->addSeparator();
    act(EditMenu, QStringLiteral("&Дата и время"), QKeySequence(Qt::Key_F4), [this] { DateMenuClick(); });
    PerenSlovo = act(EditMenu, QStringLiteral("Перенос по словам"), QKeySequence(Qt::CTRL | Qt::Key_W), [this] {
        for (TTextControl* c : {richControl_.get(), plainControl_.get()}) c->setWordWrap(PerenSlovo->isChecked());
    });
    PerenSlovo->setCheckable(true);
    PerenSlovo->setChecked(true);
    act(EditMenu, QStringLiteral("&Шрифт..."), QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, RichEdit1->currentFont(), this);
        if (ok) RichEdit1->setCurrentFont(f);
        RichEdit1SelectionChange();
    });

    QMenu* insert = menu(QStringLiteral("&Вставить"));
    auto insertPicture = [this] {
        // No embedded objects on Linux: both commands insert a picture file.
        const QString f = QFileDialog::getOpenFileName(this, QString(), QString(), LangText(QStringLiteral("Рисунки (*.png *.jpg *.jpeg *.bmp *.gif)")));
        if (f.isEmpty()) return;
        // The picture is read before PromoteToRich is asked, so cancelling the file dialog or
        // choosing a file that cannot be decoded leaves a plain document plain.
        QImage img(f);
        if (img.isNull()) return;
        if (!PromoteToRich()) return;
        // The image is stored in the document under its file address, and the format inserted
        // below carries the same address as its name. That name is how the document finds the
        // picture when it is drawn, so the two must stay equal.
        RichEdit1->document()->addResource(QTextDocument::ImageResource, QUrl::fromLocalFile(f), img);
        QTextImageFormat fmt;
        fmt.setName(QUrl::fromLocalFile(f).toString());
        fmt.setWidth(img.width());
        fmt.setHeight(img.height());
        RichEdit1->textCursor().insertImage(fmt);
    };
    act(insert, QStringLiteral("Вставить &объект"), QKeySequence(), insertPicture);
    act(insert, QStringLiteral("Вставить &рисунок"), QKeySequence(), insertPicture);
    PopupMenu3 = new QMenu(this);
    PopupMenu3->setStyle(style);
    const QStringList columns{QStringLiteral("Один столбец"), QStringLiteral("Два столбца"), QStringLiteral("Три столбца"),
                              QStringLiteral("Четыре столбца"), QStringLiteral("Пять столбцов"), QStringLiteral("Шесть столбцов")};
    for (int n = 1; n <= 6; ++n) act(PopupMenu3, columns[n - 1], QKeySequence(), [this, n] { InsertTable(n); });
    // A submenu: it opens beside its item, from the keys as from the mouse.
    PopupMenu3->setTitle(QStringLiteral("Вставить &таблицу"));
    insert->addMenu(PopupMenu3);

    QMenu* funcs = menu(QStringLiteral("Ф&ункции"));
    act(funcs, QStringLiteral("&Найти, заменить..."), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        const QString sel = RichEdit1->selectedText();
        // A selection becomes the text to look for; with none, the last search text stays in the
        // box.
        if (!sel.isEmpty()) SearchText = sel;
        RepFind->setText(SearchText);
        EditMenu->setEnabled(false);
        // Taken off together with the edit menu while the dialog is open. The finished handler in
        // BuildFindDialog puts both back, however the dialog is closed; a further change made here
        // needs its counterpart there.
        PasteMenu->setShortcut(QKeySequence());
        RepDlg1->show();
        RepDlg1->raise();
    });
    FindNextMenu = act(funcs, QStringLiteral("Найти &далее"), QKeySequence(Qt::Key_F3), [this] { FindNextMenuClick(); });
    FindNextMenu->setEnabled(false);
    ReplaceNextMenu = act(funcs, QStringLiteral("&Заменить далее"), QKeySequence(Qt::Key_F6), [this] { ReplaceNextMenuClick(); });
    ReplaceNextMenu->setEnabled(false);
    act(funcs, QStringLiteral("&Перейти к..."), QKeySequence(Qt::CTRL | Qt::Key_G), [this] { PereitiMenuClick(); });
    act(funcs, QStringLiteral("Специальный символ..."), QKeySequence(), [this] { SpecSimvMenuClick(); });

    FormatTxt = bar->addAction(QStringLiteral("Пр&еобразовать"));
    FormatTxt->setShortcut(QKeySequence(Qt::Key_F11));
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setStyle(style);
    // The format menu drops down under its title (F11, Alt and its letter, or a click), with a mark
    // on the document's format.
    kit::OnChosen(FormatTxt, this, [this, bar] {
        const QRect title = bar->actionGeometry(FormatTxt);
        // Just below the title, where Qt drops the bar's own menus.
        PopupMenu2->popup(title.isEmpty() ? QCursor::pos() : bar->mapToGlobal(title.bottomLeft() + QPoint(0, 1)));
    });
    connect(PopupMenu2, &QMenu::aboutToShow, this, [this] {
        const QStringList names = FormatNames();
        // The menu's names may contain accelerator marks while DocumentFormat is held without
        // them, so they are stripped before the comparison. The marks are set anew at each
        // opening, as the format can change in between.
        for (QAction* a : PopupMenu2->actions())
            if (a->isCheckable()) a->setChecked(StripAccelerators(names.value(a->data().toInt())) == DocumentFormat);
    });

    // F10 does what a lone Alt does: the bar's first title lights up (or the bar lets go again).
    // The bar follows the Alt key's own events, so F10 hands it those of a press and a release,
    // as the window system gives them (the state before the press: no modifier).
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, [this] {
        // The events go to the widget with the focus, where a real key press would arrive, or to
        // the window if nothing has it. sendEvent delivers at once, so the events may live on the
        // stack.
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
        QCoreApplication::sendEvent(to, &release);
    });

    QMenu* help = menu(QStringLiteral("П&омощь"));
    act(help, QStringLiteral("&Содержимое"), QKeySequence(Qt::Key_F1), [this] {
        QString dir = QCoreApplication::applicationDirPath();
        QString page = dir + QStringLiteral("/Scrivlet.html");
        // The help page is looked for beside the program first, then in the layout of an installed
        // package: a program in /usr/bin finds /usr/share/vexlo/Scrivlet.html.
        if (!QFileInfo::exists(page)) page = dir + QStringLiteral("/../share/vexlo/Scrivlet.html");
        if (QFileInfo(page).isFile()) {
            platform::OpenUrl(platform::FileUri(QFileInfo(page).absoluteFilePath().toStdString()));
            return;
        }
        BalloonMessage(BalloonPoint().x(), BalloonPoint().y(),
                       QStringLiteral("Файл справки Scrivlet.html не найден в папке программы."), true);
    });
    act(help, QStringLiteral("О..."), QKeySequence(), [this] {
        QMessageBox::about(this, QStringLiteral("О программе"), QStringLiteral("Vexlo Professional\nТекстовый редактор"));
    });

    PopupMenu4 = new QMenu(this);
    PopupMenu4->setStyle(style);
    const QList<QPair<QString, int>> marks{{QStringLiteral("&Нет"), 0}, {QStringLiteral("&Пуля"), 1}, {QStringLiteral("&Цифры"), 2},
                                          {QStringLiteral("&Буквы"), 3}, {QStringLiteral("Арабские цифры"), 5}};
    for (const auto& m : marks) {
        const int code = m.second;
        act(PopupMenu4, m.first, QKeySequence(), [this, code] { SetNumbering(code); });
    }

    for (TTextControl* ctl : {richControl_.get(), plainControl_.get()}) {
    ctl->widget()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ctl->widget(), &QWidget::customContextMenuRequested, this, [this, style](const QPoint& at) {
        // The menu is made for each request and lasts until exec returns. Undo, redo, cut, copy
        // and paste are the edit menu's own actions, so their enabled states are the ones
        // RichEdit1SelectionChange keeps up to date, and they outlive this menu. The select-all
        // item belongs to it and goes with it.
        QMenu m(this);
        m.setStyle(style);
        m.addAction(UndoMenu);
        m.addAction(RedoMenu);
        m.addSeparator();
        m.addAction(CutMenu);
        m.addAction(CopyMenu);
        m.addAction(PasteMenu);
        m.addSeparator();
        kit::OnChosen(m.addAction(QStringLiteral("В&ыделить всё")), this, [this] { RichEdit1->selectAll(); });
        m.exec(RichEdit1->widget()->mapToGlobal(at));
    });
    }
}

void TFormT::BuildToolBar() {
    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    auto button = [&](QStyle::StandardPixmap icon, const QString& hint, auto fn) {
        QAction* a = ToolBar1->addAction(style()->standardIcon(icon), hint);
        a->setToolTip(hint);
        kit::OnChosen(a, this, fn);
        return a;
    };
    button(QStyle::SP_FileIcon, QStringLiteral("Создать новый документ"), [this] { NewMenuClick(); });
    button(QStyle::SP_DialogOpenButton, QStringLiteral("Открыть имеющийся документ"), [this] { OpenMenuClick(); });
    button(QStyle::SP_DialogSaveButton, QStringLiteral("Сохранить данный документ"), [this] { SaveDocument(); });
    button(QStyle::SP_ComputerIcon, QStringLiteral("Быстрая печать"), [this] { PrintMenuClick(); });
    button(QStyle::SP_FileDialogContentsView, QStringLiteral("Искать текст в документе"), [this] {
        // The button runs the menu's find command rather than repeating it, looking it up by the
        // start of its text, in Russian or translated. "Find next" is not caught in Russian, since
        // its accelerator mark stands later in the text.
        for (QAction* a : topMenus_[3]->actions())
            if (a->text().startsWith(QStringLiteral("&Найти")) || a->text().startsWith(LangText(QStringLiteral("&Найти")))) a->trigger();
    });
    button(QStyle::SP_ArrowBack, QStringLiteral("Отмена последнего действия"), [this] { UndoMenu->trigger(); });
    button(QStyle::SP_ArrowForward, QStringLiteral("Повторить"), [this] { RedoMenu->trigger(); });
    ToolBar1->addSeparator();
    button(QStyle::SP_DialogDiscardButton, QStringLiteral("Вырезать выделенный текст в буфер"), [this] { RichEdit1->cut(); });
    button(QStyle::SP_FileDialogNewFolder, QStringLiteral("Скопировать выделенный текст в буфер"), [this] { RichEdit1->copy(); });
    button(QStyle::SP_DialogApplyButton, QStringLiteral("Вставить текст в документ из буфера"), [this] { RichEdit1->paste(); });
    ToolBar1->addSeparator();
    const QStringList styleHints{QStringLiteral("Полужирный текст"), QStringLiteral("наклонный текст"),
                                 QStringLiteral("Подчёркнутый текст"), QStringLiteral("Зачёркнутый текст")};
    const QStringList styleText{QStringLiteral("Ж"), QStringLiteral("К"), QStringLiteral("Ч"), QStringLiteral("З")};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(ToolBar1);
        b->setText(styleText[i]);
        b->setToolTip(styleHints[i]);
        b->setCheckable(true);
        QFont f = b->font();
        f.setBold(i == 0); f.setItalic(i == 1); f.setUnderline(i == 2); f.setStrikeOut(i == 3);
        b->setFont(f);
        // clicked comes from the user alone; setChecked in RichEdit1SelectionChange does not emit
        // it. The buttons can therefore follow the cursor without changing the text under it.
        connect(b, &QToolButton::clicked, this, [this, i](bool down) {
            // Only the one property is set and then merged, so the font, the size and the other
            // attributes of a mixed selection stay as they are.
            QTextCharFormat cf;
            if (i == 0) cf.setFontWeight(down ? QFont::Bold : QFont::Normal);
            if (i == 1) cf.setFontItalic(down);
            if (i == 2) cf.setFontUnderline(down);
            if (i == 3) cf.setFontStrikeOut(down);
            RichEdit1->mergeCurrentCharFormat(cf);
        });
        FontButton[i] = b;
        ToolBar1->addWidget(b);
    }
    auto* table = new QToolButton(ToolBar1);
    table->setText(QStringLiteral("▦"));
    table->setToolTip(QStringLiteral("Вставить таблицу"));
    table->setMenu(PopupMenu3);
    table->setPopupMode(QToolButton::InstantPopup);
    ToolBar1->addWidget(table);
    QAction* superInput = ToolBar1->addAction(QStringLiteral("x²"));
    kit::OnChosen(superInput, this, [this] {
        if (!PromoteToRich()) return;
        QTextCursor c = RichEdit1->textCursor();
        // The RTF inserts "Input text" as an 8-point superscript to be overtyped, followed by
        // "Cancel" in normal 12-point text, where typing goes on without the superscript. RTF
        // gives font sizes in half points, so fs16 is 8 points and fs24 is 12.
        RtfReader::Insert("{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deftab708\\viewkind4\\uc1\\super\\fs16 Input text\\nosupersub\\fs24 Cancel\\par}", c);
    });
    button(QStyle::SP_FileDialogDetailedView, QStringLiteral("Шрифт..."), [this] {
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, RichEdit1->currentFont(), this);
        if (ok) RichEdit1->setCurrentFont(f);
    });
    const QStringList alignHints{QStringLiteral("Равнять по левому краю"), QStringLiteral("Равнять по центру"), QStringLiteral("Равнять по правому краю")};
    const Qt::Alignment aligns[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(ToolBar1);
        b->setIcon(AlignIcon(i, palette().color(QPalette::ButtonText)));
        b->setToolTip(alignHints[i]);
        b->setCheckable(true);
        const Qt::Alignment a = aligns[i];
        connect(b, &QToolButton::clicked, this, [this, a] {
            if (!PromoteToRich()) return;
            RichEdit1->setAlignment(a);
            // A click has already flipped the button's own state. The refresh sets the three
            // buttons from the paragraph again, so exactly one of them is lit, also when the lit
            // one was clicked.
            RichEdit1SelectionChange();
        });
        AlignButton[i] = b;
        ToolBar1->addWidget(b);
    }
    MarkerButton = new QToolButton(ToolBar1);
    MarkerButton->setText(QStringLiteral("•"));
    MarkerButton->setCheckable(true);
    MarkerButton->setMenu(PopupMenu4);
    MarkerButton->setPopupMode(QToolButton::MenuButtonPopup);
    ToolBar1->addWidget(MarkerButton);
    button(QStyle::SP_DesktopIcon, QStringLiteral("Выбрать цвет текста"), [this] {
        const QColor c = QColorDialog::getColor(RichEdit1->textColor(), this);
        if (c.isValid()) RichEdit1->setTextColor(c);
    });
    QAction* obj = ToolBar1->addAction(QStringLiteral("Вставить объект"));
    obj->setToolTip(QStringLiteral("Вставить объект"));
    // Both picture buttons depend on the insert menu beginning with its object and picture
    // commands, at 0 and 1.
    kit::OnChosen(obj, this, [this] { topMenus_[2]->actions().value(0)->trigger(); });
    QAction* pic = ToolBar1->addAction(QStringLiteral("Вставить рисунок"));
    pic->setToolTip(QStringLiteral("Вставить рисунок"));
    kit::OnChosen(pic, this, [this] { topMenus_[2]->actions().value(1)->trigger(); });
    addToolBarBreak();
    QToolBar* fonts = addToolBar(QStringLiteral("Fonts"));
    fonts->setMovable(false);
    ComboBox1 = new QFontComboBox(fonts);
    ComboBox1->setMaxVisibleItems(10);
    fonts->addWidget(ComboBox1);
    // textActivated is emitted for the user's choice and not for setCurrentIndex, so showing the
    // font at the cursor in RichEdit1SelectionChange does not apply it to the text. The size box
    // below works the same way.
    connect(ComboBox1, &QFontComboBox::textActivated, this, [this](const QString& family) {
        QTextCharFormat cf;
        cf.setFontFamilies({family});
        RichEdit1->mergeCurrentCharFormat(cf);
        RichEdit1->setFocus();
    });
    ComboBox2 = new QComboBox(fonts);
    ComboBox2->setEditable(true);
    for (const char* s : {"2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "30", "48", "72"})
        ComboBox2->addItem(QString::fromLatin1(s));
    ComboBox2->lineEdit()->setMaxLength(3);
    ComboBox2->setCurrentText(QStringLiteral("10"));
    fonts->addWidget(ComboBox2);
    connect(ComboBox2, &QComboBox::textActivated, this, [this](const QString& t) {
        // The box is editable, so any text of up to three characters can arrive. Anything that is
        // not a positive whole number is ignored.
        const qint64 size = ParseNumberText(t);
        if (size <= 0) return;
        QTextCharFormat cf;
        cf.setFontPointSize(double(size));
        RichEdit1->mergeCurrentCharFormat(cf);
        RichEdit1->setFocus();
    });
    connect(Ruler, &TTextRuler::IndentsChanged, this, [this] {
        if (!PromoteToRich()) return;
        // The ruler gives points; the document lays out in pixels of the screen's resolution.
        // Each paragraph of the selection keeps its tab stops where they were.
        const double left = PointsToPixels(Ruler->FirstIndent() + Ruler->LeftIndent());
        // The ruler measures the left indent from the first line, while a text block measures its
        // first line from the left margin; hence the sum above and the minus here. With the first
        // line at 24 points and the left marker at 60, FirstIndent is 24 and LeftIndent 36: the
        // margin becomes 60 and the first line -36, which starts it at 24 again.
        const double firstLine = PointsToPixels(-Ruler->LeftIndent());
        const double right = PointsToPixels(std::max(0, Ruler->RightIndent()));
        QTextCursor c = RichEdit1->textCursor();
        const QTextBlock last = RichEdit1->document()->findBlock(c.selectionEnd());
        // The edit block makes the change to several paragraphs one step for undo.
        c.beginEditBlock();
        for (QTextBlock b = RichEdit1->document()->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
            QTextBlockFormat bf = b.blockFormat();
            SetParagraphIndents(bf, left, firstLine);
            bf.setRightMargin(right);
            QTextCursor(b).setBlockFormat(bf);
            // The last paragraph is changed before the loop ends, so a selection within a single
            // paragraph still sets that one. A selection that ends at the very start of a
            // paragraph includes it.
            if (b == last) break;
        }
        c.endEditBlock();
        RichEdit1SelectionChange();
    });
}

void TFormT::BuildStatusBar() {
    const int widths[3] = {250, 200, 200};
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(this);
        StatusPanel[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanel[i]->setMinimumWidth(widths[i]);
        // Labels have no click signal, so eventFilter watches them: the first two open "go to",
        // the third opens the format menu.
        StatusPanel[i]->installEventFilter(this);
        statusBar()->addWidget(StatusPanel[i]);
    }
}

// Gathers the events of widgets that are not subclassed here: the text viewports, the status
// panels and the large preview's viewport. Returning true ends an event's way, as for the panels
// and the preview; the text control still needs its own, so those go on.
bool TFormT::eventFilter(QObject* watched, QEvent* e) {
    // RichEdit1 is tested because the constructor installs the filters before it sets the pointer.
    // The event is not consumed, since the control must still lay itself out.
    if (e->type() == QEvent::Resize && RichEdit1 && watched == RichEdit1->viewport()) PlaceRuler();
    if (e->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(e);
        if (watched == RichEdit1->viewport() && me->button() == Qt::LeftButton) {
            // A click on a link opens it with the desktop's handler for its kind.
            const QString href = RichEdit1->anchorAt(me->position().toPoint());
            // Dragging across a link to select its text also ends with a button release; the test
            // for a selection keeps that from opening the link.
            if (!href.isEmpty() && !RichEdit1->textCursor().hasSelection()) QDesktopServices::openUrl(QUrl(href));
            return false;
        }
        // MakePreviews puts the filter on the viewport of the view inside the preview widget, so
        // the preview is the grandparent of the widget the click arrives at.
        if (PrintPreview1 && watched->parent() && watched->parent()->parent() == PrintPreview1) {
            // Left button: 20 percent closer; right button: 20 percent further.
            const qreal step = me->button() == Qt::RightButton ? -0.2 : 0.2;
            if (const print::TPrintModuleApi* api = printmod::Api()) api->zoomPreviewBy(PrintPreview1, step);
            return true;
        }
        if (watched == StatusPanel[2]) {
            // The panel offers the same menu as the bar's title, and so respects its disabled
            // state.
            if (FormatTxt->isEnabled()) PopupMenu2->popup(QCursor::pos());
            return true;
        }
        if (watched == StatusPanel[0] || watched == StatusPanel[1]) {
            PereitiMenuClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void TFormT::ApplyRulerToDocument() {
    // Plain-text documents get the ruler's starting indents as a margin of the whole page; rich
    // documents keep their own paragraph indents (they would be saved otherwise).
    if (DocumentFormat == kFormatRtf || FormatNames().indexOf(DocumentFormat) >= 5) return;
    // The margin is remembered because it is not part of the plain document's text: PrintMenuClick
    // and RenderPreview write it into the copy they print.
    plainMargin_ = PointsToPixels(Ruler->FirstIndent() + Ruler->LeftIndent());
    if (RichEdit1->large()) {
        RichEdit1->setPageLeftMargin(plainMargin_);
        return;
    }
    // Right after a load: nothing to undo yet, and the margin is no edit of the user's.
    const bool modified = Modified();
    QTextDocument* doc = RichEdit1->document();
    // Turning undo off empties the undo stack, which is harmless here since the text has just been
    // loaded. Called later, this would throw away the user's steps.
    doc->setUndoRedoEnabled(false);
    RichEdit1->setPageLeftMargin(plainMargin_);
    doc->setUndoRedoEnabled(true);
    // Setting the margin may mark the document as changed, so the flag is put back to what it was
    // before.
    SetModified(modified);
}

void TFormT::PlaceRuler() {
    // The ruler counts from the text's left edge and measures the right indent from its right
    // edge, wherever the control's frame and scroll bar put them.
    const int dx = RichEdit1->widget()->x() - Ruler->x();
    Ruler->SetTextEdges(RichEdit1->textLeft() + dx, RichEdit1->textRight() + dx);
}

// Brings the tool bar, the edit actions and the status line in step with the cursor. It runs on
// cursor, selection and modification signals and after commands that change formats. The boxes and
// buttons are set through calls that do not emit the signals their handlers listen to, so nothing
// set here is applied back to the text.
void TFormT::RichEdit1SelectionChange() {
    if (BinaryTag == 3) return;
    if (TLargeTextView* large = RichEdit1->large()) {
        // A large text has one font and no paragraph formats: only the position and the states.
        const TLargeText* t = large->text();
        const qint64 start = large->selectionStart();
        const qint64 line = t->lineOf(start);
        UndoMenu->setEnabled(t->canUndo());
        RedoMenu->setEnabled(t->canRedo());
        CutMenu->setEnabled(large->hasSelection());
        CopyMenu->setEnabled(large->hasSelection());
        // Line and position count from 1, the character number from 0, as PereitiMenuClick takes
        // it. With the selection starting at 107 in a line that begins at 100, the panel shows
        // position 8 and character 107.
        StatusPanel[0]->setText(QStringLiteral("Линия: %1, позиция: %2, символ: %3").arg(line + 1).arg(start - t->lineStart(line) + 1).arg(start));
        // The word is written only into an empty panel, so other text standing there is kept until
        // the document is unmodified again.
        if (!Modified()) StatusPanel[1]->clear();
        else if (StatusPanel[1]->text().isEmpty()) StatusPanel[1]->setText(QStringLiteral("Модифицирован"));
        if (StatusPanel[2]->text() != FormatShown()) StatusPanel[2]->setText(FormatShown());
        return;
    }
    const QTextCursor c = RichEdit1->textCursor();
    const QTextCharFormat cf = c.charFormat();
    // A format that sets no size reports 0, and the text is then drawn with the document's default
    // font, so that size is shown. The family below is chosen likewise.
    const double pt = cf.fontPointSize() > 0 ? cf.fontPointSize() : RichEdit1->document()->defaultFont().pointSizeF();
    ComboBox2->setCurrentText(QString::number(qRound(pt)));
    const QStringList fams = cf.fontFamilies().toStringList();
    const QString fam = fams.isEmpty() ? RichEdit1->document()->defaultFont().family() : fams.first();
    const int fi = ComboBox1->findText(fam, Qt::MatchStartsWith);
    // A family that the box does not list leaves it on its last entry.
    if (fi >= 0) ComboBox1->setCurrentIndex(fi);
    MarkerButton->setChecked(c.currentList() != nullptr);
    const Qt::Alignment a = c.blockFormat().alignment();
    // The left button stands for whatever is neither centred nor right, which takes in justified
    // paragraphs and those with no alignment set.
    AlignButton[0]->setChecked(!(a & (Qt::AlignHCenter | Qt::AlignRight)));
    AlignButton[1]->setChecked(a & Qt::AlignHCenter);
    AlignButton[2]->setChecked(a & Qt::AlignRight);
    FontButton[0]->setChecked(cf.fontWeight() >= QFont::DemiBold);
    FontButton[1]->setChecked(cf.fontItalic());
    FontButton[2]->setChecked(cf.fontUnderline());
    FontButton[3]->setChecked(cf.fontStrikeOut());
    const int start = c.selectionStart();
    const QTextBlock block = RichEdit1->document()->findBlock(start);
    // The block number counts paragraphs, so a long paragraph wrapped over several rows is one
    // line here. The large text above counts its own lines through lineOf.
    const int line = block.blockNumber();
    const int lineStart = block.position();
    UndoMenu->setEnabled(RichEdit1->document()->isUndoAvailable());
    RedoMenu->setEnabled(RichEdit1->document()->isRedoAvailable());
    CutMenu->setEnabled(c.hasSelection());
    CopyMenu->setEnabled(c.hasSelection());
    StatusPanel[0]->setText(QStringLiteral("Линия: %1, позиция: %2, символ: %3").arg(line + 1).arg(start - lineStart + 1).arg(start));
    if (!Modified()) StatusPanel[1]->clear();
    else if (StatusPanel[1]->text().isEmpty()) StatusPanel[1]->setText(QStringLiteral("Модифицирован"));
    if (StatusPanel[2]->text() != FormatShown()) StatusPanel[2]->setText(FormatShown());
}

QString TFormT::FormatShown() const {
    // "Текст Windows" is read and saved as UTF-8 or as CP1251, by the file: its name alone does
    // not say which, so the encoding goes with it.
    if (DocumentFormat != kFormatWindows) return DocumentFormat;
    // UTF-8 is no Windows encoding: such a file is plain text.
    return cp1251Text_ ? DocumentFormat + QStringLiteral(" (CP1251)") : QStringLiteral("Текст (UTF-8)");
}

// ---- Find and replace ----

void TFormT::BuildFindDialog() {
    RepDlg1 = new QDialog(this);
    RepDlg1->setWindowTitle(QStringLiteral("Заменить"));
    RepDlg1->setModal(false);
    auto* g = new QGridLayout(RepDlg1);
    RepFind = new QLineEdit(RepDlg1);
    RepWith = new QLineEdit(RepDlg1);
    RepWholeWord = new QCheckBox(QStringLiteral("Только слово &целиком"), RepDlg1);
    RepMatchCase = new QCheckBox(QStringLiteral("С учётом &регистра"), RepDlg1);
    // The labels lead to their edits: "&" marks the key, not a character of the text.
    auto* what = new QLabel(QStringLiteral("&Что:"), RepDlg1);
    what->setBuddy(RepFind);
    auto* with = new QLabel(QStringLiteral("Ч&ем:"), RepDlg1);
    with->setBuddy(RepWith);
    g->addWidget(what, 0, 0);
    g->addWidget(RepFind, 0, 1);
    g->addWidget(with, 1, 0);
    g->addWidget(RepWith, 1, 1);
    g->addWidget(RepWholeWord, 2, 1);
    g->addWidget(RepMatchCase, 3, 1);
    auto* next = new QPushButton(QStringLiteral("&Найти далее"), RepDlg1);
    auto* rep = new QPushButton(QStringLiteral("&Заменить"), RepDlg1);
    auto* all = new QPushButton(QStringLiteral("Заменить &все"), RepDlg1);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), RepDlg1);
    g->addWidget(next, 0, 2);
    g->addWidget(rep, 1, 2);
    g->addWidget(all, 2, 2);
    g->addWidget(cancel, 3, 2);
    connect(next, &QPushButton::clicked, this, [this] { FindDialogFindNext(); });
    connect(rep, &QPushButton::clicked, this, [this] { FindDialogReplace(false); });
    connect(all, &QPushButton::clicked, this, [this] { FindDialogReplace(true); });
    connect(cancel, &QPushButton::clicked, RepDlg1, &QDialog::close);
    // finished comes for the cancel button, the window's close button and Escape alike, so the
    // menu and the paste key return in each case.
    connect(RepDlg1, &QDialog::finished, this, [this] {
        EditMenu->setEnabled(true);
        PasteMenu->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    });
}

bool TFormT::Search(const QString& text, qint64 from, bool wholeWord, bool matchCase, qint64& pos) {
    // pos is -1 whenever the result is false, so a caller that uses it must look at the result
    // first. An empty text finds nothing, which also ends the replace-all loops at once.
    pos = -1;
    if (text.isEmpty()) return false;
    if (TLargeTextView* large = RichEdit1->large()) {
        pos = large->text()->find(text, std::max<qint64>(0, from), wholeWord, matchCase);
        return pos >= 0;
    }
    QTextDocument::FindFlags flags;
    if (wholeWord) flags |= QTextDocument::FindWholeWords;
    if (matchCase) flags |= QTextDocument::FindCaseSensitively;
    const QTextDocument* doc = RichEdit1->document();
    // A text that is not all in is searched as far as it is, then on in the part put in next.
    // A match never spans lines, so the next round starts at the last line, which may go on.
    int scan = int(std::max<qint64>(0, from));
    for (;;) {
        // from may lie beyond the part loaded so far; no search is made then, and the loop loads
        // on until the text reaches it. The last valid cursor position is characterCount - 1.
        if (scan <= doc->characterCount() - 1) {
            const QTextCursor found = doc->find(text, scan, flags);
            if (!found.isNull()) {
                pos = found.selectionStart();
                return true;
            }
        }
        // Suppose 1000 characters are in and the last line starts at 980. A match cut off at 995
        // is missed now, but found after loading because the next round starts at 980. The max
        // keeps the search from going back before its start: from 990 it stays at 990.
        scan = std::max(scan, doc->lastBlock().position());
        if (!RichEdit1->loadMore()) return false;
    }
}

void TFormT::FindDialogFindNext() {
    SearchText = RepFind->text();
    if (RepMatchCase->isChecked()) SearchText = SearchText.toLower();
    qint64 pos;
    const qint64 start = RichEdit1->selectionStart();
    // One past the selection's start, so that the match found before, which is still selected, is
    // not found again. The search runs to the end of the text and does not begin anew at the top.
    if (Search(SearchText, start + 1, RepWholeWord->isChecked(), RepMatchCase->isChecked(), pos)) {
        RichEdit1->select(pos, pos + SearchText.size());
        RichEdit1->setFocus();
    } else {
        BalloonMessage(BalloonPoint().x(), BalloonPoint().y(), kNotFound, true);
    }
    FindNextMenu->setEnabled(true);
    RepDlg1->close();
}

void TFormT::FindNextMenuClick() {
    if (SearchText.isEmpty()) return;
    qint64 pos;
    qint64 start = RichEdit1->selectionStart();
    // The check boxes of the dialog are read even while it is closed, so the command repeats the
    // search with the options last set there.
    if (Search(SearchText, start + 1, RepWholeWord->isChecked(), RepMatchCase->isChecked(), pos)) start = pos;
    else BalloonMessage(BalloonPoint().x(), BalloonPoint().y(), kNotFound, false);
    const qint64 end = RichEdit1->characterCount();
    // The min keeps the selection's end within the text when fewer characters follow than the
    // search text has.
    RichEdit1->select(start, std::min(end, start + SearchText.size()));
}

void TFormT::FindDialogReplace(bool all) {
    // The two texts are kept in members because the "replace next" command works from them after
    // the dialog has been closed.
    ReplaceFindText = RepFind->text();
    ReplaceWithText = RepWith->text();
    // Both buttons replace the next match first. For "replace all" the loop then goes on from the
    // cursor this leaves, so text before the starting point is not changed.
    ReplaceNextMenuClick();
    if (all) {
        ReplaceAllOccurrences();
        RepDlg1->close();
    }
    ReplaceNextMenu->setEnabled(true);
}

void TFormT::ReplaceAllOccurrences() {
    // A large text has its own editing calls and no text cursor, so it gets a loop of its own.
    // Each replacement there is a separate edit, whereas the ordinary document below gathers them
    // into one step for undo.
    if (TLargeTextView* large = RichEdit1->large()) {
        qint64 pos;
        qint64 from = large->selectionStart();
        while (Search(ReplaceFindText, from, RepWholeWord->isChecked(), RepMatchCase->isChecked(), pos)) {
            large->select(pos, pos + ReplaceFindText.size());
            large->insertText(ReplaceWithText);
            // The search continues behind the text just put in. Replacing "a" with "aa" would
            // otherwise find its own result again and never end. The loop below does the same.
            from = large->position();
        }
        return;
    }
    // The document is taken in completely before it is edited; if that fails, nothing is replaced.
    if (!RichEdit1->finishLoading()) return;
    QTextCursor c = RichEdit1->textCursor();
    c.beginEditBlock();
    qint64 pos;
    int from = c.selectionStart();
    while (Search(ReplaceFindText, from, RepWholeWord->isChecked(), RepMatchCase->isChecked(), pos)) {
        c.setPosition(int(pos));
        c.setPosition(int(pos + ReplaceFindText.size()), QTextCursor::KeepAnchor);
        c.insertText(ReplaceWithText);
        from = c.position();
    }
    c.endEditBlock();
    RichEdit1->setTextCursor(c);
}

void TFormT::ReplaceNextMenuClick() {
    if (!RichEdit1->large() && !RichEdit1->finishLoading()) return;
    qint64 pos;
    // The search starts at the selection itself and not one past it as Find Next does, so a match
    // just found and still selected is the one replaced.
    if (Search(ReplaceFindText, RichEdit1->selectionStart(), RepWholeWord->isChecked(), RepMatchCase->isChecked(), pos)) {
        RichEdit1->select(pos, pos + ReplaceFindText.size());
        RichEdit1->insertText(ReplaceWithText);
        RichEdit1->setFocus();
    } else {
        BalloonMessage(BalloonPoint().x(), BalloonPoint().y(), kNotFound, true);
    }
}

// ---- Go to, special characters, date, tables, lists ----

void TFormT::PereitiMenuClick() {
    QString text = QString::number(RichEdit1->selectionStart());
    if (!InputText(BalloonPoint().x(), BalloonPoint().y(), QStringLiteral("Введите номер символа:"), text)) return;
    const qint64 want = ParseNumberText(text);
    // A number beyond the loaded part draws in more text until it is reached or there is no more.
    // The clamp below then takes a number that is still too large to the end, and a negative one
    // to the start.
    while (want > RichEdit1->characterCount() && RichEdit1->loadMore()) {
    }
    const qint64 n = std::clamp<qint64>(want, 0, RichEdit1->characterCount());
    RichEdit1->select(n, n);
}

void TFormT::SpecSimvMenuClick() {
    if (!RichEdit1->large() && !RichEdit1->finishLoading()) return;
    QString text;
    if (!InputText(BalloonPoint().x(), BalloonPoint().y(),
                   QStringLiteral("Введите код символа (1-255), который вы хотели бы вставить (внимание: в двоичном коде символ 182-преобразовывается в нулевой):"),
                   text))
        return;
    const int code = static_cast<int>(ParseNumberText(text));
    // Text that is no number has become 0 by now and is refused here along with the codes out of
    // range.
    if (code < 1 || code > 255) {
        const QRect g = frameGeometry();
        BalloonMessage(g.left() + g.width() / 2 - 150, g.top() + g.height() / 2,
                       QStringLiteral("Введён неправильный код символа, введите число от 1 до 255."), true);
        return;
    }
    // The code is read as a byte of CP1251, not as a Unicode number: 192 gives the Cyrillic
    // capital A, U+0410.
    QChar ch(static_cast<char16_t>(platform::CodePageChar(platform::CodePage::Cp1251, static_cast<unsigned char>(code))));
    // In a binary document code 182 stands for the NUL byte.
    if (code == 182 && DocumentFormat == kFormatBinary) ch = QChar(kNulMarker);
    RichEdit1->insertText(QString(ch));
}

void TFormT::DateMenuClick() {
    if (!RichEdit1->large() && !RichEdit1->finishLoading()) return;
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale loc;
    RichEdit1->insertText(loc.toString(now.date(), QLocale::ShortFormat) + ' ' + loc.toString(now.time(), QLocale::LongFormat));
}

void TFormT::InsertTable(int n) {
    if (!PromoteToRich()) return;
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deftab708\\viewkind4\\uc1\\trowd\\trgaph108\\trleft-108";
    const int step = RichEdit1->width() * 14 / n;
    for (int k = 1; k <= n; ++k)
        rtf += "\\clbrdrt\\brdrw15\\brdrs\\clbrdrl\\brdrw15\\brdrs\\clbrdrb\\brdrw15\\brdrs\\clbrdrr\\brdrw15\\brdrs\\cellx" + QByteArray::number(k * step);
    rtf += "\\pard\\intbl\\f0\\fs24\\cell\\cell\\cell\\row\\intbl\\cell\\cell\\cell\\row\\pard\\par}";
    QTextCursor c = RichEdit1->textCursor();
    const int start = c.selectionStart();
    RtfReader::Insert(rtf, c);
    // The cursor returns to where the table begins. The min keeps the position valid should the
    // document have ended up shorter than that.
    c.setPosition(std::min(start, RichEdit1->document()->characterCount() - 1));
    RichEdit1->setTextCursor(c);
}

// The codes are those of PopupMenu4. 0 takes the paragraph at the cursor out of its list; a code
// without a case of its own gives round bullets.
void TFormT::SetNumbering(int code) {
    if (!PromoteToRich()) return;
    QTextCursor c = RichEdit1->textCursor();
    if (code == 0) {
        if (QTextList* l = c.currentList()) {
            l->remove(c.block());
            QTextBlockFormat bf = c.block().blockFormat();
            // QTextList::remove leaves the list's indent on the paragraph as its own, so it is
            // cleared here to bring the text back to the margin.
            bf.setIndent(0);
            c.setBlockFormat(bf);
        }
    } else {
        QTextListFormat::Style s = QTextListFormat::ListDisc;
        if (code == 2) s = QTextListFormat::ListDecimal;
        if (code == 3) s = QTextListFormat::ListLowerAlpha;
        if (code == 4) s = QTextListFormat::ListUpperAlpha;
        if (code == 5) s = QTextListFormat::ListLowerRoman;
        c.createList(s);
    }
    // Clicking a checkable button flips it by itself, so its state is set from what was actually
    // applied.
    MarkerButton->setChecked(code >= 1);
}

// ---- Printing ----
// Qt Print Support comes with the printing module (viewers/print), loaded the first time something
// is printed or previewed: the previews are made when first shown.

bool TFormT::PrintingAvailable() {
    // A null Api means the module could not be loaded, and LoadError holds the reason for the
    // message. The commands call this before they use the pointer Api returns.
    if (printmod::Api()) return true;
    const QString text = QStringLiteral("Печать недоступна: модуль не загружен.\n") + printmod::LoadError();
    const QPoint at = mapToGlobal(rect().center());
    BalloonMessage(at.x(), at.y(), text, true);
    return false;
}

void TFormT::PrintMenuClick() {
    // Loading is finished first, as the printout is made from the document and would otherwise
    // stop where loading had got to.
    if (!RichEdit1->finishLoading()) return;
    if (!PrintingAvailable()) return;
    printmod::Api()->print(this, QStringLiteral("Vexlo Document"), [this](QPagedPaintDevice* printer, int, const auto&) {
        if (RichEdit1->isRich()) {
            RichEdit1->document()->print(printer);
            return;
        }
        // A plain document is printed from a copy laid out for pages, with the margin it shows.
        std::unique_ptr<QTextDocument> doc(RichEdit1->document()->clone());
        // The margin goes into the copy's root frame, so the document on the screen, its undo
        // steps and its modified state are not affected.
        QTextFrameFormat ff = doc->rootFrame()->frameFormat();
        ff.setLeftMargin(plainMargin_);
        doc->rootFrame()->setFrameFormat(ff);
        doc->print(printer);
    });
}

void TFormT::BuildPreview() {
    Panel1 = new QWidget(this);
    auto* v = new QVBoxLayout(Panel1);
    auto* barRow = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Печать"), Panel1);
    Button1->setEnabled(false);
    ComboBox3 = new QComboBox(Panel1);
    ComboBox3->addItems({QStringLiteral("Книжная"), QStringLiteral("Альбомная")});
    ComboBox4 = new QComboBox(Panel1);
    for (const char* p : kPapers) ComboBox4->addItem(QString::fromLatin1(p));
    // Index 8 is "A4" in kPapers.
    ComboBox4->setCurrentIndex(8);
    Edit1 = new QLineEdit(QStringLiteral("2"), Panel1);
    Edit2 = new QLineEdit(QStringLiteral("2"), Panel1);
    Edit1->setMaximumWidth(40);
    Edit2->setMaximumWidth(40);
    Button2 = new QPushButton(QStringLiteral("Закрыть"), Panel1);
    barRow->addWidget(Button1);
    barRow->addWidget(ComboBox3);
    barRow->addWidget(ComboBox4);
    barRow->addWidget(new QLabel(QStringLiteral("Поля сверху:"), Panel1));
    barRow->addWidget(Edit1);
    barRow->addWidget(new QLabel(QStringLiteral("Поля снизу:"), Panel1));
    barRow->addWidget(Edit2);
    barRow->addStretch(1);
    barRow->addWidget(Button2);
    v->addLayout(barRow);
    previewRow_ = new QHBoxLayout;  // the previews go here when first shown (MakePreviews)
    v->addLayout(previewRow_, 1);
    Panel1->hide();
    // activated reports the user's choice only. ShowPreview can therefore set the orientation box
    // without a repaint in between, and calls RebuildPreview itself when everything is ready.
    connect(ComboBox3, &QComboBox::activated, this, [this] { RebuildPreview(); });
    connect(ComboBox4, &QComboBox::activated, this, [this] { RebuildPreview(); });
    // Rebuilding can move the focus away from the box, so it is given back after each edit, with
    // the caret at the end, and typing can go on.
    connect(Edit1, &QLineEdit::textEdited, this, [this] { RebuildPreview(); Edit1->setFocus(); Edit1->end(false); });
    connect(Edit2, &QLineEdit::textEdited, this, [this] { RebuildPreview(); Edit2->setFocus(); Edit2->end(false); });
    connect(Button1, &QPushButton::clicked, this, [this] { PrintPreviewPrint(); });
    connect(Button2, &QPushButton::clicked, this, [this] {
        Panel1->hide();
        RichEdit1->widget()->show();
        Ruler->show();
        RichEdit1->setFocus();
    });
}

// Makes the two previews once and keeps them; later calls return at the first test. False means
// that the printing module is not there, and nothing has been created then.
bool TFormT::MakePreviews() {
    if (PrintPreview1) return true;
    const print::TPrintModuleApi* api = printmod::Api();
    if (!api) return false;
    // Both previews call back into RenderPreview whenever they need pages, so they read the boxes
    // and the document at that moment. Nothing of the document is stored in them by this window.
    const auto render = [this](QPagedPaintDevice* printer, int resolution, const std::function<void(int, int)>& setFromTo) {
        RenderPreview(printer, resolution, setFromTo);
    };
    ThumbnailPreview1 = api->createPreview(Panel1, true, render);
    ThumbnailPreview1->setMaximumWidth(180);
    PrintPreview1 = api->createPreview(Panel1, false, render);
    previewRow_->addWidget(ThumbnailPreview1);
    previewRow_->addWidget(PrintPreview1, 1);
    for (QWidget* view : PrintPreview1->findChildren<QWidget*>())
        if (view->objectName() == QLatin1String("qt_scrollarea_viewport")) view->installEventFilter(this);
    return true;
}

// Sets up the page and paints it for the two previews and for printing from the preview, so what
// is printed follows the same boxes and margins as what is shown.
void TFormT::RenderPreview(QPagedPaintDevice* printer, int resolution, const std::function<void(int, int)>& setFromTo) {
    // The preview and the print of it take in the whole document before (ShowPreview,
    // PrintPreviewPrint): a page is never made of part of it.
    if (!RichEdit1->finishLoading()) return;
    printer->setPageSize(PaperSize(ComboBox4->currentText()));
    printer->setPageOrientation(ComboBox3->currentIndex() == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
    if (pictureMode_) {
        const QImage& img = printPicture_;
        // The margins, like the size and orientation above, are set before the painter starts on
        // the device, because a page already begun does not take them over.
        printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        QPainter p(printer);
        // The picture is stretched over the whole sheet, so its proportions follow the paper. A
        // picture that could not be read leaves an empty page.
        if (!img.isNull()) p.drawImage(QRect(QPoint(0, 0), printer->pageLayout().fullRectPixels(resolution).size()), img);
        return;
    }
    const double top = double(ParseNumberText(Edit1->text()));
    const double bottom = double(ParseNumberText(Edit2->text()));
    // The order is left, top, right, bottom: the sides are fixed at 2 and 0 millimetres, and the
    // two boxes give the top and the bottom.
    printer->setPageMargins(QMarginsF(2, top, 0, bottom), QPageLayout::Millimeter);
    setFromTo(1, 500);
    std::unique_ptr<QTextDocument> doc(RichEdit1->document()->clone());
    // The printer's page margins set above do the work, and the document's own margin would be
    // added to them.
    doc->setDocumentMargin(0);
    if (!RichEdit1->isRich()) {
        // The plain control shows its margin beside the document; the page carries it in the text.
        QTextFrameFormat ff = doc->rootFrame()->frameFormat();
        ff.setLeftMargin(plainMargin_);
        doc->rootFrame()->setFrameFormat(ff);
    }
    // Laid out on the page's printable area (at the screen's 96 dpi the document works in), so
    // the pages carry only the text.
    doc->setPageSize(printer->pageLayout().paintRectPixels(96).size());
    doc->print(printer);
}

void TFormT::RebuildPreview() {
    // Before the first preview there is nothing to refresh. MakePreviews creates both widgets
    // together, so testing one is enough.
    if (!PrintPreview1) return;
    printmod::Api()->updatePreview(PrintPreview1);
    printmod::Api()->updatePreview(ThumbnailPreview1);
}

void TFormT::ShowPreview(bool pictureMode) {
    if (!RichEdit1->finishLoading()) return;
    // Done before anything is hidden or disabled, so if the module is missing the editor stays as
    // it was and the user sees the reason.
    if (!MakePreviews()) {
        PrintingAvailable();  // says why
        return;
    }
    pictureMode_ = pictureMode;
    Ruler->hide();
    if (pictureMode) {
        // The picture is held in memory from here on. RenderPreview draws from this copy for the
        // preview and the printout, which is what allows the file to be removed below.
        printPicture_ = QImage(DocumentFile);
        const QImage& img = printPicture_;
        // A picture the quick view saved for printing ("qv-*.bmp" in the temporary folder) is
        // ours once read: nothing else removes it.
        const QFileInfo picture(DocumentFile);
        if (picture.fileName().startsWith(QLatin1String("qv-")) &&
            picture.absolutePath() + QLatin1Char('/') == QString::fromStdString(platform::TempFolder()))
            QFile::remove(DocumentFile);
        SetModified(false);
        // A picture at least as wide as it is high goes on a landscape page: 800 by 600 gives 1,
        // 600 by 800 gives 0. One that failed to load stays upright.
        ComboBox3->setCurrentIndex(!img.isNull() && img.width() >= img.height() ? 1 : 0);
        ToolBar1->hide();
        Edit1->setEnabled(false);
        Edit2->setEnabled(false);
        for (int i = 0; i < 4 && i < topMenus_.size(); ++i) topMenus_[i]->setEnabled(false);
        // The bar draws a title by the state of its action, so the action is disabled as well as
        // the menu. Help, the fifth entry, stays available.
        for (int i = 0; i < 4 && i < topMenus_.size(); ++i) topMenus_[i]->menuAction()->setEnabled(false);
        // There is no text to go back to in picture mode. The Escape command checks pictureMode_
        // for the same reason.
        Button2->setEnabled(false);
    }
    RichEdit1->widget()->hide();
    Panel1->show();
    // The preview widget keeps an orientation of its own, so it is told the one in the box before
    // the pages are rebuilt.
    printmod::Api()->setPreviewOrientation(PrintPreview1, ComboBox3->currentIndex() == 1);
    RebuildPreview();
    Button1->setEnabled(true);
    PrintPreview1->setFocus();
}

void TFormT::PreviewPrintMenuClick() { ShowPreview(false); }

void TFormT::PrintPreviewPrint() {
    // The document must be complete and the module loaded before Api is used. The pages are then
    // rendered anew for the chosen printer at its resolution, not copied from the preview.
    if (!RichEdit1->finishLoading() || !PrintingAvailable()) return;
    printmod::Api()->print(this, QStringLiteral("Vexlo Document"),
                           [this](QPagedPaintDevice* printer, int resolution, const std::function<void(int, int)>& setFromTo) {
                               RenderPreview(printer, resolution, setFromTo);
                           });
}

}  // namespace vexlo::ui
