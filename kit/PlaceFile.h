// The program's settings files and caches written the way every file a person may see is written
// (platform/WorkFiles, PlaceBytes): aside in the file's folder, flushed, and put in the file's place
// only when whole. A full disk or any failed write leaves the old file as it was; the answer says why.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>

#include <unistd.h>

#include "platform/IniFile.h"
#include "platform/WorkFiles.h"

namespace vexlo::ui {

// `bytes` as the whole of `file`: 0, or the errno value of the step that failed (nothing placed).
// A replaced file keeps its owner and mode; a new one gets 0666 less the umask. A file its owner
// made read-only is left as it is (EACCES): it is not replaced by a renamed copy.
inline int PlaceFileBytes(const QString& file, const QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(file);
    // A FIFO, device or folder in the file's place is never replaced (ReadSettingsFile refused it).
    if (const int refused = platform::SettingsWriteRefusal(path.toStdString())) return refused;
    if (::access(path.constData(), F_OK) == 0 && ::access(path.constData(), W_OK) != 0) return EACCES;
    return platform::PlaceBytes(QFile::encodeName(file).toStdString(), bytes.constData(), size_t(bytes.size()));
}

// The whole of one of the program's own files (settings, lists, caches) by the one rule of
// platform::ReadSettingsFile: a regular file only, never a link, within the bound. Empty when
// missing or refused (a refusal is kept to be said).
inline QByteArray ReadSettingsFileBytes(const QString& file, size_t limit = platform::kSettingsFileLimit) {
    std::string bytes;
    if (platform::ReadSettingsFile(QFile::encodeName(file).toStdString(), bytes, platform::SettingsLinks::Refuse, limit) != 0)
        return {};
    return QByteArray::fromStdString(bytes);
}

}  // namespace vexlo::ui
