#include "viewers/TextHost.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>

namespace vexlo::ui {

QString ScrivletSettingsFile() {
    return QString::fromStdString(platform::SettingsFolder()) + QStringLiteral("Vexlo.ini");
}

QString ScrivletTempDir() {
    // The instance's folder, else the program's private temporary folder (both made 0700 and
    // checked by platform/Folders); never the system's temporary folder itself, where any user's
    // file may stand under any name.
    std::string folder = platform::InstanceTempFolder();
    if (folder.empty()) folder = platform::TempFolder();
    QString text = QString::fromStdString(folder);
    if (!text.isEmpty() && !text.endsWith('/')) text += '/';
    return text;
}

}  // namespace vexlo::ui
