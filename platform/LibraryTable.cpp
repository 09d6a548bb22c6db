#include "platform/LibraryTable.h"

#include <dlfcn.h>

namespace vexlo::platform {

bool OpenLibraryTable(const char* soname, std::initializer_list<LibrarySymbol> symbols, std::string* error) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        if (error) *error = e ? e : soname;
        return false;
    }
    for (const LibrarySymbol& s : symbols) {
        *s.slot = dlsym(handle, s.name);
        if (!*s.slot) {
            if (error) *error = std::string(soname) + ": no " + s.name;
            return false;  // the handle stays open: dlclose of a library in use elsewhere gains nothing
        }
    }
    return true;
}

}  // namespace vexlo::platform
