/*
 * Searches the module folders in order for a shared object and returns one symbol of it; a copy
 * that fails to load or lacks the symbol only adds a reason, and the search goes on.
 */
#include "kit/Modules.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace vexlo::ui {

QStringList ModuleFolders() {
    QStringList out;
    if (qEnvironmentVariableIsSet("VEXLO_MODULE_DIR")) out << qEnvironmentVariable("VEXLO_MODULE_DIR");
    const QString exe = QCoreApplication::applicationDirPath();
    out << exe << exe + QStringLiteral("/..") << exe + QStringLiteral("/../lib/vexlo");
    return out;
}

void* OpenModuleEntry(const QString& fileName, const char* entry, QString* errors) {
    QString why;
    for (const QString& folder : ModuleFolders()) {
        const QString file = folder + QLatin1Char('/') + fileName;
        if (!QFileInfo::exists(file)) continue;
        // RTLD_NOW makes an unresolved function fail here, while another folder can still be
        // tried, not at its first call.
        void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            why += QString::fromLocal8Bit(e ? e : "dlopen failed") + QLatin1Char('\n');
            continue;
        }
        // The handle stays open on success, since the returned address lies inside the loaded
        // module.
        if (void* symbol = dlsym(handle, entry)) return symbol;
        why += file + QStringLiteral(": no ") + QString::fromLatin1(entry) + QLatin1Char('\n');
        dlclose(handle);
    }
    // Folders without the file add no reason, so an empty `why` means none had it.
    if (why.isEmpty()) why = fileName + QStringLiteral(" not found in ") + ModuleFolders().join(QStringLiteral(", ")) + QLatin1Char('\n');
    if (errors) *errors += why;
    return nullptr;
}

}  // namespace vexlo::ui
