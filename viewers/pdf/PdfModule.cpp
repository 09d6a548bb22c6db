#include "viewers/pdf/PdfModule.h"

#include "kit/Modules.h"
#include "platform/ListedFile.h"
#include "viewers/pdf/PdfModuleApi.h"
#include "viewers/pdf/PdfPages.h"

#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace vexlo::ui::pdfmod {

namespace {

const pdf::TPdfModuleApi* g_api = nullptr;
bool g_tried = false;
QString g_error;
QString g_file = QStringLiteral("libvexlo_pdf.so");

const pdf::TPdfModuleApi* Api() {
    if (g_api || g_tried) return g_api;
    g_tried = true;
    g_api = OpenModuleApi<pdf::TPdfModuleApi>(g_file, pdf::kPdfModuleEntry, pdf::kPdfModuleVersion, "PDF", g_error);
    return g_api;
}

// The window only looks for the module: the child that draws the pages loads it.
bool g_found = false;
bool ModuleFound() {
    if (g_found || g_tried) return g_found;
    g_tried = true;
    for (const QString& folder : ModuleFolders())
        if (QFileInfo::exists(folder + QLatin1Char('/') + g_file)) return g_found = true;
    g_error = g_file + QStringLiteral(": ") + g_file + QStringLiteral(" not found in ") + ModuleFolders().join(QStringLiteral(", "));
    std::fprintf(stderr, "vexlo: the PDF module could not be loaded\n%s\n", g_error.toLocal8Bit().constData());
    return false;
}

}  // namespace

QWidget* CreatePdfView(const QString& path, QWidget* parent) {
    // The module is not loaded here, only looked for: the pages are drawn in a child process.
    if (!ModuleFound()) return nullptr;
    // The file as it is now, a regular one only: a pipe in its place shows as unreadable.
    const platform::ListedFile file(QFile::encodeName(path).toStdString());
    const int fd = file ? ::fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0) : -1;
    return new TPdfPagesView(fd, parent);
}

void DestroyPdfView(QWidget* view) { delete qobject_cast<TPdfPagesView*>(view); }

void FitPdfInView(QWidget* view) {
    if (auto* pages = qobject_cast<TPdfPagesView*>(view)) pages->SetFitInView(true);
}

int ServePdfPages() {
    // A crash here is expected of a damaged file: no core file, and the child goes when its
    // parent does.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The window it draws for comes first when both want the processor.
    setpriority(PRIO_PROCESS, 0, 10);
    const pdf::TPdfModuleApi* api = Api();
    if (!api) return pdf::pages::kExitNoModule;
    return api->servePages("/proc/self/fd/3", STDIN_FILENO, STDOUT_FILENO);
}

bool Loaded() { return g_api != nullptr || g_found; }

QString LoadError() { return g_error; }

void SetModuleFileForTest(const QString& fileName) {
    g_file = fileName;
    g_tried = false;
    g_found = false;
    g_api = nullptr;
    g_error.clear();
}

}  // namespace vexlo::ui::pdfmod
