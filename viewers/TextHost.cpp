#include "viewers/TextHost.h"

#include "platform/CodePages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vexlo::ui {

namespace {

QString SettingsFolder() {
    const QByteArray home = qgetenv("VEXLO_HOME");
    if (!home.isEmpty()) return QDir(QString::fromLocal8Bit(home)).absolutePath() + '/';
    QString cfg = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (cfg.isEmpty()) cfg = QDir::homePath() + QStringLiteral("/.config");
    return cfg + QStringLiteral("/vexlo/");
}

// The program's own text files are UTF-8; files left by an old installation are CP1251.
QStringList ReadLines(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray raw = f.readAll();
    const std::string_view bytes(raw.constData(), size_t(raw.size()));
    const QString text = platform::IsValidUtf8(bytes)
        ? QString::fromUtf8(raw)
        : QString::fromStdString(platform::CodePageToUtf8(bytes, platform::CodePage::Cp1251));
    QStringList lines = text.split('\n');
    for (QString& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool IsSection(const QString& line, QString* name) {
    const QString t = line.trimmed();
    if (!t.startsWith('[') || !t.endsWith(']')) return false;
    if (name) *name = t.mid(1, t.size() - 2).trimmed();
    return true;
}

bool KeyOf(const QString& line, QString* key, QString* value) {
    const int eq = line.indexOf('=');
    if (eq <= 0 || line.trimmed().startsWith(';')) return false;
    *key = line.left(eq).trimmed();
    if (value) *value = line.mid(eq + 1);
    return true;
}

}  // namespace

QString ScrivletSettingsFile() { return SettingsFolder() + QStringLiteral("Vexlo.ini"); }

QString ScrivletTempDir() {
    static QString folder;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    QString tmp = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    if (tmp.isEmpty()) tmp = QStringLiteral("/tmp");
    // The shared working folder must be a real folder of ours that nobody else can enter.
    QString base = tmp + QStringLiteral("/vexlo-%1").arg(getuid());
    const QByteArray b = QFile::encodeName(base);
    ::mkdir(b.constData(), 0700);
    struct stat st {};
    bool ok = ::lstat(b.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
              (st.st_mode & 0777) == 0700;
    QByteArray templ = QFile::encodeName((ok ? base : tmp) + QStringLiteral("/scrivlet-XXXXXX"));
    if (!::mkdtemp(templ.data())) return tmp + '/';
    folder = QFile::decodeName(templ) + '/';
    static const QString toRemove = folder;
    std::atexit([] { QDir(toRemove).removeRecursively(); });
    return folder;
}

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    QString current;
    bool inSection = false;
    for (const QString& line : ReadLines(fileName_)) {
        if (IsSection(line, &current)) {
            inSection = current.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString k, v;
        if (inSection && KeyOf(line, &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0) return v;
    }
    return def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    bool ok = false;
    const int v = ReadString(section, key, {}).trimmed().toInt(&ok);
    return ok ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    pending_.append({section, key, value});
}
void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}
void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::UpdateFile() {
    QDir().mkpath(QFileInfo(fileName_).absolutePath());
    // Several processes of the program share the file: read, change and replace it under one lock.
    QLockFile lock(fileName_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000)) return false;
    QStringList lines = ReadLines(fileName_);
    for (const Pending& p : pending_) {
        QString current;
        int sectionLine = -1, lastInSection = -1;
        bool done = false;
        for (int i = 0; i < lines.size() && !done; ++i) {
            if (IsSection(lines[i], &current)) {
                if (sectionLine >= 0) break;
                if (current.compare(p.section, Qt::CaseInsensitive) == 0) sectionLine = lastInSection = i;
                continue;
            }
            if (sectionLine < 0) continue;
            QString k;
            if (KeyOf(lines[i], &k, nullptr) && k.compare(p.key, Qt::CaseInsensitive) == 0) {
                lines[i] = p.key + '=' + p.value;
                done = true;
            } else if (!lines[i].trimmed().isEmpty()) {
                lastInSection = i;
            }
        }
        if (done) continue;
        if (sectionLine < 0) {
            if (!lines.isEmpty() && !lines.last().isEmpty()) lines.append(QString());
            lines.append('[' + p.section + ']');
            lines.append(p.key + '=' + p.value);
        } else {
            lines.insert(lastInSection + 1, p.key + '=' + p.value);
        }
    }
    pending_.clear();
    QSaveFile out(fileName_);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write((lines.join('\n') + '\n').toUtf8());
    return out.commit();
}

}  // namespace vexlo::ui
