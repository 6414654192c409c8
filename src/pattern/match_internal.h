// What the pattern engine's own files, its tests and its fuzz targets share beyond
// pattern.h: the two matchers behind MatchPattern and what they have in common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pattern.h"
#include "utf8.h"

// Whether the `length` bytes at `text` are all ASCII: then every byte is a character of
// its own. Four words of eight (four) bytes cover a name of up to 32 bytes, overlapping as
// its length needs, so that the common name costs no loop and no byte is read outside it;
// a longer name reads the words between them as well.
inline uint64_t LoadBytes(const char* text) {
    uint64_t word;
    memcpy(&word, text, sizeof word);
    return word;
}

inline bool IsAscii(const char* text, size_t length) {
    uint64_t high = 0;
    if (length >= 8) {
        size_t last = length - 8;
        high = LoadBytes(text) | LoadBytes(text + (last < 8 ? last : 8)) |
               LoadBytes(text + (length >= 16 ? length - 16 : 0)) | LoadBytes(text + last);
        for (size_t i = 16; i + 16 < length; i += 8) high |= LoadBytes(text + i);
    } else if (length >= 4) {
        uint32_t first, last;
        memcpy(&first, text, sizeof first);
        memcpy(&last, text + length - 4, sizeof last);
        high = first | last;
    } else {
        for (size_t i = 0; i < length; ++i) high |= static_cast<unsigned char>(text[i]);
    }
    return (high & 0x8080'8080'8080'8080ULL) == 0;
}

// The bytes of the character at `text` in a NUL-terminated name or pattern: one valid
// UTF-8 sequence, or one byte of any other kind.
inline uint32_t CharacterLength(const char* text) {
    return Utf8Length(reinterpret_cast<const unsigned char*>(text), SIZE_MAX);
}

// The characters of the name of `length` bytes at `text`.
inline size_t CharacterCount(const char* text, size_t length) {
    if (IsAscii(text, length)) return length;
    size_t characters = 0;
    for (size_t i = 0; i < length; i += CharacterLength(text + i)) ++characters;
    return characters;
}

// Matches the characters of a run at `name`, a character of the run against a character
// of the name. Returns the position after them, or NULL when the run fails.
const char* MatchRun(const char* name, const PatternNode* run) __attribute__((nonnull));

// Units a call of the backtracking matcher spends before it begins to remember failed
// states, so that the calls that end sooner pay nothing for the memory; the tests and
// fuzz targets set 0, to remember from the first activation.
constexpr int64_t DefaultMemoryAfterSteps = int64_t{1} << 18;
extern int64_t MatchMemoryAfterSteps;

// The backtracking matcher, which takes every tree: MatchPattern without the choice of
// the linear matcher. Bounded by the depth guard and MatchStepLimit. The first form is
// given the name's length in bytes and whether it is all ASCII, as MatchPattern has
// them; the second finds them itself.
MatchOutcome MatchBacktracking(const char* name, size_t length, bool ascii, PatternNode* tree)
    __attribute__((nonnull(1)));
MatchOutcome MatchBacktracking(const char* name, PatternNode* tree) __attribute__((nonnull(1)));

// The linear matcher (flat_match.cpp) of the trees whose repeated elements are each a
// single position. FlatLevelBound: -1 for a tree outside that class; otherwise a level
// that the backtracking matcher's shallowest match of a name of `nameLength` characters
// never exceeds. FlatMatchLevel: that shallowest level itself, for a name of at most
// FlatLevelLongestName bytes, or -1 when no match stays within `deepestLevel` (at
// most FlatLevelDeepest). MatchFlatAscii: the match of the ASCII name of `length` bytes
// without a guard, 0 for a match and -1 for none; a name that is not all ASCII is left to
// the regular reading, which gives that result for these trees. Where the reserved stack
// runs out, FlatMatchLevel and MatchFlatAscii give -1 and the stack stays exhausted
// (LatchStackExhausted). None writes into the tree or counts against the work limit.
constexpr size_t FlatLongestName = 1023;
constexpr size_t FlatLevelLongestName = 255;
constexpr int32_t FlatLevelDeepest = 65534;
int64_t FlatLevelBound(const PatternNode* tree, size_t nameLength);
int32_t FlatMatchLevel(const char* name, size_t length, const PatternNode* tree,
                       int32_t deepestLevel) __attribute__((nonnull(1)));
int32_t MatchFlatAscii(const char* name, size_t length, const PatternNode* tree)
    __attribute__((nonnull(1)));

// The regular reading of a tree (regular_match.cpp): 0 when the name of `length` bytes is
// in the tree's ordinary regular language, -1 when it is not, decided without the depth
// guard or the work limit; Undecided where it lacks the memory or the stack to prepare the
// tree, which it does once and keeps for the next calls. Every name that the
// backtracking matcher matches is in it. ForgetRegularReading drops what it keeps of a
// tree that is being released.
constexpr int32_t Undecided = 1;
int32_t MatchRegular(const char* name, size_t length, const PatternNode* tree)
    __attribute__((nonnull(1)));
void ForgetRegularReading(const PatternNode* tree);

// The shallowest level at which the backtracking matcher can take a name character from
// `tree`: one for the call from outside and one for each group and repetition around the
// shallowest position of a run. Every activation works one level deeper than the one
// that began the group or repetition it works in, or than the one whose chain it takes
// from, so no path reaches a position of a run within fewer. A name that is not empty
// cannot match where this lies beyond the depth guard. NoTakingLevel for a tree without
// positions; 1 where the reading lacks the memory or the stack to prepare the tree.
constexpr int32_t NoTakingLevel = INT32_MAX;
int32_t ShallowestTakingLevel(const PatternNode* tree);
