// The linear matcher against the backtracking one: which trees it takes, hand cases on
// which both must agree with the expected result, the levels at which the backtracking
// matcher finds its shallowest match and the guard that MatchPattern keeps with them,
// and matches that the backtracking matcher's work limit used to turn into misses. Over long names,
// where the linear matcher works a word of 64 positions at a time, it is held against the reference
// that fills the same table one position at a time.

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

constexpr int32_t WalkerBudget = 65536; // 1024 levels, as the walker arms the guard
constexpr int32_t SmallBudget = 2048;   // 32 levels

PatternNode* Compile(const char* pattern) {
    testing::internal::CaptureStdout();
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
    testing::internal::GetCapturedStdout();
    return tree;
}

// Inside: repeated elements of one position, or groups of such alternatives, or nothing;
// groups elsewhere hold anything. Outside: a repeated element that holds a repetition, a
// run of more than one position, or a group with more than one node in a row.
TEST(FlatMatch, WhichTreesTheLinearMatcherTakes) {
    struct Case {
        const char* pattern;
        bool linear;
    };
    const Case cases[] = {
        {"#?.txt", true},      {"#?.c|#?.h", true}, {"(a|b)c", true},     {"a%b", true},
        {"#'?", true},         {"#%", true},        {"#a#?b", true},      {"((a|b)|c)d", true},
        {"(a|b", true},        {"abc'", true},      {"()x", true},        {"'(a|b)", true},
        {"(#?.c|#?.h)", true}, {"(#?)", true},      {"(a|#b)c", true},    {"(x(#?))", true},
        {"#(a)", true},        {"#(a|b)", true},    {"#(a|(b|?))", true}, {"#()", true},
        {"#(%|'#)", true},     {"#", true},         {"a#|b", true},       {"#'|b", true},
        {"#(ab)c", false},     {"##a", false},      {"#'", true},         {"#(a#b)b", false},
        {"#((a|b)c)", false},  {"#(a|bc)", false},  {"#(a%)", false},     {"x(#(#a))", false},
        {"(#(x#y))", false},
    };
    for (const Case& test : cases) {
        PatternNode* tree = Compile(test.pattern);
        EXPECT_EQ(FlatLevelBound(tree, 10) >= 0, test.linear) << test.pattern;
        FreePattern(tree);
    }
}

struct MatchCase {
    const char* pattern;
    std::string name;
    int32_t expected; // 0 for a match, -1 for none
};

// Both matchers, far from the guard, give the expected result; MatchPattern gives it too
// and leaves every counter at 0.
void ExpectBothMatchers(const std::vector<MatchCase>& cases) {
    for (const MatchCase& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " name " + test.name);
        PatternNode* tree = Compile(test.pattern);
        ASSERT_GE(FlatLevelBound(tree, test.name.size()), 0);
        SetMatchDepthGuard(WalkerBudget);
        EXPECT_EQ(MatchFlatPattern(test.name.c_str(), tree), test.expected);
        EXPECT_EQ(MatchFlatReference(test.name.c_str(), tree), test.expected);
        EXPECT_EQ(MatchBacktracking(test.name.c_str(), tree), DecidedOutcome(test.expected));
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), DecidedOutcome(test.expected));
        EXPECT_TRUE(AllRepeatsZero(tree));
        FreePattern(tree);
    }
}

TEST(FlatMatch, ReadmeExamples) {
    ExpectBothMatchers({
        {"#?.txt", "a.txt", 0},
        {"#?.txt", "notes.TXT", 0},
        {"#?.txt", ".txt", 0},
        {"#?.txt", "a.txt.bak", -1},
        {"#?.txt", "a.txt.txt", 0},
        {"#?.c|#?.h", "main.c", 0},
        {"#?.c|#?.h", "main.h", 0},
        {"#?.c|#?.h", "main.o", -1},
        {"(a|b)c", "ac", 0},
        {"(a|b)c", "bc", 0},
        {"(a|b)c", "c", -1},
        {"a%b", "ab", 0},
        {"a%b", "a%b", -1},
        {"a?c", "abc", 0},
        {"a?c", "aXc", 0},
        {"a?c", "ac", -1},
        {"'?", "?", 0},
        {"'?", "a", -1},
        {"'(a|b)", "(a|b)", 0},
        {"'(a|b)", "a", -1},
        {"a'|b", "a|", 0},
        {"a'|b", "b", 0},
        {"a'|b", "a|b", -1},
        {"(a|)b", "ab", 0},
        {"(a|)b", "b", -1},
        {"(|a)b", "b", 0},
        {"(|a)b", "ab", -1},
    });
}

TEST(FlatMatch, CaseFoldingIsAsciiOnly) {
    ExpectBothMatchers({
        {"README", "readme", 0},
        {"readme", "ReadMe", 0},
        {"#?z", "xZ", 0},
        {"#Z", "zzZz", 0},
        {"\xe4#?", "\xe4x", 0},
        {"\xe4#?", "\xc4x", -1},
        {"#\xe4", "\xe4\xe4", 0},
        {"#\xe4", "\xe4\xc4", -1},
        {"[", "{", -1},
        {"#@", "`", -1},
        {"#'a", "aAa", 0},
        {"a", "\x81", -1},
    });
}

TEST(FlatMatch, NothingAndQuotes) {
    ExpectBothMatchers({
        {"#%", "", 0},       {"#%", "a", -1},      {"a#%b", "ab", 0},        {"(%|a)b", "b", 0},
        {"(%|a)b", "ab", 0}, {"#'?", "???", 0},    {"#'?", "?a", -1},        {"#'#x", "##x", 0},
        {"''", "'", 0},      {"#''", "''", 0},     {"'%", "%", 0},           {"#'%", "%%", 0},
        {"abc'", "abc", -1}, {"abc'", "abc'", -1}, {"#?'", "x", -1},         {"x|abc'", "x", 0},
        {"(a'", "a", -1},    {"(a|b", "b", 0},     {"abc(def", "abcdef", 0},
    });
}

TEST(FlatMatch, EmptyName) {
    ExpectBothMatchers({
        {"#?", "", 0},
        {"?", "", -1},
        {"%", "", 0},
        {"()", "", 0},
        {"#a#b", "", 0},
        {"a", "", -1},
        {"(a|%)", "", 0},
        {"#?a", "", -1},
        {"'%", "", -1},
    });
    SetMatchDepthGuard(WalkerBudget);
    EXPECT_EQ(MatchPattern("", nullptr), MatchOutcome::Match);
    EXPECT_EQ(MatchPattern("a", nullptr), MatchOutcome::NoMatch);
}

// Names that reach past one word of positions: stretches of repeated characters, shifts
// and closures that carry from one word into the next, the end in every place of a word.
// Each result by hand, and the reference's for every pattern against every name.
TEST(FlatMatch, LongNamesAcrossWords) {
    const std::string questions70(70, '?');
    const std::vector<MatchCase> cases = {
        {"#a", std::string(63, 'a'), 0},
        {"#a", std::string(64, 'a'), 0},
        {"#a", std::string(65, 'A'), 0},
        {"#a", std::string(64, 'a') + "b" + std::string(70, 'a'), -1},
        {"#a", std::string(63, 'a') + "b", -1},
        {"#ab", std::string(127, 'a') + "b", 0},
        {"#ab", std::string(128, 'a') + "B", 0},
        {"#ab", std::string(64, 'a') + "ab", 0},
        {"#ab", "b" + std::string(64, 'a') + "b", -1},
        {"x#ay", "x" + std::string(62, 'a') + "y", 0},
        {"x#ay", "x" + std::string(63, 'a') + "y", 0},
        {"x#ay", "x" + std::string(200, 'a') + "y", 0},
        {"x#ay", "x" + std::string(100, 'a') + "ya", -1},
        {"#a#b#a", std::string(60, 'a') + std::string(70, 'b') + std::string(60, 'a'), 0},
        {"#a#b#a", std::string(60, 'a') + std::string(70, 'b') + "c" + std::string(60, 'a'), -1},
        {"#'?x", std::string(64, '?') + "x", 0},
        {"#?b", std::string(63, 'x') + "b", 0},
        {"#?b", std::string(64, 'x') + "b", 0},
        {"#?b", std::string(1020, 'x') + "b", 0},
        {"#?b", std::string(1022, 'x') + "bx", -1},
        {"?#?", std::string(64, 'x'), 0},
        {questions70.c_str(), std::string(70, 'x'), 0},
        {questions70.c_str(), std::string(69, 'x'), -1},
        {questions70.c_str(), std::string(71, 'x'), -1},
        {"#?a#?b#?c",
         std::string(100, 'c') + "a" + std::string(100, 'a') + "b" + std::string(60, 'x') + "c", 0},
        {"#?a#?b#?c", std::string(100, 'c') + "b" + std::string(100, 'a') + "c", -1},
        {"#?(ab|c)d", std::string(130, 'x') + "abd", 0},
        {"#?(ab|c)d", std::string(130, 'x') + "cd", 0},
        {"#?(ab|c)d", std::string(130, 'x') + "bd", -1},
    };
    SetMatchDepthGuard(WalkerBudget);
    for (const MatchCase& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " length " +
                     std::to_string(test.name.size()));
        PatternNode* tree = Compile(test.pattern);
        ASSERT_GE(FlatLevelBound(tree, test.name.size()), 0);
        EXPECT_EQ(MatchFlatPattern(test.name.c_str(), tree), test.expected);
        EXPECT_EQ(MatchFlatReference(test.name.c_str(), tree), test.expected);
        EXPECT_EQ(MatchResult(MatchPattern(test.name.c_str(), tree)), test.expected);
        MatchOutcome backtracking = MatchBacktracking(test.name.c_str(), tree);
        if (backtracking != MatchOutcome::CutShort) {
            EXPECT_EQ(MatchResult(backtracking), test.expected);
        }
        EXPECT_TRUE(AllRepeatsZero(tree));
        // Every other name of the table, matched or not, gives what the reference gives.
        for (const MatchCase& other : cases) {
            EXPECT_EQ(MatchFlatPattern(other.name.c_str(), tree),
                      MatchFlatReference(other.name.c_str(), tree))
                << "name of length " << other.name.size();
        }
        FreePattern(tree);
    }
}

// A name that the backtracking matcher could only match deeper than the guard allows
// still fails: MatchPattern takes the linear matcher only where the bound lies within it.
TEST(FlatMatch, DepthBound) {
    struct Case {
        const char* pattern;
        std::string name;
        int32_t budget;
        int32_t expected;
    };
    const Case cases[] = {
        {"#?", std::string(30, 'x'), SmallBudget, 0},
        {"#?", std::string(31, 'x'), SmallBudget, -1},
        {"#?.txt", std::string(29, 'x') + ".txt", SmallBudget, 0},
        {"#?.txt", std::string(30, 'x') + ".txt", SmallBudget, -1},
        {"#?", std::string(1022, 'x'), WalkerBudget, 0},
        {"#?", std::string(1023, 'x'), WalkerBudget, -1},
        {"#?", std::string(2000, 'x'), WalkerBudget, -1},
        {"a", "a", 128, 0},
        {"a", "a", 127, -1},
        {"#?a", "a", 192, 0},
        {"#?a", "a", 191, -1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " length " +
                     std::to_string(test.name.size()) + " budget " + std::to_string(test.budget));
        PatternNode* tree = Compile(test.pattern);
        SetMatchDepthGuard(test.budget);
        EXPECT_EQ(MatchResult(MatchPattern(test.name.c_str(), tree)), test.expected);
        EXPECT_EQ(MatchResult(MatchBacktracking(test.name.c_str(), tree)), test.expected);
        FreePattern(tree);
    }
    // The bound is tight for #?: it needs two levels more than the name has characters.
    PatternNode* tree = Compile("#?");
    EXPECT_EQ(FlatLevelBound(tree, 30), 32);
    FreePattern(tree);
}

// The first a, b and c of the name are the only ones the match can use, so the
// backtracking matcher tries every later a and b first: without its memory of failed
// states the work limit ended it before it got there. The linear matcher finds the match,
// with or without parentheses, and so do the backtracking matcher and MatchPattern. (#?a#?b#?c#(d)
// does not describe the name: after its only c come other characters than d.)
TEST(FlatMatch, DeepBacktrackingOverALongNameMatches) {
    std::string name = "abc";
    for (int i = 0; i < 125; ++i) name += "ab";
    name += "xd";
    ASSERT_EQ(name.size(), 255u);
    SetMatchDepthGuard(WalkerBudget);
    for (const char* pattern :
         {"#?a#?b#?c#?d", "(#?a#?b#?c#?d)", "#?a#?b#?c#?(d)", "#?a#(?)b#?c#?d"}) {
        SCOPED_TRACE(pattern);
        PatternNode* tree = Compile(pattern);
        EXPECT_EQ(MatchBacktracking(name.c_str(), tree), MatchOutcome::Match);
        EXPECT_EQ(MatchFlatPattern(name.c_str(), tree), 0);
        EXPECT_EQ(MatchPattern(name.c_str(), tree), MatchOutcome::Match);
        EXPECT_EQ(MatchPattern((name + "x").c_str(), tree), MatchOutcome::NoMatch);
        EXPECT_TRUE(AllRepeatsZero(tree));
        FreePattern(tree);
    }
}

// The level at which the backtracking matcher finds its shallowest match, by hand: one
// for the call, one into each repetition try, group and alternative after a run-first
// alternative, one after each run. The backtracking matcher matches with exactly that
// many levels and not with one fewer, and MatchPattern keeps to the same guard.
TEST(FlatMatch, ShallowestLevels) {
    struct Case {
        const char* pattern;
        const char* name;
        int32_t level;
    };
    const Case cases[] = {
        {"a", "a", 2},             // after the run
        {"#?", "abc", 5},          // the try, then one per character
        {"#?.txt", "a.txt", 4},    // as the matcher's own example
        {"#(a)", "aaa", 8},        // two per start of a repeated group
        {"#(a|b)", "ab", 7},       // b is the group's second alternative: one more
        {"(a|b)c", "bc", 5},       // into the group, into its alternative b, two runs
        {"#?x|a", "a", 2},         // the first starts with a repetition: a in the same activation
        {"a#|b", "b", 3},          // the first starts with a run: one more
        {"#|b", "", 2},            // the repetition of nothing: one try
        {"#%#%#%#%#?", "aaa", 9},  // each #% takes no count at its shallowest
        {"(#?.c|#?.h)", "x.h", 5}, // the first alternative starts with a repetition
        {"#(%|a)", "aa", 8},       // % is never the shallowest way
        {"#(()|b)", "b", 4},       // () before b is a group: no extra level
        {"x(#?)", "xab", 6},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " name " + test.name);
        PatternNode* tree = Compile(test.pattern);
        size_t length = strlen(test.name);
        EXPECT_EQ(FlatMatchLevel(test.name, length, tree, FlatLevelDeepest), test.level);
        EXPECT_LE(test.level, FlatLevelBound(tree, length));
        SetMatchDepthGuard(test.level * 64);
        EXPECT_EQ(MatchBacktracking(test.name, tree), MatchOutcome::Match);
        EXPECT_EQ(MatchPattern(test.name, tree), MatchOutcome::Match);
        SetMatchDepthGuard(test.level * 64 - 1);
        EXPECT_EQ(MatchBacktracking(test.name, tree), MatchOutcome::TooDeep);
        EXPECT_EQ(MatchPattern(test.name, tree), MatchOutcome::TooDeep);
        EXPECT_EQ(FlatMatchLevel(test.name, length, tree, test.level - 1), -1);
        FreePattern(tree);
    }
}

// Names the old level bound sent to the backtracking matcher, whose work limit then
// missed them: the exact level lies far within the walker's guard.
TEST(FlatMatch, LongNamesWithinTheGuard) {
    struct Case {
        const char* pattern;
        std::string name;
        int32_t level;
    };
    const Case cases[] = {
        {"#%#%#%#%#?", std::string(255, 'a'), 261},
        {"#?#?#?#?#?x|a#|#?", std::string(255, 'a'), 258},
        {"#?#?#?#?#?x|a#|#?", std::string(255, 'b'), 258},
        {"(#?.c|#?.h)", std::string(253, 'x') + ".h", 257},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern);
        PatternNode* tree = Compile(test.pattern);
        EXPECT_EQ(FlatMatchLevel(test.name.c_str(), test.name.size(), tree, FlatLevelDeepest),
                  test.level);
        SetMatchDepthGuard(WalkerBudget);
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), MatchOutcome::Match);
        SetMatchDepthGuard(test.level * 64);
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), MatchOutcome::Match);
        SetMatchDepthGuard((test.level - 1) * 64);
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), MatchOutcome::TooDeep);
        FreePattern(tree);
    }
}

} // namespace
