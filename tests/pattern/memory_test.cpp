// The backtracking matcher's memory of failed states: the patterns whose names it decides
// that the work limit once left undecided, with their answers; the same results as the
// matcher without memory (tests/support/backtracking_reference.h) over every small
// pattern drawn and at guards near and far; and a memory that runs full.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backtracking_reference.h"
#include "failure_memory.h"
#include "match_internal.h"
#include "match_result.h"
#include "pattern.h"
#include "pattern_walks.h"

namespace {

constexpr int32_t WalkerBudget = 65536; // 1024 levels, as the walker arms the guard

std::string Repeat(const char* text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// The tree points into `pattern`, which must outlive it; syntax messages are dropped.
PatternNode* Compile(const char* pattern) {
    testing::internal::CaptureStdout();
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
    testing::internal::GetCapturedStdout();
    return tree;
}

// The memory from the first activation on, and the bound on its bytes, for one test.
struct MemorySettings {
    explicit MemorySettings(int64_t afterSteps, size_t bytes = FailureMemoryBytes) {
        MatchMemoryAfterSteps = afterSteps;
        MatchMemoryBytes = bytes;
    }
    ~MemorySettings() {
        MatchMemoryAfterSteps = DefaultMemoryAfterSteps;
        MatchMemoryBytes = FailureMemoryBytes;
    }
};

// The seven names, as long as the host's names go, or shortened to 10 characters or
// fewer, where the matcher without memory mostly ends too.
std::vector<std::string> SevenNames(bool shortened) {
    int n = shortened ? 3 : 127;
    return {std::string(shortened ? 8 : 255, 'a'),
            std::string(shortened ? 7 : 254, 'a') + "b",
            Repeat("ab", n) + "z",
            Repeat("ab", n) + "c",
            std::string(shortened ? 8 : 255, 'b'),
            std::string(shortened ? 5 : 40, 'a') + "b",
            Repeat("ab", shortened ? 0 : 118) + "aababaabaz"};
}

constexpr MatchOutcome M = MatchOutcome::Match;
constexpr MatchOutcome N = MatchOutcome::NoMatch;
constexpr MatchOutcome C = MatchOutcome::CutShort;

// Each pattern with its answer for the seven names of 255 characters and fewer, in the
// order of SevenNames: a x 255, a x 254 b, ab x 127 z, ab x 127 c, b x 255, a x 40 b,
// ab x 118 aababaabaz. The second pattern's five repetitions that can match nothing meet
// a x 255 at ever shallower levels near the guard, beyond the memory: the work limit
// still decides that one.
struct TableCase {
    const char* pattern;
    MatchOutcome expected[7];
};
const TableCase Table[] = {
    {"#(#|?)(#)", {M, M, M, M, M, M, M}},
    {"#(#|?)#", {M, M, M, M, M, M, M}},
    {"#(#|#|?)", {M, M, M, M, M, M, M}},
    {"#(#|#|a)#((#)|%)#((#|a)|a)#(#|#)(#)|?", {C, N, N, N, N, N, N}},
    {"#(%%|a)b", {N, M, N, N, N, M, N}},
    {"#(a#(b|%))?", {M, M, N, N, N, M, N}},
    {"#(#|a)", {M, N, N, N, N, N, N}},
    {"#(#|a)a?#", {M, M, N, N, N, M, N}},
};

TEST(MatchMemory, NamesOnceCutShortAreDecided) {
    SetMatchDepthGuard(WalkerBudget);
    std::vector<std::string> names = SevenNames(false);
    for (const TableCase& test : Table) {
        PatternNode* tree = Compile(test.pattern);
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(std::string(test.pattern) + " name " + std::to_string(i));
            EXPECT_EQ(MatchPattern(names[i].c_str(), tree), test.expected[i]);
            EXPECT_TRUE(AllRepeatsZero(tree));
        }
        FreePattern(tree);
    }
}

// The same patterns over the seven names shortened, where the matcher without memory
// decides them too: the same result with the memory from the first activation on, at
// the walker's guard and at guards that cut the search.
TEST(MatchMemory, TableAgreesWithTheMatcherWithoutMemory) {
    MemorySettings fromTheStart(0);
    int compared = 0;
    std::vector<std::string> names = SevenNames(true);
    for (int32_t levels : {8, 12, 20, 1024}) {
        SetMatchDepthGuard(levels * 64);
        for (const TableCase& test : Table) {
            PatternNode* tree = Compile(test.pattern);
            for (const std::string& name : names) {
                SCOPED_TRACE(std::string(test.pattern) + " name " + name + " levels " +
                             std::to_string(levels));
                MatchOutcome reference = MatchWithoutMemory(name.c_str(), tree, 1 << 22);
                if (reference == MatchOutcome::CutShort) continue;
                ++compared;
                EXPECT_EQ(MatchBacktracking(name.c_str(), tree), reference);
                // MatchPattern turns away what the regular reading rejects as not matching,
                // where backtracking may have met the guard first.
                EXPECT_EQ(MatchResult(MatchPattern(name.c_str(), tree)), MatchResult(reference));
                EXPECT_TRUE(AllRepeatsZero(tree));
            }
            FreePattern(tree);
        }
    }
    // Only the second pattern's search runs past the reference's limit, on some names.
    EXPECT_GT(compared, 190);
}

// The second pattern of the table matches n a (n of 2 or more) at 2n + 7 levels and no
// fewer: one level less, and the guard turns its match away. The matcher without memory,
// quick up to 5 a, and the one with memory give that on both sides of the line.
TEST(MatchMemory, ShallowestMatchOfNestedEmptyRepetitions) {
    MemorySettings fromTheStart(0);
    PatternNode* tree = Compile("#(#|#|a)#((#)|%)#((#|a)|a)#(#|#)(#)|?");
    for (int n = 2; n <= 5; ++n) {
        std::string name(static_cast<size_t>(n), 'a');
        for (int32_t levels : {2 * n + 6, 2 * n + 7}) {
            SCOPED_TRACE(name + " levels " + std::to_string(levels));
            SetMatchDepthGuard(levels * 64);
            MatchOutcome expected = levels == 2 * n + 7 ? M : MatchOutcome::TooDeep;
            EXPECT_EQ(MatchWithoutMemory(name.c_str(), tree, 1 << 26), expected);
            EXPECT_EQ(MatchBacktracking(name.c_str(), tree), expected);
            EXPECT_TRUE(AllRepeatsZero(tree));
        }
    }
    FreePattern(tree);
}

uint64_t NextRandom(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Random small patterns of every shape the compiler takes, malformed ones included, and
// names of a and b: with the memory from the first activation, and with a memory too
// small to hold much, the backtracking matcher gives exactly what the matcher without
// memory gives, too deep included, wherever that one is not cut short.
TEST(MatchMemory, SameResultsAsWithoutMemory) {
    const char alphabet[] = "#()|ab%?#(";
    uint64_t state = 0x9e37'79b9'7f4a'7c15ULL;
    int64_t compared = 0;
    int64_t matched = 0;
    int64_t tooDeep = 0;
    for (size_t bytes : {size_t{1} << 20, size_t{100} << 10}) {
        MemorySettings memory(0, bytes);
        for (int round = 0; round < 6000; ++round) {
            std::string pattern;
            auto length = static_cast<size_t>(2 + NextRandom(state) % 11);
            for (size_t k = 0; k < length; ++k) pattern += alphabet[NextRandom(state) % 10];
            PatternNode* tree = Compile(pattern.c_str());
            for (int n = 0; n < 4; ++n) {
                std::string name;
                auto nameLength = static_cast<size_t>(NextRandom(state) % 8);
                for (size_t k = 0; k < nameLength; ++k) name += "ab"[NextRandom(state) % 2];
                for (int32_t levels : {3, 6, 12, 1024}) {
                    SetMatchDepthGuard(levels * 64);
                    MatchOutcome reference = MatchWithoutMemory(name.c_str(), tree, 1 << 16);
                    if (reference == MatchOutcome::CutShort) continue;
                    MatchOutcome remembered = MatchBacktracking(name.c_str(), tree);
                    ASSERT_EQ(remembered, reference)
                        << pattern << " name " << name << " levels " << levels;
                    ASSERT_TRUE(AllRepeatsZero(tree));
                    ++compared;
                    matched += reference == MatchOutcome::Match;
                    tooDeep += reference == MatchOutcome::TooDeep;
                }
            }
            FreePattern(tree);
        }
    }
    // The draw reaches all three outcomes, many times.
    EXPECT_GT(compared, 40000);
    EXPECT_GT(matched, 2000);
    EXPECT_GT(tooDeep, 500);
}

// A memory bounded below what the search needs fills up: what it holds still decides, and
// the work limit bounds the rest. With room for its first tables only, a x 254 b against
// #(a#(b|%))? is still found; ab x 127 c, which needs the memory whole, is cut short again.
TEST(MatchMemory, AFullMemoryLeavesTheRestToTheWorkLimit) {
    SetMatchDepthGuard(WalkerBudget);
    PatternNode* tree = Compile("#(a#(b|%))?");
    const std::string matching = std::string(254, 'a') + "b";
    const std::string failing = Repeat("ab", 127) + "c";
    {
        MemorySettings small(DefaultMemoryAfterSteps, size_t{100} << 10);
        EXPECT_EQ(MatchPattern(failing.c_str(), tree), MatchOutcome::CutShort);
        EXPECT_TRUE(AllRepeatsZero(tree));
    }
    {
        MemorySettings none(DefaultMemoryAfterSteps, 0);
        EXPECT_EQ(MatchPattern(failing.c_str(), tree), MatchOutcome::CutShort);
    }
    EXPECT_EQ(MatchPattern(matching.c_str(), tree), MatchOutcome::Match);
    EXPECT_EQ(MatchPattern(failing.c_str(), tree), MatchOutcome::NoMatch);
    EXPECT_TRUE(AllRepeatsZero(tree));
    FreePattern(tree);
}

} // namespace
