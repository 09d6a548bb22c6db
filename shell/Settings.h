// The settings files of the main window: "Vexlo.ini" (sections and keys shared with other parts of
// the program) and "VexloDir.ini" (saved folders, one "digit blank location" line each), both in
// the settings folder.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "kit/ScreenPlace.h"

namespace vexlo::platform {
class TIniFile;
}

namespace vexlo::ui {

class TForm1;

// The main window's size without saved settings: both panels' columns fit side by side.
inline constexpr int kDefaultWindowWidth = 1200;
inline constexpr int kDefaultWindowHeight = 720;
// Where the window starts without saved settings: that size (less on a smaller screen), centred
// in the primary screen's work area.
QRect DefaultWindowRect();

// The panels' font sizes, in points: those font dialogs list. Beyond them a panel shows no
// readable row.
inline constexpr int kLeastPanelFontSize = 6;
inline constexpr int kMostPanelFontSize = 72;

// Full names of the two files.
QString SettingsFile();
QString SavedDirsFile();

// What a writer gives the keys: section and key (joined by a NUL) -> the value's text.
using TSettingsValues = std::map<std::string, std::string>;

// "Vexlo.ini" through the platform's profile file. Writes are collected and written in one atomic
// step by Flush (or when the object dies), re-reading the file first so other processes' keys and
// sections survive.
class TSettingsFile {
public:
    explicit TSettingsFile(const QString& fileName);
    // Notes every write in `values` and touches no file (reads give the defaults).
    explicit TSettingsFile(TSettingsValues& values);
    ~TSettingsFile();
    TSettingsFile(const TSettingsFile&) = delete;
    TSettingsFile& operator=(const TSettingsFile&) = delete;

    QString ReadString(const char* section, const char* key, const QString& def) const;
    int ReadInteger(const char* section, const char* key, int def) const;
    bool ReadBool(const char* section, const char* key, bool def) const;
    void WriteString(const char* section, const char* key, const QString& value);
    void WriteInteger(const char* section, const char* key, int value);
    void WriteBool(const char* section, const char* key, bool value);
    bool ValueExists(const char* section, const char* key) const;
    bool SectionExists(const char* section) const;
    // From here on a key whose value is what the main window took at start (RememberStartSettings)
    // is written only where the file has no such key: a key this copy of the program left alone
    // keeps what another copy running on the same settings may have saved meanwhile.
    void OnlyChangesSinceStart();
    bool Flush();  // false when the file could not be written
    int Error() const;  // why the last Flush failed (an errno value)

private:
    std::unique_ptr<platform::TIniFile> ini_;
    TSettingsValues* record_ = nullptr;
    const TSettingsValues* baseline_ = nullptr;
};

// Before the main window reads "Vexlo.ini": a file that is there but cannot be read, or holds what
// no settings file holds (NUL or control bytes, no section at all), is put aside as
// "Vexlo.ini.bad" (said once the window shows), and the program starts with the defaults, not as
// a first start. A read-only file is noted to be said too.
void CheckSettingsFile();
// What the start found about the settings files (a damaged file put aside, a read-only file):
// said once, over the shown window.
void ShowSettingsNotices(TForm1& form);
// The close's word on settings that could not be saved: the file and the system's reason. A
// read-only file, said at start already, is not said again.
void ReportUnsavedSettings(TForm1& form, const QList<std::pair<QString, int>>& files);
// A settings file the start could not write (`error` the reason): said with the start's notices.
void NoteUnsavedSettingsFile(const QString& file, int error);

// A colour as the settings hold it: red in the lowest byte, blue in the third.
QColor ColorFromValue(int value);
int ValueFromColor(const QColor& c);

// The panels' colour (a value as the settings hold it, red in the lowest byte) on both panels,
// the drive boxes (list and face), the command line and the directory tree.
void ApplyPanelColor(TForm1& f, int value);

// Reads "Lang" of "Param" before any window exists; returns EnglishUI (its low 8 bits).
uint8_t CheckLanguageSetting();

// The creation handler's reading of every key of the main window, in the file's documented order;
// `again` is the second run after the slide show (only the keys read on every run).
void ReadMainWindowSettings(TForm1& form, TSettingsFile& ini, bool again);
// The close handler's writing: some keys always, the others while "Сохранять параметры" is on (or
// all of them with `everything`). `normal` is the window's normal bounds, `maximized` its state,
// both taken before closing began.
void WriteMainWindowSettings(TForm1& form, TSettingsFile& ini, bool maximized, const QRect& normal,
                             bool everything = false);
// Notes what the window took at start for every key its close writes (the file's values, or the
// defaults standing in for missing ones), once the window is built and shown.
void RememberStartSettings(TForm1& form);

// Saved folders: the whole file, and its sorted rewrite. The rewrite takes only the digits this
// window changed since it loaded the file; the others keep what the file holds by then (another
// copy of the program may have saved folders meanwhile). `error` gets why a write failed.
QStringList LoadSavedDirs();
bool SaveSavedDirs(QStringList dirs, int* error = nullptr);

}  // namespace vexlo::ui
