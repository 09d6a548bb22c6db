// The program's own modules (libvexlo_media.so, libvexlo_pdf.so): shared objects that carry the
// heavy libraries a feature needs, opened the first time that feature is used.
#pragma once

#include <QString>
#include <QStringList>

namespace vexlo::ui {

// Where a module is looked for, in order: VEXLO_MODULE_DIR when set, beside the executable (the
// build tree), one folder up (the test programs of the build tree), and where the install rule
// puts it (../lib/vexlo from the executable).
QStringList ModuleFolders();

// Opens `fileName` from the first of ModuleFolders() that has it and returns the symbol `entry`
// of it (the module stays loaded); nullptr when no folder has it or it does not load, with the
// reasons in `errors`.
void* OpenModuleEntry(const QString& fileName, const char* entry, QString* errors);

}  // namespace vexlo::ui
