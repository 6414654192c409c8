// The pattern engine: compiles one path component with wildcards into a tree of
// PatternNode records, and matches names against the tree.
#pragma once

#include <cstddef>
#include <cstdint>

// One node of a compiled pattern: a run of pattern text, a group or a repetition.
struct PatternNode {
    PatternNode* next;        // next element of the same alternative; NULL after the last
    PatternNode* alternative; // first node of the next alternative (first nodes only)
    PatternNode* sub;         // group or repetition: the alternatives list inside it
    PatternNode* resume;      // matcher only: link of the continuation chain
    const char* literal;      // run: its first character, inside the pattern text
    int16_t literalLength;    // run: pattern characters in it; 0 for groups and repetitions
    int16_t kind;             // RepetitionKind for a repetition, 0 otherwise
    int16_t repeatsLeft;      // matcher only: repetitions still to go; 0 between matches
};

constexpr int16_t RepetitionKind = 35; // the code of '#'

// Compiling. Every function takes a span of a NUL-terminated pattern text: its start and
// length. Runs point into the text, which must outlive the tree, unchanged. There is no
// result for a syntax error: a malformed pattern prints a message and gives the tree
// built from it. A NULL tree means nothing was compiled: an empty span, a first
// alternative that is empty, or a node that could not be allocated or the reserved stack
// ran out, which `outOfMemory` tells apart from the others.
struct CompiledPattern {
    PatternNode* tree; // the alternatives list of the whole span
    bool outOfMemory;  // the compile gave NULL for want of memory or stack
};
CompiledPattern CompileAlternatives(const char* text, int32_t length);
void FreePattern(PatternNode* node);

// What matching a name gives. The work limit and the depth guard leave a name undecided
// that the pattern may still name; a call that ran out of the reserved stack decides
// nothing, and no other name would fare better.
enum class MatchOutcome {
    Match,
    NoMatch,
    // No match within the depth guard, where a try deeper than it allows could have
    // matched: the name matches only deeper, the guard turned a try away in a call that
    // found no match, or every character the pattern takes lies deeper than the guard.
    TooDeep,
    CutShort,   // the work limit ended the call before it found a match
    OutOfStack, // the reserved stack ran out before a match was found
};

// Matches the whole of `name` against `tree`; a NULL tree matches the empty name only.
MatchOutcome MatchPattern(const char* name, PatternNode* tree) __attribute__((nonnull(1)));

// Arms the bound on how deeply matcher activations nest: a budget in bytes, of which every
// activation takes 64, so budgetBytes / 64 levels, the call from outside being level 1.
// Each arming replaces the one before.
void SetMatchDepthGuard(int32_t budgetBytes);

// The bytes of stack that compiling the component of `length` characters at `text` and
// matching names against its tree may take. The walker reserves them (ReserveStack)
// before the compile; where the reserve runs out all the same, the compile gives NULL
// with `outOfMemory` set, and a match gives MatchOutcome::OutOfStack.
size_t PatternStackBytes(const char* text, int32_t length);

// Process-wide state of the engine.
constexpr int32_t MatchDepthUnbounded = INT32_MAX; // the guard before its first arming
extern int32_t MatchDepthGuard;                    // deepest level a matcher activation may run at
// Work one outside call of the backtracking matcher may do: activations and their loop
// turns, run characters tried, chain entries passed and chain entries looked up in its
// memory, one unit each. About 2.1 million: a call cut short ends within a tenth of a
// second.
constexpr int64_t MatchStepLimit = int64_t{1} << 21;
