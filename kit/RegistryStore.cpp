/*
 * Keeps a small case-insensitive list of keys and values in one text file. Every call starts from
 * the file: a read loads and searches it, while a write loads it, changes or adds one entry and
 * puts the whole list back. Nothing is cached between calls, so a change made by another process
 * is seen at the next one. Both kinds of write go through Update(), which works under a lock file.
 */
#include "kit/RegistryStore.h"

#include "platform/Folders.h"
#include "kit/PlaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTextStream>

#include <utility>
#include <vector>

namespace vexlo::ui {

namespace {

using Entries = std::vector<std::pair<QString, QString>>;

const QString kSection = QStringLiteral("[Registry]");

Entries Load(const QString& file) {
    Entries out;
    const QByteArray raw = ReadSettingsFileBytes(file);
    QString text = QString::fromUtf8(raw);
    bool inSection = false;
    for (QString line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line.trimmed().compare(kSection, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection || line.isEmpty()) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first '=' splits the line: "a=b=c" gives the key "a" and the value "b=c".
        if (eq < 0) out.emplace_back(line, QString());
        else out.emplace_back(line.left(eq), line.mid(eq + 1));
    }
    return out;
}

bool Store(const QString& file, const Entries& entries) {
    QByteArray data = kSection.toUtf8() + '\n';
    for (const auto& [k, v] : entries) data += (k + QLatin1Char('=') + v).toUtf8() + '\n';
    // Put in place whole or not at all: a full disk leaves the old file as it was.
    return PlaceFileBytes(file, data) == 0;
}

// A null value asks only that the key exist: a key already there is left alone and nothing is
// written.
bool Update(const QString& key, const QString* value) {
    const QString file = RegistryFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QLockFile lock(file + QStringLiteral(".lock"));
    // Taken before Load(), so that another Update() cannot write between this read and this write
    // and have its entry lost. After 5 seconds without the lock the call fails; the lock is
    // released when the function returns.
    if (!lock.tryLock(5000)) return false;
    Entries entries = Load(file);
    for (auto& [k, v] : entries) {
        if (k.compare(key, Qt::CaseInsensitive) == 0) {
            if (!value) return true;
            v = *value;
            return Store(file, entries);
        }
    }
    entries.emplace_back(key, value ? *value : QString());
    return Store(file, entries);
}

}  // namespace

QString RegistryFile() {
    return QString::fromStdString(platform::SettingsFolder()) + QStringLiteral("Registry.ini");
}

std::optional<QString> RegistryRead(const QString& key) {
    // Registry key names ignore case, as the store they stand in for does.
    for (const auto& [k, v] : Load(RegistryFile()))
        if (k.compare(key, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

bool RegistryWrite(const QString& key, const QString& value) { return Update(key, &value); }
bool RegistryCreateKey(const QString& key) { return Update(key, nullptr); }

}  // namespace vexlo::ui
