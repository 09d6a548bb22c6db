// The door between the program and the PDF module (libvexlo_pdf.so, loaded on first use by
// viewers/pdf/PdfModule.cpp): Qt PDF, and the network and JPEG 2000 libraries behind it, come with
// the module, so a start loads none of them. The window's process never calls into it: its pages
// are drawn by a child process of the program ("vexlo --pdf-pages", see viewers/pdf/PdfPages.h).
#pragma once

namespace vexlo::pdf {

struct TPdfModuleApi {
    int version;
    // The child's work: opens the PDF file `path` and answers the requests read from `in` on `out`
    // (the protocol is in viewers/pdf/PdfPages.h) until `in` ends. Returns the exit code.
    int (*servePages)(const char* path, int in, int out);
};

inline constexpr int kPdfModuleVersion = 2;
inline constexpr const char* kPdfModuleEntry = "VexloPdfModule";
using TPdfModuleEntry = const TPdfModuleApi* (*)();

}  // namespace vexlo::pdf

namespace vexlo::pdf::pages {

// The child may not reach more than kMemoryBudgetBytes of address space beyond what it took to
// start; a page that needs more ends it with the exit code kExitOutOfMemory, and that page says so.
// It draws no page larger than kMaxSide on a side or kMaxPixels in all.
inline constexpr unsigned long long kMemoryBudgetBytes = 512ull << 20;
// A crash within this much of the limit counts as memory run out.
inline constexpr unsigned long long kMemoryMarginBytes = 128ull << 20;
inline constexpr int kMaxSide = 16384;
// The pages shown of a file that has more (its first ones).
inline constexpr int kMaxPages = 100000;
inline constexpr long long kMaxPixels = 4096ll * 4096;
inline constexpr int kExitOutOfMemory = 4;
// The child could not load the module (the window found its file).
inline constexpr int kExitNoModule = 3;
// Opening the file, and drawing each page, may take at most this much of the processor's time
// (VEXLO_PDF_PROCESSOR_SECONDS, when set, gives another figure: the tests' files would otherwise
// take minutes to reach it on a busy machine). A child past it ends with kExitTooLong: a page tree
// that loops keeps the library busy for ever.
inline constexpr unsigned kProcessorSeconds = 30;
inline constexpr int kExitTooLong = 5;

}  // namespace vexlo::pdf::pages

