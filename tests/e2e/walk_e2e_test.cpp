// What the walk could not look at, through the real executable: a report that lacks
// something the arguments name never ends as if it were whole. Descriptors that run
// out fail the expansion; a folder the user may not read, a path too long for the
// walker's buffers and a match that the matcher's limit cut short each get a line on
// standard error, and the run ends with 10 after the footer. Whole output, standard
// error and exit code compared.

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tally_run.h"

namespace {

namespace fs = std::filesystem;

const std::string ExpansionFailed =
    "tally: Die Argumente konnten nicht erweitert werden: Zu viele offene Dateien\n";

// The line for `subject` that the walk left out, with its failure and reason.
std::string LeftOut(const std::string& subject, const std::string& failure,
                    const std::string& reason) {
    return "tally: " + subject + ": " + failure + ": " + reason + "\n";
}

// Runs the tool with `arguments`, each quoted for the shell, after `setup` (shell
// commands run first, such as a ulimit) and with `prefix` in front of the tool.
RunResult RunTally(const fs::path& folder, const std::vector<std::string>& arguments,
                   const std::string& setup = "", const std::string& prefix = "") {
    std::string command = setup + "exec " + prefix + Tally;
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    return RunShell(folder, command);
}

// Only the three standard descriptors open, whatever the test inherited, and at most
// `limit` descriptors in all.
std::string DescriptorLimit(int limit) {
    return "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " + std::to_string(limit) + "; ";
}

// ---------------------------------------------------------------------------
// Descriptors that run out fail the expansion

TEST(WalkE2eTest, UnderEveryDescriptorLimitTheDeepFileIsCountedOrTheRunFails) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the descriptor limit binds the emulator's own as well";
#endif
    TempFolder folder;
    WriteFile(folder.path / "top.txt", "top\n");
    WriteFile(folder.path / "a/b/c/d/f.txt", "deep\n");
    const std::string whole = Banner + Row("top.txt", 13, "4", "1", "1") +
                              Row("a/b/c/d/f.txt", 13, "5", "1", "1") + Footer(13, "9", "2", "2");
    // Each wildcard level holds its lock, its folder's stream and the lock of the entry
    // it enters: some limits fail the walk at its deepest level, after every folder
    // above it has been listed in part.
    int counted = 0, failed = 0;
    for (int limit = 4; limit <= 24; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        RunResult run =
            RunTally(folder.path, {"top.txt", "#?/#?/#?/#?/f.txt"}, DescriptorLimit(limit));
        if (run.exitCode == 0) {
            EXPECT_EQ(run.output, whole);
            EXPECT_EQ(run.errors, "");
            ++counted;
        } else {
            EXPECT_EQ(run.exitCode, 20);
            EXPECT_EQ(run.output, Banner);
            EXPECT_EQ(run.errors, ExpansionFailed);
            ++failed;
        }
    }
    EXPECT_GT(counted, 0);
    EXPECT_GT(failed, 0);
}

TEST(WalkE2eTest, TheExamplesUnderFourDescriptorsFailInsteadOfCountingNothing) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the descriptor limit binds the emulator's own as well";
#endif
    TempFolder folder;
    fs::copy(fs::path(SOURCE_DIR) / "examples", folder.path / "examples");
    const fs::path examples = folder.path / "examples";
    // With one descriptor beside the standard ones the current folder is locked, but
    // its listing cannot be opened.
    RunResult run = RunTally(examples, {"#?.txt"}, DescriptorLimit(4));
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.errors, ExpansionFailed);
    EXPECT_EQ(run.exitCode, 20);

    RunResult whole = RunTally(examples, {"#?.txt"});
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_NE(whole.output.find("gedicht.txt "), std::string::npos) << whole.output;
}

// ---------------------------------------------------------------------------
// A listing that fails part way is no end of the folder

// The tool with the folder shim preloaded, failing the listing of `many` with `error`
// after `entries` entries.
std::string ListingFails(int entries, int error) {
    return "env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + Quoted(FOLDER_SHIM_PATH) +
           " SHIM_FOLDER=/many SHIM_LIST_AFTER=" + std::to_string(entries) +
           " SHIM_LIST_ERROR=" + std::to_string(error) + " ";
}

TEST(WalkE2eTest, AListingThatFailsPartWayFailsTheExpansionOrIsNamed) {
    TempFolder folder;
    for (int i = 0; i < 20; ++i) WriteFile(folder.path / "many" / ("f" + std::to_string(i)), "x\n");
    WriteFile(folder.path / "top.txt", "top\n");

    // An input/output error: the rest of the walk would fare no better.
    RunResult run = RunTally(folder.path, {"many/#?", "top.txt"}, "", ListingFails(7, EIO));
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.errors,
              "tally: Die Argumente konnten nicht erweitert werden: Eingabe-/Ausgabefehler\n");
    EXPECT_EQ(run.exitCode, 20);

    // A failure of no known kind (a 32-bit offset that does not fit): the entries read
    // before it are counted, a line names the folder, and the walk goes on.
    run = RunTally(folder.path, {"many/#?", "top.txt"}, "", ListingFails(7, EOVERFLOW));
    EXPECT_EQ(run.errors,
              "tally: many/: Verzeichnis nicht lesbar: Unbekannter Fehler des Systems\n");
    EXPECT_EQ(run.exitCode, 10);
    std::string rows;
    const std::vector<std::string> order = DirectoryOrder((folder.path / "many").string());
    for (size_t i = 0; i < 7; ++i) rows += Row("many/" + order[i], 10, "2", "1", "1");
    EXPECT_EQ(run.output,
              Banner + rows + Row("top.txt", 10, "4", "1", "1") + Footer(10, "18", "8", "8"));
}

// ---------------------------------------------------------------------------
// A folder the user may not read is named, and the walk goes on beside it

TEST(WalkE2eTest, AFolderTheUserMayNotReadGetsItsLineAndTheRunEndsWith10) {
    TempFolder folder;
    WriteFile(folder.path / "open/a.txt", "one two\n");
    WriteFile(folder.path / "secret/b.txt", "hidden\n");
    WriteFile(folder.path / "secret/sub/c.txt", "hidden\n");
    WriteFile(folder.path / "listonly/inner/d.txt", "hidden\n");
    // Permissions do not stop root, so root runs the tool as the unprivileged "nobody",
    // which must reach the test folder: /tmp and a folder of mode 0755 in it.
    std::string asUser;
    if (geteuid() == 0) {
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (RunShell(folder.path, asUser + "true").exitCode != 0)
            GTEST_SKIP() << "setpriv cannot change to the user nobody here";
        fs::permissions(folder.path, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    }
    // secret may be neither listed nor entered. listonly may be read, but not searched:
    // its listing is opened through a search for "." in it, so it cannot be listed
    // either.
    fs::permissions(folder.path / "secret", fs::perms::none);
    fs::permissions(folder.path / "listonly",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    RunResult run = RunTally(folder.path, {"#?/#?.txt", "secret/sub/#?"}, "", asUser);
    const std::string denied = "Keine Berechtigung";
    fs::permissions(folder.path / "secret", fs::perms::owner_all);
    fs::permissions(folder.path / "listonly", fs::perms::owner_all);

    EXPECT_EQ(run.output,
              Banner + Row("open/a.txt", 10, "8", "2", "1") + Footer(10, "8", "2", "1"));
    std::string lines;
    for (const std::string& entry : DirectoryOrder(folder.path.string()))
        if (entry != "open") lines += LeftOut(entry + "/", "Verzeichnis nicht lesbar", denied);
    lines += LeftOut("secret/sub", "Nicht erreichbar", denied);
    EXPECT_EQ(run.errors, lines);
    EXPECT_EQ(run.exitCode, 10);
}

// ---------------------------------------------------------------------------
// Arguments too long for the walker's buffers

TEST(WalkE2eTest, AnArgumentOf4096BytesIsNamedAndOneOf4095IsExpanded) {
    TempFolder folder;
    WriteFile(folder.path / "a", "one two\n");
    const std::string counted = Banner + Row("a", 10, "8", "2", "1") + Footer(10, "8", "2", "1");
    const std::string nothing = Banner + Footer(10, "0", "0", "0");
    const std::string tooLong = "Der Name ist zu lang";

    // The alternative a behind z's: the component's text and its NUL fill the buffer's
    // 4096 bytes, or would need one more. Unclosed groups: each one compiled prints its
    // message; a text that does not fit is not compiled at all, and the line says why.
    std::string messages;
    for (int i = 0; i < 4094; ++i) messages += "Unerwartetes Ende, suche nach \" ) \"!\n";
    const std::string fits = std::string(4093, 'z') + "|a";
    const std::string overLimit = std::string(4094, 'z') + "|a";
    const std::string groupsFit = std::string(4094, '(') + "|";
    const std::string groups = std::string(4095, '(') + "|";
    const struct {
        std::string argument, output, errors;
        int exitCode;
    } cases[] = {
        {fits, counted, "", 0},
        {overLimit, nothing, LeftOut(overLimit, "Nicht erweitert", tooLong), 10},
        {groupsFit, Banner + messages + Footer(10, "0", "0", "0"), "", 0},
        {groups, nothing, LeftOut(groups, "Nicht erweitert", tooLong), 10},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.argument.substr(0, 3) + "... of " + std::to_string(test.argument.size()));
        RunResult run = RunTally(folder.path, {test.argument});
        // Compared whole, but not printed whole: the messages fill 150 KB.
        EXPECT_TRUE(run.output == test.output) << run.output.size() << " bytes of output";
        EXPECT_EQ(run.errors, test.errors);
        EXPECT_EQ(run.exitCode, test.exitCode);
    }
}

// ---------------------------------------------------------------------------
// The matcher's work limit

TEST(WalkE2eTest, AMatchThatTheLimitCutsShortIsNamedOncePerEntryAndArgument) {
    TempFolder folder;
    // A repeated group whose first alternative takes nothing tries every count of it
    // before it gives up on the name: 40 a's and a b reach the limit, where the regular
    // reading of the pattern takes the name.
    const std::string many = std::string(40, 'a') + "b";
    WriteFile(folder.path / many, "x\n");
    WriteFile(folder.path / "aab", "one\n");
    WriteFile(folder.path / "sub" / many, "x\n");
    const std::string pattern = "#(%%|a)b";
    RunResult run = RunTally(folder.path, {pattern, "sub/" + pattern, pattern});
    EXPECT_EQ(run.output, Banner + Row("aab", 10, "4", "1", "1") + Row("aab", 10, "4", "1", "1") +
                              Footer(10, "8", "2", "2"));
    const std::string tooCostly = "Das Muster ist für diesen Namen zu aufwendig";
    EXPECT_EQ(run.errors, LeftOut(many, "Vergleich abgebrochen", tooCostly) +
                              LeftOut("sub/" + many, "Vergleich abgebrochen", tooCostly) +
                              LeftOut(many, "Vergleich abgebrochen", tooCostly));
    EXPECT_EQ(run.exitCode, 10);
}

// ---------------------------------------------------------------------------
// A '/' at the end of a name names a folder

TEST(WalkE2eTest, AFileNamedWithATrailingSlashDoesNotOpen) {
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "one two\n");
    // The pattern lists a.txt/ without a test for a folder; neither that name nor the
    // one typed opens, and the name without its '/' is counted.
    RunResult run = RunTally(folder.path, {"a.txt/", "#?.txt/", "a.txt"});
    EXPECT_EQ(run.output, Banner + "a.txt/ ???\na.txt/ ???\n" + Row("a.txt", 10, "8", "2", "1") +
                              Footer(10, "8", "2", "1"));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 0);
}

} // namespace
