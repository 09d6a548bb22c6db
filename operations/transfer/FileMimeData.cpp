/*
 * Translates between lists of absolute byte paths and the clipboard and drag formats. Writing
 * turns the paths into URIs once and stores the same list under the URI formats, with the cut mark
 * and a plain text copy beside them. Reading goes back through one line parser, preferring the
 * standard list and turning to the desktop one when that yields nothing local. A separate process
 * mark lets a drop recognise rows dragged from this process's own panels.
 */
#include "operations/transfer/FileMimeData.h"

#include "platform/DesktopActions.h"

#include <QCoreApplication>
#include <QMimeData>

namespace vexlo::ui {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopied = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCut = QStringLiteral("application/x-kde-cutselection");

// URI lines of a list: CR LF or LF ends a line, "#" starts a comment line.
std::vector<std::string> UriLines(const QByteArray& text, bool skipFirst) {
    std::vector<std::string> out;
    bool first = true;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (first && skipFirst) {
            first = false;
            continue;
        }
        first = false;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const std::string path = platform::PathOfFileUri(line.toStdString());
        // Only absolute paths pass, so a relative result or an empty one never reaches the copy
        // code.
        if (!path.empty() && path[0] == '/') out.push_back(path);
    }
    return out;
}

}  // namespace

QMimeData* MakeFilesMimeData(const std::vector<std::string>& paths, bool cut) {
    auto* data = new QMimeData;
    QByteArray uris;
    QByteArray gnome = cut ? "cut" : "copy";
    QString plain;
    for (const std::string& p : paths) {
        const QByteArray uri = QByteArray::fromStdString(platform::FileUri(p));
        uris += uri + "\r\n";
        // The separator goes before each URI, so two files cut give "cut", a line feed, the first
        // URI, a line feed and the second, with no line end after the last. The uri-list above
        // ends each line with CR LF instead.
        gnome += '\n' + uri;
        if (!plain.isEmpty()) plain += QLatin1Char('\n');
        // Bytes that are not valid UTF-8 become replacement characters here, so this text is for
        // pasting into editors; the exact name survives only in the URIs.
        plain += QString::fromUtf8(p.data(), qsizetype(p.size()));
    }
    data->setData(kUriList, uris);
    data->setData(kGnomeCopied, gnome);
    data->setData(kKdeCut, cut ? "1" : "0");
    data->setText(plain);
    return data;
}

std::vector<std::string> LocalFilesOf(const QMimeData* data) {
    if (!data) return {};
    if (data->hasFormat(kUriList)) {
        std::vector<std::string> files = UriLines(data->data(kUriList), false);
        // A list holding only web links or the like falls through to the other format instead of
        // ending the search.
        if (!files.empty()) return files;
    }
    if (data->hasFormat(kGnomeCopied)) {
        const QByteArray text = data->data(kGnomeCopied);
        // The first line says "copy" or "cut"; older writers leave it out.
        const bool verb = text.startsWith("copy") || text.startsWith("cut");
        return UriLines(text, verb);
    }
    return {};
}

int DraggedPanelOf(const QMimeData* data) {
    if (!data || !data->hasFormat(QLatin1String(kPanelRowsFormat))) return 0;
    const QList<QByteArray> parts = data->data(QLatin1String(kPanelRowsFormat)).split(' ');
    // Another running copy of the program has a different process id, so its rows count as foreign
    // files. In process 4711, "4711 2" gives 2, while "4712 2" gives 0.
    if (parts.size() != 2 || parts[0].toLongLong() != QCoreApplication::applicationPid()) return 0;
    const int panel = parts[1].toInt();
    // toInt yields 0 for text that is no number, which ends up as the same "not ours" answer.
    return panel == 1 || panel == 2 ? panel : 0;
}

void MarkPanelRows(QMimeData* data, int panel) {
    data->setData(QLatin1String(kPanelRowsFormat),
                  QByteArray::number(QCoreApplication::applicationPid()) + ' ' + QByteArray::number(panel));
}

}  // namespace vexlo::ui
