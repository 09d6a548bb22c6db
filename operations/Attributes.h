// The attributes dialog TForm4 ("Установка атрибутов:", Ctrl+A) and what it applies. On Linux the
// read-only box stands for the write permission bits: checking it takes every write bit away,
// unchecking it gives back the write bits the umask allows (as `chmod +w`); execute, read and the
// other bits are never touched, and folders keep their write bits (they would stop their contents
// from being changed). Hidden is shown (a name starting with ".") but cannot be set; the system
// and archive bits exist only on DOS media and are shown there. The access and modification times
// are set with utimensat; the creation time is shown (statx) but cannot be set.
#pragma once

#include "operations/ListedItems.h"
#include "operations/PanelHost.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vexlo::ui {

// "dd.MM.yyyy hh:mm:ss" in local time ("" for 0).
QString AttrDateTimeText(int64_t seconds);
// "(д)д.(м)м.(гг)гг" with an optional time "(ч)ч:мм(:сс)" or "(ч)ч.мм(.сс)", local time. Two-digit
// years below 50 are 20xx. False for anything else (31.02 included).
bool ParseAttrDateTime(const QString& text, int64_t& seconds);

// What OK applies to each item: only what the person changed in the dialog.
struct AttributeChange {
    bool setReadOnly = false;     // the "Read only" box was changed
    bool readOnly = false;
    bool setAccess = false;       // the access date was changed (a date: each file keeps its time of day)
    int64_t accessDate = 0;       // a moment of that day, seconds since the epoch
    bool setModification = false; // the modification time was changed
    int64_t modificationTime = 0; // seconds since the epoch
    bool SetsTimes() const { return setAccess || setModification; }
};

// An item whose attributes could not be changed: which change failed and the reason (an errno, or
// the operation layer's own kErr* numbers).
struct AttributeFailure {
    enum class What { Access, Bits, Times, StillReadOnly, Link, NotChanged, NoFiles };
    std::string path;
    What what = What::Access;
    int error = 0;
};

// Applies the change to `name` in the open folder `dirFd` (shown as `path`) and, for a folder, to
// everything below it (depth first, the folder itself last). The walk goes from folder descriptor
// to folder descriptor: every folder is opened without following a link, every file changed
// through the platform's no-follow calls, each checked to be what the folder listed, so a name
// swapped for a link while it runs is refused, never followed. Times go to regular files only,
// and only the fields the change names: the others keep their exact times. Everything that does
// not take effect is added to `failed` with its reason.
void ApplyToItemAt(int dirFd, const std::string& name, const std::string& path, const AttributeChange& change,
                   std::vector<AttributeFailure>* failed = nullptr);
// The same for a full path (its folder is opened as the location it names).
void ApplyToItem(const std::string& path, const AttributeChange& change, std::vector<AttributeFailure>* failed = nullptr);
// The same for an item taken before: another file or a link in its place, or its folder's path
// leading elsewhere now, is named as not changed.
void ApplyToListedItem(const ListedItem& item, const AttributeChange& change, std::vector<AttributeFailure>* failed = nullptr);
// The failures in words, one line each (the first ten, then how many more).
QString AttributeFailuresText(const std::vector<AttributeFailure>& failed);

// One item the dialog will change: its full path and its name as the panel shows it.
struct AttributeItem {
    std::string path;
    QString shown;
};

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);
    // Shows the item's attributes and times.
    void LoadAttributes(const std::string& path);
    // Names the items the dialog will change and shows their attributes and times: a value they
    // all share, else an empty date field ("differ") and a "Read only" box in its third state.
    void LoadItems(const std::vector<AttributeItem>& items);
    // What the person changed (nothing else is applied); false with a message said when a changed
    // date cannot be read (no time is changed then, the bits still are).
    bool ChangeAsked(AttributeChange& change);
    // Applies the dialog's changes to the items (full paths) and closes the dialog. A date that
    // cannot be read is said once; the bits are still applied then, the times of no item changed.
    void ApplyToSelection(const std::vector<std::string>& items);
    // The items as LoadItems took them (see ListedItems.h): each is changed only while it is still
    // the one taken, reached inside its folder held open since.
    std::vector<ListedItem> Listed;

    QCheckBox* ReadOnly = nullptr;
    QCheckBox* Hidden = nullptr;
    QCheckBox* Archive = nullptr;
    QCheckBox* System = nullptr;
    QLineEdit* Edit1 = nullptr;  // creation (shown only)
    QLineEdit* Edit2 = nullptr;  // last access, date
    QLineEdit* Edit3 = nullptr;  // last modification
    QPushButton* Ok = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* ItemsCaption = nullptr;  // "File:", "Folder:", "Marked: 3"
    QLabel* ItemNames = nullptr;     // the names, as many as fit
    std::string AttrFileName;
    std::vector<std::string> Items;  // what OK changes

private:
    Qt::CheckState loadedReadOnly_ = Qt::Unchecked;
    QString loadedAccess_, loadedModification_;
};

// Ctrl+A: the dialog for the focused row of a file-system panel, applied to its selection.
void AttrClick(IPanelHost& host);
// Tests: called with the dialog once it is on screen (inside its modal loop).
void SetAttributesDialogHook(std::function<void(TForm4&)> hook);
// Tests: called with each chosen item's path once it is opened and its folder's entries are read,
// before anything in it is changed (a test swaps names there).
void SetAttributesWalkHook(std::function<void(const std::string&)> hook);

}  // namespace vexlo::ui
