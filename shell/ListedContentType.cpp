/*
 * Answers folders first, then types a file by name and content together, falling back to the
 * extension alone.
 */
#include "shell/ListedContentType.h"

#include <QFile>

#include "platform/ListedFile.h"

namespace vexlo::ui {

QMimeType ListedContentType(const QMimeDatabase& db, const QByteArray& path) {
    const QString name = QFile::decodeName(path);
    platform::ListedFile file(path.toStdString(), {.folders = true});
    if (file.IsFolder()) return db.mimeTypeForName(QStringLiteral("inode/directory"));
    if (!file || platform::OnKernelFileSystem(file.Fd(), file.Stat()))
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QFile opened;
    // `opened` only borrows the descriptor: with DontCloseHandle its destructor leaves it open,
    // and `file` must stay alive until the read below ends.
    if (!opened.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return db.mimeTypeForFileNameAndData(name, &opened);
}

}  // namespace vexlo::ui
