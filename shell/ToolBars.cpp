// The tool bar ToolBar2, the function-key bar Panel4, the pop-up menu of the bars (PopupMenu2) and
// the tool bar's customisation dialog and layout.
#include "shell/VexloMenus.h"

#include "kit/MenuChoice.h"
#include "kit/StyleIcons.h"
#include "shell/Navigation.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace vexlo::ui {

namespace {

// One row of the tool bar table. InstallToolBars turns each row into a QAction, and the literals
// live as long as the program, so handlers may keep the bare pointers.
struct Button {
    // Becomes the action's object name, by which ButtonActions finds it again, so it must be
    // unique within the bar.
    const char* name;
    const char* caption;
    const char* hint;
    const char* command;      // the menu item it clicks; "" for the panel-bound commands below
    // The sign picks the action: 1 or 2 goes one level up in that panel, -1 or -2 goes to the root
    // of panel 1 or 2, and 0 means that `command` is clicked instead.
    int panel;                // 1 or 2 for "Вверх" and "В корень"
    // Makes the button checkable. It follows a mark only when its menu item is checkable too.
    bool checkStyle;
    const char* themeIcon;
    QStyle::StandardPixmap fallback;
    bool separatorAfter;
};

// Row order is the order on the bar and in the customisation list. Captions repeat because the two
// panels have like-named buttons; ToolBarKeys tells a pair apart by order, so swapping such a pair
// also swaps their settings keys.
const Button kButtons[] = {
    {"KrToolButton1", "Краткий", "Краткий формат для первой панели", "kr", 0, true, "view-list-text", QStyle::SP_FileDialogListView, false},
    {"PolToolButton2", "Полный", "Полный формат для первой панели", "pol", 0, true, "view-list-details", QStyle::SP_FileDialogDetailedView, false},
    {"ToolButton6", "Эскиз", "Показывать эскизы рисунков для первой панели", "EskisMenu", 0, true, "view-preview", QStyle::SP_FileDialogContentsView, false},
    {"ToolButton4", "Стандарт", "Стандартные значки для первой панели", "NoIcon", 0, true, "text-x-generic", QStyle::SP_FileIcon, false},
    {"ToolButton5", "Просмотр", "Быстрый просмотр для первой панели", "Bistr", 0, false, "document-preview", QStyle::SP_FileDialogInfoView, false},
    {"ToolButton7", "Обновить", "Обновить первую панель", "Ref", 0, false, "view-refresh", QStyle::SP_BrowserReload, false},
    {"ToolButton1", "Вверх", "На уровень вверх первую панель", "", 1, false, "go-up", QStyle::SP_FileDialogToParent, false},
    {"ToolButton2", "В корень", "В корневую директорию первую панель", "", -1, false, "go-top", QStyle::SP_DriveHDIcon, true},
    {"ToolButton28", "Слайд шоу", "Слайд шоу", "BistScreenMenu", 0, false, "media-playback-start", QStyle::SP_MediaPlay, false},
    {"ToolButton25", "Инфо", "Информация о диске", "Infos", 0, true, "dialog-information", QStyle::SP_MessageBoxInformation, false},
    {"ToolButton27", "Сеть", "Подключить сетевой диск", "NewResDrv", 0, false, "network-wired", QStyle::SP_DriveNetIcon, false},
    {"ToolButton29", "Записать", "Записать данные на диск", "CDMenu", 0, false, "media-optical-burn", QStyle::SP_DriveCDIcon, false},
    {"ToolButton21", "Открыть CD", "Открыть CD", "OpenCD", 0, false, "media-eject", QStyle::SP_ArrowUp, true},
    {"ToolButton8", "Найти", "Поиск файлов", "FindFilesMenu", 0, false, "edit-find", QStyle::SP_FileDialogContentsView, false},
    {"ToolButton18", "Дерево", "Дерево каталогов", "DrevoMenu", 0, true, "view-list-tree", QStyle::SP_DirOpenIcon, false},
    {"ToolButton19", "Сравнить", "Сравнение каталогов", "SravMenu", 0, false, "view-split-left-right", QStyle::SP_ArrowRight, false},
    {"ToolButton20", "История", "История команд", "HistoryMenu", 0, false, "document-open-recent", QStyle::SP_FileDialogBack, true},
    {"ToolButton10", "Краткий", "Краткий формат для второй панели", "Kr2", 0, true, "view-list-text", QStyle::SP_FileDialogListView, false},
    {"ToolButton11", "Полный", "Полный формат для второй панели", "Pol2", 0, true, "view-list-details", QStyle::SP_FileDialogDetailedView, false},
    {"ToolButton30", "Эскиз", "Показывать эскизы рисунков для второй панели", "Eskis2Menu", 0, true, "view-preview", QStyle::SP_FileDialogContentsView, false},
    {"ToolButton13", "Стандарт", "Стандартные значки для второй панели", "NoIcon2", 0, true, "text-x-generic", QStyle::SP_FileIcon, false},
    {"ToolButton15", "Просмотр", "Быстрый просмотр для второй панели", "Bistr2", 0, true, "document-preview", QStyle::SP_FileDialogInfoView, false},
    {"ToolButton16", "Обновить", "Обновить вторую панель", "Ref2", 0, false, "view-refresh", QStyle::SP_BrowserReload, false},
    {"ToolButton23", "Вверх", "На уровень вверх вторую панель", "", 2, false, "go-up", QStyle::SP_FileDialogToParent, false},
    {"ToolButton24", "В корень", "В корневую директорию вторую панель", "", -2, false, "go-top", QStyle::SP_DriveHDIcon, false},
};

// The function-key bar: the button's tag selects the menu item it clicks. `syllables` are the
// places, counted in characters, where the caption's words may be broken between syllables
// ("F4-Ре|дак|ти|ро|ва|ние"; 0 ends the list).
struct KeyButton {
    const char* caption;
    const char* command;
    // Unused places are zero-filled. With {5}, "F2-Архив" may break into "F2-Ар-" and "хив".
    int syllables[6];
};
// The position in this table, counted from 1, gives the tag and the "SpeedButton" number. It is
// not the key's number: F2 has tag 1 and F11 has tag 9.
const KeyButton kKeyButtons[] = {
    {"F2-Архив", "raspak", {5}},
    {"F3-Инфо", "Infos", {5}},
    {"F4-Редактирование", "Edits", {5, 8, 10, 12, 14}},
    {"F5-Копирование", "Copys", {5, 7, 9, 11}},
    {"F6-Перемещение", "Moves", {5, 7, 9, 11}},
    {"F7-Создать каталог", "NewDir", {6, 13, 15}},
    {"F8-Удаление", "Deletes", {6, 8}},
    {"F9-Слить/разделить", "RasresMenu", {12, 14}},
    {"F11-Переименование", "NewName", {6, 8, 11, 13, 15}},
};
// The caption the syllables were counted in (a translation has none) and the places.
const char* kSyllableCaptionProperty = "vexloSyllableCaption";
const char* kSyllablesProperty = "vexloSyllables";

// The wrap choice lives on the tool bar itself as a property, so the dialog and the loading and
// saving of the layout share one value.
const char* kWrapProperty = "vexloWrap";

// A command for which MenuAction finds no item does nothing.
void Click(TForm1& form, const char* command) {
    if (QAction* a = MenuAction(form, QString::fromLatin1(command))) a->trigger();
}

// Gives the actions in table order and without separators, leaving out a button that is not found.
// The settings keys and the rows of the dialog's list are matched to this list by index, so its
// order must stay the same between calls.
QList<QAction*> ButtonActions(TForm1& form) {
    QList<QAction*> out;
    for (const Button& b : kButtons)
        if (QAction* a = form.ToolBar2->findChild<QAction*>(QString::fromLatin1(b.name))) out << a;
    return out;
}

// The bar's icon size is the only record of this choice; Large reads it back, with 32 pixels as
// the limit.
void SetLarge(TForm1& form, bool large) {
    form.ToolBar2->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
}
bool Large(TForm1& form) { return form.ToolBar2->iconSize().width() >= 32; }

// Captions: off, below the images, or to their right (the list style).
void SetCaptions(TForm1& form, bool captions, bool list) {
    // `list` counts only while captions are on. Captions and ListStyle both read this one style
    // value, so with captions off ListStyle is false as well.
    form.ToolBar2->setToolButtonStyle(!captions ? Qt::ToolButtonIconOnly
                                      : list    ? Qt::ToolButtonTextBesideIcon
                                                : Qt::ToolButtonTextUnderIcon);
}
bool Captions(TForm1& form) { return form.ToolBar2->toolButtonStyle() != Qt::ToolButtonIconOnly; }
bool ListStyle(TForm1& form) { return form.ToolBar2->toolButtonStyle() == Qt::ToolButtonTextBesideIcon; }

// Where a caption may go on to a second line: after the key's "-", after "/", at a blank (which
// goes), and between the syllables of its table (a hyphen is added). Each break is the two lines.
QList<QPair<QString, QString>> CaptionBreaks(const QString& caption, const QString& syllableCaption, const QVariantList& syllables) {
    // Starting at 1 keeps the first line from being empty. "F7-Создать каталог" gives "F7-" /
    // "Создать каталог" at place 3 and "F7-Создать" / "каталог" at the blank, place 10.
    QList<QPair<QString, QString>> out;
    for (int i = 1; i < caption.size(); ++i) {
        const QChar before = caption[i - 1];
        // The blank is tested first, so a blank right after "-" or "/" is dropped rather than
        // carried to the start of the second line.
        if (caption[i] == QLatin1Char(' ')) out.append({caption.left(i), caption.mid(i + 1)});
        else if (before == QLatin1Char('-') || before == QLatin1Char('/')) out.append({caption.left(i), caption.mid(i)});
    }
    // The syllable places are character counts in one particular text. A translated caption
    // differs from it, so only the breaks found above apply to it.
    if (caption != syllableCaption) return out;
    for (const QVariant& v : syllables) {
        const int at = v.toInt();
        // There must be a letter on both sides, or the added hyphen would land next to a "-", a
        // "/" or a blank. In "F9-Слить/разделить" place 12 lies between "з" and "д" and gives
        // "F9-Слить/раз-" / "делить".
        if (at > 0 && at < caption.size() && caption[at - 1].isLetter() && caption[at].isLetter())
            out.append({caption.left(at) + QLatin1Char('-'), caption.mid(at)});
    }
    return out;
}

// A button of the function-key bar. A caption wider than the button goes on two lines when the bar
// has room for two (broken where the narrower of the two lines fits best); what still does not
// fit ends in "…" (never drawn into the neighbour), and a caption cut so shows whole as a tip.
class TKeyBarButton : public QToolButton {
public:
    using QToolButton::QToolButton;

    // The width left for text: the button's width less a style frame on each side and 2 pixels
    // more. A 100-pixel button with a frame of 2 has 94.
    int Room() const { return width() - 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) - 2; }
    // Measures the whole caption at the button's present width, so KeyBarLayout must set the
    // widths before asking.
    bool FitsOneLine() const { return fontMetrics().horizontalAdvance(text()) <= Room(); }

    // Works out the text to draw without changing text(): the caption as it is, two lines joined
    // by a newline, or one shortened line. Painting and the tip both go through here, so they
    // agree on whether the caption is cut.
    QString Shown(const QString& caption) const {
        const QFontMetrics fm = fontMetrics();
        const int room = Room();
        if (fm.horizontalAdvance(caption) <= room) return caption;
        // Two lines are tried only when the button is high enough for both; otherwise the caption
        // is shortened on one line.
        if (height() >= 2 * fm.height()) {
            QPair<QString, QString> best;
            int bestWidth = INT_MAX;
            const QString counted = property(kSyllableCaptionProperty).toString();
            for (const auto& lines : CaptionBreaks(caption, counted, property(kSyllablesProperty).toList())) {
                // A break is rated by its wider line, as that one decides whether the pair fits.
                // Widths of 30 and 90 rate 90; widths of 55 and 65 rate 65 and win.
                const int w = std::max(fm.horizontalAdvance(lines.first), fm.horizontalAdvance(lines.second));
                // The strict comparison keeps the earlier break on a tie, so a break at "-", "/"
                // or a blank is preferred to an equally wide one between syllables, which come
                // later in the list.
                if (w < bestWidth) bestWidth = w, best = lines;
            }
            // INT_MAX still standing means there was no place to break. Even the best break may be
            // too wide, so each line is shortened on its own.
            if (bestWidth != INT_MAX)
                return fm.elidedText(best.first, Qt::ElideRight, room) + QLatin1Char('\n') +
                       fm.elidedText(best.second, Qt::ElideRight, room);
        }
        return fm.elidedText(caption, Qt::ElideRight, room);
    }

protected:
    // Only the style option gets the shortened text. text() keeps the full caption, which
    // sizeHint, the tip and the next layout need.
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionToolButton opt;
        initStyleOption(&opt);
        opt.text = Shown(opt.text);
        p.drawComplexControl(QStyle::CC_ToolButton, opt);
    }
    bool event(QEvent* e) override {
        // The tip is set just before the base class shows it, so it matches the present width and
        // language. An empty tip shows nothing, which is right for a caption drawn whole.
        if (e->type() == QEvent::ToolTip) setToolTip(Whole() ? QString() : text());
        return QToolButton::event(e);
    }

private:
    // Looks for the "…" that shortening leaves behind. A caption spread over two lines with
    // nothing cut counts as whole.
    bool Whole() const { return !Shown(text()).contains(QChar(0x2026)); }
};

// Lays the nine buttons out across the bar's width: each gets its caption's width and an equal
// share of what is left, so long captions never run into their neighbours; when even the captions
// do not fit, equal parts.
class KeyBarLayout : public QObject {
public:
    // The bar owns this object as its parent. The buttons are held as plain pointers and stay
    // children of the bar, so they must not be deleted while this object still handles the bar's
    // events.
    KeyBarLayout(QWidget* bar, std::vector<TKeyBarButton*> buttons) : QObject(bar), bar_(bar), buttons_(std::move(buttons)) {}

    // Sets the widths first, then picks the height from how the captions fit those widths, then
    // gives every button that height.
    void Layout() {
        // Also keeps the divisions by `n` below from dividing by zero.
        if (buttons_.empty()) return;
        const int n = int(buttons_.size());
        int needed = 0;
        for (TKeyBarButton* b : buttons_) needed += b->sizeHint().width();
        const int spare = bar_->width() - needed;
        int x = 0;
        for (int i = 0; i < n; ++i) {
            // With nine buttons, a bar of 1000 and captions needing 910, the spare 90 adds 10 to
            // each button. If 950 are needed and the bar has 900, every button gets 100 whatever
            // its caption.
            const int w = spare >= 0 ? buttons_[i]->sizeHint().width() + spare / n : bar_->width() / n;
            // The last button runs to the bar's edge and takes up what integer division dropped:
            // equal parts of 1000 are 111 each, which leaves 112 for the ninth.
            const int right = i == n - 1 ? bar_->width() : x + w;
            // The height is left alone here. The new width has to be in place before FitsOneLine
            // is asked below.
            buttons_[i]->setGeometry(x, 0, right - x, buttons_[i]->height());
            x = right;
        }
        // One line of captions while they all fit on one; two lines when any does not.
        const bool twoLines = std::any_of(buttons_.begin(), buttons_.end(), [](const TKeyBarButton* b) { return !b->FitsOneLine(); });
        const int line = bar_->fontMetrics().height();
        // For a font height of 15 this gives 21 for one line and 36 for two; 18 is the least for
        // one line.
        const int height = twoLines ? 2 * line + 6 : std::max(18, line + 6);
        // Changing the height makes the bar send another Resize, which leads back here through the
        // event filter. The comparison ends that: the height does not affect the widths, so the
        // inner pass finds it already right.
        if (bar_->height() != height) bar_->setFixedHeight(height);
        for (TKeyBarButton* b : buttons_) b->resize(b->width(), height);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A caption changed (the interface language) asks for a new layout too.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
            Layout();
        // The event is only watched; the bar still handles it itself.
        return false;
    }

private:
    QWidget* bar_;
    std::vector<TKeyBarButton*> buttons_;
};

// Builds one menu shared by the four bars. Its items keep no state of their own: choosing one
// triggers the matching setting's action, and the marks are read from the bars each time the menu
// opens.
void BuildPopupMenu2(TForm1& form) {
    auto* menu = new QMenu(&form);
    menu->setObjectName(QStringLiteral("PopupMenu2"));
    struct Entry {
        const char* name;
        const char* caption;
        // The main menu's action that the item triggers.
        QAction* setting;
        // The bar whose visibility the item's mark shows.
        QWidget* control;
    };
    const Entry entries[] = {
        {"BtnPopupMenu", "&Панель кнопок", form.PanelParam, form.ToolBar2},
        {"InfoPopupMenu", "&Информационная панель", form.ButtonParam, form.Panel4},
        {"InfoFilePopupMenu", "Информация о &файле", form.FileInfoParam, form.StatusBar1},
        {"InfoParamPopupMenu", "&Сводная информация", form.InfoParam, form.StatusBar2},
    };
    // The table above is local to this function, so the pairs needed later are copied and the
    // handler keeps its own copy.
    std::vector<std::pair<QAction*, QWidget*>> checks;
    for (const Entry& e : entries) {
        QAction* a = menu->addAction(QString::fromUtf8(e.caption));
        a->setObjectName(QString::fromLatin1(e.name));
        a->setCheckable(true);
        // A copy of the pointer for the handler, since `e` refers to the local table.
        QAction* setting = e.setting;
        kit::OnChosen(a, &form, [setting] { setting->trigger(); });
        checks.emplace_back(a, e.control);
    }
    menu->addSeparator();
    QAction* adj = menu->addAction(QStringLiteral("&Настройка..."));
    adj->setObjectName(QStringLiteral("AdjPopupMenu"));
    kit::OnChosen(adj, &form, [&form] { AdjPopupMenuClick(form); });
    // PopupMenu2Popup: the check marks follow the bars' visibility.
    QObject::connect(menu, &QMenu::aboutToShow, &form, [checks] {
        // Asks whether the bar would show if its window did, so a hidden window does not clear the
        // marks.
        for (const auto& [a, control] : checks) a->setChecked(control->isVisibleTo(control->window()));
    });
    for (QWidget* w : std::initializer_list<QWidget*>{form.ToolBar2, form.Panel4, form.StatusBar1, form.StatusBar2}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        // The requested point is in the coordinates of the bar that was clicked, so each
        // connection keeps its own `w` to map it to the screen.
        QObject::connect(w, &QWidget::customContextMenuRequested, menu,
                         [menu, w](const QPoint& pos) { menu->popup(w->mapToGlobal(pos)); });
    }
}

}  // namespace

// Makes the settings key of each button, at the same index as in ButtonActions. The first
// "Краткий" keeps its caption and the second becomes "Краткий2". One suffix is all there is, so a
// caption may occur at most twice.
QStringList ToolBarKeys(TForm1& form) {
    QStringList keys;
    for (QAction* a : ButtonActions(form)) {
        QString key = a->iconText();
        if (keys.contains(key)) key += QLatin1Char('2');
        keys << key;
    }
    return keys;
}

// Writes the tool bar's state to `ini` when `save` is set, otherwise reads it and applies it to
// the bar. The buttons must already exist, as both directions work on the actions found there.
void ToolBarLayout(TForm1& form, bool save, TSettingsFile& ini) {
    if (!form.ToolBar2) return;
    // The keys are captions, which depend on the interface language, so each language has its own
    // section, "TB0" or "TB1".
    const QByteArray section = "TB" + QByteArray::number(int(EnglishUI != 0));
    const QList<QAction*> buttons = ButtonActions(form);
    const QStringList keys = ToolBarKeys(form);
    if (buttons.isEmpty()) return;
    // Unlike `buttons`, this list includes the separators, and the saved positions count them.
    const QList<QAction*> all = form.ToolBar2->actions();
    if (save) {
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const QByteArray key = keys[i].toUtf8();
            // A hidden button is saved as an empty value and a visible one as its position: "Слайд
            // шоу" is 9 on a bar as built, after eight buttons and a separator. Loading looks only
            // at whether the value is empty, so the number does not reorder anything.
            ini.WriteString(section.constData(), key.constData(),
                            buttons[i]->isVisible() ? QString::number(all.indexOf(buttons[i])) : QString());
        }
        ini.WriteBool(section.constData(), "Wrap", form.ToolBar2->property(kWrapProperty).toBool());
        ini.WriteBool(section.constData(), "List", ListStyle(form));
        ini.WriteBool(section.constData(), "Capt", Captions(form));
        ini.WriteBool(section.constData(), "Large", Large(form));
        return;
    }
    // A section that is not there leaves the buttons as built.
    const QString absent = QStringLiteral("\x01");
    // The marker tells a key that is missing from one stored empty, which means hidden. One key
    // found is enough for the section to count as present.
    bool exists = false;
    for (const QString& k : keys)
        if (ini.ReadString(section.constData(), k.toUtf8().constData(), absent) != absent) exists = true;
    if (exists) {
        // Once the section counts as present, a button without a key reads as empty and is hidden,
        // the same as one saved hidden.
        for (qsizetype i = 0; i < buttons.size(); ++i)
            buttons[i]->setVisible(!ini.ReadString(section.constData(), keys[i].toUtf8().constData(), QString()).isEmpty());
    }
    // These options are read even when no button has a key; the defaults are no wrapping, no
    // captions and large icons.
    form.ToolBar2->setProperty(kWrapProperty, ini.ReadBool(section.constData(), "Wrap", false));
    SetCaptions(form, ini.ReadBool(section.constData(), "Capt", false), ini.ReadBool(section.constData(), "List", false));
    SetLarge(form, ini.ReadBool(section.constData(), "Large", true));
}

// Every change in the dialog acts on the tool bar at once, so there is nothing to confirm or take
// back on closing. The settings file is not written here; that is ToolBarLayout's part.
void AdjPopupMenuClick(TForm1& form) {
    QDialog dialog(&form);
    dialog.setObjectName(QStringLiteral("CustomizeFrm"));
    dialog.setWindowTitle(QStringLiteral("Настройка..."));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* column = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    column->addWidget(tabs);

    auto* buttonsTab = new QWidget;
    auto* bl = new QVBoxLayout(buttonsTab);
    auto* listLabel = new QLabel(QStringLiteral("&Кнопки:"), buttonsTab);
    auto* list = new QListWidget(buttonsTab);
    list->setObjectName(QStringLiteral("CheckListBox1"));
    listLabel->setBuddy(list);
    bl->addWidget(listLabel);
    bl->addWidget(list);
    const QList<QAction*> buttons = ButtonActions(form);
    // Rows are added in the order of `buttons`, which lets the handler below turn a row number
    // into an action.
    for (QAction* a : buttons) {
        auto* item = new QListWidgetItem(QIcon(a->icon()), a->iconText(), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(a->isVisible() ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(a->toolTip());
    }
    // Connected only after the list is filled, since setting the check states would fire this
    // signal too. The handler holds its own copy of the button list.
    QObject::connect(list, &QListWidget::itemChanged, &dialog, [list, buttons](QListWidgetItem* item) {
        const int row = list->row(item);
        if (row >= 0 && row < buttons.size()) buttons[row]->setVisible(item->checkState() == Qt::Checked);
    });
    tabs->addTab(buttonsTab, QStringLiteral("Кнопки"));

    auto* optionsTab = new QWidget;
    auto* ol = new QVBoxLayout(optionsTab);
    auto* captLabel = new QLabel(QStringLiteral("&Опции заголовка:"), optionsTab);
    auto* capt = new QComboBox(optionsTab);
    capt->setObjectName(QStringLiteral("ComboBox1"));
    // The order matters: the code below takes 0 as captions under the images, 1 as beside them and
    // 2 as none.
    capt->addItems({QStringLiteral("Снизу"), QStringLiteral("Справа"), QStringLiteral("Нет")});
    captLabel->setBuddy(capt);
    // The reverse of the handler below. It is set before connecting, so opening the dialog does
    // not reapply the style.
    capt->setCurrentIndex(Captions(form) && !ListStyle(form) ? 0 : Captions(form) && ListStyle(form) ? 1 : 2);
    QObject::connect(capt, &QComboBox::currentIndexChanged, &dialog,
                     [&form](int i) { SetCaptions(form, i != 2, i == 1); });
    auto* wrap = new QCheckBox(QStringLiteral("Переносить кнопки"), optionsTab);
    wrap->setObjectName(QStringLiteral("CheckBox1"));
    wrap->setChecked(form.ToolBar2->property(kWrapProperty).toBool());
    QObject::connect(wrap, &QCheckBox::toggled, &dialog, [&form](bool on) { form.ToolBar2->setProperty(kWrapProperty, on); });
    auto* large = new QCheckBox(QStringLiteral("Крупные значки"), optionsTab);
    large->setObjectName(QStringLiteral("CheckBox2"));
    large->setChecked(Large(form));
    QObject::connect(large, &QCheckBox::toggled, &dialog, [&form](bool on) { SetLarge(form, on); });
    ol->addWidget(captLabel);
    ol->addWidget(capt);
    ol->addWidget(wrap);
    ol->addWidget(large);
    ol->addStretch(1);
    tabs->addTab(optionsTab, QStringLiteral("Опции"));

    auto* close = new QPushButton(QStringLiteral("&Закрыть"), &dialog);
    close->setObjectName(QStringLiteral("Button1"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    dialog.resize(360, 380);
    dialog.exec();
    // Runs however the dialog was closed, since its changes are already on the bar.
    form.LayoutPanels();
}

// Fills both bars, then attaches the pop-up menu, and applies the saved layout last because that
// looks up the buttons made here.
void InstallToolBars(TForm1& form) {
    QToolBar* bar = form.ToolBar2;
    bar->clear();
    bar->setMovable(false);
    bar->setFloatable(false);
    QStyle* style = form.style();
    for (const Button& b : kButtons) {
        const QIcon icon = ThemeOrStandardIcon(QString::fromLatin1(b.themeIcon), style, b.fallback);
        auto* a = new QAction(icon, QString::fromUtf8(b.caption), bar);
        a->setObjectName(QString::fromLatin1(b.name));
        a->setToolTip(QString::fromUtf8(b.hint));
        a->setCheckable(b.checkStyle);
        const char* command = b.command;
        const int panel = b.panel;
        kit::OnChosen(a, &form, [&form, command, panel, a] {
            if (panel == 1 || panel == 2) LevelUpClick(form, panel);
            else if (panel < 0) CorenDirMenuClick(form, -panel);
            else {
                // The left quick-view button works for the left panel (the menu item's key works
                // for the focused one).
                if (a->objectName() == QLatin1String("ToolButton5")) {
                    // A hidden list is not given the focus, but the left panel is made the active
                    // one either way, before the command runs.
                    if (form.ListView1->isVisible()) form.ListView1->setFocus(Qt::OtherFocusReason);
                    ActivePanel = apLeft;
                }
                Click(form, command);
            }
            // A check-style button shows its menu item's mark when the item has one.
            if (QAction* item = MenuAction(form, QString::fromLatin1(command)); item && item->isCheckable())
                a->setChecked(item->isChecked());
        });
        // The buttons bound to a panel have an empty command and so no menu item whose mark they
        // could follow.
        if (*command) {
            if (QAction* item = MenuAction(form, QString::fromLatin1(command)); item && item->isCheckable() && b.checkStyle) {
                a->setChecked(item->isChecked());
                // Keeps the button in step when the mark is changed from elsewhere, such as the
                // menu. The handler above covers the button's own click, where a checkable action
                // flips its mark by itself.
                QObject::connect(item, &QAction::toggled, a, &QAction::setChecked);
            }
        }
        bar->addAction(a);
        if (b.separatorAfter) bar->addSeparator();
    }

    // The function-key bar.
    QWidget* keys = form.Panel4;
    // KeyBarLayout places the buttons by setting their geometry, and a QLayout on the bar would
    // move them again. Deleting a layout does not delete the widgets in it.
    if (keys->layout()) delete keys->layout();
    std::vector<TKeyBarButton*> made;
    int tag = 1;
    for (const KeyButton& k : kKeyButtons) {
        auto* b = new TKeyBarButton(keys);
        b->setObjectName(QStringLiteral("SpeedButton%1").arg(tag));
        // The tag goes up only after the object name has used it, so "SpeedButton1" carries tag 1.
        b->setProperty("Tag", tag++);
        const QString caption = QString::fromUtf8(k.caption);
        QVariantList syllables;
        for (int at : k.syllables)
            if (at > 0) syllables << at;
        // Stays as the text the places were counted in, even if the button's text is changed
        // later; CaptionBreaks compares the two.
        b->setProperty(kSyllableCaptionProperty, caption);
        b->setProperty(kSyllablesProperty, syllables);
        b->setText(caption);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // A click leaves the keyboard focus where it was, for instance in a file panel.
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QToolButton { color: black; } QToolButton:hover { color: blue; }"));
        const char* command = k.command;
        QObject::connect(b, &QToolButton::clicked, &form, [&form, command] { kit::RunChosen(&form, [&form, command] { Click(form, command); }); });
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        b->show();
        made.push_back(b);
    }
    auto* layout = new KeyBarLayout(keys, std::move(made));
    // From here on a resize, a show or a layout request of the bar repeats the layout.
    keys->installEventFilter(layout);
    // The bar may already be shown at its final size (the bars are built after the window
    // appears): lay the buttons out now, not only on the next resize.
    layout->Layout();

    BuildPopupMenu2(form);

    TSettingsFile ini(SettingsFile());
    ToolBarLayout(form, false, ini);
}

}  // namespace vexlo::ui
