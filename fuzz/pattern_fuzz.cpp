// Fuzz target of the pattern engine: compiles a pattern and matches a few names against
// the one tree, checking what must hold after every call, that every name the
// backtracking matcher matches is in the tree's regular reading, that MatchPattern gives
// what the backtracking matcher gives at small guards, and that the linear matcher agrees
// with the backtracking one wherever it takes the tree; and that the backtracking matcher
// with its memory of failed states gives what the matcher without memory gives.
//
// Input: the pattern, then each name, separated by newlines, each copied into a buffer of
// its own exact size, so that reading past a terminator is caught.
//
// The backtracking matcher takes exponential time, bounded by the depth guard and the
// work limit: a repetition tries as many counts as characters are left, also when
// its element matches only the empty string, so with L characters left the work grows
// roughly like L + 1 to the power of the levels allowed. So names are short, the pattern
// holds at most three repetitions, and the guard allows 8 and 5 levels: inputs that take
// seconds would stall the run without reaching any code that these do not.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backtracking_reference.h"
#include "failure_memory.h"
#include "flat_reference.h"
#include "match_internal.h"
#include "match_result.h"
#include "pattern.h"
#include "pattern_walks.h"

namespace {

constexpr size_t LongestPattern = 24;
constexpr size_t MostRepetitions = 3; // '#' characters in the pattern
constexpr size_t LongestName = 6;
constexpr size_t MostNames = 4;
// Work the matcher without memory may do on one name; a memory ample for these names
// (the whole bound would cost each call the allocation of its tables), and one that
// fills at once.
constexpr int64_t ReferenceSteps = int64_t{1} << 20;
constexpr size_t AmpleMemory = size_t{1} << 20;
constexpr size_t SmallMemory = size_t{100} << 10;

void Check(bool holds) {
    if (!holds) std::abort();
}

// A NUL-terminated copy of `length` bytes, cut at an embedded NUL as a C string would be.
std::vector<char> TextOf(const uint8_t* bytes, size_t length) {
    const void* nul = memchr(bytes, 0, length);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
    std::vector<char> text(bytes, bytes + length);
    text.push_back('\0');
    text.shrink_to_fit();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<char>> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') continue;
        size_t longest = pieces.empty() ? LongestPattern : LongestName;
        if (i - start > longest || pieces.size() > MostNames) return 0;
        pieces.push_back(TextOf(data + start, i - start));
        start = i + 1;
    }

    const char* pattern = pieces[0].data();
    size_t patternLength = strlen(pattern);
    size_t repetitions = 0;
    for (size_t i = 0; i < patternLength; ++i) repetitions += pattern[i] == '#';
    if (repetitions > MostRepetitions) return 0;
    const auto length = static_cast<int32_t>(patternLength);
    PatternNode* tree = CompileAlternatives(pattern, length).tree;
    Check(RunsInside(tree, pattern, length));

    SetMatchDepthGuard(512);
    std::vector<MatchOutcome> results;
    for (size_t n = 1; n < pieces.size(); ++n) {
        const char* name = pieces[n].data();
        MatchOutcome result = MatchPattern(name, tree);
        Check(result != MatchOutcome::OutOfStack); // nothing reserved: no floor to meet
        Check(AllRepeatsZero(tree));
        results.push_back(result);
        // The backtracking matcher only takes paths away from the regular reading, so
        // MatchPattern may turn away the names that the reading rejects.
        int32_t regular = MatchRegular(name, strlen(name), tree);
        Check(regular == 0 || regular == -1);
        if (result == MatchOutcome::Match || MatchBacktracking(name, tree) == MatchOutcome::Match)
            Check(regular == 0);
        Check(AllRepeatsZero(tree));
        // What MatchPattern turns away before backtracking, or hands to the linear matcher,
        // the backtracking matcher gives too, wherever its work limit did not end it.
        MatchOutcome backtracking = MatchBacktracking(name, tree);
        if (backtracking != MatchOutcome::CutShort)
            Check(MatchResult(result) == MatchResult(backtracking));
    }
    // The same names again, last to first: a call's result never depends on earlier calls.
    for (size_t n = pieces.size() - 1; n >= 1; --n) {
        Check(MatchPattern(pieces[n].data(), tree) == results[n - 1]);
        Check(AllRepeatsZero(tree));
    }

    // A smaller budget moves the guard's bound to other places in the search.
    SetMatchDepthGuard(320);
    for (size_t n = 1; n < pieces.size(); ++n) {
        MatchOutcome first = MatchPattern(pieces[n].data(), tree);
        Check(AllRepeatsZero(tree));
        Check(MatchPattern(pieces[n].data(), tree) == first);
        MatchOutcome backtracking = MatchBacktracking(pieces[n].data(), tree);
        if (backtracking != MatchOutcome::CutShort)
            Check(MatchResult(first) == MatchResult(backtracking));
    }

    // With its memory from the first activation, and with a memory too small to hold much,
    // the backtracking matcher gives what the matcher without memory gives, to the outcome,
    // wherever that one is decided: at guards of 3, 5 and 8 levels and far from the guard.
    for (int32_t budget : {192, 320, 512, 64 * 4096}) {
        SetMatchDepthGuard(budget);
        for (size_t n = 1; n < pieces.size(); ++n) {
            const char* name = pieces[n].data();
            MatchOutcome plain = MatchWithoutMemory(name, tree, ReferenceSteps);
            Check(AllRepeatsZero(tree));
            for (size_t bytes : {AmpleMemory, SmallMemory}) {
                MatchMemoryAfterSteps = 0;
                MatchMemoryBytes = bytes;
                MatchOutcome remembered = MatchBacktracking(name, tree);
                MatchMemoryAfterSteps = DefaultMemoryAfterSteps;
                MatchMemoryBytes = FailureMemoryBytes;
                Check(AllRepeatsZero(tree));
                Check(plain == MatchOutcome::CutShort || remembered == plain);
            }
        }
    }

    // Where the linear matcher takes the tree, far from the guard, the linear matcher gives what
    // the backtracking one gives, malformed patterns included.
    SetMatchDepthGuard(64 * 4096);
    for (size_t n = 1; n < pieces.size(); ++n) {
        const char* name = pieces[n].data();
        if (MatchBacktracking(name, tree) == MatchOutcome::Match) {
            Check(MatchRegular(name, strlen(name), tree) == 0);
        }
        if (FlatLevelBound(tree, strlen(name)) < 0) continue;
        MatchOutcome backtracking = MatchBacktracking(name, tree);
        if (backtracking != MatchOutcome::CutShort)
            Check(MatchFlatPattern(name, tree) == MatchResult(backtracking));
    }

    FreePattern(tree);
    return 0;
}
