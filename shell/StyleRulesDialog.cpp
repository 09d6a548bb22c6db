#include "shell/StyleRulesDialog.h"

#include "kit/CoolHintMemo.h"
#include "kit/PlaceFile.h"
#include "platform/SystemErrors.h"
#include "shell/VexloM.h"
#include "shell/VexloModes.h"

#include <QColorDialog>
#include <QFile>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vexlo::ui {

namespace {

const char* const kKindCaptions[6] = {"Видео", "Музыка", "Рисунок", "Документ", "Html-докум.", "Архив"};

// Colours are stored as 0x00BBGGRR.
QColor FromStored(int c) { return c < 0 ? QColor(Qt::black) : QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff); }
int ToStored(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

// The system's font dialog, then its colour dialog (the font dialog has no colour of its own).
std::optional<TStyleRule> SystemFontChooser(const TStyleRule& current, QWidget* parent) {
    // A rule without a font of its own starts from the program's font.
    QFont start = parent ? parent->font() : QFont();
    if (!current.fontName.isEmpty()) start.setFamily(current.fontName);
    if (current.size > 0) start.setPointSize(current.size);
    start.setBold(current.style & 1);
    start.setItalic(current.style & 2);
    start.setUnderline(current.style & 4);
    start.setStrikeOut(current.style & 8);
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, start, parent, QStringLiteral("Атрибуты текста"));
    if (!ok) return std::nullopt;
    const QColor colour = QColorDialog::getColor(FromStored(current.color), parent, QStringLiteral("Цвет текста"));
    TStyleRule r = current;
    r.fontName = f.family();
    r.size = f.pointSize() > 0 ? f.pointSize() : current.size;
    r.style = (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) | (f.strikeOut() ? 8 : 0);
    if (colour.isValid()) r.color = ToStored(colour);
    return r;
}

}  // namespace

TForm9::FontChooser& TForm9::FontDialog1() {
    static FontChooser chooser = SystemFontChooser;
    return chooser;
}

TForm9::TForm9(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("Выделение:"));
    auto* top = new QVBoxLayout(this);
    auto* maskRow = new QHBoxLayout;
    auto* maskLabel = new QLabel(QStringLiteral("&Введите маску:"), this);
    Edit1 = new QLineEdit(this);
    maskLabel->setBuddy(Edit1);
    Button3 = new QPushButton(QStringLiteral("&Добавить"), this);
    Button3->setDefault(true);
    maskRow->addWidget(maskLabel);
    maskRow->addWidget(Edit1, 1);
    maskRow->addWidget(Button3);
    top->addLayout(maskRow);

    auto* middle = new QHBoxLayout;
    Outline1 = new QTreeWidget(this);
    Outline1->setHeaderHidden(true);
    Outline1->setMinimumSize(300, 220);
    middle->addWidget(Outline1, 1);
    auto* side = new QVBoxLayout;
    Button4 = new QPushButton(QStringLiteral("Атрибуты текста"), this);
    Button4->setEnabled(false);
    side->addWidget(Button4);
    auto* group = new QGroupBox(QStringLiteral("Рассматривать как"), this);
    group->setObjectName(QStringLiteral("KindGroup"));
    auto* groupLayout = new QVBoxLayout(group);
    for (int i = 0; i < 6; ++i) {
        RadioButton[i] = new QRadioButton(QString::fromUtf8(kKindCaptions[i]), group);
        groupLayout->addWidget(RadioButton[i]);
        connect(RadioButton[i], &QRadioButton::clicked, this, [this, i] { RadioButton1Click(i); });
    }
    side->addWidget(group);
    side->addStretch(1);
    middle->addLayout(side);
    top->addLayout(middle, 1);

    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("&Ok"), this);
    Button5 = new QPushButton(QStringLiteral("&Удалить"), this);
    Button2 = new QPushButton(QStringLiteral("&Отмена"), this);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button5);
    buttons->addWidget(Button2);
    top->addLayout(buttons);

    connect(Button3, &QPushButton::clicked, this, &TForm9::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm9::Button4Click);
    connect(Button1, &QPushButton::clicked, this, &TForm9::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm9::Button2Click);
    connect(Button5, &QPushButton::clicked, this, &TForm9::Button5Click);
    connect(Outline1, &QTreeWidget::itemSelectionChanged, this, &TForm9::Outline1Click);
    FormCreate();
    Edit1->setFocus();
}

void TForm9::FormCreate() {
    rules_ = ParseStyleRules(ReadSettingsFileBytes(StyleRulesFile()));
    Fill(-1);
}

void TForm9::Fill(int select) {
    const QSignalBlocker block(Outline1);
    Outline1->clear();
    for (const TStyleRule& r : rules_) {
        auto* mask = new QTreeWidgetItem(Outline1, {r.masks});
        for (const QString& line : {r.fontName, QString::number(r.size), QString::number(r.color),
                                    QString::number(r.style), r.kind})
            new QTreeWidgetItem(mask, {line});
    }
    Outline1->expandAll();
    if (select >= 0 && select < Outline1->topLevelItemCount()) Outline1->setCurrentItem(Outline1->topLevelItem(select));
    Outline1Click();
}

int TForm9::SelectedRule() const {
    const QTreeWidgetItem* item = Outline1->currentItem();
    if (!item || item->parent() || !item->isSelected()) return -1;
    return Outline1->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
}

void TForm9::Button3Click() {
    QString masks = Edit1->text().trimmed();
    if (masks.endsWith(QLatin1Char(';'))) masks.chop(1);
    Edit1->setText(masks);
    if (masks.isEmpty()) return;
    TStyleRule r;
    r.masks = masks;
    rules_.push_back(r);
    Fill(int(rules_.size()) - 1);
}

void TForm9::Outline1Click() {
    RuleFormFilling = true;
    const QTreeWidgetItem* item = Outline1->currentItem();
    const int rule = SelectedRule();
    Button4->setEnabled(rule >= 0);
    Button5->setEnabled(rule >= 0);
    if (auto* group = findChild<QGroupBox*>(QStringLiteral("KindGroup"))) group->setEnabled(rule >= 0);
    if (item) Edit1->setText(item->text(0));
    for (int i = 0; i < 6; ++i) {
        RadioButton[i]->setAutoExclusive(false);
        RadioButton[i]->setChecked(rule >= 0 && rules_[rule].kind == QString::number(i));
        RadioButton[i]->setAutoExclusive(true);
    }
    RuleFormFilling = false;
}

void TForm9::Button4Click() {
    const int rule = SelectedRule();
    if (rule < 0) return;
    if (const auto chosen = FontDialog1()(rules_[rule], this)) {
        const QString masks = rules_[rule].masks, kind = rules_[rule].kind;
        rules_[rule] = *chosen;
        rules_[rule].masks = masks;
        rules_[rule].kind = kind;
        Fill(rule);
    }
}

void TForm9::RadioButton1Click(int tag) {
    const int rule = SelectedRule();
    if (RuleFormFilling || rule < 0) return;
    rules_[rule].kind = QString::number(tag);
    Fill(rule);
}

void TForm9::Button5Click() {
    const int rule = SelectedRule();
    if (rule < 0) return;
    rules_.erase(rules_.begin() + rule);
    Fill(-1);
}

void TForm9::Button1Click() {
    if (const int failed = PlaceFileBytes(StyleRulesFile(), StyleRulesText(rules_))) {
        const QPoint at = mapToGlobal(rect().center());
        BalloonMessage(at.x(), at.y(),
                       QStringLiteral("Не удалось записать файл ") + StyleRulesFile() + QStringLiteral(" (") +
                           QString::fromStdString(platform::SystemErrorText(failed)) + QStringLiteral(")."),
                       true);
        return;
    }
    SetStyleRules(rules_);
    // A rule of kind archive makes its files enterable at once, not only after the next start.
    ArchiveExtensions = BuildArchiveExtensions(ArchiveRuleMaskLists(rules_));
    accept();
}

void TForm9::Button2Click() {
    reject();
    FormCreate();
}

void ColorFileMenuClick(QWidget* mainWindow) {
    TForm9 dialog(mainWindow);
    if (dialog.exec() == QDialog::Accepted && mainWindow) {
        for (QWidget* w : mainWindow->findChildren<QWidget*>()) w->update();
    }
}

}  // namespace vexlo::ui
