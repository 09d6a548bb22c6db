// What the editor process needs of the program's folders and settings files. The shell and the
// platform layer own these; until their units are merged this narrow interface stands in, with the
// same folder rules (VEXLO_HOME, XDG folders, a private per-process temporary folder).
#pragma once

#include <QList>
#include <QString>

namespace vexlo::ui {

// Full name of "Vexlo.ini" in the settings folder.
QString ScrivletSettingsFile();

// A private folder for this editor process (created 0700 on first use, removed at exit).
QString ScrivletTempDir();

// Small "initialisation file" access: reads a key of a section (default when missing) and writes
// a batch of keys back under a lock file, atomically (temporary file + rename), keeping every other
// line of the file as it was.
class TIniFile {
public:
    explicit TIniFile(QString fileName);
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Writes the pending keys; false when the file could not be replaced.
    bool UpdateFile();

private:
    struct Pending { QString section, key, value; };
    QString fileName_;
    QList<Pending> pending_;
};

}  // namespace vexlo::ui
