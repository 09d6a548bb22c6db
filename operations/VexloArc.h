// The create-archive dialog (Ctrl+3): the archive's name (proposed from what is packed), its type
// (the types whose writers the engine's format table has, a tar compressed with GZip or BZip2, and
// 7-Zip through the 7zz program), a password, the LZX level and "Включая подкаталоги"; and the
// command that packs the active panel's selection with it.
#pragma once

#include "operations/PanelHost.h"

#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace vexlo::ui {

class TForm8 : public QDialog {
public:
    explicit TForm8(QWidget* parent = nullptr);

    // The radio buttons in their order: "Zip", "GZip", "LHA", "Jar", "Cab(Lzx)", "Tar", "BH",
    // "Cab(MSZip)", "7Zip", "Tar(GZip)", "Tar(BZip2)". Types without a writer in this build are
    // disabled.
    QRadioButton* Type(int index) const { return types_[size_t(index)]; }
    // The type can protect what it packs with a password: the password field is open only for it.
    static bool TypeEncrypts(int index);
    int CheckedType() const;
    void ChooseType(int index);   // the type's click: edits, extension of the name (once)

    QLineEdit* Edit1;     // "Имя архива:"
    QLineEdit* Edit2;     // "Пароль:"
    QLineEdit* Edit3;     // "Lzx-уровень:"
    QCheckBox* CheckBox1; // "Включая подкаталоги"
    QCheckBox* CheckBox2; // "Разбить на диски": a ZIP archive spread over removable disks

    // Tests answer the dialog instead of the person: the function fills it and gives the modal
    // result (1 "&Ok", 2 "&Отмена").
    static void SetScript(std::function<int(TForm8&)> script);
    int Run();

private:
    std::array<QRadioButton*, 11> types_{};
};

// The type's extension (".zip", ".gz", ".lzh", ".jar", ".cab", ".Tar", ".bh", ".cab", ".7z",
// ".tar.gz", ".tar.bz2").
const char* ArchiveTypeExtension(int index);
// The name the dialog proposes: the one marked item's (a file without its extension), else the
// panel folder's, with ".zip".
QString ProposedArchiveName(const std::string& folder, const std::vector<PanelItem>& items);

// Ctrl+3: the dialog, then the active folder panel's selection packed into the new archive.
void NewArchiveMenuClick(IPanelHost& host);

}  // namespace vexlo::ui
