// libvexlo_print.so: the editor's print preview and printing, on Qt Print Support.
#include "viewers/print/PrintModuleApi.h"

#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

#include <algorithm>

namespace {

using vexlo::print::TRenderPages;

// The page range goes back through a callback, so the painting code needs no QPrinter. The
// callback holds a bare pointer and must not be kept after the call.
void Render(QPrinter* printer, const TRenderPages& render) {
    render(printer, printer->resolution(), [printer](int from, int to) { printer->setFromTo(from, to); });
}

// The connection owns the moved-in `render`, which may run many times: the widget emits
// paintRequested whenever it needs its pages anew. What it captures must therefore live as long as
// the preview.
QWidget* CreatePreview(QWidget* parent, bool facingPages, TRenderPages render) {
    auto* preview = new QPrintPreviewWidget(parent);
    if (facingPages) preview->setViewMode(QPrintPreviewWidget::FacingPagesView);
    QObject::connect(preview, &QPrintPreviewWidget::paintRequested, preview,
                     [render = std::move(render)](QPrinter* p) { Render(p, render); });
    return preview;
}

// The cast yields null for a null pointer or another kind of widget, and the call then does
// nothing.
void UpdatePreview(QWidget* w) {
    if (auto* preview = qobject_cast<QPrintPreviewWidget*>(w)) preview->updatePreview();
}

void SetPreviewOrientation(QWidget* w, bool landscape) {
    if (auto* preview = qobject_cast<QPrintPreviewWidget*>(w))
        preview->setOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

void ZoomPreviewBy(QWidget* w, double step) {
    auto* preview = qobject_cast<QPrintPreviewWidget*>(w);
    if (!preview) return;
    // Leaves the fit-to-page modes, which would otherwise set the factor themselves. A factor of
    // 0.25 with a step of -0.2 would give 0.05 and is held at 0.1.
    preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
    preview->setZoomFactor(std::max(0.1, preview->zoomFactor() + step));
}

// Batch printing (and the tests) send the output to a PDF file named by VEXLO_PRINT_PDF instead of
// asking for a printer.
bool SetUpPrinter(QPrinter& printer, QWidget* parent) {
    const QString pdf = QString::fromLocal8Bit(qgetenv("VEXLO_PRINT_PDF"));
    if (!pdf.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    }
    QPrintDialog dlg(&printer, parent);
    dlg.setOption(QAbstractPrintDialog::PrintToFile, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, true);
    return dlg.exec() == QDialog::Accepted;
}

bool Print(QWidget* parent, const QString& docName, TRenderPages render) {
    QPrinter printer(QPrinter::HighResolution);
    if (!SetUpPrinter(printer, parent)) return false;
    // The name has to be set before Render, because painting starts the print job.
    printer.setDocName(docName);
    Render(&printer, render);
    return true;
}

// Filled by position, so the order must match the fields of TPrintModuleApi.
const vexlo::print::TPrintModuleApi kApi{vexlo::print::kPrintModuleVersion, &CreatePreview, &UpdatePreview,
                                         &SetPreviewOrientation, &ZoomPreviewBy, &Print};

}  // namespace

// C linkage keeps the exported name unmangled and equal to kPrintModuleEntry, by which the program
// looks it up.
extern "C" __attribute__((visibility("default"))) const vexlo::print::TPrintModuleApi* VexloPrintModule() { return &kApi; }
