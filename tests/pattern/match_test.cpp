// The matcher: a table of (pattern, name, guard budget, result), one tree used for many
// names, and the repetition counters back at 0 after every call.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "match_internal.h"
#include "match_result.h"
#include "pattern.h"
#include "tree_text.h"

namespace {

constexpr int32_t WalkerBudget = 65536; // 1024 levels, as the walker arms the guard
constexpr int32_t SmallBudget = 2048;   // 32 levels

struct MatchCase {
    const char* pattern;
    std::string name;
    int32_t budget;
    int32_t expected; // 0 for a match, -1 for none
};

std::string Repeat(const char* text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Compiles, matches once with a fresh tree, and checks that every repetition counter is 0
// again afterwards.
void ExpectMatches(const std::vector<MatchCase>& cases) {
    for (const MatchCase& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " name " + test.name + " budget " +
                     std::to_string(test.budget));
        testing::internal::CaptureStdout();
        int32_t length = static_cast<int32_t>(strlen(test.pattern));
        PatternNode* tree = CompileAlternatives(test.pattern, length).tree;
        testing::internal::GetCapturedStdout();
        SetMatchDepthGuard(test.budget);
        EXPECT_EQ(MatchResult(MatchPattern(test.name.c_str(), tree)), test.expected);
        EXPECT_TRUE(AllRepeatsZero(tree));
        FreePattern(tree);
    }
}

TEST(Match, SingleCharactersAndCase) {
    ExpectMatches({
        {"a?c", "abc", WalkerBudget, 0},       {"a?c", "aXc", WalkerBudget, 0},
        {"a?c", "ABC", WalkerBudget, 0},       {"a?c", "ac", WalkerBudget, -1},
        {"a?c", "abcd", WalkerBudget, -1},     {"?", "", WalkerBudget, -1},
        {"?", "x", WalkerBudget, 0},           {"a%b", "ab", WalkerBudget, 0},
        {"a%b", "a%b", WalkerBudget, -1},      {"a%b", "axb", WalkerBudget, -1},
        {"'?", "?", WalkerBudget, 0},          {"'?", "a", WalkerBudget, -1},
        {"'%", "%", WalkerBudget, 0},          {"'%", "", WalkerBudget, -1},
        {"''", "'", WalkerBudget, 0},          {"'#?", "#x", WalkerBudget, 0},
        {"'#?", "x", WalkerBudget, -1},        {"'(a|b)", "(a|b)", WalkerBudget, 0},
        {"'(a|b)", "a", WalkerBudget, -1},     {"README", "readme", WalkerBudget, 0},
        {"readme", "ReadMe", WalkerBudget, 0},
    });
}

// Only a to z fold; every other pair of characters 32 apart stays distinct.
TEST(Match, CaseFoldingIsAsciiOnly) {
    ExpectMatches({
        {"\xe4#?", "\xe4x", WalkerBudget, 0},  // Latin-1 ä
        {"\xe4#?", "\xc4x", WalkerBudget, -1}, // Latin-1 Ä
        {"\xc4#?", "\xe4x", WalkerBudget, -1},
        {"ä#?", "äx", WalkerBudget, 0}, // UTF-8
        {"ä#?", "Äx", WalkerBudget, -1},
        {"[", "{", WalkerBudget, -1},
        {"{", "[", WalkerBudget, -1},
        {"@", "`", WalkerBudget, -1},
        {"^", "~", WalkerBudget, -1},
        {"z", "Z", WalkerBudget, 0},
        {"Z", "z", WalkerBudget, 0},
        {"a", "\x81", WalkerBudget, -1},
    });
}

TEST(Match, GroupsAndAlternatives) {
    ExpectMatches({
        {"(a|b)c", "ac", WalkerBudget, 0},
        {"(a|b)c", "bc", WalkerBudget, 0},
        {"(a|b)c", "c", WalkerBudget, -1},
        {"(a)b|c", "ab", WalkerBudget, 0},
        {"(a)b|c", "c", WalkerBudget, 0},
        {"(a)b|c", "cb", WalkerBudget, -1},
        {"#?.c|#?.h", "x.c", WalkerBudget, 0},
        {"#?.c|#?.h", "x.h", WalkerBudget, 0},
        {"#?.c|#?.h", "x.o", WalkerBudget, -1},
        {"(|a)b", "b", WalkerBudget, 0},
        {"(|a)b", "ab", WalkerBudget, -1},
        {"(a|)b", "ab", WalkerBudget, 0},
        {"(a|)b", "b", WalkerBudget, -1},
        {"()", "", WalkerBudget, 0},
        {"()x", "x", WalkerBudget, 0},
        {"a'|b", "a|", WalkerBudget, 0},
        {"a'|b", "b", WalkerBudget, 0},
        {"a'|b", "a|b", WalkerBudget, -1},
        {"(a')b", "a)b", WalkerBudget, 0},
        {"x#(a|b)?|y", "xababz", WalkerBudget, 0},
        {"x#(a|b)?|y", "x", WalkerBudget, -1},
        {"x#(a|b)?|y", "y", WalkerBudget, 0},
        {"((a|b)|c)d", "cd", WalkerBudget, 0},
        // What follows an inner group must lead on to what follows the outer one.
        {"((a)b)c", "abc", WalkerBudget, 0},
        {"((a)b)c", "ab", WalkerBudget, -1},
        {"(#(a)b)c", "aabc", WalkerBudget, 0},
        {"(#(a)b)c", "aab", WalkerBudget, -1},
        {"#(#(a)b)c", "aabc", WalkerBudget, 0},
        {"#(#(a)b)c", "aab", WalkerBudget, -1},
    });
}

TEST(Match, Repetitions) {
    ExpectMatches({
        {"#?.txt", "a.txt", WalkerBudget, 0},
        {"#?.txt", "A.TXT", WalkerBudget, 0},
        {"#?.txt", ".txt", WalkerBudget, 0},
        {"#?.txt", "a.txtx", WalkerBudget, -1},
        {"#?.txt", "a.txt.txt", WalkerBudget, 0},
        {"#(ab)c", "c", WalkerBudget, 0},
        {"#(ab)c", "abc", WalkerBudget, 0},
        {"#(ab)c", "ababc", WalkerBudget, 0},
        {"#(ab)c", "abac", WalkerBudget, -1},
        // Once the inner repetition has started its last repetition, the pending outer
        // repetition below it is dropped.
        {"#(x#y)", "x", WalkerBudget, 0},
        {"#(x#y)", "xy", WalkerBudget, 0},
        {"#(x#y)", "xyy", WalkerBudget, 0},
        {"#(x#y)", "xx", WalkerBudget, 0},
        {"#(x#y)", "xyxy", WalkerBudget, -1},
        // Taking a plain entry from the chain drops the pending repetitions below it too:
        // once the first b is taken, the outer repetition is gone.
        {"#(#(a)b)c", "bc", WalkerBudget, 0},
        {"#(#(a)b)c", "bbc", WalkerBudget, -1},
        {"##a", "aaa", WalkerBudget, 0},
        {"##a", "", WalkerBudget, 0},
        {"#a#b", "aabb", WalkerBudget, 0},
        {"#a#b", "aaba", WalkerBudget, -1},
        {"#%", "", WalkerBudget, 0},
        {"#%", "a", WalkerBudget, -1},
        {"#'?", "???", WalkerBudget, 0},
        {"#'?", "?a", WalkerBudget, -1},
    });
}

// A try that fails gives back the links and counters it wrote, so the next choice starts
// from the chain as it stood before: neither extra names nor missed ones.
TEST(Match, FailedTriesLeaveNothingBehind) {
    ExpectMatches({
        {"(#(a|a)|b)b", "abb", WalkerBudget, -1},
        {"(#(a|a)|b)b", "aabb", WalkerBudget, -1},
        {"(#(a|a)|b)b", "aab", WalkerBudget, 0},
        {"(#(a|a)|b)b", "bb", WalkerBudget, 0},
        {"(#(a|a)|b)b", "b", WalkerBudget, 0},
        {"#(b|b)a", "ba", WalkerBudget, 0},
        {"#(b|b)a", "bba", WalkerBudget, 0},
        {"#(b|b)a", "a", WalkerBudget, 0},
        {"#(b|b)a", "bab", WalkerBudget, -1},
        {"#(?|a)b", "ab", WalkerBudget, 0},
        {"#(?|a)b", "xyb", WalkerBudget, 0},
        {"#(?|a)b", "b", WalkerBudget, 0},
        {"#(?|a)b", "ba", WalkerBudget, -1},
        {"#(a|?).c", "a.c", WalkerBudget, 0},
        {"#(a|?).c", "xa.c", WalkerBudget, 0},
        {"#(a|?).c", ".c", WalkerBudget, 0},
        {"#(a|?).c", "a.cc", WalkerBudget, -1},
        // Patterns of the linear class that missed names the same way.
        {"#?#b#a'?(a|b)", "a?a", WalkerBudget, 0},
        {"#?#b#a?#'??", "??", WalkerBudget, 0},
    });
}

// A repetition without an element matches only the empty name.
TEST(Match, EmptyRepetitions) {
    ExpectMatches({
        {"#", "", WalkerBudget, 0},
        {"#", "a", WalkerBudget, -1},
        {"##", "", WalkerBudget, 0},
        {"a#|b", "a", WalkerBudget, 0},
        {"a#|b", "ab", WalkerBudget, -1},
        {"'(#)", "(", WalkerBudget, 0},
        {"'(#|a", "(|a", WalkerBudget, 0},
        {"#'|b", "|", WalkerBudget, 0},
        {"#'|b", "b", WalkerBudget, 0},
    });
}

TEST(Match, NullTreeMatchesOnlyTheEmptyName) {
    SetMatchDepthGuard(WalkerBudget);
    EXPECT_EQ(MatchPattern("", nullptr), MatchOutcome::Match);
    EXPECT_EQ(MatchPattern("a", nullptr), MatchOutcome::NoMatch);
}

// The choices for malformed patterns: an unmatched '(' closes at the end of its span, and
// a quote that ends the text makes its alternative match nothing.
TEST(Match, MalformedPatterns) {
    ExpectMatches({
        {"(a|b", "a", WalkerBudget, 0},
        {"(a|b", "b", WalkerBudget, 0},
        {"(a|b", "", WalkerBudget, -1},
        {"#(ab", "", WalkerBudget, 0},
        {"#(ab", "abab", WalkerBudget, 0},
        {"#(ab", "aba", WalkerBudget, -1},
        {"abc(def", "abcdef", WalkerBudget, 0},
        {"abc(def", "abc", WalkerBudget, -1},
        {"abc'", "abc", WalkerBudget, -1},
        {"abc'", "abc'", WalkerBudget, -1},
        {"'", "", WalkerBudget, -1},
        {"'", "'", WalkerBudget, -1},
        {"#?'", "x", WalkerBudget, -1},
        {"#?'", "", WalkerBudget, -1},
        {"x|abc'", "x", WalkerBudget, 0},
        {"x|abc'", "abc", WalkerBudget, -1},
        {"#'", "", WalkerBudget, -1},
        {"(a'", "a", WalkerBudget, -1},
    });
}

// Level 1 is the call from outside; the budget gives budget / 64 levels, rounded down.
TEST(MatchDepth, GuardArithmetic) {
    ExpectMatches({
        {"a", "a", 128, 0},  // level 1 matches the run, level 2 finds the name's end
        {"a", "a", 127, -1}, // one level: the end of the alternative lies beyond it
        {"a", "a", 64, -1},
        {"a", "a", 0, -1},
        {"a", "a", -64, -1},
        {"ab", "ab", 128, 0}, // a run costs one level, whatever its length
        {"(a)", "a", 192, 0}, // the inside of a group is one level deeper
        {"(a)", "a", 191, -1},
        {"a|b", "b", 192, 0}, // so is the alternative of a run
        {"a|b", "b", 191, -1},
        {"(a)|b", "b", 128, 0}, // the alternative of a group stays in the activation
        {"(a)|b", "b", 127, -1},
        {"#a", "a", 192, 0}, // a repetition try is one level deeper
        {"#a", "a", 191, -1},
        {"#", "", 128, 0}, // and so is the try without repetition
        {"#", "", 127, -1},
        {"#?a", "a", 192, 0}, // taking the next entry from the chain stays in the activation
        {"#?a", "a", 191, -1},
    });
    SetMatchDepthGuard(63);
    EXPECT_EQ(MatchPattern("", nullptr), MatchOutcome::TooDeep);
    SetMatchDepthGuard(64);
    EXPECT_EQ(MatchPattern("", nullptr), MatchOutcome::Match);
}

TEST(MatchDepth, SmallBudget) {
    ExpectMatches({
        {"#?", "", SmallBudget, 0},
        {"#?", "x", SmallBudget, 0},
        {"#?", std::string(30, 'x'), SmallBudget, 0},
        {"#?", std::string(31, 'x'), SmallBudget, -1},
        {"#?", std::string(40, 'x'), SmallBudget, -1},
        {"#?.txt", std::string(29, 'x') + ".txt", SmallBudget, 0},
        {"#?.txt", std::string(30, 'x') + ".txt", SmallBudget, -1},
        {"#(a)", std::string(15, 'a'), SmallBudget, 0},
        {"#(a)", std::string(16, 'a'), SmallBudget, -1},
    });
}

// The walker's budget of 1024 levels takes the host's longest names.
TEST(MatchDepth, WalkerBudget) {
    ExpectMatches({
        {"#?", std::string(255, 'x'), WalkerBudget, 0},
        {"#?", std::string(31, 'x'), WalkerBudget, 0},
        {"#(a)", std::string(255, 'a'), WalkerBudget, 0},
        {"#(a)", std::string(16, 'a'), WalkerBudget, 0},
        {"#?.txt", std::string(251, 'x') + ".txt", WalkerBudget, 0},
        {"#?", std::string(1022, 'x'), WalkerBudget, 0},
        {"#?", std::string(1023, 'x'), WalkerBudget, -1},
        {"#(ab)", Repeat("ab", 200), WalkerBudget, 0},
    });
}

// Repetitions of elements that match the empty string would make some calls run on for
// ages at the walker's depth: the work limit ends them as not matching, with every
// counter back at 0, while ordinary patterns over the longest names stay below it.
TEST(MatchWork, ActivationLimitEndsRunawayCallsOnly) {
    ExpectMatches({
        {"#(a|%)b", "aaaa", WalkerBudget, -1},
        {"#####?x", "aaaaaaaa", WalkerBudget, -1},
        {"#(()|b)#", "babab", WalkerBudget, -1},
        {"#(a|%)b", "aaaab", WalkerBudget, 0},
        {"#?-#?.txt", std::string(250, '-') + "x.txt", WalkerBudget, 0},
        {"#?-#?.txt", std::string(251, 'x') + ".txt", WalkerBudget, -1},
        {"#?#?#?z", std::string(120, 'a') + "z", WalkerBudget, 0},
    });
}

// A call is cut short exactly when the work limit ended it: trees outside the linear
// class whose search runs on, not names decided either way, nor a call after one that was
// cut short, nor the linear class on names the backtracking search could not end.
TEST(MatchWork, CutShortOnlyWhereTheLimitEndedTheCall) {
    struct Case {
        const char* pattern;
        std::string name;
        MatchOutcome expected;
    };
    const std::string tooDeep = std::string(1024, '#') + "?";
    const std::string longName = "abc" + Repeat("ab", 125) + "xd";
    const Case cases[] = {
        // Names that the regular reading takes, which only backtracking decides: five
        // repetitions that can match nothing, met at ever shallower levels near the
        // guard, are beyond the memory of failed states.
        {"#(#%|#%|a)#((#%)|%)#((#%|a)|a)#(#%|#%)(#%)|?", std::string(255, 'a'),
         MatchOutcome::CutShort},
        {"#(%%|a)b", std::string(40, 'a') + "b", MatchOutcome::Match},
        {"#(%%|?)", std::string(255, 'a'), MatchOutcome::Match},
        // Names that it turns away, or whose characters lie deeper than the guard allows
        // (1024 signs # around the ?): no backtracking, nothing cut short.
        {tooDeep.c_str(), std::string(255, 'a'), MatchOutcome::TooDeep},
        {tooDeep.c_str(), "a", MatchOutcome::TooDeep},
        // 1023 signs # take a character at level 1024 at the shallowest, and the rest of
        // the alternative after it would be level 1025: too deep, decided at once.
        {tooDeep.c_str() + 1, std::string(255, 'a'), MatchOutcome::TooDeep},
        {"#####?x", "aaaaaaaa", MatchOutcome::NoMatch},
        {"##(a|%)b", std::string(255, 'a'), MatchOutcome::NoMatch},
        {"#(a#?)#(a#?)#(a#?)b", std::string(255, 'a'), MatchOutcome::NoMatch},
        {"#(%%|a)b", std::string(40, 'a'), MatchOutcome::NoMatch},
        {"#(ab)c", Repeat("ab", 100) + "c", MatchOutcome::Match},
        {"#(ab)c", Repeat("ab", 100) + "x", MatchOutcome::NoMatch},
        {"#(x#y)", "xyxy", MatchOutcome::NoMatch},
        {"#?a#?b#?c#?d", longName, MatchOutcome::Match},
        {"(#?a#?b#?c#?d)", longName + "x", MatchOutcome::NoMatch},
        {"#(a|%)b", std::string(255, 'a'), MatchOutcome::NoMatch},
    };
    SetMatchDepthGuard(WalkerBudget);
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " length " +
                     std::to_string(test.name.size()));
        PatternNode* tree =
            CompileAlternatives(test.pattern, static_cast<int32_t>(strlen(test.pattern))).tree;
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), test.expected);
        EXPECT_TRUE(AllRepeatsZero(tree));
        // The next call starts with a fresh budget: a short name is decided.
        MatchOutcome empty = MatchBacktracking("", tree);
        EXPECT_TRUE(empty == MatchOutcome::Match || empty == MatchOutcome::NoMatch);
        EXPECT_EQ(MatchPattern("", tree), empty);
        FreePattern(tree);
    }
    // The backtracking matcher alone meets the guard there at every count it tries, and
    // those activations count against the limit too.
    PatternNode* deep =
        CompileAlternatives(tooDeep.c_str(), static_cast<int32_t>(tooDeep.size())).tree;
    EXPECT_EQ(MatchBacktracking(std::string(255, 'a').c_str(), deep), MatchOutcome::CutShort);
    EXPECT_TRUE(AllRepeatsZero(deep));
    // No character to take: within the guard.
    EXPECT_EQ(MatchPattern("", deep), MatchOutcome::Match);
    FreePattern(deep);
}

// A call fails as too deep exactly where a try beyond the depth guard could have matched:
// the linear class matches the name only deeper; backtracking turned a try away and
// found no match within the guard; every character of the pattern lies deeper than the
// guard, in a name its regular reading takes (1024 signs # around the ?).
TEST(MatchWork, TooDeepOnlyWhereTheGuardTurnedAPossibleMatchAway) {
    std::string signs770, signs768;
    for (int i = 0; i < 770; ++i) signs770 += "#?";
    for (int i = 0; i < 768; ++i) signs768 += "#?";
    const std::string nested = std::string(800, '(') + "#(ab)" + std::string(800, ')');
    const std::string allTooDeep = std::string(1024, '#') + "?";
    const std::string a255(255, 'a');
    const struct {
        std::string pattern, name;
        MatchOutcome expected;
    } cases[] = {
        {signs770, a255, MatchOutcome::TooDeep},
        {signs768, a255, MatchOutcome::Match},
        {"#?x", a255, MatchOutcome::NoMatch},
        {nested, Repeat("ab", 127), MatchOutcome::TooDeep},
        {nested, Repeat("ab", 10), MatchOutcome::Match},
        {nested, "xy", MatchOutcome::NoMatch},
        {"#(ab)c", Repeat("ab", 100) + "x", MatchOutcome::NoMatch},
        {allTooDeep, a255, MatchOutcome::TooDeep},
        {allTooDeep, "", MatchOutcome::Match},
    };
    SetMatchDepthGuard(WalkerBudget);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern.substr(0, 8) + "... length " + std::to_string(test.name.size()));
        PatternNode* tree =
            CompileAlternatives(test.pattern.c_str(), static_cast<int32_t>(test.pattern.size()))
                .tree;
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), test.expected);
        // The next call is judged on its own.
        MatchOutcome empty = MatchBacktracking("", tree);
        EXPECT_TRUE(empty == MatchOutcome::Match || empty == MatchOutcome::NoMatch);
        EXPECT_EQ(MatchPattern("", tree), empty);
        FreePattern(tree);
    }
}

// A repeated group with a run of 4,070 signs %: each activation that tries the run takes
// 4,070 steps, so counting activations alone let each name run for seconds. Run
// characters count against the same limit, one unit for each character: a run of
// 1,000 three-byte characters costs what one of 1,000 ASCII characters costs. (The names
// end in b: the regular reading turns away the others before any backtracking.)
TEST(MatchWork, LongRunsCountAgainstTheLimit) {
    const std::string percents = "#(" + std::string(4070, '%') + "|a)b";
    std::string wide, ascii;
    for (int i = 0; i < 1000; ++i) {
        wide += "\xe6\xbc\xa2"; // 漢
        ascii += "x";
    }
    SetMatchDepthGuard(WalkerBudget);
    auto started = std::chrono::steady_clock::now();
    const struct {
        std::string pattern, name;
        MatchOutcome expected;
    } cases[] = {
        {percents, std::string(150, 'a') + "b", MatchOutcome::CutShort},
        {percents, std::string(254, 'a') + "b", MatchOutcome::CutShort},
        {percents, "aab", MatchOutcome::Match},
        {"#(%%|a|" + wide + ")b", std::string(60, 'a') + "b", MatchOutcome::Match},
        {"#(%%|a|" + ascii + ")b", std::string(60, 'a') + "b", MatchOutcome::Match},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern.substr(0, 12) + " name of " + std::to_string(test.name.size()));
        PatternNode* tree =
            CompileAlternatives(test.pattern.c_str(), static_cast<int32_t>(test.pattern.size()))
                .tree;
        EXPECT_EQ(MatchPattern(test.name.c_str(), tree), test.expected);
        EXPECT_TRUE(AllRepeatsZero(tree));
        FreePattern(tree);
    }
    // At once, not the seconds per name of a limit that counts activations only.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// One tree serves many names: each result is the one a fresh tree gives, in any order.
// The small budget keeps ##(a|%)b quick: a repeated element that matches the empty string
// makes the work grow exponentially with the levels allowed.
TEST(MatchTree, ResultsDoNotDependOnEarlierCalls) {
    const char* patterns[] = {"#?.txt",      "#(x#y)",         "#(()|b)#(#aaa)",
                              "(a|b)#(ab)c", "#(a#(b|c))d|x?", "##(a|%)b"};
    std::vector<std::string> names = {"",    "x",     "xy",   "xyxy", "ba",     "baa",
                                      "aaa", "a.txt", ".txt", "abc",  "bababc", "abbcd",
                                      "acd", "xq",    "ab",   "aab",  "b",      "xyyx"};
    SetMatchDepthGuard(SmallBudget);
    for (const char* pattern : patterns) {
        SCOPED_TRACE(std::string("pattern ") + pattern);
        int32_t length = static_cast<int32_t>(strlen(pattern));
        std::vector<MatchOutcome> fresh;
        for (const std::string& name : names) {
            PatternNode* tree = CompileAlternatives(pattern, length).tree;
            fresh.push_back(MatchPattern(name.c_str(), tree));
            FreePattern(tree);
        }

        PatternNode* shared = CompileAlternatives(pattern, length).tree;
        std::vector<size_t> order(names.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        for (int round = 0; round < 4; ++round) {
            if (round == 1) std::reverse(order.begin(), order.end());
            if (round >= 2) std::rotate(order.begin(), order.begin() + 5, order.end());
            for (size_t index : order) {
                EXPECT_EQ(MatchPattern(names[index].c_str(), shared), fresh[index])
                    << "name " << names[index] << " round " << round;
                EXPECT_TRUE(AllRepeatsZero(shared)) << "name " << names[index];
            }
        }
        FreePattern(shared);
    }
}

} // namespace
