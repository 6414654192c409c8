// The process-wide handle of quarnel.library.

#include "quarnel.h"

QuarnelLibrary* QuarnelBase = nullptr;
