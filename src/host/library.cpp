// Shared libraries: a library is a loadable module in LIBS:, the folder `libs` beside
// the executable. The module hands over its base through one exported function.

#include <cstdio>
#include <dlfcn.h>

#include "internal.h"

Library* OpenLibrary(const char* name, uint32_t version) {
    char libraryName[512];
    if (snprintf(libraryName, sizeof libraryName, "LIBS:%s", name) >=
        static_cast<int>(sizeof libraryName))
        return nullptr;
    if (!ResolveName(libraryName, &ResolvedName)) return nullptr;

    void* module = dlopen(ResolvedName.path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    auto* init = reinterpret_cast<LibraryInitFunction*>(dlsym(module, LibraryInitSymbol));
    Library* base = init ? init() : nullptr;
    if (!base || base->lib_Version < version) {
        dlclose(module);
        return nullptr;
    }
    base->lib_Segment = module;
    return base;
}

void CloseLibrary(Library* library) {
    if (library && library->lib_Segment) dlclose(library->lib_Segment);
}
