// Argument expansion: replaces the argument vector by the names its arguments stand for.
#pragma once

#include <cstdint>

// Replaces the caller's count and vector by the expanded list (entry 0 the command's
// name, NULL after the last name). Returns 0; on failure -1, with the count set to 0
// and the vector left as it was.
int32_t ExpandArguments(int32_t argc, char** argv, int32_t* newCount, char*** newVector);
