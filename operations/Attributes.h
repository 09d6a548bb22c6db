// The attributes dialog TForm4 ("Установка атрибутов:", Ctrl+A) and what it applies. On Linux the
// read-only box stands for the write permission bits: checking it takes every write bit away,
// unchecking it gives back the write bits the umask allows (as `chmod +w`); execute, read and the
// other bits are never touched, and folders keep their write bits (they would stop their contents
// from being changed). Hidden is shown (a name starting with ".") but cannot be set; the system
// and archive bits exist only on DOS media and are shown there. The access and modification times
// are set with utimensat; the creation time is shown (statx) but cannot be set.
#pragma once

#include "operations/PanelHost.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vexlo::ui {

// "dd.MM.yyyy hh:mm:ss" in local time ("" for 0).
QString AttrDateTimeText(int64_t seconds);
// "(д)д.(м)м.(гг)гг" with an optional time "(ч)ч:мм(:сс)" or "(ч)ч.мм(.сс)", local time. Two-digit
// years below 50 are 20xx. False for anything else (31.02 included).
bool ParseAttrDateTime(const QString& text, int64_t& seconds);

// What OK applies to each item.
struct AttributeChange {
    bool readOnly = false;
    bool setTimes = false;        // the date edits were changed
    int64_t accessTime = 0;       // seconds since the epoch
    int64_t modificationTime = 0;
};

// An item whose attributes could not be changed: which change failed and the system's reason.
struct AttributeFailure {
    enum class What { Access, Bits, Times };
    std::string path;
    What what = What::Access;
    int error = 0;
};

// Applies the change to the item and, for a folder, to everything below it (depth first, the folder
// itself last). Symlinks are never followed nor changed; times go to regular files only. Items whose
// bits or times cannot be changed are passed over and added to `failed`.
void ApplyToItem(const std::string& path, const AttributeChange& change, std::vector<AttributeFailure>* failed = nullptr);
// The failures in words, one line each (the first ten, then how many more).
QString AttributeFailuresText(const std::vector<AttributeFailure>& failed);

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);
    // Shows the item's attributes and times.
    void LoadAttributes(const std::string& path);
    // Applies the dialog's values to the items (full paths) and closes the dialog. A date that
    // cannot be read is said once; the bits are still applied then, the times of no item changed.
    void ApplyToSelection(const std::vector<std::string>& items);

    QCheckBox* ReadOnly = nullptr;
    QCheckBox* Hidden = nullptr;
    QCheckBox* Archive = nullptr;
    QCheckBox* System = nullptr;
    QLineEdit* Edit1 = nullptr;  // creation (shown only)
    QLineEdit* Edit2 = nullptr;  // last access, date
    QLineEdit* Edit3 = nullptr;  // last modification
    QPushButton* Ok = nullptr;
    QPushButton* Button1 = nullptr;
    std::string AttrFileName;
};

// Ctrl+A: the dialog for the focused row of a file-system panel, applied to its selection.
void AttrClick(IPanelHost& host);
// Tests: called with the dialog once it is on screen (inside its modal loop).
void SetAttributesDialogHook(std::function<void(TForm4&)> hook);

}  // namespace vexlo::ui
