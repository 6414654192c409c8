// What the pattern engine's own files, its tests and its fuzz targets share beyond
// pattern.h: the two matchers behind MatchPattern and what they have in common.
#pragma once

#include <cstdint>

#include "pattern.h"

// Activations that the running outside call of the backtracking matcher may still start;
// below 0 once the call has met MatchStepLimit (it then counts as not matching). A call
// that MatchPattern hands to the linear matcher leaves it at MatchStepLimit.
extern int64_t MatchStepsLeft;

// Matches the characters of a run at `name`. Returns the position after them, or NULL
// when the run fails.
const char* MatchRun(const char* name, const PatternNode* run) __attribute__((nonnull));

// The backtracking matcher, which takes every tree: MatchPattern without the choice of
// the linear matcher. Bounded by the depth guard and MatchStepLimit.
int32_t MatchBacktracking(const char* name, PatternNode* node, PatternNode* continuation)
    __attribute__((nonnull(1)));

// The linear matcher of flat trees (flat_match.cpp): the longest name it takes, the
// deepest level the backtracking matcher can reach on a flat tree and a name of
// `nameLength` characters (-1 when the tree is not flat, or has more than `mostLevels`
// nodes), and the match itself, 0 or -1 as MatchPattern gives. It writes nothing into the
// tree and is bounded by neither the guard nor the activation limit.
constexpr size_t FlatLongestName = 1023;
int64_t FlatPatternLevels(const PatternNode* tree, size_t nameLength, int64_t mostLevels);
int32_t MatchFlatPattern(const char* name, const PatternNode* tree) __attribute__((nonnull(1)));
// The same for a name whose length is known: `length` characters before its terminator.
int32_t MatchFlatName(const char* name, size_t length, const PatternNode* tree)
    __attribute__((nonnull(1)));

// The same table as MatchFlatPattern, filled one name position at a time with MatchRun:
// the reference that the tests hold the linear matcher against on names of any length.
int32_t MatchFlatReference(const char* name, const PatternNode* tree) __attribute__((nonnull(1)));
