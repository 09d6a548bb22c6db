/*
 * Moves the agents' settings between the ini file and an AgentSettings value. Reading fills every
 * field, taking a default where a key is missing; writing touches only the sections of the agents
 * named as switched on. Section and key names are spelled out in both functions and must stay the
 * same in both.
 */
#include "shell/agents/AgentSettings.h"

#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace vexlo::agents {

namespace {

std::string Utf8(const QString& s) { return s.toStdString(); }

QString Read(const platform::TIniFile& ini, const char* section, const char* key, const QString& def) {
    return QString::fromStdString(ini.ReadString(section, key, Utf8(def)));
}

}  // namespace

// Must stay aligned with the Latin table: index 0 pairs й with q, index 32 the full stop with the
// slash, and index 33 ё with the backtick. Inserting a character in one table alone shifts every
// later pair.
QString DefaultRusTable() {
    return QStringLiteral(u"йцукенгшщзхъфывапролджэячсмитьбю.ёЁЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ");
}

QString DefaultLatTable() {
    return QStringLiteral("qwertyuiop[]asdfghjkl;'zxcvbnm,./`~QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>");
}

QString AgentIniPath() {
    return QString::fromStdString(platform::SettingsFolder()) + QStringLiteral("Vexlo.ini");
}

AgentSettings ReadAgentSettings(const QString& iniPath, Defaults defaults) {
    const bool dialog = defaults == Defaults::Dialog;
    platform::TIniFile ini(Utf8(iniPath));
    AgentSettings s;
    s.translationHotKey = Read(ini, "Translation", "HotKey", dialog ? kDefaultTranslationHotKey : "");
    s.lat = Read(ini, "Translation", "Lat", DefaultLatTable());
    s.rus = Read(ini, "Translation", "Rus", DefaultRusTable());
    s.autoInsert = ini.ReadBool("Translation", "Auto", true);
    s.runHotKey = Read(ini, "Run", "HotKey", dialog ? kDefaultRunHotKey : "");
    s.clipHotKey = Read(ini, "ClipBoard", "HotKey", kDefaultClipHotKey);
    return s;
}

bool WriteAgentSettings(const QString& iniPath, const AgentSettings& s, EnabledAgents which) {
    platform::TIniFile ini(Utf8(iniPath), platform::TIniFile::Mode::WriteBack);
    // With only `run` set, for example, just [Run] HotKey is written, and edits to the other
    // fields of `s` are dropped.
    if (which.lang) {
        ini.WriteString("Translation", "HotKey", Utf8(s.translationHotKey));
        ini.WriteString("Translation", "Lat", Utf8(s.lat));
        ini.WriteString("Translation", "Rus", Utf8(s.rus));
        ini.WriteBool("Translation", "Auto", s.autoInsert);
    }
    if (which.run) ini.WriteString("Run", "HotKey", Utf8(s.runHotKey));
    if (which.clip) ini.WriteString("ClipBoard", "HotKey", Utf8(s.clipHotKey));
    return ini.UpdateFile();
}

}  // namespace vexlo::agents
