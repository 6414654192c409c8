// What the pattern engine's own files, its tests and its fuzz targets share beyond
// pattern.h: the parts of the matcher.
#pragma once

#include <cstdint>

#include "pattern.h"

// Activations that the running outside call of the backtracking matcher may still start;
// below 0 once the call has met MatchStepLimit (it then counts as not matching).
extern int64_t MatchStepsLeft;
