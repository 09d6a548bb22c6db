// "Параметры системы.": switches the three resident hot-key agents on and off (their logon start
// entries), sets their hot keys and the layout fixer's key tables. The only window of the process
// started with the mode word "params".
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vexlo::ui {

// A field that takes one key combination (modifiers and one key) and shows it as a shortcut text
// such as "Ctrl+B". Backspace or Delete without modifiers empties it; Tab, Shift+Tab, Return and
// Esc without modifiers keep their usual meaning in the dialog.
class THotKeyEdit : public QLineEdit {
public:
    explicit THotKeyEdit(QWidget* parent = nullptr);
    QString ShortcutText() const { return text(); }
    // A text that is no single key combination leaves the field empty.
    void SetShortcutText(const QString& shortcut);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TForm5 : public QDialog {
public:
    // `iniPath`: the settings file ("Vexlo.ini" of the settings folder when empty); `executable`:
    // the program the agents run as (this process's executable when empty).
    explicit TForm5(QWidget* parent = nullptr, const QString& iniPath = {}, const QString& executable = {});

    QCheckBox* CheckBox1 = nullptr;   // the layout fixer is on
    QLabel* Label1 = nullptr;
    THotKeyEdit* HotKey1 = nullptr;   // [Translation] HotKey
    QLabel* Label4 = nullptr;
    QLineEdit* Edit1 = nullptr;       // [Translation] Lat
    QLineEdit* Edit2 = nullptr;       // [Translation] Rus
    QCheckBox* CheckBox4 = nullptr;   // [Translation] Auto
    QLabel* Label3 = nullptr;
    QCheckBox* CheckBox2 = nullptr;   // the launcher is on
    QLabel* Label2 = nullptr;
    THotKeyEdit* HotKey2 = nullptr;   // [Run] HotKey
    QCheckBox* CheckBox3 = nullptr;   // the clipboard history is on
    QLabel* Label5 = nullptr;
    THotKeyEdit* HotKey3 = nullptr;   // [ClipBoard] HotKey
    QLabel* Label6 = nullptr;
    QPushButton* Button1 = nullptr;   // "&Ok"
    QPushButton* Button2 = nullptr;   // "&Закрыть"

    // The agent was off when the dialog opened: Ok starts it when it is switched on.
    bool StartLangAgent = false, StartRunAgent = false, StartClipAgent = false;

    void FormCreate();
    // Saves the settings, writes or removes the logon start entries, starts newly switched-on
    // agents and closes. A file that cannot be written is reported (its name and the reason); the
    // other agents are still handled and the dialog stays open.
    void Button1Click();

private:
    QString iniPath_;
    QString executable_;
};

// The mode "params": shows the dialog modally; exit code 0.
int ModeParams(const QStringList& args);
// Starts the dialog as a process of its own (the program with the mode word "params").
bool StartParamsDialog();

}  // namespace vexlo::ui
