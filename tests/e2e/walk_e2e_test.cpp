// What the walk could not look at, through the real executable: a report that lacks
// something the arguments name never ends as if it were whole. Descriptors that run
// out fail the expansion; a folder the user may not read, a path too long for the
// walker's buffers and a match that the matcher's limit cut short each get a line on
// standard error, and the run ends with 10 after the footer. Whole output, standard
// error and exit code compared.

#include <cerrno>
#include <cstring>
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

// How the walk sorts every errno that a listing may fail with: one that says the folder
// is not there (gone meanwhile) names nothing there, in silence; one that the rest of the
// walk would meet as well fails the expansion; every other one leaves the folder out with
// a line, and the run ends with 10. A busy folder is there, and is never passed over in
// silence.
TEST(WalkE2eTest, EveryErrnoOfAListingIsSortedAsSilentToldOrFatal) {
    TempFolder folder;
    for (int i = 0; i < 20; ++i) WriteFile(folder.path / "many" / ("f" + std::to_string(i)), "x\n");
    WriteFile(folder.path / "top.txt", "top\n");
    std::string rows;
    const std::vector<std::string> order = DirectoryOrder((folder.path / "many").string());
    for (size_t i = 0; i < 7; ++i) rows += Row("many/" + order[i], 10, "2", "1", "1");
    const std::string partReport =
        Banner + rows + Row("top.txt", 10, "4", "1", "1") + Footer(10, "18", "8", "8");

    enum class Sorted : int8_t { Silent, Told, Fatal };
    struct ListingCase {
        int error;
        Sorted sorted;
        const char* reason; // "" where nothing is told
    };
    const ListingCase cases[] = {
        {ENOENT, Sorted::Silent, ""},
        {ENOTDIR, Sorted::Silent, ""},
        {ELOOP, Sorted::Silent, ""},
        {EISDIR, Sorted::Silent, ""},
        {EACCES, Sorted::Told, "Keine Berechtigung"},
        {EPERM, Sorted::Told, "Keine Berechtigung"},
        {EBUSY, Sorted::Told, "Das Objekt ist belegt"},
        {ETXTBSY, Sorted::Told, "Das Objekt ist belegt"},
        {EAGAIN, Sorted::Told, "Das Objekt ist belegt"},
        {EINTR, Sorted::Told, "Das Objekt ist belegt"},
        {ENOSPC, Sorted::Told, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
        {EDQUOT, Sorted::Told, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
        {EFBIG, Sorted::Told, "Datei zu groß"},
        {ENAMETOOLONG, Sorted::Told, "Der Name ist zu lang"},
        {ESPIPE, Sorted::Told, "Unzulässige Positionierung"},
        {EOVERFLOW, Sorted::Told, "Unbekannter Fehler des Systems"},
        {ESTALE, Sorted::Told, "Unbekannter Fehler des Systems"},
        {EMFILE, Sorted::Fatal, "Zu viele offene Dateien"},
        {ENFILE, Sorted::Fatal, "Zu viele offene Dateien"},
        {ENOMEM, Sorted::Fatal, "Nicht genügend Speicher verfügbar"},
        {EIO, Sorted::Fatal, "Eingabe-/Ausgabefehler"},
    };
    for (const ListingCase& test : cases) {
        SCOPED_TRACE("errno " + std::to_string(test.error) + " (" + strerror(test.error) + ")");
        RunResult run =
            RunTally(folder.path, {"many/#?", "top.txt"}, "", ListingFails(7, test.error));
        switch (test.sorted) {
        case Sorted::Silent:
            EXPECT_EQ(run.output, partReport);
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.exitCode, 0);
            break;
        case Sorted::Told:
            EXPECT_EQ(run.output, partReport);
            EXPECT_EQ(run.errors, LeftOut("many/", "Verzeichnis nicht lesbar", test.reason));
            EXPECT_EQ(run.exitCode, 10);
            break;
        case Sorted::Fatal:
            EXPECT_EQ(run.output, Banner);
            EXPECT_EQ(run.errors, "tally: Die Argumente konnten nicht erweitert werden: " +
                                      std::string(test.reason) + "\n");
            EXPECT_EQ(run.exitCode, 20);
            break;
        }
    }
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

TEST(WalkE2eTest, ANameOf4095BytesCountsThoughTheHostPathWouldBeTooLong) {
    // T: becomes /tmp/ and a leading '/' becomes ../ on the host, so these names of
    // 4093 to 4095 bytes have host paths of PATH_MAX bytes and more: 20 folders of 200
    // bytes below the test's folder in /tmp, and a file of 53 to 55 bytes.
    TempFolder folder;
    const std::string top = folder.path.string();
    if (!top.starts_with("/tmp/") || top.size() != 22)
        GTEST_SKIP() << "the names are sized for a test folder /tmp/tally-test-XXXXXX";
    const std::string base = top.substr(5);
    std::string folders;
    for (int i = 0; i < 20; ++i) folders += std::string(200, 'd') + "/";
    // Made from inside, one step at a time: the host takes no path this long.
    ASSERT_EQ(RunShell(folder.path, "for i in $(seq 20); do mkdir " + std::string(200, 'd') +
                                        " && cd " + std::string(200, 'd') +
                                        " || exit 1; done; for f in " + std::string(53, 'a') + " " +
                                        std::string(54, 'b') + " " + std::string(55, 'c') +
                                        "; do echo abc > $f; done")
                  .exitCode,
              0);
    const std::string tmp = "T:" + base + "/" + folders;
    const std::vector<std::string> names = {tmp + std::string(53, 'a'), tmp + std::string(54, 'b'),
                                            tmp + std::string(55, 'c'),
                                            "/" + base + "/" + folders + std::string(55, 'c')};
    const std::vector<std::string> arguments = {tmp + "a#?", tmp + "b#?", tmp + "c#?",
                                                "/" + base + "/" + folders + "c#?", names[2]};
    ASSERT_EQ(names[2].size(), 4095u);
    std::string rows;
    for (const std::string& name : {names[0], names[1], names[2], names[3], names[2]})
        rows += Row(name, 4095, "4", "1", "1");
    RunResult run = RunTally(folder.path, arguments);
    EXPECT_TRUE(run.output == Banner + rows + Footer(4095, "20", "5", "5"))
        << run.output.substr(0, 200);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 0);
}

// A name whose host path is opened folder by folder, with a component longer than the
// host takes: it fails with its reason, and the folder reached on the way is given
// back. So twelve of them under a limit of 12 descriptors leave the file after them its
// descriptor, and it counts.
TEST(WalkE2eTest, ANameWithAComponentLongerThanTheHostTakesGivesBackItsFolders) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the descriptor limit binds the emulator's own as well";
#endif
    TempFolder folder;
    WriteFile(folder.path / "d/good.txt", "one two\n");
    const std::string tooLong = "d/" + std::string(4200, 'x');
    std::vector<std::string> arguments(12, tooLong);
    arguments.push_back("d/good.txt");
    RunResult run = RunTally(folder.path, arguments, DescriptorLimit(12));
    std::string rows, lines;
    for (int i = 0; i < 12; ++i) {
        rows += tooLong + " ???\n";
        lines += "tally: " + tooLong + ": Öffnen fehlgeschlagen: Der Name ist zu lang\n";
    }
    rows += Row("d/good.txt", tooLong.size(), "8", "2", "1");
    EXPECT_TRUE(run.output == Banner + rows + Footer(tooLong.size(), "8", "2", "1"))
        << run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
    EXPECT_TRUE(run.errors == lines)
        << run.errors.substr(run.errors.size() > 300 ? run.errors.size() - 300 : 0);
    EXPECT_EQ(run.exitCode, 0);
}

TEST(WalkE2eTest, AnEntryLongerThan255BytesIsListedOrItsFolderNamed) {
    // The shim hands out the entry "long" under a name of "ä"s, as a FUSE or NTFS volume
    // may: one of 256 or 764 bytes is listed (here it names nothing the host can open,
    // so its row is "???" and the line after it says why), one past fib_FileName's 1024
    // bytes ends the listing with the folder's line.
    TempFolder folder;
    WriteFile(folder.path / "sub" / "long", "x\n");
    const std::string shim = "env ASAN_OPTIONS=verify_asan_link_order=0 SHIM_FOLDER=/sub "
                             "LD_PRELOAD=" +
                             Quoted(FOLDER_SHIM_PATH) + " ";
    auto umlauts = [](size_t bytes) {
        std::string name;
        while (name.size() < bytes) name += "ä";
        return name;
    };
    for (size_t length : {256u, 764u}) {
        SCOPED_TRACE(length);
        RunResult run = RunTally(folder.path, {"sub/#?"}, "",
                                 shim + "SHIM_LONG_NAME=" + std::to_string(length) + " ");
        const std::string name = "sub/" + umlauts(length);
        const size_t columns = 4 + length / 2; // each "ä" one column of two bytes
        EXPECT_EQ(run.output, Banner + name + " ???\n" + Footer(columns, "0", "0", "0"));
        EXPECT_EQ(run.errors, LeftOut(name, "Öffnen fehlgeschlagen", "Der Name ist zu lang"));
        EXPECT_EQ(run.exitCode, 0);
    }
    RunResult run = RunTally(folder.path, {"sub/#?"}, "", shim + "SHIM_LONG_NAME=1026 ");
    EXPECT_EQ(run.output, Banner + Footer(10, "0", "0", "0"));
    EXPECT_EQ(run.errors, LeftOut("sub/", "Verzeichnis nicht lesbar", "Der Name ist zu lang"));
    EXPECT_EQ(run.exitCode, 10);
}

// ---------------------------------------------------------------------------
// The matcher's work limit

TEST(WalkE2eTest, AMatchThatTheLimitCutsShortIsNamedOncePerEntryAndArgument) {
    TempFolder folder;
    // Five repetitions of elements that can match nothing, nested and side by side: 255
    // a's meet them at ever shallower levels near the depth guard, where the matcher's
    // memory of failed tries does not reach, and the regular reading takes the name.
    const std::string many(255, 'a');
    WriteFile(folder.path / many, "x\n");
    WriteFile(folder.path / "a", "one\n");
    WriteFile(folder.path / "sub" / many, "x\n");
    const std::string pattern = "#(#%|#%|a)#((#%)|%)#((#%|a)|a)#(#%|#%)(#%)|?";
    RunResult run = RunTally(folder.path, {pattern, "sub/" + pattern, pattern});
    EXPECT_EQ(run.output, Banner + Row("a", 10, "4", "1", "1") + Row("a", 10, "4", "1", "1") +
                              Footer(10, "8", "2", "2"));
    const std::string tooCostly = "Das Muster ist für diesen Namen zu aufwendig";
    EXPECT_EQ(run.errors, LeftOut(many, "Vergleich abgebrochen", tooCostly) +
                              LeftOut("sub/" + many, "Vergleich abgebrochen", tooCostly) +
                              LeftOut(many, "Vergleich abgebrochen", tooCostly));
    EXPECT_EQ(run.exitCode, 10);
}

TEST(WalkE2eTest, ANameThatMatchesOnlyBeyondTheDepthGuardIsNamed) {
    // 770 signs #? mean #?, but against a name of 255 bytes the match lies deeper than the
    // walker's 1024 levels; with 768 it lies within them.
    TempFolder folder;
    const std::string a(255, 'a'), b(255, 'b');
    WriteFile(folder.path / a, "x\n");
    WriteFile(folder.path / "sub" / b, "y z\n");
    std::string deep, within;
    for (int i = 0; i < 770; ++i) deep += "#?";
    for (int i = 0; i < 768; ++i) within += "#?";
    const std::string tooDeep = "Der Vergleich bräuchte mehr als 1024 Stufen";
    RunResult run = RunTally(folder.path, {"sub/" + deep, "sub/" + within});
    EXPECT_EQ(run.output,
              Banner + Row("sub/" + b, 259, "4", "2", "1") + Footer(259, "4", "2", "1"));
    EXPECT_EQ(run.errors, LeftOut("sub/" + b, "Vergleich abgebrochen", tooDeep));
    EXPECT_EQ(run.exitCode, 10);

    // A repeated group is matched by backtracking, whose guard turns away the tries past
    // 800 groups around #(ab) for 127 repetitions: the line names the name it could not
    // decide. A short name matches within the guard; one that fails before reaching the
    // guard is no match and gets no line.
    TempFolder groups;
    std::string pairs, shortPairs;
    for (int i = 0; i < 127; ++i) pairs += "ab";
    for (int i = 0; i < 10; ++i) shortPairs += "ab";
    for (const std::string& name : {pairs, shortPairs, std::string("xy")})
        WriteFile(groups.path / name, "");
    const std::string nested = std::string(800, '(') + "#(ab)" + std::string(800, ')');
    run = RunTally(groups.path, {nested});
    EXPECT_EQ(run.output, Banner + Row(shortPairs, 20, "0", "0", "0") + Footer(20, "0", "0", "0"));
    EXPECT_EQ(run.errors, LeftOut(pairs, "Vergleich abgebrochen", tooDeep));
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
