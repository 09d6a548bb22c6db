// C libraries opened with dlopen on first use: a feature that needs a library with a long chain of
// its own (libcurl, libarchive...) or that few sessions use costs nothing at start-up. The caller
// keeps a table of function pointers (typed with decltype of the library's declarations), filled
// once, on first use, by OpenLibraryTable.
#pragma once

#include <initializer_list>
#include <string>

namespace vexlo::platform {

struct LibrarySymbol {
    const char* name;  // the symbol's full name
    void** slot;       // where its address goes
};

// Opens `soname` (kept open for the life of the process) and fills every slot; false, with the
// reason in `error`, when the library is not there or lacks a symbol (the slots are then left as
// they were or partly filled: the caller uses none of them).
bool OpenLibraryTable(const char* soname, std::initializer_list<LibrarySymbol> symbols, std::string* error);

}  // namespace vexlo::platform
