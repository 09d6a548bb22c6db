// Drive tools of the "&Диск" menu: virtual drives (a folder shown as a drive letter, kept in the
// program's drive table), floppy images read from and written to a floppy-class device, and the
// drive editor (shell/DriveEditor.h). The letters of the table also show in the drive boxes.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;

namespace vexlo::ui {

class TDriveBox;
class TForm1;

void VirtMenuClick(TForm1& form);
void DelVirtMenuClick(TForm1& form);
void ISORMenuClick(TForm1& form);
void ISOWMenuClick(TForm1& form);
void EditDriveClick(TForm1& form);

// A lettered drive of the table whose files can be reached now.
struct TLetterDriveRow {
    QString caption;   // "Q: /home/user/projects"
    QString root;      // with a trailing "/"
    bool folder = false;
};
std::vector<TLetterDriveRow> LetterDriveRows();
// Appends a row per reachable letter to an open drive list (level 0, its root as kDriveRootRole).
void AppendLetterDrives(TDriveBox* box);
// The caption of the letter whose root is exactly `location`, or empty.
QString LetterDriveCaption(const QString& location);

// The short wait notice shown while a floppy image is read or written: a centred bold line.
class TWaitNotice : public QDialog {
public:
    TWaitNotice(QWidget* parent, const QString& text);
    QLabel* Label1 = nullptr;
};

}  // namespace vexlo::ui
