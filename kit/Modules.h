// The program's own modules (libvexlo_media.so, libvexlo_pdf.so): shared objects that carry the
// heavy libraries a feature needs, opened the first time that feature is used.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace vexlo::ui {

// Where a module is looked for, in order: VEXLO_MODULE_DIR when set, beside the executable (the
// build tree), one folder up (the test programs of the build tree), and where the install rule
// puts it (../lib/vexlo from the executable).
QStringList ModuleFolders();

// Opens `fileName` from the first of ModuleFolders() that has it and returns the symbol `entry`
// of it (the module stays loaded); nullptr when no folder has it or it does not load, with the
// reasons in `errors`.
void* OpenModuleEntry(const QString& fileName, const char* entry, QString* errors);

// A module's interface: its entry `entry` called, when the module opens and its interface has
// `version`; else nullptr, with the reason in `error` and on the standard error ("the `what`
// module could not be loaded").
template <class Api>
const Api* OpenModuleApi(const QString& fileName, const char* entry, int version, const char* what, QString& error) {
    QString errors;
    auto open = reinterpret_cast<const Api* (*)()>(OpenModuleEntry(fileName, entry, &errors));
    const Api* api = open ? open() : nullptr;
    if (api && api->version == version) return api;
    if (api) errors += fileName + QStringLiteral(": another version\n");
    error = fileName + QStringLiteral(": ") + errors.trimmed();
    std::fprintf(stderr, "vexlo: the %s module could not be loaded\n%s\n", what, errors.toLocal8Bit().constData());
    return nullptr;
}

}  // namespace vexlo::ui
