// The pieces of disc writing that need no window and no drive: the list file "CDWrite.ini", the
// names the rows get in the image, the autorun file, the speed entries of the speed box, and the
// reading of the burner's progress lines and disc descriptions.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace vexlo::ui::cdwrite {

// ---- "CDWrite.ini": one absolute path a line, CR LF after each; a folder's path ends in "/".
// The text of the list for the given paths (bytes as the file system holds them).
QByteArray ListFileText(const std::vector<QByteArray>& paths);
// The rows of a list file (line ends CR LF or LF; empty lines skipped), in text form (PathText).
QStringList ReadListFile(const QString& file);
// A path that cannot stand on one line of the list (it holds a line feed or a carriage return).
bool BreaksListLine(const QByteArray& path);

// ---- The image's top level.
struct ImageEntry {
    QString source;     // the path on disk (text form); a folder ends in "/"
    QString name;       // the name in the image root
    bool folder = false;
};
// The rows of the list as image entries: a row ending in "/" becomes a folder named after its last
// component, any other row a file named after its file name. Names are unique in the root without
// regard to case ("photo.jpg", "photo (2).jpg", ...); names in `reserved` are taken already.
std::vector<ImageEntry> ImageEntries(const QStringList& rows, const QStringList& reserved = {});
// A name not yet among `taken` (compared without regard to case), made from `name` by adding
// " (2)", " (3)", ... before its extension (files) or at its end (folders). Adds the result to taken.
QString UniqueName(const QString& name, bool folder, QStringList& taken);

// ---- The autorun file: "[autorun]" CR LF, then "OPEN=" + openName + CR LF when set, then
// "ICON=" + iconName when set (no line end after it). Empty when neither is set.
QByteArray AutorunText(const QString& openName, const QString& iconName);

// ---- Speeds (KB/s as the drive counts them, 1000 bytes).
// A disc-type code of 4 or more is a DVD (or later kind) for speeds.
inline bool IsDvdCode(int discType) { return discType >= 4; }
// What a drive sets when asked for `wanted` KB/s: the fastest speed it offers that is not faster,
// else its slowest. 0 when it offers none.
int DriveSpeedFor(int wanted, const std::vector<int>& offered);
// The entries of the speed box: "Max", then for the drive's maximum and every step below it (700
// KB/s for a DVD, 176 for a CD) the speed the drive would set, as "24X (4,234 KB/s)" for a CD or
// "8.0X (11,080 KB/s)" for a DVD (the locale's decimal separator), each once.
QStringList SpeedEntries(const std::vector<int>& offered, int discType);
// The KB/s of an entry: 0 for "Max" or an empty text, else the number before the first "X" times
// 1385 (DVD) or 177 (CD), rounded.
int SpeedFromText(const QString& text, int discType);

// ---- What the burner program says.
struct ProgressFacts {
    bool any = false;
    qint64 bytesWritten = -1;   // -1: the line did not say
    int percent = -1;
    int bufferFill = -1;
    bool blanking = false;
    bool closing = false;       // the track or session is being closed
};
ProgressFacts ParseProgressLine(const QString& line);
// "Image size   : 1696s" -> 1696; -1 when the line is no image size.
qint64 ParseImageSize(const QString& line);

// The disc-type code of the medium described by xorriso's "Media current:" text; 0 when none.
int DiscTypeFromProfile(const QString& mediaCurrent);
// Whether a medium of that description can be erased (rewritable, or a stdio file).
bool ProfileErasable(const QString& mediaCurrent);
// The speeds (KB/s) of "Write speed ... :  4234k , 24.0xC" lines, fastest first, each once.
std::vector<int> ParseWriteSpeeds(const QString& output);
// The devices of "-devices" output: "0  -dev '/dev/sr0' rwrw-- :  'VENDOR' 'MODEL'" -> pairs of
// device and shown name ("/dev/sr0 VENDOR MODEL").
struct DeviceName {
    QString device;
    QString shown;
};
std::vector<DeviceName> ParseDevices(const QString& output);

}  // namespace vexlo::ui::cdwrite
