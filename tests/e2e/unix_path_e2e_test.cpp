// A name with a leading '/' is an AmigaDOS name, its '/' the parent folder. When such a
// name, typed as it stands, does not open and names as a Unix path an object that would
// open, or such a pattern lists nothing and its Unix reading would list a name, one line
// on standard error tells how to write that path, once per run; the report, its `???`
// rows and the exit code stay as they are. Runs of the real executable, whole output
// compared.

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tally_run.h"

namespace {

// The hint for `name`, which is read as an AmigaDOS name, and its Unix path `written`.
std::string Hint(const std::string& name, const std::string& written) {
    return "tally: " + name +
           ": Als AmigaDOS-Name gelesen: ein führendes / ist das übergeordnete Verzeichnis, "
           "den Unix-Pfad schreibt man " +
           written + "\n";
}

// folder/
//   target.txt     "one two\n", named by its Unix path
//   other.txt
//   tmp            a file: "/tmp" from work/ opens it
//   work/          where the tool runs: a leading '/' is folder/
//     tmp/         a folder: "/tmp" from work/inner/ is this folder
//     inner/
class UnixPathTest : public testing::Test {
  protected:
    void SetUp() override {
        WriteFile(folder.path / "target.txt", "one two\n");
        WriteFile(folder.path / "other.txt", "three\n");
        WriteFile(folder.path / "tmp", "a\n");
        std::filesystem::create_directories(folder.path / "work" / "tmp");
        std::filesystem::create_directories(folder.path / "work" / "inner");
    }

    RunResult RunIn(const std::string& subfolder, const std::string& arguments) const {
        return RunShell(folder.path / subfolder, Tally + " " + arguments);
    }

    TempFolder folder;
    const std::string target = (folder.path / "target.txt").string();
    const std::string other = (folder.path / "other.txt").string();
};

TEST_F(UnixPathTest, AUnixPathThatDoesNotOpenGetsItsRowAndTheHint) {
    RunResult run = RunIn("work", Quoted(target));
    EXPECT_EQ(run.output, Banner + target + " ???\n" + Footer(target.size(), "0", "0", "0"));
    const std::string written = "SYS:" + target.substr(1);
    EXPECT_EQ(run.errors, Hint(target, written));
    EXPECT_EQ(run.exitCode, 0);

    // The name the hint gives counts the file.
    RunResult hinted = RunIn("work", Quoted(written));
    EXPECT_EQ(hinted.output, Banner + Row(written, written.size(), "8", "2", "1") +
                                 Footer(written.size(), "8", "2", "1"));
    EXPECT_EQ(hinted.errors, "");
}

TEST_F(UnixPathTest, OnlyTheFirstUnixPathOfARunGetsTheHint) {
    // The first name is no Unix path that exists, so the hint goes to the second; the
    // third exists as well but gets none.
    const std::string none = "/no-such-unix-path-of-tally";
    RunResult run = RunIn("work", none + " " + Quoted(target) + " " + Quoted(other));
    EXPECT_EQ(run.output, Banner + none + " ???\n" + target + " ???\n" + other + " ???\n" +
                              Footer(target.size(), "0", "0", "0"));
    EXPECT_EQ(run.errors, Hint(target, "SYS:" + target.substr(1)));
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(UnixPathTest, RunsOfSlashesInTheUnixPathAreOneSeparatorInTheHint) {
    // "//" at the start would be two parents, and one inside the path one more.
    const std::string doubled = "/" + folder.path.string() + "//target.txt";
    RunResult run = RunIn("work/inner", Quoted(doubled));
    EXPECT_EQ(run.output, Banner + doubled + " ???\n" + Footer(doubled.size(), "0", "0", "0"));
    EXPECT_EQ(run.errors, Hint(doubled, "SYS:" + target.substr(1)));
}

TEST_F(UnixPathTest, NoHintWhereNoUnixPathExistsOrTheNameOpensOrAPatternListedIt) {
    struct Case {
        const char* what;
        std::string subfolder;
        std::string arguments;
        std::string output;
        std::string errors = "";
    };
    const std::string top = folder.path.string();
    const Case cases[] = {
        {"no object of that Unix path", "work", "/no/such/unix/path",
         Banner + "/no/such/unix/path ???\n" + Footer(18, "0", "0", "0")},
        {"a name without the leading '/'", "work", Quoted(target.substr(1)),
         Banner + target.substr(1) + " ???\n" + Footer(target.size() - 1, "0", "0", "0")},
        // "/tmp" is a Unix path too, but here the AmigaDOS name opens folder/tmp.
        {"the AmigaDOS name opens", "work", "/tmp",
         Banner + Row("/tmp", 10, "2", "1", "1") + Footer(10, "2", "1", "1")},
        // The Unix path is a folder, which would not open either.
        {"the Unix path is a folder", "work", Quoted(top),
         Banner + top + " ???\n" + Footer(std::max<size_t>(10, top.size()), "0", "0", "0")},
        // A pattern lists work/tmp, a folder, as "/tmp": found in the AmigaDOS reading.
        {"a pattern listed the name", "work/inner", "'/t#?'",
         Banner + "/tmp ???\n" + Footer(10, "0", "0", "0"),
         "tally: /tmp: Öffnen fehlgeschlagen: Falscher Objekttyp\n"},
        {"a pattern that lists nothing either way", "work", Quoted(top + "/nothing#?"),
         Banner + Footer(10, "0", "0", "0")},
        {"a pattern that lists nothing without a '/' first", "work", Quoted(top.substr(1) + "/t#?"),
         Banner + Footer(10, "0", "0", "0")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        RunResult run = RunIn(test.subfolder, test.arguments);
        EXPECT_EQ(run.output, test.output);
        EXPECT_EQ(run.errors, test.errors);
        EXPECT_EQ(run.exitCode, 0);
    }
}

// A pattern with a leading '/' that lists nothing, whose Unix reading lists target.txt
// and tmp: the hint gives that reading, with runs of '/' as one. The report is empty and
// the exit code 0, as for any pattern that lists nothing.
TEST_F(UnixPathTest, APatternThatListsNothingGetsTheHintWhereItsUnixReadingListsAName) {
    const std::string top = folder.path.string();
    for (const std::string& pattern : {top + "/t#?", top + "//t#?", "/" + top + "/t#?"}) {
        SCOPED_TRACE(pattern);
        RunResult run = RunIn("work", Quoted(pattern));
        EXPECT_EQ(run.output, Banner + Footer(10, "0", "0", "0"));
        EXPECT_EQ(run.errors, Hint(pattern, "SYS:" + top.substr(1) + "/t#?"));
        EXPECT_EQ(run.exitCode, 0);
    }

    // The hint written counts what the Unix reading names.
    RunResult hinted = RunIn("work", Quoted("SYS:" + top.substr(1) + "/ta#?"));
    const std::string written = "SYS:" + target.substr(1);
    EXPECT_EQ(hinted.output, Banner + Row(written, written.size(), "8", "2", "1") +
                                 Footer(written.size(), "8", "2", "1"));
    EXPECT_EQ(hinted.errors, "");
}

// The hint is given once per run, patterns and names together: the pattern's, told after
// the expansion, comes first, and the name's `???` row that follows gets none.
TEST_F(UnixPathTest, APatternsHintIsTheOneHintOfTheRun) {
    const std::string pattern = folder.path.string() + "/o#?";
    RunResult run = RunIn("work", Quoted(pattern) + " " + Quoted(target));
    EXPECT_EQ(run.output, Banner + target + " ???\n" + Footer(target.size(), "0", "0", "0"));
    EXPECT_EQ(run.errors, Hint(pattern, "SYS:" + folder.path.string().substr(1) + "/o#?"));
    EXPECT_EQ(run.exitCode, 0);
}

} // namespace
