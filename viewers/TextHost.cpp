#include "viewers/TextHost.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>

namespace vexlo::ui {

QString ScrivletSettingsFile() {
    return QString::fromStdString(platform::SettingsFolder()) + QStringLiteral("Vexlo.ini");
}

QString ScrivletTempDir() {
    QString folder = QString::fromStdString(platform::InstanceTempFolder());
    if (folder.isEmpty()) folder = QDir::tempPath() + '/';
    if (!folder.endsWith('/')) folder += '/';
    QDir().mkpath(folder);
    return folder;
}

}  // namespace vexlo::ui
