// The door between the program and the printing module (libvexlo_print.so, loaded on first use by
// viewers/print/PrintModule.cpp): Qt Print Support comes with the module, so a start loads none of
// it. The program paints pages through TRenderPages; the module owns the printers.
#pragma once

#include <functional>

class QPagedPaintDevice;
class QString;
class QWidget;

namespace vexlo::print {

// Paints the pages on `device`, whose resolution (dots per inch) is `resolution`; `setFromTo`
// limits the pages printed (the printer's from/to page).
using TRenderPages = std::function<void(QPagedPaintDevice* device, int resolution,
                                        const std::function<void(int from, int to)>& setFromTo)>;

struct TPrintModuleApi {
    int version;
    // A print preview in `parent` (facing pages for thumbnails) that asks `render` for its pages.
    QWidget* (*createPreview)(QWidget* parent, bool facingPages, TRenderPages render);
    void (*updatePreview)(QWidget* preview);
    void (*setPreviewOrientation)(QWidget* preview, bool landscape);
    // Zooms a preview by `step` (a fraction of the whole size; never below a tenth).
    void (*zoomPreviewBy)(QWidget* preview, double step);
    // A high-resolution printer chosen in the print dialog (or the PDF file VEXLO_PRINT_PDF names),
    // named `docName`, painted by `render`; false when the dialog was closed without printing.
    bool (*print)(QWidget* parent, const QString& docName, TRenderPages render);
};

inline constexpr int kPrintModuleVersion = 1;
inline constexpr const char* kPrintModuleEntry = "VexloPrintModule";
using TPrintModuleEntry = const TPrintModuleApi* (*)();

}  // namespace vexlo::print
