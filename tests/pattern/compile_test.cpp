// The compiler: patterns against the trees they give (in the text of tree_text.h) and the
// messages they print.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile_spans.h"
#include "pattern.h"
#include "tree_text.h"

namespace {

const std::string LengthMessage = "Fehler Patternlänge: 0\n";
const std::string QuoteMessage = "Unerwartes Ende, suche nach \" ' \"!\n";
const std::string ParenMessage = "Unerwartetes Ende, suche nach \" ) \"!\n";
const std::string BarMessage = "Zeichen \" | \" falsch gesetzt!\n";

struct TreeCase {
    const char* pattern;
    const char* tree;
    std::string messages;
};

void ExpectTrees(const std::vector<TreeCase>& cases) {
    for (const TreeCase& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern);
        int32_t length = static_cast<int32_t>(strlen(test.pattern));
        testing::internal::CaptureStdout();
        PatternNode* tree = CompileAlternatives(test.pattern, length).tree;
        std::string messages = testing::internal::GetCapturedStdout();
        EXPECT_EQ(TreeText(tree), test.tree);
        EXPECT_EQ(messages, test.messages);
        EXPECT_TRUE(RunsInside(tree, test.pattern, length));
        FreePattern(tree);
    }
}

TEST(CompileTree, Examples) {
    ExpectTrees({
        {"#?.txt", "rep(run\"?\") run\".txt\"", ""},
        {"(a|b)c", "grp(run\"a\" | run\"b\") run\"c\"", ""},
        {"#(a|b)", "rep(grp(run\"a\" | run\"b\"))", ""},
        {"x#(a|b)?|y", "run\"x\" rep(grp(run\"a\" | run\"b\")) run\"?\" | run\"y\"", ""},
        {"##a", "rep(rep(run\"a\"))", ""},
        {"a%b", "run\"a%b\"", ""},
        {"'#?", "run\"'#?\"", ""},
        {"a#?b", "run\"a\" rep(run\"?\") run\"b\"", ""},
        {"a(b)c", "run\"a\" grp(run\"b\") run\"c\"", ""},
        {"((a|b)|c)d", "grp(grp(run\"a\" | run\"b\") | run\"c\") run\"d\"", ""},
        {"a|b|c", "run\"a\" | run\"b\" | run\"c\"", ""},
        {"#%x", "rep(run\"%\") run\"x\"", ""},
        {"#'#x", "rep(run\"'#\") run\"x\"", ""},
        {"''", "run\"''\"", ""},
    });
}

TEST(CompileTree, EmptyAlternativesEndTheList) {
    ExpectTrees({
        {"", "NULL", ""},
        {"|a", "NULL", ""},
        {")a", "NULL", ""},
        {"a||b", "run\"a\"", ""},
        {"a|", "run\"a\"", ""},
        {"a)b", "run\"a\"", ""},
        {"a|b)c|d", "run\"a\" | run\"b\"", ""},
        {"(|a)b", "grp() run\"b\"", ""},
        {"(a|)b", "grp(run\"a\") run\"b\"", ""},
        {"()", "grp()", ""},
    });
}

// The splitter and the group scan count quoted parentheses and bars; the run scanner
// honours the quote.
TEST(CompileTree, QuotesAndTheThreeScanners) {
    ExpectTrees({
        {"'(a|b)", "run\"'(a|b)\"", ""},
        {"'(#|a", "run\"'(\" rep() run\"|a\"", BarMessage},
        {"'(#)", "run\"'(\" rep()", ""},
        {"a'|b", "run\"a'|\" | run\"b\"", ""},
        {"(a')b", "grp(run\"a')\") run\"b\"", ""},
        {"a')b", "run\"a')\"", ""},
        {"#'|b", "rep() run\"'|\" | run\"b\"", QuoteMessage},
    });
}

TEST(CompileTree, RepetitionWithoutElement) {
    ExpectTrees({
        {"#", "rep()", LengthMessage},
        {"a#|b", "run\"a\" rep() | run\"b\"", LengthMessage},
        {"(a#)", "grp(run\"a\" rep())", LengthMessage},
        {"##", "rep(rep())", LengthMessage + LengthMessage},
        {"#)", "rep()", LengthMessage},
    });
}

// An unmatched '(' reports once and takes the rest of its span as the group's inside.
TEST(CompileTree, UnmatchedParenthesis) {
    ExpectTrees({
        {"(", "grp()", ParenMessage},
        {"(a", "grp(run\"a\")", ParenMessage},
        {"(a|b", "grp(run\"a\" | run\"b\")", ParenMessage},
        {"a(b|c", "run\"a\" grp(run\"b\" | run\"c\")", ParenMessage},
        {"x|(a", "run\"x\" | grp(run\"a\")", ParenMessage},
        {"(a)(b", "grp(run\"a\") grp(run\"b\")", ParenMessage},
        {"((a)", "grp(grp(run\"a\"))", ParenMessage},
        {"((a", "grp(grp(run\"a\"))", ParenMessage + ParenMessage},
        {"#(", "rep(grp())", ParenMessage},
        {"#(a", "rep(grp(run\"a\"))", ParenMessage},
        {"#(a|b", "rep(grp(run\"a\" | run\"b\"))", ParenMessage},
        // A '#' whose element is a repeated open group repeats all of it, closed at the end
        // of the span as the group's own compile closes it: `##(a` like `##(a)`. The group
        // is reported once by each '#' that measures it.
        {"##(a", "rep(rep(grp(run\"a\")))", ParenMessage + ParenMessage},
        {"##(a|b", "rep(rep(grp(run\"a\" | run\"b\")))", ParenMessage + ParenMessage},
        {"###(a", "rep(rep(rep(grp(run\"a\"))))", ParenMessage + ParenMessage + ParenMessage},
        {"x##(a", "run\"x\" rep(rep(grp(run\"a\")))", ParenMessage + ParenMessage},
        {"(##(a", "grp(rep(rep(grp(run\"a\"))))", ParenMessage + ParenMessage + ParenMessage},
        {"##((a)", "rep(rep(grp(grp(run\"a\"))))", ParenMessage + ParenMessage},
        {"#(#(a", "rep(grp(rep(grp(run\"a\"))))", ParenMessage + ParenMessage},
        // A closed group keeps its measure: the element ends at its ')'.
        {"##(a)(b", "rep(rep(grp(run\"a\"))) grp(run\"b\")", ParenMessage},
        {"(##(a)", "grp(rep(rep(grp(run\"a\"))))", ParenMessage},
        {"(a'", "grp(run\"a'\")", ParenMessage},
    });
}

// A quote that ends the whole text stays as the run's last character; the terminator never
// becomes part of a run.
TEST(CompileTree, QuoteAtTheEndOfTheText) {
    ExpectTrees({
        {"'", "run\"'\"", ""},
        {"abc'", "run\"abc'\"", ""},
        {"#?'", "rep(run\"?\") run\"'\"", ""},
        {"a|b'", "run\"a\" | run\"b'\"", ""},
        {"#'", "rep() run\"'\"", QuoteMessage},
        {"a''", "run\"a''\"", ""},
    });
}

TEST(CompileSpan, AlternativeSpan) {
    EXPECT_EQ(AlternativeSpan("a|b", 3), 1);
    EXPECT_EQ(AlternativeSpan("(a|b)|c", 7), 5);
    EXPECT_EQ(AlternativeSpan("'(a|b", 5), 5);
    EXPECT_EQ(AlternativeSpan("a'|b", 4), 2);
    EXPECT_EQ(AlternativeSpan("a)b", 3), 1);
    EXPECT_EQ(AlternativeSpan("a|b", 0), 0);
    EXPECT_EQ(AlternativeSpan("a|b", -1), 0);
}

TEST(CompileSpan, PatternTokenLength) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(PatternTokenLength("?x", 2), 1);
    EXPECT_EQ(PatternTokenLength("%x", 2), 1);
    EXPECT_EQ(PatternTokenLength(")x", 2), 1);
    EXPECT_EQ(PatternTokenLength("'xy", 3), 2);
    EXPECT_EQ(PatternTokenLength("##'x", 4), 4);
    EXPECT_EQ(PatternTokenLength("(a(b)')c", 8), 7);
    EXPECT_EQ(PatternTokenLength("(a)", 2), 0); // the ')' lies outside the span
    EXPECT_EQ(PatternTokenLength("'x", 1), 0);
    EXPECT_EQ(PatternTokenLength("|a", 2), 0);
    EXPECT_EQ(PatternTokenLength("", 0), 0);
    EXPECT_EQ(PatternTokenLength("##|a", 4), 2); // the signs before the bar count
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ParenMessage + QuoteMessage + BarMessage + LengthMessage + BarMessage);
}

// A span ends where its length says: a bar just past it starts no further alternative.
TEST(CompileSpan, ASpanCompilesNoTextBeyondItsLength) {
    EXPECT_EQ(CompileAlternatives("a", 0).tree, nullptr);
    PatternNode* chain = CompileAlternatives("a#b|c", 3).tree;
    EXPECT_EQ(TreeText(chain), "run\"a\" rep(run\"b\")");
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->alternative, nullptr);
    FreePattern(chain);
    FreePattern(nullptr);
}

// A run holds at most 32767 characters; a longer stretch becomes several runs, and a quote
// pair is never split between two of them.
TEST(CompileLimits, LongRunsAreSplit) {
    std::string plain(40000, 'a');
    PatternNode* tree = CompileAlternatives(plain.c_str(), static_cast<int32_t>(plain.size())).tree;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->literalLength, 32767);
    ASSERT_NE(tree->next, nullptr);
    EXPECT_EQ(tree->next->literal, plain.c_str() + 32767);
    EXPECT_EQ(tree->next->literalLength, 40000 - 32767);
    EXPECT_EQ(tree->next->next, nullptr);
    FreePattern(tree);

    std::string quoted = std::string(32766, 'a') + "'?";
    tree = CompileAlternatives(quoted.c_str(), static_cast<int32_t>(quoted.size())).tree;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->literalLength, 32766);
    ASSERT_NE(tree->next, nullptr);
    EXPECT_EQ(TreeText(tree->next), "run\"'?\"");
    FreePattern(tree);
}

// The compiler recurses once per element and once per nesting level; a component of the
// host's longest size must compile at its worst.
TEST(CompileLimits, DeepestComponents) {
    std::string nested = std::string(2047, '(') + "a" + std::string(2047, ')');
    PatternNode* tree =
        CompileAlternatives(nested.c_str(), static_cast<int32_t>(nested.size())).tree;
    EXPECT_EQ(NodeCount(tree), 2048);
    FreePattern(tree);

    std::string open(4095, '(');
    testing::internal::CaptureStdout();
    tree = CompileAlternatives(open.c_str(), static_cast<int32_t>(open.size())).tree;
    std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_EQ(NodeCount(tree), 4095);
    EXPECT_EQ(messages.size(), 4095 * ParenMessage.size());
    FreePattern(tree);

    std::string repeated(4095, '#');
    testing::internal::CaptureStdout();
    tree = CompileAlternatives(repeated.c_str(), static_cast<int32_t>(repeated.size())).tree;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(NodeCount(tree), 4095);
    FreePattern(tree);

    std::string elements;
    for (int i = 0; i < 2047; ++i) elements += "#a";
    tree = CompileAlternatives(elements.c_str(), static_cast<int32_t>(elements.size())).tree;
    EXPECT_EQ(NodeCount(tree), 2 * 2047);
    FreePattern(tree);
}

} // namespace
