// What the main window does with a choice in a drive box: the place chosen (typed path, FTP,
// network neighbourhood, temporary panel, system folders, a drive or a folder level) becomes the
// panel's location. Also the boxes' image list.
#pragma once

#include <QString>

namespace vexlo::ui {

class TDriveBox;
class TForm1;
class TImageList;

// The 16-pixel images of the drive boxes, by the indexes of DriveCaption and FillDriveList.
const TImageList& DriveBoxImages();
// The location the box's row `index` stands for; `current` when the row leads nowhere (a typed
// path that is empty or names FTP, a cancelled prompt, FTP while it is not available).
QString ResolveDriveBoxPath(TForm1& form, TDriveBox* box, int index, const QString& current);
// A real choice of row `index` in the box of `panel`: the panel moves there and is re-read.
void DriveBoxSelect(TForm1& form, int panel, int index);
// Connects both boxes (choice, Esc, the open list's pointer) and gives them their images; once per
// window.
void InstallDriveBoxes(TForm1& form);

// The place row `index` of a box stands for ("" for the rows that lead to no folder list: a typed
// path, FTP).
QString DriveBoxItemPath(TForm1& form, TDriveBox* box, int index);
// Lists the sub-folders of `folder` below row `index`, one level deeper and sorted by name; a
// folder some row already stands for is not added again. Gives the number of rows added.
int ListSubfolders(TForm1& form, TDriveBox* box, const QString& folder, int index);
// The pointer rests on row `index` of the open list: once it has rested there 750 ms, that row's
// sub-folders are listed below it (while "Автоматически раскрывать директории в дисководах" is
// ticked). Each call starts the wait anew.
void DriveBoxHover(TForm1& form, int panel, int index);
// The boxes' context menu: the items of the main menu's "&Диск" menu. Once the menus exist.
void InstallDriveBoxMenus(TForm1& form);

}  // namespace vexlo::ui
