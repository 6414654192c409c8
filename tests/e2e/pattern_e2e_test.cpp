// Patterns that make the matcher work hard, through the real executable: the run ends, its
// whole output is what it should be, long names that match are listed, and a break ends
// the run while it expands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tally_run.h"

namespace {

// `count` empty files with names of 255 bytes: a's, then the file's number.
void WriteLongNames(const TempFolder& folder, int count) {
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(1000 + i);
        WriteFile(folder.path / (std::string(255 - number.size(), 'a') + number), "");
    }
}

// A pattern whose long names each cost the matcher its whole work limit (below).
const std::string Costly = "#(#%|#%|a)#((#%)|%)#((#%|a)|a)#(#%|#%)(#%)1#?";

// The lines for a name that the matcher left undecided: its work limit cut the match
// short, or the name matches only deeper than the depth guard allows.
enum class Undecided { No, CutShort, TooDeep };
std::string UndecidedLine(const std::string& name, Undecided why) {
    const char* reason = why == Undecided::CutShort ? "Das Muster ist für diesen Namen zu aufwendig"
                                                    : "Der Vergleich bräuchte mehr als 1024 Stufen";
    return why == Undecided::No ? ""
                                : "tally: " + name + ": Vergleich abgebrochen: " + reason + "\n";
}

// Five repetitions of elements that can match nothing, nested and side by side, before 1#?:
// over names that the pattern's regular reading takes, the matcher meets them at ever
// shallower levels near the depth guard, where its memory of failed tries does not reach,
// so each long name costs the matcher its whole work limit, and no more, and a line names
// it. 1024 signs # before a ? nest the ? deeper than the guard
// allows, so every name that is not empty would match only deeper: none is listed or
// backtracked, and a line names each; ##(?|%)b is decided by the regular reading, which
// takes no name without a b at its end, and #(?|%)b is matched without backtracking. The
// watchdog only proves that the run ends.
TEST(PatternE2eTest, PathologicalPatternsOverLongNamesEndListNothingAndSaySo) {
    TempFolder folder;
    WriteLongNames(folder, 20);
    WriteFile(folder.path / "plain", "one two\n");
    const struct {
        std::string pattern;
        Undecided longNames;
        Undecided plain;
    } cases[] = {{std::string(1024, '#') + "?", Undecided::TooDeep, Undecided::TooDeep},
                 {Costly, Undecided::CutShort, Undecided::No},
                 {"##(?|%)b", Undecided::No, Undecided::No},
                 {"#(?|%)b", Undecided::No, Undecided::No}};
    for (const auto& [pattern, longNames, plain] : cases) {
        SCOPED_TRACE(pattern);
        auto run =
            RunShell(folder.path, "timeout -s KILL 60 " + Tally + " '" + pattern + "' plain");
        EXPECT_EQ(run.output, Banner + Row("plain", 10, "8", "2", "1") + Footer(10, "8", "2", "1"));
        std::string lines;
        for (const std::string& entry : DirectoryOrder(folder.path.string()))
            lines += UndecidedLine(entry, entry == "plain" ? plain : longNames);
        EXPECT_EQ(run.errors, lines);
        EXPECT_EQ(run.exitCode, lines.empty() ? 0 : 10);
    }
}

// Names that the matcher's work limit cut short before it remembered the tries that
// failed, each of 255 characters or fewer: each pattern lists exactly the names it
// matches, with no line on standard error and exit 0. (#(#|a) has a # with nothing to
// repeat, which the compile reports.)
TEST(PatternE2eTest, NamesOnceCutShortAreDecided) {
    TempFolder folder;
    auto repeat = [](const char* text, int times) {
        std::string repeated;
        for (int i = 0; i < times; ++i) repeated += text;
        return repeated;
    };
    const std::string a255(255, 'a'), a254b = std::string(254, 'a') + "b",
                                      a40b = std::string(40, 'a') + "b";
    for (const std::string& name : {a255, a254b, repeat("ab", 127) + "z", repeat("ab", 127) + "c",
                                    std::string(255, 'b'), a40b, repeat("ab", 118) + "aababaabaz"})
        WriteFile(folder.path / name, "x\n");
    const struct {
        std::string pattern, message;
        std::vector<std::string> listed;
    } cases[] = {
        {"#(#|a)", "Fehler Patternlänge: 0\n", {a255}},
        {"#(%%|a)b", "", {a254b, a40b}},
        {"#(a#(b|%))?", "", {a255, a254b, a40b}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern);
        auto run = RunShell(folder.path, "timeout -s KILL 60 " + Tally + " '" + test.pattern + "'");
        std::string rows;
        for (const std::string& entry : DirectoryOrder(folder.path.string())) {
            for (const std::string& name : test.listed)
                if (entry == name) rows += Row(name, 255, "2", "1", "1");
        }
        std::string count = std::to_string(test.listed.size());
        EXPECT_EQ(run.output,
                  Banner + test.message + rows +
                      Footer(255, std::to_string(2 * test.listed.size()), count, count));
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, 0);
    }
}

// Without a look at the break while it expands, this run would go on for several seconds before
// its first print; the watchdog kills it after 10 s (exit 137). With it, SIGINT ends the
// run at once: exit 20 and nothing after the banner.
TEST(PatternE2eTest, ABreakEndsASlowExpansionAtOnce) {
    TempFolder folder;
    WriteLongNames(folder, 400);
    WriteFile(folder.path / "plain", "one two\n");
    auto run = RunShell(folder.path, WithJobControl + Tally + " '" + Costly +
                                         "' plain & tool=$!; sleep 1; kill -INT $tool;"
                                         " (sleep 10; kill -KILL $tool) 2>/dev/null & watchdog=$!;"
                                         " wait $tool; code=$?; kill $watchdog; exit $code");
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.exitCode, 20);
}

// The first a, b and c of each matching name are the only ones the match can use: the
// backtracking matcher would try every later a and b first and run into its work limit.
// Every name that the pattern describes is listed, and no other, with or without
// parentheses around the pattern or its last element.
TEST(PatternE2eTest, LongNamesThatMatchOnlyAfterDeepBacktrackingAreListed) {
    TempFolder folder;
    std::string pairs;
    for (int i = 0; i < 125; ++i) pairs += "ab";
    const std::string matching = "abc" + pairs + "xd";
    WriteFile(folder.path / matching, "one two\n");
    WriteFile(folder.path / ("abc" + pairs + "dx"), "not listed\n"); // does not end in d
    WriteFile(folder.path / ("bac" + pairs + "xd"), "not listed\n"); // no c after a b
    ASSERT_EQ(matching.size(), 255u);
    for (const char* pattern : {"#?a#?b#?c#?d", "(#?a#?b#?c#?d)", "#?a#?b#?c#?(d)"}) {
        SCOPED_TRACE(pattern);
        auto run = RunShell(folder.path, Tally + " '" + pattern + "'");
        EXPECT_EQ(run.output,
                  Banner + Row(matching, 255, "8", "2", "1") + Footer(255, "8", "2", "1"));
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, 0);
    }
}

} // namespace
