// The door between the program and the PDF module (libvexlo_pdf.so, loaded on first use by
// viewers/pdf/PdfModule.cpp): Qt PDF, and the network and JPEG 2000 libraries behind it, come with
// the module, so a start loads none of them.
#pragma once

class QString;
class QWidget;

namespace vexlo::pdf {

struct TPdfModuleApi {
    int version;
    // A view of the PDF file `path` in `parent`, all pages one under the other, fitted to the
    // width. Its document belongs to `parent` until destroyView.
    QWidget* (*createView)(const QString& path, QWidget* parent);
    // Deletes a view made by createView and then its document.
    void (*destroyView)(QWidget* view);
    // Shows the view's pages whole (as a slide show does).
    void (*fitInView)(QWidget* view);
};

inline constexpr int kPdfModuleVersion = 1;
inline constexpr const char* kPdfModuleEntry = "VexloPdfModule";
using TPdfModuleEntry = const TPdfModuleApi* (*)();

}  // namespace vexlo::pdf
