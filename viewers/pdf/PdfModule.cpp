#include "viewers/pdf/PdfModule.h"

#include "kit/Modules.h"
#include "viewers/pdf/PdfModuleApi.h"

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
    return api ? api->createView(path, parent) : nullptr;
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
