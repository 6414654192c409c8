// The hints at two habits of a Unix shell: a `*` in an argument that names nothing, and
// text handed to the tool on standard input with no name given. One line on standard
// error each, once per run; the report and the exit code stay as they are. Runs of the
// real executable, whole output compared.

#include <string>

#include <gtest/gtest.h>

#include "tally_run.h"

namespace {

// The hint for the argument `typed`, with the `#?` spelling `spelled` where that lists a
// name.
std::string StarHint(const std::string& typed, const std::string& spelled = "") {
    return "tally: " + typed +
           ": Als AmigaDOS-Name gelesen: * ist kein Platzhalter, beliebig viele Zeichen "
           "schreibt man #?" +
           (spelled.empty() ? "" : ", also " + spelled) + "\n";
}

const std::string InputHint = "tally: Standardeingabe nicht gelesen: sie wird nur als Name "
                              "gezählt: tally SYS:dev/stdin\n";

const std::string Empty = Banner + Footer(10, "0", "0", "0");
const std::string OneFile = Banner + Row("a.txt", 10, "4", "2", "1") + Footer(10, "4", "2", "1");

// folder/   a.txt "a b\n", notes.md, where the tool runs
TEST(ShellHintsE2eTest, AStarThatNamesNothingAndTextOnStandardInputGetTheirHints) {
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "a b\n");
    WriteFile(folder.path / "notes.md", "x\n");
    const struct {
        std::string arguments; // as the shell reads them, after the tool
        std::string output, errors;
    } cases[] = {
        // A plain name with a star: its ??? row, and the hint with the spelling that lists.
        {"'*.txt'", Banner + "*.txt ???\n" + Footer(10, "0", "0", "0"),
         StarHint("*.txt", "#?.txt")},
        {"'*.csv'", Banner + "*.csv ???\n" + Footer(10, "0", "0", "0"), StarHint("*.csv")},
        // A pattern with a star that lists nothing.
        {"'*.t?t'", Empty, StarHint("*.t?t", "#?.t?t")},
        {"'a*'", Banner + "a* ???\n" + Footer(10, "0", "0", "0"), StarHint("a*", "a#?")},
        // The first such argument alone, and none where the star's argument names something.
        {"'*.md' '*.txt'", Banner + "*.md ???\n*.txt ???\n" + Footer(10, "0", "0", "0"),
         StarHint("*.md", "#?.md")},
        {"a.txt '#?.t*'", OneFile, StarHint("#?.t*", "#?.t#?")},
        {"'#?.txt'", OneFile, ""},
        // Standard input is no name; SYS:dev/stdin is.
        {"< a.txt", Empty, InputHint},
        {"< /dev/null", Empty, ""},
        {"a.txt < a.txt", OneFile, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult run = RunShell(folder.path, Tally + " " + c.arguments);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.exitCode, 0);
    }

    RunResult piped = RunShell(folder.path, "printf 'a b\\n' | " + Tally);
    EXPECT_EQ(piped.output, Empty);
    EXPECT_EQ(piped.errors, InputHint);
    EXPECT_EQ(piped.exitCode, 0);
    RunResult named = RunShell(folder.path, "printf 'a b\\n' | " + Tally + " SYS:dev/stdin");
    EXPECT_EQ(named.output,
              Banner + Row("SYS:dev/stdin", 13, "4", "2", "1") + Footer(13, "4", "2", "1"));
    EXPECT_EQ(named.errors, "");

    // A file called *.txt is itself: no hint.
    WriteFile(folder.path / "*.txt", "a b\n");
    RunResult literal = RunShell(folder.path, Tally + " '*.txt'");
    EXPECT_EQ(literal.output, Banner + Row("*.txt", 10, "4", "2", "1") + Footer(10, "4", "2", "1"));
    EXPECT_EQ(literal.errors, "");
}

// The hints change no exit code: a run that ends with 10 for a read error still does.
TEST(ShellHintsE2eTest, AHintLeavesTheExitCodeAsItWas) {
    TempFolder folder;
    RunResult run = RunShell(folder.path, Tally + " '*.txt' SYS:proc/self/mem");
    EXPECT_EQ(run.errors,
              StarHint("*.txt") + "tally: SYS:proc/self/mem: Lesefehler: Eingabe-/Ausgabefehler\n");
    EXPECT_EQ(run.exitCode, 10);
}

} // namespace
