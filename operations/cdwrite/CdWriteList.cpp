/*
 * Holds the stateless helpers of disc writing: the list file, the names inside the image, the
 * speed choices and the parsers of xorriso's text. Paths written by ListFileText come back through
 * ReadListFile, and ImageEntries turns those rows into sources with unique names for the image
 * root. The speeds that ParseWriteSpeeds finds feed SpeedEntries, and SpeedFromText turns a chosen
 * entry back into a number. The parsers accept any line and report an absent value as such, so
 * callers can pass them the whole output.
 */
#include "operations/cdwrite/CdWriteList.h"

#include "locations/Location.h"
#include "operations/VexloFunction.h"
#include "platform/ListedFile.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vexlo::ui::cdwrite {

using locations::PathBytes;
using locations::PathText;

// Paths are not checked here, so one holding a line break would come back as two rows;
// BreaksListLine has to be asked first.
QByteArray ListFileText(const std::vector<QByteArray>& paths) {
    QByteArray out;
    for (const QByteArray& p : paths) out += p + "\r\n";
    return out;
}

// An unreadable file and an empty list both give no rows.
QStringList ReadListFile(const QString& file) {
    // A regular file only: a pipe in its place would hold the window.
    platform::ListedFile opened(QFile::encodeName(file).toStdString());
    QFile f;
    QStringList rows;
    if (!opened || !f.open(opened.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return rows;
    // QFile closes the descriptor from here on, so the first owner has to let go of it or it would
    // be closed twice.
    opened.Release();
    const QByteArray all = f.readAll();
    for (QByteArray line : all.split('\n')) {
        // Removes one CR, so files with CRLF and with plain LF line ends both read the same.
        if (line.endsWith('\r')) line.chop(1);
        if (!line.isEmpty()) rows << PathText(line);
    }
    return rows;
}

bool BreaksListLine(const QByteArray& path) { return path.contains('\n') || path.contains('\r'); }

// Names that differ only in case count as equal. With "A.TXT" taken, "a.txt" becomes "a (2).txt";
// a folder "v1.2" becomes "v1.2 (2)", since a dot in a folder name starts no extension, and
// neither does a leading dot. The result is added to taken for the next call.
QString UniqueName(const QString& name, bool folder, QStringList& taken) {
    auto isTaken = [&](const QString& n) { return taken.contains(n, Qt::CaseInsensitive); };
    QString result = name;
    if (isTaken(result)) {
        QString stem = name, ext;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (!folder && dot > 0) {
            stem = name.left(dot);
            ext = name.mid(dot);
        }
        for (int n = 2;; ++n) {
            result = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
            if (!isTaken(result)) break;
        }
    }
    taken << result;
    return result;
}

namespace {

// The last component of a path (a folder's trailing "/" ignored). Bytes that are no UTF-8 become
// "_": the image's names are text (Joliet keeps them as UCS-2).
QString LastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Works per UTF-16 unit, so a character outside the basic plane becomes two "_".
    for (QChar& c : name)
        if (c.isSurrogate()) c = QLatin1Char('_');
    // Only the root "/" leaves nothing after its last slash.
    if (name.isEmpty()) name = QStringLiteral("root");
    return name;
}

}  // namespace

// Row order decides who keeps the plain name: "/a/x.txt" and "/b/x.txt" become "x.txt" and "x
// (2).txt". Names in reserved are taken from the start, which keeps the entries clear of other
// files meant for the root.
std::vector<ImageEntry> ImageEntries(const QStringList& rows, const QStringList& reserved) {
    QStringList taken = reserved;
    std::vector<ImageEntry> out;
    for (const QString& row : rows) {
        ImageEntry e;
        e.source = row;
        e.folder = row.endsWith(QLatin1Char('/'));
        e.name = UniqueName(LastComponent(row), e.folder, taken);
        out.push_back(e);
    }
    return out;
}

QByteArray AutorunText(const QString& openName, const QString& iconName) {
    if (openName.isEmpty() && iconName.isEmpty()) return {};
    QByteArray text = "[autorun]\r\n";
    if (!openName.isEmpty()) text += "OPEN=" + openName.toUtf8() + "\r\n";
    if (!iconName.isEmpty()) text += "ICON=" + iconName.toUtf8();
    return text;
}

// Picks the fastest offered speed not above the wanted one, or else the slowest. With 7056 and
// 1764 offered, 5000 gives 1764, and so does 1000. A wanted 0 also gives the slowest, so the 0
// that SpeedFromText returns for "Max" must not be passed here.
int DriveSpeedFor(int wanted, const std::vector<int>& offered) {
    if (offered.empty()) return 0;
    int best = -1;
    for (int s : offered)
        if (s <= wanted && s > best) best = s;
    if (best < 0) best = *std::min_element(offered.begin(), offered.end());
    return best;
}

QStringList SpeedEntries(const std::vector<int>& offered, int discType) {
    QStringList list{QStringLiteral("Max")};
    if (offered.empty()) return list;
    const bool dvd = IsDvdCode(discType);
    const double x = dvd ? 1385.0 : 176.4;
    const int step = dvd ? 700 : 176;
    // Walks down from the fastest speed and snaps each step to an offered one. For a CD with 7056
    // and 1764, the first step gives 7056 / 176.4 = 40X, the next (6880) gives 10X, and the later
    // repeats are dropped.
    for (int s = *std::max_element(offered.begin(), offered.end()); s > 0; s -= step) {
        const int r = DriveSpeedFor(s, offered);
        const QString factor = dvd ? QLocale().toString(r / x, 'f', 1) : QString::number(std::lround(r / x));
        const QString entry = factor + QStringLiteral("X (") + FormatNumber(r) + QStringLiteral(" KB/s)");
        if (!list.contains(entry)) list << entry;
    }
    return list;
}

int SpeedFromText(const QString& text, int discType) {
    if (text.isEmpty() || text == QLatin1String("Max")) return 0;
    const qsizetype x = text.indexOf(QLatin1Char('X'));
    const QString number = (x < 0 ? text : text.left(x)).trimmed();
    bool ok = false;
    double v = QLocale().toDouble(number, &ok);
    // The locale's own form is tried first because SpeedEntries writes DVD factors that way; if
    // that fails, a comma is read as a decimal point.
    if (!ok) v = QString(number).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok) return 0;
    // The CD factor is a little above the 176.4 used for the entries: "40X" gives 7080, from which
    // DriveSpeedFor still finds 7056. A factor of 176 would give 7040 and fall to the next lower
    // speed.
    return int(std::lround(v * (IsDvdCode(discType) ? 1385 : 177)));
}

// Fields that a line does not give keep their defaults, and TakeLine uses only figures from 0 up.
// Lines without the UPDATE mark are searched for the closing words alone.
ProgressFacts ParseProgressLine(const QString& line) {
    ProgressFacts f;
    if (!line.contains(QLatin1String(": UPDATE :"))) {
        if (line.contains(QLatin1String("Closing track"), Qt::CaseInsensitive) ||
            line.contains(QLatin1String("Fixating"), Qt::CaseInsensitive))
            f.any = f.closing = true;
        return f;
    }
    static const QRegularExpression sectors(QStringLiteral("Writing:\\s+(\\d+)s\\s+([\\d.]+)%"));
    static const QRegularExpression megabytes(QStringLiteral("(\\d+)\\s+of\\s+(\\d+)\\s+MB written"));
    static const QRegularExpression buffer(QStringLiteral("buf\\s+(\\d+)%"));
    static const QRegularExpression blank(QStringLiteral("Blanking.*?([\\d.]+)%"));
    if (auto m = sectors.match(line); m.hasMatch()) {
        f.any = true;
        // "Writing: 1000s 12.5%" gives 1000 * 2048 = 2048000 bytes and, cut to a whole number, 12
        // percent.
        f.bytesWritten = m.captured(1).toLongLong() * 2048;
        f.percent = int(m.captured(2).toDouble());
    } else if (auto m2 = megabytes.match(line); m2.hasMatch()) {
        f.any = true;
        f.bytesWritten = m2.captured(1).toLongLong() * 1048576;
        const qint64 total = m2.captured(2).toLongLong();
        // Multiplying first keeps the integer division useful: 12 of 300 gives 1200 / 300 = 4,
        // while 12 / 300 would be 0. A total of 0 leaves the percentage unset.
        if (total > 0) f.percent = int(m2.captured(1).toLongLong() * 100 / total);
    } else if (auto m3 = blank.match(line); m3.hasMatch()) {
        f.any = f.blanking = true;
        f.percent = int(m3.captured(1).toDouble());
    }
    // Tested apart from the chain above, because the buffer fill can stand on the same line as the
    // written amount.
    if (auto b = buffer.match(line); b.hasMatch()) {
        f.any = true;
        f.bufferFill = b.captured(1).toInt();
    }
    if (line.contains(QLatin1String("Closing track"), Qt::CaseInsensitive) ||
        line.contains(QLatin1String("Fixating"), Qt::CaseInsensitive))
        f.any = f.closing = true;
    return f;
}

// Gives -1 for every other line, so that a real size of 0 stays distinct.
qint64 ParseImageSize(const QString& line) {
    static const QRegularExpression re(QStringLiteral("^Image size\\s*:\\s*(\\d+)s"));
    const auto m = re.match(line.trimmed());
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

int DiscTypeFromProfile(const QString& mediaCurrent) {
    const QString p = mediaCurrent.trimmed();
    struct Row { const char* prefix; int code; };
    // Longer names first: "CD-RW" before "CD-R", "DVD-RW" before "DVD-R".
    static const Row rows[] = {
        {"stdio file", 10},  // a file as a disc: overwriteable like DVD+RW
        {"CD-ROM", 1},       {"CD-RW", 3},        {"CD-R", 2},
        {"DVD-ROM", 4},      {"DVD-RAM", 6},      {"DVD-RW restricted", 8},
        {"DVD-RW", 9},       {"DVD-R", 5},        {"DVD+RW", 10},
        {"DVD+R", 11},       {"BD-ROM", 12},      {"BD-R", 13},
        {"BD-RE", 14},       {"HD DVD", 12},
    };
    // The first matching prefix wins, so "DVD-RW restricted overwrite" gives 8 and not 9. Text
    // that matches no row gives 0.
    for (const Row& r : rows) {
        const QString prefix = QString::fromLatin1(r.prefix);
        if (!p.startsWith(prefix)) continue;
        // "BD-R" must not take "BD-RE", "CD-R" not "CD-RW" (already tested above for the latter).
        if (prefix == QLatin1String("BD-R") && p.startsWith(QLatin1String("BD-RE"))) return 14;
        return r.code;
    }
    return 0;
}

bool ProfileErasable(const QString& mediaCurrent) {
    const int code = DiscTypeFromProfile(mediaCurrent);
    return code == 3 || code == 6 || code == 8 || code == 9 || code == 10 || code == 14;
}

std::vector<int> ParseWriteSpeeds(const QString& output) {
    static const QRegularExpression re(QStringLiteral("^Write speed[^:]*:\\s*(\\d+)k"));
    std::vector<int> speeds;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const auto m = re.match(line.trimmed());
        if (!m.hasMatch()) continue;
        const int s = m.captured(1).toInt();
        if (s > 0 && std::find(speeds.begin(), speeds.end(), s) == speeds.end()) speeds.push_back(s);
    }
    // Sorting through reverse iterators puts the fastest speed first.
    std::sort(speeds.rbegin(), speeds.rend());
    return speeds;
}

// A line like "0 -dev '/dev/sr0' rwrw-- : 'VENDOR  ' 'MODEL'" gives the device "/dev/sr0" and the
// label "/dev/sr0 VENDOR MODEL": the quotes go and the padding shrinks to single spaces.
std::vector<DeviceName> ParseDevices(const QString& output) {
    static const QRegularExpression re(QStringLiteral("-dev\\s+'([^']+)'[^:]*:\\s*(.*)$"));
    std::vector<DeviceName> out;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const auto m = re.match(line.trimmed());
        if (!m.hasMatch()) continue;
        QString about = m.captured(2);
        about.remove(QLatin1Char('\''));
        out.push_back({m.captured(1), (m.captured(1) + QLatin1Char(' ') + about.simplified()).trimmed()});
    }
    return out;
}

}  // namespace vexlo::ui::cdwrite
