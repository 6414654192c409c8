// For now every argument is a plain name: the list is the command line as typed.

#include "expand.h"

int32_t ExpandArguments(int32_t argc, char** argv, int32_t* newCount, char*** newVector) {
    *newCount = argc;
    *newVector = argv;
    return 0;
}
