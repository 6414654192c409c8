// Differential fuzz target of the matcher: random patterns that mean the same as ordinary
// regular expressions (see pattern_generator.h for which), compiled and matched against a
// few names by the regular reading, the backtracking matcher and MatchPattern, each result
// compared with the reference matcher over name positions.
//
// Names are short and the guard is far away, so only the work limit could turn a
// match into a miss; a call that meets the limit is not compared. (The matcher's work
// grows with the ambiguity of a repeated element to the power of the name's length: a
// group of seven ways to match one character, repeated over ten characters, costs it
// seconds under the sanitizers. Names of seven keep each input to milliseconds.)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "match_internal.h"
#include "pattern.h"
#include "pattern_generator.h"
#include "pattern_walks.h"

namespace {

constexpr size_t LongestName = 7;
constexpr size_t NamesPerPattern = 6;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteSource source{data, size, 0};
    Pattern pattern = GeneratePattern(source, PatternClass::Regular);
    if (NullableRepetitions(pattern) > 1) return 0;
    std::string text = RenderPattern(pattern);
    PatternNode* tree = CompileAlternatives(text.c_str(), static_cast<int32_t>(text.size())).tree;

    SetMatchDepthGuard(64 * 4096);
    for (size_t n = 0; n < NamesPerPattern; ++n) {
        std::string name = GenerateName(source, pattern, LongestName);
        bool expected = ReferenceMatches(pattern, name);
        if ((MatchRegular(name.c_str(), name.size(), tree) == 0) != expected) {
            fprintf(stderr, "pattern %s name %s: regular reading %d\n", text.c_str(), name.c_str(),
                    expected ? 0 : 1);
            std::abort();
        }
        // The backtracking matcher itself, and MatchPattern, which hands the trees of its
        // class to the linear matcher.
        MatchOutcome backtracking = MatchBacktracking(name.c_str(), tree);
        bool matched = backtracking == MatchOutcome::Match;
        if (!AllRepeatsZero(tree)) std::abort();
        if (backtracking != MatchOutcome::CutShort && matched != expected) {
            fprintf(stderr, "pattern %s name %s: backtracking matcher %d\n", text.c_str(),
                    name.c_str(), matched ? 1 : 0);
            std::abort();
        }
        MatchOutcome handed = MatchPattern(name.c_str(), tree);
        matched = handed == MatchOutcome::Match;
        if (!AllRepeatsZero(tree)) std::abort();
        if (handed != MatchOutcome::CutShort && matched != expected) {
            fprintf(stderr, "pattern %s name %s: MatchPattern %d\n", text.c_str(), name.c_str(),
                    matched ? 1 : 0);
            std::abort();
        }
    }
    FreePattern(tree);
    return 0;
}
