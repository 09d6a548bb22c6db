// Rows of the panels: the sort orders of the listing tables, the size texts with units, the date
// text of a packed DOS date, and the captions and lists of the drive boxes.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Mounts.h"
#include "locations/ShellFolders.h"
#include "operations/VexloFunction.h"
#include "shell/VexloM.h"

namespace vexlo::ui {

class TDriveBox;

// Name order: byte by byte, only a-z folded to upper case (Cyrillic compared as it is, "_" after
// the letters): the order of `LC_ALL=C sort -f`.
bool NameLess(const QByteArray& a, const QByteArray& b);
// The type key: extension (from the last ".") followed by the whole name.
QByteArray TypeKey(const QByteArray& name);

// Every sort is stable: entries with equal keys keep their listing order. Each entry's key is made
// once per sort; whole names are compared only where the first 16 folded bytes are equal.
using EntryIt = std::vector<TPanelEntry>::iterator;
void SortByName(EntryIt first, EntryIt last);
void SortByType(EntryIt first, EntryIt last);
void SortBySize(EntryIt first, EntryIt last);
void SortByDate(EntryIt first, EntryIt last);

enum class TSortChoice { Name, Type, Size, Date, None };
TSortChoice SortChoiceOf(const TForm1& form, int panel);
// Sorts DirTable (the parent entry stays first) and FileTable by the choice: folders by name except
// for the date order, files by the chosen key.
void SortListingTables(TSortChoice choice, TListingTables& tables);
// The same on one table of rows: the folders [dirsFirst, dirsLast) and the files [filesFirst, filesLast).
void SortRows(TSortChoice choice, EntryIt dirsFirst, EntryIt dirsLast, EntryIt filesFirst, EntryIt filesLast);

// "1,5 Мб" -> 1572864, "12 Кб" -> 12288, "300 байт" -> 300, "" -> 0. 64 bits.
using locations::ParseSizeText;
// The packed DOS date and time in the locale's short date and long time (no time at midnight);
// empty for 0 or an invalid date or time.
QString DosDateTimeToText(uint32_t packed);

// Drive boxes. Image indexes: 0 folder levels, 1 system folders and RAM, 2 removable, 3 other
// places, network and temporary panel, 4 CD/DVD, 5 fixed, 12 FTP, 13 network neighbourhood.
struct TDriveCaption {
    QString caption;
    int image = 0;
};
// Caption of a drive: its mount point followed by its label or kind in brackets. An optical
// drive shows its device's own text ("vendor model revision", "" when it reports none); while
// "Автоматически определять CD\DVD" is off and no drive was asked yet, "Компакт диск" instead.
TDriveCaption DriveCaption(const platform::Drive& drive);
// Where the optical drives' texts come from (nullptr: the devices themselves); forgets the texts
// read so far. For tests.
void SetOpticalDeviceReader(std::function<QString(unsigned major, unsigned minor)> reader);
// A system-folders location as shown: its root and each level in the interface language
// ("Системные папки\Корзина" -> "System folders\Trash"); the location itself keeps its form.
QString ShownSystemFoldersText(const QString& location);
// Caption and image of the closed box for a location; inside an archive or on an FTP server it
// ends with the folder there (`inner`, "/docs/"), as the panel shows it.
TDriveCaption DriveBoxCaptionFor(const QString& location, const QString& inner = {});
// Sets the box's face for the location.
void UpdateDriveBoxCaption(const QString& location, TDriveBox* box, const QString& inner = {});
// Item data of a drive's row in the open list: the drive's mount point (with a trailing "/").
inline constexpr int kDriveRootRole = Qt::UserRole + 1;
// The location a drive-box row stands for where its caption does not say it (the archive's row).
inline constexpr int kDriveLocationRole = Qt::UserRole + 2;
// Rebuilds the open list: the five places, the drives ("/" first, home second), and under the
// drive holding the location one row per folder level, the last one current.
void FillDriveList(TDriveBox* box, const QString& location);

}  // namespace vexlo::ui
