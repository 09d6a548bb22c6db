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
// `links`: OwnFile, a link to a file of the person's own is written through and stays a link
// (settings files); Refuse, any link is replaced as a name (the program's caches).
inline int PlaceFileBytes(const QString& file, const QByteArray& bytes,
                          platform::SettingsLinks links = platform::SettingsLinks::OwnFile) {
    const std::string named = QFile::encodeName(file).toStdString();
    const std::string path = links == platform::SettingsLinks::Refuse ? named : platform::SettingsFileTarget(named);
    // A FIFO, device or folder in the file's place is never replaced (ReadSettingsFile refused it).
    if (const int refused = platform::SettingsWriteRefusal(path)) return refused;
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return EACCES;
    return platform::PlaceBytes(path, bytes.constData(), size_t(bytes.size()));
}

// The whole of one of the program's own files (settings, lists, caches) by the one rule of
// platform::ReadSettingsFile: a regular file only (a link only to a file of the person's own),
// within the bound. Empty when
// missing or refused (a refusal is kept to be said).
inline QByteArray ReadSettingsFileBytes(const QString& file, size_t limit = platform::kSettingsFileLimit,
                                        platform::SettingsLinks links = platform::SettingsLinks::OwnFile) {
    std::string bytes;
    if (platform::ReadSettingsFile(QFile::encodeName(file).toStdString(), bytes, links, limit) != 0)
        return {};
    return QByteArray::fromStdString(bytes);
}

}  // namespace vexlo::ui
