// The regular reading of a tree (MatchRegular) and the names that MatchPattern turns away
// with it: its language as a table, the costly patterns that it decides before any
// backtracking, and its cache of states, which must give the same results when it fills.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flat_reference.h"
#include "match_internal.h"
#include "match_result.h"
#include "pattern.h"
#include "tree_text.h"

namespace {

constexpr int32_t WalkerBudget = 65536;

// The tree's runs point into `pattern`, which must outlive it.
PatternNode* Compile(const char* pattern) {
    testing::internal::CaptureStdout();
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
    testing::internal::GetCapturedStdout();
    return tree;
}

int32_t Regular(const std::string& name, const PatternNode* tree) {
    return MatchRegular(name.c_str(), name.size(), tree);
}

struct ReadingCase {
    const char* pattern;
    const char* name;
    int32_t regular; // MatchRegular
    int32_t matched; // MatchPattern, with the walker's guard
};

// Where the two differ, the backtracking matcher's dropping of pending repetitions took a
// path away; never the other way round.
TEST(RegularReading, LanguageOfTheTree) {
    const ReadingCase cases[] = {
        // Runs, case and the characters of a run.
        {"abc", "abc", 0, 0},
        {"abc", "ABC", 0, 0},
        {"abc", "abd", -1, -1},
        {"a?c", "axc", 0, 0},
        {"a?c", "ac", -1, -1},
        {"a%c", "ac", 0, 0},
        {"'?", "?", 0, 0},
        {"'?", "x", -1, -1},
        {"'%", "%", 0, 0},
        {"a'", "a", -1, -1},
        {"\xe4", "\xc4", -1, -1},
        {"\xe4", "\xe4", 0, 0},
        // Groups and alternatives, empty ones too.
        {"(a|bc)d", "bcd", 0, 0},
        {"(a|bc)d", "abcd", -1, -1},
        {"a()b", "ab", 0, 0},
        {"x|y|z", "z", 0, 0},
        {"(%|a)b", "b", 0, 0},
        {"(a|%)(b|%)", "", 0, 0},
        // Repetitions of every kind of element.
        {"#(ab)c", "ababc", 0, 0},
        {"#(ab)c", "abac", -1, -1},
        {"a#", "a", 0, 0},
        {"a#", "aa", -1, -1},
        {"#%", "", 0, 0},
        {"#(a|bc)", "abca", 0, 0},
        {"#(#a)b", "aaab", 0, 0},
        {"#(#a)b", "aaa", -1, -1},
        {"##(?|%)b", "xyzb", 0, 0},
        {"#(?#?)#(?#?)b", "ab", 0, 0},
        // The dropping rule: the regular reading takes these, the matcher does not.
        {"#(x#y)", "xyxy", 0, -1},
        {"#(a#b)b", "abAAab", 0, -1},
        {"#(#(a)b)c", "bbc", 0, -1},
        {"#(x#y)", "xx", 0, 0},
        // Malformed patterns as the compiler builds them.
        {"(a|b", "b", 0, 0},
        {"#(a", "aaa", 0, 0},
        {"a|", "a", 0, 0},
    };
    SetMatchDepthGuard(WalkerBudget);
    for (const ReadingCase& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " name " + test.name);
        PatternNode* tree = Compile(test.pattern);
        EXPECT_EQ(Regular(test.name, tree), test.regular);
        EXPECT_EQ(MatchPattern(test.name, tree), DecidedOutcome(test.matched));
        EXPECT_TRUE(AllRepeatsZero(tree));
        FreePattern(tree);
    }
}

std::string Repeat(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

struct CostlyCase {
    std::string pattern;
    std::string name;
    MatchOutcome expected;
};

// The patterns whose backtracking over 255-character names once ended at the work limit. A
// name that their regular reading turns away is decided at once, with nothing cut short; a
// name that it takes is backtracked, and mostly decided with the memory of failed states.
TEST(RegularReading, CostlyPatternsDecideNamesTheyCannotMatch) {
    const std::string a254(254, 'a');
    const std::string a255(255, 'a');
    const std::string manyRepeats = Repeat("#(a#?)", 500) + "b";
    const std::string emptyRun = "#(" + std::string(100, '%') + "|a)b";
    const std::string tooDeep = std::string(1024, '#') + "?";
    const CostlyCase cases[] = {
        {manyRepeats, a255, MatchOutcome::NoMatch},
        {manyRepeats, a254 + "b", MatchOutcome::Match},
        {"#(?#?)#(?#?)b", a255, MatchOutcome::NoMatch},
        {"#(?#?)#(?#?)b", a254 + "b", MatchOutcome::Match},
        {emptyRun, a255, MatchOutcome::NoMatch},
        {emptyRun, "aab", MatchOutcome::Match},
        // Taken by the regular reading; each try of the run of 100 signs % costs 100 units,
        // which takes the search past the work limit.
        {emptyRun, a254 + "b", MatchOutcome::CutShort},
        {"#(#a)b", a255, MatchOutcome::NoMatch},
        {"#(#a)b", a254 + "b", MatchOutcome::Match},
        {"##(a|%)b", a255, MatchOutcome::NoMatch},
        {"##(a|%)b", a254 + "b", MatchOutcome::Match},
        // Every name is in the language of 1,024 signs # and a ?, but its ? lies deeper
        // than the guard allows: decided at once too.
        {tooDeep, a255, MatchOutcome::TooDeep},
    };
    SetMatchDepthGuard(WalkerBudget);
    for (const CostlyCase& test : cases) {
        SCOPED_TRACE("pattern " + test.pattern.substr(0, 40) + " name of " +
                     std::to_string(test.name.size()) + " ending in " + test.name.back());
        PatternNode* tree = Compile(test.pattern.c_str());
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), test.expected);
        EXPECT_TRUE(AllRepeatsZero(tree));
        // Whatever the backtracking matcher matches, the regular reading takes.
        if (MatchBacktracking(test.name.c_str(), tree) == MatchOutcome::Match) {
            EXPECT_EQ(Regular(test.name, tree), 0);
        }
        FreePattern(tree);
    }
}

// A position of a run takes a name character only in an activation one level deeper than
// the groups and repetitions around it: where the shallowest position lies beyond the
// guard (5 levels here), a name that is not empty is turned away before any backtracking,
// and the backtracking matcher gives the same. Where a shallower alternative exists, or
// the name is empty, the backtracking matcher decides.
TEST(RegularReading, CharactersBeyondTheGuardAreTurnedAwayAtOnce) {
    const struct {
        const char* pattern;
        const char* name;
        int32_t shallowest; // ShallowestTakingLevel
        int32_t matched;
    } cases[] = {
        {"###?", "a", 4, 0},
        {"####?", "a", 5, -1}, // the ? takes it at level 5, the end is one level more
        {"#####?", "a", 6, -1},
        {"#####?", "", 6, 0},
        // #(ab) is a repetition around a group: two levels to its run.
        {"(#(ab))", "ab", 4, 0},
        {"((#(ab)))", "ab", 5, -1},
        {"(((#(ab))))", "ab", 6, -1},
        {"((((#(ab)))))", "abab", 7, -1},
        {"a|#####(bc)", "bc", 1, -1},
        {"a|#####(bc)", "a", 1, 0},
        {"#(%|(((x))))", "x", 6, -1},
        {"#(%%|%)", "x", NoTakingLevel, -1},
    };
    SetMatchDepthGuard(5 * 64);
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " name " + test.name);
        PatternNode* tree = Compile(test.pattern);
        EXPECT_EQ(ShallowestTakingLevel(tree), test.shallowest);
        MatchOutcome outcome = MatchPattern(test.name, tree);
        EXPECT_EQ(MatchResult(outcome), test.matched);
        EXPECT_NE(outcome, MatchOutcome::CutShort);
        EXPECT_EQ(MatchResult(MatchBacktracking(test.name, tree)), test.matched);
        EXPECT_TRUE(AllRepeatsZero(tree));
        FreePattern(tree);
    }
}

// #?a and thirteen ? remember the last fourteen characters: far more states than the
// cache of one tree holds, so it is emptied again and again over these names. The linear
// matcher gives the regular result of such a tree without any cache.
TEST(RegularReading, AFullCacheChangesNoResult) {
    const std::string pattern = "#?a" + std::string(13, '?');
    PatternNode* tree = Compile(pattern.c_str());
    uint64_t state = 0x2545'f491'4f6c'dd1dULL;
    int32_t taken = 0;
    for (int n = 0; n < 300; ++n) {
        std::string name;
        for (int k = 0; k < 255; ++k) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            name += (state & 1) != 0 ? 'a' : 'b';
        }
        SCOPED_TRACE(name);
        int32_t expected = MatchFlatPattern(name.c_str(), tree);
        ASSERT_EQ(Regular(name, tree), expected);
        taken += expected == 0;
    }
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 300);
    FreePattern(tree);
}

// 1,000 alternatives of one character past ASCII each make states so large that the
// cache holds a few hundred, so single characters, each a new state after the start,
// fill it at a transition out of the start state, and the state made then is the first of
// the emptied cache. What the transition left behind must not be taken for that state's:
// a character twice is no name of the pattern, before or after the cache was emptied.
TEST(RegularReading, ACacheEmptiedDuringATransitionKeepsNoStaleEntry) {
    std::string pattern;
    std::vector<std::string> characters;
    for (uint32_t i = 0; i < 1000; ++i) {
        uint32_t code = 0x4e00 + i;
        std::string character = {static_cast<char>(0xe0 | code >> 12),
                                 static_cast<char>(0x80 | (code >> 6 & 0x3f)),
                                 static_cast<char>(0x80 | (code & 0x3f))};
        pattern += (i == 0 ? "" : "|") + character;
        characters.push_back(character);
    }
    PatternNode* tree = Compile(pattern.c_str());
    for (const std::string& character : characters) {
        SCOPED_TRACE(character);
        ASSERT_EQ(Regular(character, tree), 0);
        ASSERT_EQ(Regular(character + character, tree), -1);
    }
    FreePattern(tree);
}

// The reading kept for a tree is dropped when the tree is released: a new tree at the same
// address gets its own.
TEST(RegularReading, EachTreeHasItsOwnReading) {
    const char* patterns[] = {"#(ab)c", "#(ba)c", "#(x#y)", "#(ab)c"};
    const std::vector<std::string> names = {"ababc", "babac", "xyxyy", "c"};
    for (int round = 0; round < 3; ++round) {
        for (const char* pattern : patterns) {
            SCOPED_TRACE(pattern);
            PatternNode* tree = Compile(pattern);
            for (const std::string& name : names) {
                int32_t expected = MatchResult(MatchBacktracking(name.c_str(), tree));
                if (expected == 0) {
                    EXPECT_EQ(Regular(name, tree), 0) << name;
                }
                EXPECT_EQ(MatchResult(MatchPattern(name.c_str(), tree)), expected) << name;
            }
            FreePattern(tree);
        }
    }
    // Trees alive side by side, more than are kept at once, matched in turn.
    std::vector<std::string> texts;
    for (int i = 0; i < 7; ++i) texts.push_back(std::string(static_cast<size_t>(i), 'a') + "#(ab)");
    std::vector<PatternNode*> trees;
    for (const std::string& text : texts) trees.push_back(Compile(text.c_str()));
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < trees.size(); ++i) {
            std::string name = std::string(i, 'a') + "abab";
            EXPECT_EQ(Regular(name, trees[i]), 0) << i;
            EXPECT_EQ(Regular(name + "a", trees[i]), -1) << i;
        }
    }
    for (PatternNode* tree : trees) FreePattern(tree);
}

} // namespace
