// Where the editor process keeps its settings and scratch files.
#pragma once

#include <QString>

namespace vexlo::ui {

// Full name of "Vexlo.ini" in the settings folder.
QString ScrivletSettingsFile();

// This process's private temporary folder (ends with "/"); the scratch file "Scrv.tmp" and the
// office converters' work folders live there, so two editors never share a scratch file.
QString ScrivletTempDir();

}  // namespace vexlo::ui
