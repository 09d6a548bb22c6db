// libvexlo_pdf.so: the PDF views of the quick view and the slide show, on Qt PDF.
#include "viewers/pdf/PdfModuleApi.h"

#include <QPdfDocument>
#include <QPdfView>

namespace {

QWidget* CreateView(const QString& path, QWidget* parent) {
    auto* view = new QPdfView(parent);
    view->setObjectName(QStringLiteral("PdfViewer"));
    auto* doc = new QPdfDocument(parent);
    doc->load(path);
    view->setDocument(doc);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    return view;
}

void DestroyView(QWidget* w) {
    auto* view = qobject_cast<QPdfView*>(w);
    if (!view) return;
    // The document goes after its view has let go of it: a view that outlives its document's
    // status signals would be called back while half destroyed.
    QPdfDocument* doc = view->document();
    view->setDocument(nullptr);
    delete view;
    delete doc;
}

void FitInView(QWidget* w) {
    if (auto* view = qobject_cast<QPdfView*>(w)) view->setZoomMode(QPdfView::ZoomMode::FitInView);
}

const vexlo::pdf::TPdfModuleApi kApi{vexlo::pdf::kPdfModuleVersion, &CreateView, &DestroyView, &FitInView};

}  // namespace

extern "C" __attribute__((visibility("default"))) const vexlo::pdf::TPdfModuleApi* VexloPdfModule() { return &kApi; }
