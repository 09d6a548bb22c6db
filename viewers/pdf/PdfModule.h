// The PDF views as the program sees them: the module libvexlo_pdf.so (Qt PDF and what it needs) is
// loaded the first time a PDF file is shown, never at start-up.
#pragma once

#include <QString>

class QWidget;

namespace vexlo::ui::pdfmod {

// A view of the PDF file in `parent` (a TPdfPagesView, viewers/pdf/PdfPages.h); nullptr when the
// module cannot be loaded, with the reason in LoadError().
QWidget* CreatePdfView(const QString& path, QWidget* parent);
// Deletes a view made by CreatePdfView (its child process killed).
void DestroyPdfView(QWidget* view);
// Shows the pages of a view made by CreatePdfView whole.
void FitPdfInView(QWidget* view);
// The "--pdf-pages" mode's body, in the child: the pages of the file on descriptor 3 drawn on
// request (viewers/pdf/PdfPages.h). Returns the exit code.
int ServePdfPages();
// True once the module is found (the window) or loaded (the child that draws the pages).
bool Loaded();
// Why the module could not be loaded (empty while it loads or was not needed yet).
QString LoadError();
// For tests: the file name looked for ("libvexlo_pdf.so"), and a load tried afresh.
void SetModuleFileForTest(const QString& fileName);

}  // namespace vexlo::ui::pdfmod
