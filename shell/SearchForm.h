// The file-search window TForm6 ("Поиск файлов") over the main window, the search command (Alt+F7)
// and the panels' comparison (Alt+F5). The search itself is operations/search/FileSearch; the
// window collects the criteria, shows the hits, opens one in the editor, goes to one in the active
// panel, or puts them all into the active panel as the found files.
#pragma once

#include "operations/search/FileSearch.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QWidget;

namespace vexlo::ui {

class TForm1;

class TForm6 : public QDialog {
    Q_OBJECT
public:
    explicit TForm6(TForm1* main);
    ~TForm6() override;

    // Criteria panel
    QWidget* Panel1 = nullptr;
    QComboBox* Combo1 = nullptr;      // where
    QPushButton* ObsorButton = nullptr;
    QComboBox* Edit1 = nullptr;       // name masks
    QLineEdit* Edit2 = nullptr;       // size
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr;   // "<", ">"
    QLineEdit* Edit3 = nullptr;       // date
    QRadioButton *RadioButton3 = nullptr, *RadioButton4 = nullptr;   // "после", "до"
    QLineEdit* Edit4 = nullptr;       // content
    QRadioButton *RadioButton5 = nullptr, *RadioButton6 = nullptr;   // "Ascii", "Ansi"
    QCheckBox* CheckBox1 = nullptr;   // in archives
    QCheckBox* FindDirCheck = nullptr;
    // Results panel
    QWidget* Panel2 = nullptr;
    QLabel* PathLabel = nullptr;
    QLabel* Label8 = nullptr;         // number of hits
    QTreeWidget* ListView1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;   // sort by name
    QPushButton* Button3 = nullptr;   // go to
    QPushButton* Button4 = nullptr;   // to the panel
    QProgressBar* Animate1 = nullptr;
    QPushButton* Button1 = nullptr;   // "&Найти" / "&Просмотр"
    QPushButton* Button2 = nullptr;   // "&Закрыть" / "&Остановить" / "&Сброс"
    QTimer* Timer1 = nullptr;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    bool Searching() const { return search_ != nullptr; }
    // The hit of a result row.
    const SearchHit* HitOf(int row) const;
    int ResultCount() const;

    // The window opened from the "find" start mode: "&Закрыть" ends the program.
    bool findMode = false;

protected:
    void reject() override;  // Esc: the cancel button
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void StartSearch();
    void AddHit(const SearchHit& hit);
    void UpdateRadioPairs();
    QPoint MessagePoint() const;
    void ShowUnreadable(const std::vector<FileSearch::Unreadable>& folders);

    QPointer<TForm1> main_;
    FileSearch* search_ = nullptr;
    std::vector<SearchHit> hits_;
    bool closeAfterSearch_ = false;
};

// The search window of the running program, or null.
TForm6* SearchWindow();
// Alt+F7: opens the search window (made on first use), without waiting for it.
void FindFilesMenuClick(TForm1& form);
// Alt+F5: marks the rows of each panel that have no counterpart in the other.
void SravMenuClick(TForm1& form);
// Installs the actions "FindFilesMenu" and "SravMenu" on the main window (before its menu is built).
void InstallSearchCommands(TForm1& form);

// The comparison on two lists of rows: for each row of `rows`, whether it has a counterpart in
// `other` (same name, and the same size text for files; folders match by name). Names compare
// exactly where the file system tells letter cases apart, without regard to case otherwise.
struct CompareRow {
    QString name;
    bool folder = false;
    bool parent = false;
    int64_t size = 0;
};
std::vector<bool> RowsWithoutCounterpart(const std::vector<CompareRow>& rows, const std::vector<CompareRow>& other,
                                         bool caseSensitive);

}  // namespace vexlo::ui
