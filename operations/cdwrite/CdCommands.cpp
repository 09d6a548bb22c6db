/*
 * Hands the active panel's selection to a second run of this same program in its "cd" mode, and
 * tells whether a location lies on a CD/DVD drive. CDMenuClick checks the location and every name,
 * writes the list file and only then starts the process, so a failure on the way shows a balloon
 * and starts nothing. Starter and Probe hold replaceable functions; while they are empty, the real
 * process start and the real drive table are used.
 */
#include "operations/cdwrite/CdCommands.h"

#include "kit/CoolHintMemo.h"
#include "locations/Location.h"
#include "operations/cdwrite/CdWriteList.h"
#include "platform/Folders.h"
#include "platform/SystemErrors.h"
#include "kit/PlaceFile.h"
#include "platform/MediaAutorun.h"
#include "platform/Mounts.h"
#include "platform/Process.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace vexlo::ui {

namespace {

// A static inside the function exists from the first call on, so a starter can be installed
// whatever the order in which other static objects are built.
CdStarter& Starter() {
    static CdStarter starter;
    return starter;
}

std::function<bool(const QString&)>& Probe() {
    static std::function<bool(const QString&)> probe;
    return probe;
}

// Arguments go out as path bytes, so a list path that is no valid UTF-8 still reaches the new
// process unchanged.
bool StartCdProcess(const QStringList& argv) {
    if (Starter()) return Starter()(argv);
    std::vector<std::string> args;
    for (const QString& a : argv) args.push_back(locations::PathBytes(a).toStdString());
    return platform::StartDetached(args);
}

}  // namespace

void SetCdStarter(CdStarter starter) { Starter() = std::move(starter); }
void SetCdDvdLocationProbe(std::function<bool(const QString&)> probe) { Probe() = std::move(probe); }

bool IsCdDvdLocation(const QString& location) {
    if (Probe()) return Probe()(location);
    if (locations::Location::Parse(location).Kind() != locations::LocationKind::FileSystem) return false;
    // Kept in a local variable because the pointer from DriveOf may point into it. No drive found
    // counts as no CD/DVD.
    const std::vector<platform::Drive> drives = platform::Drives();
    const platform::Drive* d = platform::DriveOf(locations::PathBytes(location).toStdString(), drives);
    return d && d->kind == platform::DriveKind::CdDvd;
}

// The folder and the name are joined without a separator, so the folder text has to end in "/".
QString CdListFile() {
    std::string folder = platform::InstanceTempFolder();
    if (folder.empty()) folder = platform::TempFolder();
    return locations::PathText(QByteArray::fromStdString(folder)) + QStringLiteral("CDWrite.ini");
}

void CDMenuClick(IPanelHost& host) {
    const int panel = host.ActivePanel() == 2 ? 2 : 1;
    const QString active = host.ActivePath();
    const QPoint at = host.BalloonPoint(panel);
    if (locations::Location::Parse(active).Kind() != locations::LocationKind::FileSystem) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Записать на CD\\DVD можно только файлы и каталоги из папок диска."), true);
        return;
    }
    QByteArray prefix = locations::PathBytes(active);
    // Makes "/home/u" into "/home/u/", while the root "/" stays as it is.
    if (!prefix.endsWith('/')) prefix += '/';
    std::vector<QByteArray> paths;
    for (const PanelItem& item : host.Selection(panel)) {
        QByteArray path = prefix + item.nameBytes;
        // The final "/" is the only mark of a folder in the list; ImageEntries reads it back from
        // there.
        if (item.folder && !path.endsWith('/')) path += '/';
        // One such name stops the whole command before the list file is touched. The message shows
        // the break as a visible \n or \r.
        if (cdwrite::BreaksListLine(path)) {
            QString shown = item.name;
            shown.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"));
            BalloonMessage(at.x(), at.y(),
                           QStringLiteral("Имя «%1» содержит перевод строки: такое имя нельзя записать в список файлов для CD\\DVD.")
                               .arg(shown),
                           true);
            return;
        }
        paths.push_back(path);
    }
    const QString list = CdListFile();
    // The writer is started only on a whole list: an old or cut one would write other files.
    if (const int failed = PlaceFileBytes(list, cdwrite::ListFileText(paths))) {
        BalloonMessage(at.x(), at.y(),
                       QStringLiteral("Не удалось записать файл ") + list + QStringLiteral(" (") +
                           QString::fromStdString(platform::SystemErrorText(failed)) + QStringLiteral(")."),
                       true);
        return;
    }
    StartCdProcess({QCoreApplication::applicationFilePath(), QStringLiteral("cd"), list});
}

void CDROM1Click() { platform::DisableMediaAutorun(); }

}  // namespace vexlo::ui
