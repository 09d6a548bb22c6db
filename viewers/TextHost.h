// Where the editor process keeps its settings and scratch files.
#pragma once

#include <QString>

namespace vexlo::ui {

// Full name of "Vexlo.ini" in the settings folder.
QString ScrivletSettingsFile();

// This process's private temporary folder (ends with "/"; empty when none could be made). The
// scratch files and the office converters' work folders are fresh private folders made inside it
// (platform::TScratchFolder).
QString ScrivletTempDir();

}  // namespace vexlo::ui
