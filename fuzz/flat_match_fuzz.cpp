// Differential fuzz target of the linear matcher: random patterns of its class (see
// pattern_generator.h), each compiled once and matched against a few short names by both
// matchers and the reference, and MatchPattern's hand-over checked at small guards.
//
// For each name: the tree must be in the class; the linear matcher and both references
// agree; far from the guard MatchPattern gives the same, and so does the backtracking
// matcher (unless its work limit ended it) with the guard at the level bound. The shallowest level
// that FlatMatchLevel computes must be exact: the backtracking matcher matches with the guard armed
// at that level and not at one level less. At a random guard between none and a little beyond the
// level bound, MatchPattern gives what the backtracking matcher gives there, and never reports the
// call cut short; there the backtracking matcher with its memory from the first activation
// and the matcher without memory give the same outcome. Last, one long name, made of names of the
// pattern one after another, so that it spans several words of positions: there the linear matcher
// must give what its reference gives.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backtracking_reference.h"
#include "failure_memory.h"
#include "flat_reference.h"
#include "match_internal.h"
#include "match_result.h"
#include "pattern.h"
#include "pattern_generator.h"

namespace {

constexpr size_t LongestName = 12;
constexpr size_t NamesPerPattern = 6;
constexpr int32_t FarBudget = 64 * 4096;
// Work the matcher without memory may do on one name: it has no memory to end it sooner.
// A memory ample for these names: the whole bound would cost each call the allocation of
// its tables.
constexpr int64_t ReferenceSteps = int64_t{1} << 20;
constexpr size_t AmpleMemory = size_t{1} << 20;
constexpr size_t LongestPiece = 255;

void Check(bool holds, const std::string& text, const std::string& name, const char* what) {
    if (holds) return;
    fprintf(stderr, "pattern %s name %s: %s\n", text.c_str(), name.c_str(), what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteSource source{data, size, 0};
    Pattern pattern = GeneratePattern(source, PatternClass::Flat);
    std::string text = RenderPattern(pattern);
    PatternNode* tree = CompileAlternatives(text.c_str(), static_cast<int32_t>(text.size())).tree;

    // Repetitions of elements that can match nothing, and repeated groups whose
    // alternatives take the same character, multiply the backtracking matcher's work with
    // every count; shorter names keep such inputs from ending in its work limit.
    bool costly = NullableRepetitions(pattern) > 1 || text.find("#(") != std::string::npos;
    size_t longest = costly ? LongestName / 2 : LongestName;
    for (size_t n = 0; n < NamesPerPattern; ++n) {
        std::string name = GenerateName(source, pattern, longest);
        // The level bound counts characters, as MatchPattern asks for it.
        int64_t bound = FlatLevelBound(tree, CharacterCount(name.c_str(), name.size()));
        Check(bound > 0, text, name, "not in the linear class");

        SetMatchDepthGuard(FarBudget);
        int32_t linear = MatchFlatPattern(name.c_str(), tree);
        Check(linear == (ReferenceMatches(pattern, name) ? 0 : -1), text, name,
              "linear matcher and reference differ");
        Check(MatchFlatReference(name.c_str(), tree) == linear, text, name,
              "linear matcher and its reference differ");
        Check(MatchRegular(name.c_str(), name.size(), tree) == linear, text, name,
              "regular reading and linear matcher differ");
        Check(MatchResult(MatchPattern(name.c_str(), tree)) == linear, text, name,
              "MatchPattern differs far from the guard");
        int32_t level = FlatMatchLevel(name.c_str(), name.size(), tree, FlatLevelDeepest);
        Check((level > 0) == (linear == 0), text, name, "a level where nothing matches");
        Check(level <= bound, text, name, "the shallowest level lies beyond the bound");
        // Every shallowest match lies within the bound, so at a guard there the backtracking
        // matcher must give the linear result, and its search stays small.
        SetMatchDepthGuard(static_cast<int32_t>(bound * 64));
        MatchOutcome backtracking = MatchBacktracking(name.c_str(), tree);
        if (backtracking == MatchOutcome::CutShort) continue; // the work limit ended it
        Check(MatchResult(backtracking) == linear, text, name, "the two matchers differ");

        if (level > 0) {
            SetMatchDepthGuard(level * 64);
            MatchOutcome at = MatchBacktracking(name.c_str(), tree);
            Check(at == MatchOutcome::Match || at == MatchOutcome::CutShort, text, name,
                  "the backtracking matcher needs more levels than the shallowest");
            SetMatchDepthGuard(level * 64 - 1);
            MatchOutcome below = MatchBacktracking(name.c_str(), tree);
            Check(below != MatchOutcome::Match, text, name,
                  "the backtracking matcher matches above the shallowest level");
        }

        int32_t guard = static_cast<int32_t>(NextByte(source) % (bound + 3));
        SetMatchDepthGuard(guard * 64);
        MatchOutcome handed = MatchPattern(name.c_str(), tree);
        Check(handed != MatchOutcome::CutShort, text, name,
              "MatchPattern cut short in the linear class");
        MatchOutcome guarded = MatchBacktracking(name.c_str(), tree);
        Check(MatchResult(handed) == MatchResult(guarded) || guarded == MatchOutcome::CutShort,
              text, name, "MatchPattern differs from the backtracking matcher at a small guard");
        // With its memory from the first activation, the backtracking matcher gives what the
        // matcher without memory gives, to the outcome, wherever that one is decided.
        MatchMemoryAfterSteps = 0;
        MatchMemoryBytes = AmpleMemory;
        MatchOutcome remembered = MatchBacktracking(name.c_str(), tree);
        MatchMemoryAfterSteps = DefaultMemoryAfterSteps;
        MatchMemoryBytes = FailureMemoryBytes;
        MatchOutcome plain = MatchWithoutMemory(name.c_str(), tree, ReferenceSteps);
        Check(plain == MatchOutcome::CutShort || remembered == plain, text, name,
              "the matchers with and without memory differ");
        Check(guarded == MatchOutcome::CutShort || plain == MatchOutcome::CutShort ||
                  guarded == plain,
              text, name, "the matcher without memory differs from the backtracking matcher");
    }

    size_t length = NextByte(source) * size_t{4};
    std::string name;
    while (name.size() < length) {
        std::string piece = GenerateName(source, pattern, LongestPiece);
        if (piece.empty()) piece.push_back('x');
        name += piece;
    }
    if (name.size() > FlatLongestName) name.resize(FlatLongestName);
    int32_t linear = MatchFlatPattern(name.c_str(), tree);
    Check(linear == MatchFlatReference(name.c_str(), tree), text, name,
          "linear matcher and its reference differ on a long name");
    Check(MatchRegular(name.c_str(), name.size(), tree) == linear, text, name,
          "regular reading and linear matcher differ on a long name");
    FreePattern(tree);
    return 0;
}
