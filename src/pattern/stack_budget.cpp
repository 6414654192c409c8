// The stack budget of one component: the bytes that compiling it and matching names
// against its tree may take, worked out from its text before it is compiled.
//
// Each level that the compile nests is entered for a '#' or a '(' of the text, each at a
// position of its own, so a component nests at most one level more than it holds of these
// characters. The linear matcher nests no deeper than the tree. The backtracking matcher
// nests as deep as the depth guard lets it, whatever the pattern. The compile and the
// match never run at once, so the budget is the largest of the three.

#include <algorithm>
#include <cstdint>

#include "pattern.h"
#include "stack_budget.h"

size_t PatternStackBytes(const char* text, int32_t length) {
    size_t levels = 1;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '#' || text[i] == '(') ++levels;
    }
    size_t compile = levels * CompileLevelBytes;
    size_t flat = levels * FlatLevelBytes;
    // An unarmed guard bounds nothing: no reserve is large enough then.
    size_t guardLevels = MatchDepthGuard > 0 ? static_cast<size_t>(MatchDepthGuard) : 0;
    size_t backtrack = guardLevels <= SIZE_MAX / 2 / BacktrackLevelBytes
                           ? guardLevels * BacktrackLevelBytes
                           : SIZE_MAX / 2;
    return EngineEntryBytes + std::max({compile, flat, backtrack});
}
