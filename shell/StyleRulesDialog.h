// The highlighting-rules window ("Выделение:"): masks added one rule at a time, each with the font
// its rows are drawn in and the kind its files are treated as; OK writes "Style.ini", Cancel reads
// it back.
#pragma once

#include "shell/StyleRules.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace vexlo::ui {

class TForm9 : public QDialog {
public:
    explicit TForm9(QWidget* parent = nullptr);

    // The font and colour chooser behind "Атрибуты текста" (tests put a scripted one here).
    using FontChooser = std::function<std::optional<TStyleRule>(const TStyleRule& current, QWidget* parent)>;
    static FontChooser& FontDialog1();

    void FormCreate();     // the rules from "Style.ini" (none when it is missing)
    void Button3Click();   // add the mask as a new rule
    void Button4Click();   // text attributes of the selected rule
    void Button1Click();   // OK: write "Style.ini", put the rules in force
    void Button2Click();   // Cancel: read the file back
    void Button5Click();   // delete the selected rule
    void Outline1Click();  // a line was selected: the controls show its rule
    void RadioButton1Click(int tag);

    const std::vector<TStyleRule>& Rules() const { return rules_; }

    QLineEdit* Edit1 = nullptr;
    QPushButton* Button3 = nullptr;
    QTreeWidget* Outline1 = nullptr;
    QPushButton* Button4 = nullptr;
    QRadioButton* RadioButton[6] = {};
    QPushButton* Button1 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button2 = nullptr;

private:
    int SelectedRule() const;  // the rule whose mask line is selected, or -1
    void Fill(int select);
    std::vector<TStyleRule> rules_;
    bool RuleFormFilling = false;
};

// The menu item "&Раскраска файлов...": the window, modal; the panels are drawn anew after OK.
void ColorFileMenuClick(QWidget* mainWindow);

}  // namespace vexlo::ui
