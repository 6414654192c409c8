// The current directory of the expansion. Names are resolved from it; the process's
// own working directory is never changed.

#include <fcntl.h>

#include "internal.h"

int CurrentDirectoryDescriptor() { return AT_FDCWD; }
