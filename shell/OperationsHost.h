// The main window as the file operations' panel host (operations/PanelHost.h), and the file
// commands bound to a main window.
#pragma once

#include "operations/FileCommands.h"
#include "operations/PanelHost.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;

namespace vexlo::ui {

class TForm1;
class TPanelView;
struct TPanelEntry;

// Where a place's marks and cursor are among a panel's rows read again (any thread: only the rows'
// names, kinds and marks are read). `marks`: the rows to mark, ascending: the rows now carrying a
// marked name of the place that are not marked already. `cursor`: the row the cursor goes to, -1
// to leave it where the read put it. The cursor goes to its own row, else to the first row of the
// place's stretch after it that is still there, else to the last one before it, else to the first
// row (".." only when no other is left). The names are looked up on the smaller side: rows read
// again after a delete of a million are few, and the place's names are few after a copy of a
// handful into a big folder.
struct PlaceRows {
    std::vector<int> marks;
    int cursor = -1;
};
PlaceRows FindPlaceRows(const std::vector<TPanelEntry>& rows, const PanelPlace& place, int currentRow);

// Answers the operations from the panels' state. Without a main window it still gives locations,
// their kinds and the command history, and leaves the progress windows top-level and silent.
class OperationsHost : public IPanelHost {
public:
    explicit OperationsHost(TForm1* form = nullptr) : form_(form) {}

    QWidget* MainWindow() override;
    bool SystemCopyEnabled() override;
    void SetFolderMonitors(bool on) override;
    void RefreshPanelsAfterOperation() override;
    void PlayEventSound(const QString& event) override;
    QString ActivePath() override;
    QString PassivePath() override;
    QString InnerDirForOperation() override;
    bool ClosingDown() override;

    int ActivePanel() override;
    bool TreeFocused() override;
    QString PanelPath(int panel) override;
    LocationKind KindOf(const QString& location) override;
    std::vector<PanelItem> Selection(int panel) override;
    std::vector<std::string> SelectedNames(int panel) override;
    bool SelectionEmpty(int panel) override;
    QByteArray FocusedName(int panel) override;
    void RefreshPanelKeepFocus(int panel) override;
    void FocusRow(int panel, const QString& caption) override;
    PanelPlace PlaceOf(int panel) override;
    void RestorePlace(const PanelPlace& place) override;
    void SetRefreshBusy(bool busy) override;
    QPoint BalloonPoint(int panel) override;
    QPoint PromptPoint(int panel) override;
    void EditFocusedName(int panel) override;
    QString TreeSelectedFolder() override;

    LocalCopySource* LocalCopySourceFor(const QString& location) override;
    QString LocalCopyFolder() override;
    QByteArray LocalFileOf(int panel, const QByteArray& name) override;
    QString CurrentArcDir() override;
    QString PanelInnerDir(int panel) override;
    void AbortFtp() override;
    void AddToCommandHistory(const QString& command, const QString& folder) override;

    // The panel rows the selections and places have looked at since the host was made: tests bound
    // a command's work with it (a command over N rows looks at each a few times, never N times).
    uint64_t RowsVisited() const { return rowsVisited_; }

private:
    TPanelView* View(int panel) const;
    TForm1* form_;
    uint64_t rowsVisited_ = 0;
    std::unique_ptr<LocalCopySource> copies_;
};

// Installs a host without a main window, for shell code that runs before or without one.
void InstallOperationsHost();
// Makes the main window the operations' host (with the hidden progress window Form2) for as long as
// it lives, and attaches the file commands to it.
std::vector<QAction*> InstallFileCommands(TForm1& form);
// The host installed for the main window (the form-less host when none was).
IPanelHost& OperationsHostOf(TForm1& form);

// The file commands of a main window.
inline void CopysClick(TForm1& form) { CopysClick(OperationsHostOf(form)); }
inline void CopyingMenuClick(TForm1& form) { CopyingMenuClick(OperationsHostOf(form)); }
inline void MovesClick(TForm1& form) { MovesClick(OperationsHostOf(form)); }
inline void NewDirClick(TForm1& form) { NewDirClick(OperationsHostOf(form)); }
inline void DeletesClick(TForm1& form) { DeletesClick(OperationsHostOf(form)); }
inline void NewNameClick(TForm1& form) { NewNameClick(OperationsHostOf(form)); }
inline void SplitJoinClick(TForm1& form) { SplitJoinClick(OperationsHostOf(form)); }
bool RenameInPlace(TForm1& form, TPanelView* view, const QByteArray& oldName, const QString& newName);

}  // namespace vexlo::ui
