// A match's outcome as the pattern engine's tables of cases write it: 0 for a match, -1
// for every other outcome. The tests of the work limit, the depth guard and the stack
// reserve name the outcome itself.
#pragma once

#include <cstdint>

#include "pattern.h"

inline int32_t MatchResult(MatchOutcome outcome) { return outcome == MatchOutcome::Match ? 0 : -1; }

// The outcome of a name that the tables write as 0 or -1 and that neither the work limit
// nor the depth guard leaves undecided.
inline MatchOutcome DecidedOutcome(int32_t result) {
    return result == 0 ? MatchOutcome::Match : MatchOutcome::NoMatch;
}
