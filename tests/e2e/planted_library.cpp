// Modules planted where the tool looks for quarnel.library, built from this file:
//   planted_library    loading it prints a line and ends the process with exit code 3,
//                      so a run shows whether it was loaded where it must not be;
//   no_entry_library   (PLANTED_WITHOUT_ENTRY) a module that loads but lacks the
//                      library's entry, so it must be refused.

#include <unistd.h>

#include "host.h"

#ifndef PLANTED_WITHOUT_ENTRY
extern "C" __attribute__((visibility("default"))) Library* LibraryInit() {
    static const char text[] = "planted quarnel.library loaded\n";
    if (write(1, text, sizeof text - 1) < 0) _exit(4);
    _exit(3);
}
#else
extern "C" __attribute__((visibility("default"))) int PlantedWithoutEntry() { return 0; }
#endif
