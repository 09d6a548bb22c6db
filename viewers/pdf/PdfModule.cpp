#include "viewers/pdf/PdfModule.h"

#include "kit/Modules.h"
#include "platform/ListedFile.h"
#include "viewers/pdf/PdfModuleApi.h"

#include <QFile>
#include <QWidget>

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

}  // namespace

QWidget* CreatePdfView(const QString& path, QWidget* parent) {
    const pdf::TPdfModuleApi* api = Api();
    if (!api) return nullptr;
    // The document reads the file as it is now, a regular one only (it is read while the view is
    // made): a pipe in its place leaves the view empty instead of holding the window.
    const platform::ListedFile file(QFile::encodeName(path).toStdString());
    return api->createView(file ? QString::fromStdString(file.ProcPath()) : QString(), parent);
}

void DestroyPdfView(QWidget* view) {
    if (view && g_api) g_api->destroyView(view);
}

void FitPdfInView(QWidget* view) {
    if (view && g_api) g_api->fitInView(view);
}

bool Loaded() { return g_api != nullptr; }

QString LoadError() { return g_error; }

void SetModuleFileForTest(const QString& fileName) {
    g_file = fileName;
    g_tried = false;
    g_api = nullptr;
    g_error.clear();
}

}  // namespace vexlo::ui::pdfmod
