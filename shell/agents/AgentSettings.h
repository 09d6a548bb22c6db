// Settings of the three resident hot-key agents (layout fixer "lang", launcher "runn", clipboard
// history "clipbrd") in "Vexlo.ini": sections [Translation], [Run] and [ClipBoard]. The agents read
// them at start; the system parameters dialog shows and writes them.
#pragma once

#include <QString>

namespace vexlo::agents {

// The layout fixer's default key tables, 67 characters each: position i of one table is the
// character the same key gives in the other layout.
QString DefaultRusTable();
QString DefaultLatTable();

// Hot keys offered when a section has no key yet. The launcher's and the clipboard picker's keys
// would otherwise be Ctrl+N and Ctrl+M, which the main window uses itself (network drive connect
// and disconnect), and a global grab would take them from every program: they move to Ctrl+Alt.
inline constexpr const char* kDefaultTranslationHotKey = "Ctrl+B";
inline constexpr const char* kDefaultRunHotKey = "Ctrl+Alt+N";
inline constexpr const char* kDefaultClipHotKey = "Ctrl+Alt+M";

struct AgentSettings {
    QString translationHotKey;  // [Translation] HotKey; empty: the fixer ends at once
    QString lat;                // [Translation] Lat
    QString rus;                // [Translation] Rus
    bool autoInsert = true;     // [Translation] Auto
    QString runHotKey;          // [Run] HotKey; empty: the launcher ends at once
    QString clipHotKey;         // [ClipBoard] HotKey; empty: the history runs without its picker key
};

// Which defaults a missing key takes: the agents start with no key for the fixer and the launcher
// (they end at once until the dialog has written one) and the default key for the clipboard history;
// the dialog offers the default keys for all three.
enum class Defaults { Agent, Dialog };

// "Vexlo.ini" in the settings folder.
QString AgentIniPath();

AgentSettings ReadAgentSettings(const QString& iniPath, Defaults defaults);

// Writes the sections of the switched-on agents only (an agent switched off keeps what it had).
// False when the file could not be written.
struct EnabledAgents {
    bool lang = false, run = false, clip = false;
};
bool WriteAgentSettings(const QString& iniPath, const AgentSettings& s, EnabledAgents which);

}  // namespace vexlo::agents
