// The drive editor "Редактор дисков": the letters of the program's drive table with what they
// stand for, and the mounted volumes that have no letter yet. Letters are given, changed and
// removed here. A whole disk is copied, checked and formatted here too: as root only, checking and
// formatting on an unmounted volume (after a question the editor unmounts it); anyone else is told
// that root is needed. A copy never reads the system's root volume, warns of a mounted source, and
// is refused when its target has no room for it; every question that destroys data has "No" as the
// button Enter presses.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vexlo::platform {
class TKADriveLetter;
struct MountEntry;
}

namespace vexlo::ui {

class TForm13 : public QDialog {
    Q_OBJECT
public:
    explicit TForm13(QWidget* parent = nullptr);
    ~TForm13() override;

    QLabel* Label1 = nullptr;
    QTreeWidget* ListView1 = nullptr;   // "Диск", "Раздел"; item data: the raw device or folder
    QPushButton* CopyButton = nullptr;
    QPushButton* CheckButton = nullptr;
    QPushButton* FormatButton = nullptr;
    QPushButton* NewButton = nullptr;
    QPushButton* DelButton = nullptr;
    QPushButton* Button7 = nullptr;
    std::unique_ptr<platform::TKADriveLetter> KADriveLetter1;

    // Fills the list anew (with a new component instance).
    void FormCreate();
    void CopyButtonClick();
    void CheckButtonClick();
    void FormatButtonClick();
    void NewButtonClick();
    void DelButtonClick();
    void Button7Click() { close(); }

    // Tests: called once the editor is on screen, from inside its modal loop.
    static void SetShownHook(std::function<void(TForm13*)> hook);
    // Tests: the mount table the volumes are read from (empty: /proc/self/mountinfo).
    static void SetMountTableFile(const QString& file);
    // Tests: the list of swap areas in use (empty: /proc/swaps).
    static void SetSwapsFile(const QString& file);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPoint CentrePoint();
    // The selected row's caption ("Q:" or empty) and its raw device or folder; false without one.
    bool Selected(QString& caption, QString& target);
    // The mount of a device in the listed mount table (nullptr: not mounted).
    const platform::MountEntry* MountOf(const QString& device) const;
    // A mounted volume is unmounted after a question ("... чтобы <purpose>?", "No" by default);
    // false when it stays mounted.
    bool Unmounted(const QString& name, const QString& device, const QString& purpose);
    // A volume that holds the system's own folders or is swap in use: says why it is refused
    // ("Диск ... нельзя <purpose>: ...") and answers true.
    bool SystemVolume(const QString& name, const QString& device, const QString& purpose);
};

}  // namespace vexlo::ui
