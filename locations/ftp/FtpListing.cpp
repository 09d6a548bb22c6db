#include "locations/ftp/FtpListing.h"

#include "locations/LocationSource.h"

#include <QList>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace vexlo::locations::ftp {

namespace {

bool IsDigits(const QByteArray& s) {
    if (s.isEmpty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int64_t ToInt64(const QByteArray& s, bool* ok) {
    if (!IsDigits(s) || s.size() > 18) {
        *ok = false;
        return 0;
    }
    *ok = true;
    return s.toLongLong();
}

int MonthOf(const QByteArray& m) {
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = m.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == names[i]) return i + 1;
    return 0;
}

int64_t Epoch(int y, int mo, int d, int h, int mi, int s) {
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid()) return 0;
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
}

// Splits off the next blank-separated field starting at `pos`; pos moves behind it and the blanks
// that follow it (only to the first character of the next field).
QByteArray NextField(const QByteArray& line, qsizetype& pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const qsizetype start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.mid(start, pos - start);
}

// What a line of a listing is: no entry at all (noise, or the rest of a name that held a line
// break), an entry of a kind that is not listed (a device, the folder itself), or an entry.
enum class Line { NoEntry, Skipped, Entry };

// "type=file;size=12;modify=20240101120000; name"
Line ParseMlsd(const QByteArray& line, FtpEntry& out) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return Line::NoEntry;
    const QByteArray facts = line.left(space);
    out.name = line.mid(space + 1);
    QByteArray type;
    bool haveType = false;
    bool haveSize = false;
    for (const QByteArray& fact : facts.split(';')) {
        if (fact.isEmpty()) continue;
        const qsizetype eq = fact.indexOf('=');
        // Every fact is "name=value", and the type is always given: a line without them is no
        // line of this form.
        if (eq <= 0) return Line::NoEntry;
        const QByteArray key = fact.left(eq).toLower();
        const QByteArray value = fact.mid(eq + 1);
        if (key == "type") {
            type = value.toLower();
            haveType = true;
        } else if (key == "size" || key == "sizd") {
            bool ok = false;
            const int64_t n = ToInt64(value, &ok);
            if (ok && (key == "size" || !haveSize)) out.size = n, haveSize = true;
            else if (!ok && !haveSize) out.size = kUnknownSize;
        } else if (key == "unique") {
            out.unique = value;
        } else if (key == "modify" && value.size() >= 14) {
            bool ok = IsDigits(value.left(14));
            if (ok)
                out.writeTime = Epoch(value.mid(0, 4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt(),
                                      value.mid(8, 2).toInt(), value.mid(10, 2).toInt(), value.mid(12, 2).toInt());
        }
    }
    if (!haveType) return Line::NoEntry;
    if (type == "cdir" || type == "pdir") return Line::Skipped;
    // The size fact may be left out (a server chooses its facts): the size is then unknown, never
    // taken for an empty file.
    if (!haveSize) out.size = kUnknownSize;
    if (type == "dir") {
        out.folder = true;
        out.size = 0;
    } else if (type.startsWith("os.unix=slink") || type.startsWith("os.unix=symlink")) {
        out.link = true;
    } else if (type != "file") {
        // Devices and other kinds of the server: not files we can fetch.
        return Line::Skipped;
    }
    return Line::Entry;
}

// "drwxr-xr-x   2 owner group   4096 Jan  1 12:00 name" (the group may be missing). A link's name
// keeps its " -> target" here.
Line ParseUnix(const QByteArray& line, const QDateTime& now, FtpEntry& out) {
    if (line.size() < 11) return Line::NoEntry;
    const char kind = line[0];
    if (!QByteArray("-dlbcps").contains(kind)) return Line::NoEntry;
    for (int i = 1; i < 10; ++i)
        if (!QByteArray("rwxsStTlL-").contains(line[i])) return Line::NoEntry;
    qsizetype pos = 10;
    QList<QByteArray> fields;
    QList<qsizetype> ends;
    // Fields up to the date: find "Mon DD HH:MM|YYYY" among the next fields.
    for (int i = 0; i < 8 && pos < line.size(); ++i) {
        fields.append(NextField(line, pos));
        ends.append(pos);
    }
    // The date is found by its form; the field before it is the size. A size that is no plain
    // number (negative, hexadecimal, lettered, too large) is taken only when no field before a
    // date reads as one: the entry is then listed with its size unknown.
    for (int pass = 0; pass < 2; ++pass)
    for (int m = 2; m + 2 < fields.size(); ++m) {
        const int month = MonthOf(fields[m]);
        if (!month || (pass == 0 && !IsDigits(fields[m - 1])) || !IsDigits(fields[m + 1])) continue;
        const QByteArray& when = fields[m + 2];
        int year = 0, hour = 0, minute = 0;
        if (when.size() == 4 && IsDigits(when)) {
            year = when.toInt();
        } else if (when.size() >= 4 && when.size() <= 5 && when.indexOf(':') > 0) {
            const QList<QByteArray> hm = when.split(':');
            if (hm.size() != 2 || !IsDigits(hm[0]) || !IsDigits(hm[1])) continue;
            hour = hm[0].toInt();
            minute = hm[1].toInt();
            // A time of day means within the last half year: this year unless that lies ahead.
            year = now.date().year();
            const int64_t guess = Epoch(year, month, fields[m + 1].toInt(), hour, minute, 0);
            if (guess > now.toSecsSinceEpoch() + 86400) --year;
        } else {
            continue;
        }
        bool ok = false;
        out.size = ToInt64(fields[m - 1], &ok);
        if (!ok) out.size = kUnknownSize;
        out.writeTime = Epoch(year, month, fields[m + 1].toInt(), hour, minute, 0);
        // The name is everything after the one blank behind the year or time.
        const qsizetype nameAt = ends[m + 2] + 1;
        if (nameAt > line.size()) return Line::NoEntry;
        out.name = line.mid(nameAt);
        out.folder = kind == 'd';
        out.link = kind == 'l';
        if (out.folder) out.size = 0;
        if (kind != '-' && kind != 'd' && kind != 'l') return Line::Skipped;  // devices, pipes, sockets
        return Line::Entry;
    }
    return Line::NoEntry;
}

// "12-31-24  01:05PM       <DIR>          name" or "... 1234 name"; also 4-digit years and 24-hour times.
Line ParseDos(const QByteArray& line, FtpEntry& out) {
    qsizetype pos = 0;
    const QByteArray date = NextField(line, pos);
    const QByteArray time = NextField(line, pos);
    const QByteArray sizeOrDir = NextField(line, pos);
    const QList<QByteArray> d = date.split('-');
    if (d.size() != 3 || !IsDigits(d[0]) || !IsDigits(d[1]) || !IsDigits(d[2])) return Line::NoEntry;
    QByteArray t = time.toUpper();
    bool pm = false, am = false;
    if (t.endsWith("PM")) pm = true, t.chop(2);
    else if (t.endsWith("AM")) am = true, t.chop(2);
    const QList<QByteArray> hm = t.split(':');
    if (hm.size() != 2 || !IsDigits(hm[0]) || !IsDigits(hm[1])) return Line::NoEntry;
    int hour = hm[0].toInt();
    if (pm && hour < 12) hour += 12;
    if (am && hour == 12) hour = 0;
    int year = d[2].toInt();
    if (d[2].size() == 2) year += year < 70 ? 2000 : 1900;
    // The name column is padded: the name starts at the first character after the blanks.
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) return Line::NoEntry;
    out.name = line.mid(pos);
    if (sizeOrDir.toUpper() == "<DIR>") {
        out.folder = true;
    } else {
        bool ok = false;
        out.size = ToInt64(sizeOrDir, &ok);
        if (!ok) out.size = kUnknownSize;
    }
    out.writeTime = Epoch(year, d[0].toInt(), d[1].toInt(), hour, hm[1].toInt(), 0);
    return Line::Entry;
}

Line ReadLine(const QByteArray& line, bool mlsd, const QDateTime& now, FtpEntry& out) {
    out = FtpEntry();
    if (line.isEmpty()) return Line::NoEntry;
    if (mlsd) return ParseMlsd(line, out);
    if (line[0] >= '0' && line[0] <= '9') return ParseDos(line, out);
    return ParseUnix(line, now, out);
}

// A Unix link is listed as "name -> target".
void CutLinkTarget(FtpEntry& e) {
    if (!e.link) return;
    const qsizetype arrow = e.name.indexOf(" -> ");
    if (arrow >= 0) e.name.truncate(arrow);
}

// A name that may be shown as a row: nothing in it can make a path lead elsewhere. (A name with
// a control character is shown too; SafeRemoteName keeps it out of commands.)
bool ListableName(const QByteArray& name) {
    if (name.isEmpty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

}  // namespace

QString ControlCharacterIn(QByteArrayView text) {
    for (const char c : text) {
        const auto b = uchar(c);
        if (b >= 0x20) continue;
        switch (b) {
        case 0x00: return QStringLiteral("NUL");
        case 0x09: return QStringLiteral("TAB");
        case 0x0A: return QStringLiteral("LF");
        case 0x0D: return QStringLiteral("CR");
        default: return QStringLiteral("0x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
    }
    return {};
}

bool SafeRemoteName(const QByteArray& name) { return ListableName(name) && ControlCharacterIn(name).isEmpty(); }

bool ParseFtpListLine(const QByteArray& line, bool mlsd, const QDateTime& now, FtpEntry& out) {
    if (ReadLine(line, mlsd, now, out) != Line::Entry) return false;
    CutLinkTarget(out);
    return out.name != "." && out.name != "..";
}

FtpListingResult ParseFtpListing(const QByteArray& text, bool mlsd, const QDateTime& now) {
    FtpListingResult result;
    // The last entry read: its name may go on in the lines that follow.
    FtpEntry pending;
    Line pendingKind = Line::NoEntry;
    const auto take = [&] {
        const Line kind = std::exchange(pendingKind, Line::NoEntry);
        if (kind != Line::Entry) return;
        FtpEntry e = std::move(pending);
        CutLinkTarget(e);
        if (e.name == "." || e.name == "..") return;
        if (ListedNameTooLong(e.name.size())) {
            ++result.tooLong;
            result.longest = std::max<int64_t>(result.longest, e.name.size());
            return;
        }
        if (!ListableName(e.name)) {
            result.refused.push_back(e.name);
            return;
        }
        if (e.size == kUnknownSize) result.sizeUnread.push_back(e.name);
        result.entries.push_back(std::move(e));
    };
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        QByteArray line = text.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        FtpEntry e;
        const Line kind = ReadLine(line, mlsd, now, e);
        if (kind != Line::NoEntry) {
            take();
            pending = std::move(e);
            pendingKind = kind;
        } else if (pendingKind != Line::NoEntry && !(line.isEmpty() && start >= text.size())) {
            // The name above went on past a line break (a blank line at the very end is the
            // listing's own).
            pending.name += '\n' + line;
        }
    }
    take();
    return result;
}

}  // namespace vexlo::locations::ftp
