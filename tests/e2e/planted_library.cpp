// A quarnel.library planted where the tool must never look for one: loading it prints
// a line and ends the process with exit code 3, so a run shows whether it was loaded.

#include <unistd.h>

#include "host.h"

extern "C" __attribute__((visibility("default"))) Library* LibraryInit() {
    static const char text[] = "planted quarnel.library loaded\n";
    if (write(1, text, sizeof text - 1) < 0) _exit(4);
    _exit(3);
}
