// Differential fuzz target of the linear matcher: random flat patterns (see
// pattern_generator.h), each compiled once and matched against a few short names by both
// matchers and the reference, and MatchPattern's choice between the two checked at the
// depth bound that it works out.
//
// For each name: the tree must count as flat; far from the guard, the linear matcher, the
// backtracking one (unless the activation limit ended it) and the reference agree; with the
// guard armed at exactly the levels that FlatPatternLevels gives, the backtracking matcher
// still gives its unbounded result, so the bound holds; and at a guard below it,
// MatchPattern gives what the backtracking matcher gives there. Last, one long name, made
// of names of the pattern one after another, so that it spans several words of positions:
// there the linear matcher must give what its reference gives.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "match_internal.h"
#include "pattern.h"
#include "pattern_generator.h"

namespace {

constexpr size_t LongestName = 12;
constexpr size_t NamesPerPattern = 6;
constexpr int32_t FarBudget = 64 * 4096;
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
    PatternNode* tree = CompileAlternatives(text.c_str(), static_cast<int32_t>(text.size()));

    for (size_t n = 0; n < NamesPerPattern; ++n) {
        std::string name = GenerateName(source, pattern, LongestName);
        int64_t levels = FlatPatternLevels(tree, name.size(), FarBudget);
        Check(levels > 0, text, name, "not flat");

        SetMatchDepthGuard(FarBudget);
        int32_t linear = MatchFlatPattern(name.c_str(), tree);
        Check(linear == (ReferenceMatches(pattern, name) ? 0 : -1), text, name,
              "linear matcher and reference differ");
        Check(MatchPattern(name.c_str(), tree, nullptr) == linear, text, name,
              "MatchPattern differs far from the guard");
        int32_t backtracking = MatchBacktracking(name.c_str(), tree, nullptr);
        if (MatchStepsLeft < 0) continue; // the activation limit ended it
        Check(backtracking == linear, text, name, "the two matchers differ");

        SetMatchDepthGuard(static_cast<int32_t>(levels * 64));
        Check(MatchBacktracking(name.c_str(), tree, nullptr) == backtracking, text, name,
              "the backtracking matcher needs more levels than the bound");
        Check(MatchPattern(name.c_str(), tree, nullptr) == linear, text, name,
              "MatchPattern differs at the bound");

        int32_t below = static_cast<int32_t>(NextByte(source) % levels);
        SetMatchDepthGuard(below * 64);
        Check(MatchPattern(name.c_str(), tree, nullptr) ==
                  MatchBacktracking(name.c_str(), tree, nullptr),
              text, name, "MatchPattern differs below the bound");
    }

    size_t length = NextByte(source) * size_t{4};
    std::string name;
    while (name.size() < length) {
        std::string piece = GenerateName(source, pattern, LongestPiece);
        if (piece.empty()) piece.push_back('x');
        name += piece;
    }
    if (name.size() > FlatLongestName) name.resize(FlatLongestName);
    Check(MatchFlatPattern(name.c_str(), tree) == MatchFlatReference(name.c_str(), tree), text,
          name, "linear matcher and its reference differ on a long name");
    FreePattern(tree);
    return 0;
}
