// Characters of names and patterns: one valid UTF-8 sequence, or any other byte on its
// own. Each case runs through MatchPattern, the backtracking matcher, the regular reading
// and, for the trees it takes, the linear matcher and its reference.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "flat_reference.h"
#include "match_internal.h"
#include "match_result.h"
#include "pattern.h"
#include "tree_text.h"

namespace {

constexpr int32_t FarBudget = 64 * 4096;

struct CharacterCase {
    const char* pattern;
    const char* name;
    int32_t expected;
};

void ExpectEveryMatcher(const CharacterCase& test, bool flat) {
    SCOPED_TRACE(std::string("pattern ") + test.pattern + " name " + test.name);
    testing::internal::CaptureStdout();
    PatternNode* tree =
        CompileAlternatives(test.pattern, static_cast<int32_t>(strlen(test.pattern))).tree;
    testing::internal::GetCapturedStdout();
    size_t length = strlen(test.name);
    SetMatchDepthGuard(FarBudget);
    EXPECT_EQ(MatchPattern(test.name, tree), DecidedOutcome(test.expected));
    EXPECT_EQ(MatchBacktracking(test.name, tree), DecidedOutcome(test.expected));
    EXPECT_TRUE(AllRepeatsZero(tree));
    EXPECT_EQ(MatchRegular(test.name, length, tree), test.expected);
    EXPECT_EQ(FlatLevelBound(tree, length) >= 0, flat);
    if (flat) {
        EXPECT_EQ(MatchFlatPattern(test.name, tree), test.expected);
        EXPECT_EQ(MatchFlatReference(test.name, tree), test.expected);
        int32_t level = FlatMatchLevel(test.name, length, tree, FlatLevelDeepest);
        EXPECT_EQ(level > 0, test.expected == 0);
    }
    FreePattern(tree);
}

// Patterns of the linear matcher's class.
TEST(Utf8Match, FlatPatterns) {
    const CharacterCase cases[] = {
        // ? is one character of two, three or four bytes.
        {"gr?\xc3\x9f"
         "e.txt",
         "gr\xc3\xb6\xc3\x9f"
         "e.txt",
         0},
        {"gr??\xc3\x9f"
         "e.txt",
         "gr\xc3\xb6\xc3\x9f"
         "e.txt",
         -1},
        {"?", "\xe6\x97\xa5", 0},
        {"??", "\xe6\x97\xa5", -1},
        {"?", "\xf0\x9f\x98\x80", 0},
        {"x?y", "x\xf0\x9f\x98\x80y", 0},
        // A run compares characters; case is folded for ASCII letters only.
        {"\xc3\xa4", "\xc3\xa4", 0},
        {"\xc3\xa4", "\xc3\x84", -1},
        {"A\xc3\xa4?", "a\xc3\xa4\xc3\xa9", 0},
        {"\xe6\x97\xa5?", "\xe6\x97\xa5\xe6\x9c\xac", 0},
        // The element after # and after a quote is one character.
        {"#\xc3\xa4", "\xc3\xa4\xc3\xa4\xc3\xa4", 0},
        {"#\xc3\xb6", "\xc3\xb6\xb6", -1},
        {"'\xc3\xa4", "\xc3\xa4", 0},
        {"#'\xc3\xa4x", "\xc3\xa4\xc3\xa4x", 0},
        {"#(\xc3\xa4|\xe6\x97\xa5)", "\xe6\x97\xa5\xc3\xa4\xe6\x97\xa5", 0},
        {"#?.txt",
         "\xc3\xbc"
         "berm\xc3\xa4\xc3\x9f"
         "ig.txt",
         0},
        // Bytes of their own: a lone continuation byte, overlong forms, a surrogate, a
        // value past U+10FFFF, a lead with nothing after it, a sequence cut at the end.
        {"?", "\x80", 0},
        {"??", "\x80\x80", 0},
        {"?", "\x80\x80", -1},
        {"??", "\xc0\xaf", 0},
        {"???", "\xe0\x80\xaf", 0},
        {"???", "\xed\xa0\x80", 0},
        {"????", "\xf4\x90\x80\x80", 0},
        {"a?", "a\xc3", 0},
        {"a??", "a\xe6\x97", 0},
        {"a?", "a\xe6\x97", -1},
        {"#?\xff", "\xc3\xa4\xff", 0},
        // A byte of its own is not the first byte of a sequence, nor the other way round.
        {"\xc3?", "\xc3\xa4", -1},
        {"\xc3?", "\xc3x", 0},
        {"#\xe4", "\xe4\xe4", 0},
        {"\xe4", "\xc3\xa4", -1},
    };
    for (const CharacterCase& test : cases) ExpectEveryMatcher(test, true);
}

// Patterns that only the backtracking matcher takes, behind the regular reading.
TEST(Utf8Match, BacktrackedPatterns) {
    const CharacterCase cases[] = {
        {"#(\xc3\xa4"
         "b)c",
         "\xc3\xa4"
         "b\xc3\xa4"
         "bc",
         0},
        {"#(\xc3\xa4"
         "b)c",
         "\xc3\xa4\xc3\xa4"
         "bc",
         -1},
        {"#(?\xc3\xb6)", "x\xc3\xb6\xe6\x97\xa5\xc3\xb6", 0},
        {"#(?"
         "?)",
         "\xe6\x97\xa5\xc3\xa4", 0},
        {"#(?"
         "?)",
         "\xe6\x97\xa5\xc3\xa4x", -1},
        {"#(a#?)b",
         "a\xf0\x9f\x98\x80"
         "b",
         0},
        {"#(?#?)\xe6\x97\xa5", "\xc3\xa4\xe6\x97\xa5", 0},
        {"#(\x80?)", "\x80\xc3\xa4\x80\x80", 0},
    };
    for (const CharacterCase& test : cases) ExpectEveryMatcher(test, false);
}

std::string Times(const std::string& character, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
}

// The depth guard's levels go by characters: the longest name of a's that a pattern
// matches within 32 levels is as long, in characters, as the longest of two-byte,
// four-byte or own-byte characters.
TEST(Utf8Match, LevelsCountCharacters) {
    SetMatchDepthGuard(2048); // 32 levels
    for (const char* pattern : {"#?", "#(?|%%)", "#?x#?", "#(?|x)"}) {
        SCOPED_TRACE(pattern);
        PatternNode* tree =
            CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
        bool hasX = strchr(pattern, 'x') != nullptr;
        int longest = 0;
        while (longest < 40 && MatchPattern((Times("a", longest + 1) + (hasX ? "x" : "")).c_str(),
                                            tree) == MatchOutcome::Match) {
            ++longest;
        }
        ASSERT_GT(longest, 0);
        ASSERT_LT(longest, 40);
        for (const char* character : {"\xc3\xa4", "\xf0\x9f\x98\x80", "\x80"}) {
            SCOPED_TRACE(character);
            std::string suffix = hasX ? "x" : "";
            EXPECT_EQ(MatchPattern((Times(character, longest) + suffix).c_str(), tree),
                      MatchOutcome::Match);
            EXPECT_EQ(MatchPattern((Times(character, longest + 1) + suffix).c_str(), tree),
                      MatchOutcome::TooDeep);
        }
        FreePattern(tree);
    }
}

// IsAscii reads its words overlapping: a byte past ASCII at any place of a name of any
// length is seen, and no byte outside the name counts; the lengths go past the four words
// that cover a name without a loop, to names whose middle words the loop reads.
TEST(Utf8Match, IsAsciiSeesEveryByteOfTheNameAndNoOther) {
    for (size_t length = 0; length <= 56; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string text(length + 16, '\xc3'); // bytes past ASCII around the name
        for (size_t i = 0; i < length; ++i) text[8 + i] = 'a';
        EXPECT_TRUE(IsAscii(text.data() + 8, length));
        for (size_t at = 0; at < length; ++at) {
            text[8 + at] = '\x80';
            EXPECT_FALSE(IsAscii(text.data() + 8, length)) << "at " << at;
            text[8 + at] = 'a';
        }
    }
}

} // namespace
