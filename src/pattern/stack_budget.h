// The stack that the pattern engine's recursion takes for each level it nests, for the
// engine's own files and the test that measures them (tests/pattern/stack_test.cpp).
#pragma once

#include <cstddef>

#include "host.h"

// Bytes per level, as this build's frames take them, with room to spare for the
// processors and compilers the tool is built with (optimised, the three take 160, 112 and
// 416 bytes on x86-64, 192, 112 and 416 on aarch64): the frames of one level of the
// compile (CompileAlternativesIn, CompilePatternIn and the element between them), of the
// backtracking matcher (one MatchAtLevel activation) and of the linear matcher (one
// group: ListEnds with two tables of name positions, or, for a name whose match lies
// beyond the level bound, ListLevels with two tables of levels, 1,120 bytes).
constexpr size_t CompileLevelBytes = 256 * StackFrameFactor;
constexpr size_t BacktrackLevelBytes = 160 * StackFrameFactor;
// The linear matcher's tables are most of its frames, so a sanitized or unoptimised build
// adds less there than the factor would: its frames measure below 1,536 bytes.
constexpr size_t FlatLevelBytes = StackFrameFactor == 1 ? 1152 : 1536;

// The frames between the walker and the first recursive one, and those of the engine's
// calls into itself that do not recurse.
constexpr size_t EngineEntryBytes = 4096 * StackFrameFactor;
