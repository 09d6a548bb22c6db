// The type of a listed file as its content tells it, read only where reading cannot wait: the
// name is opened as platform/ListedFile opens it (a FIFO, socket or device in its place is never
// opened), and only a regular file of an ordinary file system is read. A file of the kernel's own
// (/proc, /sys), whose content is made up as it is read and may never end or never come
// (/proc/kmsg), and anything that cannot be opened go by the name alone.
#pragma once

#include <QByteArray>
#include <QMimeDatabase>
#include <QMimeType>

namespace vexlo::ui {

// `path`: the file's name as the system takes it (its bytes).
QMimeType ListedContentType(const QMimeDatabase& db, const QByteArray& path);

}  // namespace vexlo::ui
