// Faults around the real executable: reads that fail, files that change while they are
// read, FIFOs, unusual standard output and extreme arguments. Each run must go on as
// designed and print nothing wrong.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "tally_run.h"

namespace {

std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "abcdefghi\n";
    return text;
}

// The tool with the stream shim preloaded and told what to do to the file `input`.
std::string WithShim(const std::string& settings) {
    return "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + Quoted(STREAM_SHIM_PATH) +
           " SHIM_FILE=/input " + settings + " " + Tally + " input";
}

// The report of one file named `input` whose counts are `characters`, `words`, `lines`.
std::string Report(const std::string& characters, const std::string& words,
                   const std::string& lines) {
    return Banner + Row("input", 10, characters, words, lines) +
           Footer(10, characters, words, lines);
}

const std::string ReadFailure = "tally: input: Lesefehler: Eingabe-/Ausgabefehler\n";

struct ShimCase {
    const char* what;                       // what happens to the file
    int fileLines;                          // lines "abcdefghi\n" in the file at the start
    const char* settings;                   // what the shim is told
    const char *characters, *words, *lines; // the counts of the row and of the totals
    bool readFails;                         // a read error: a failure line and exit code 10
};

const ShimCase ShimCases[] = {
    // 33 pages: 13,516 whole lines, then "abcdefgh", which is one more line. The
    // second read stops at the failing page, and the third fails.
    {"a read error in the middle", 30000, "SHIM_FAIL_AFTER=135168", "135.168", "13.517", "13.517",
     true},
    {"a read error before the first byte", 10, "SHIM_FAIL_AFTER=0", "0", "0", "0", true},
    // 300,000 bytes, of which the first read takes 128 KiB before the file is cut.
    {"a file that shrinks while it is read", 30000, "SHIM_TRUNCATE_TO=200000", "200.000", "20.000",
     "20.000", false},
    // Grown after the first of its reads: the file is read to its new end.
    {"a file that grows while it is read", 30000, "SHIM_APPEND=more", "300.004", "30.001", "30.001",
     false},
};

TEST(FaultE2eTest, ReadsThatFailOrFilesThatChangeShowAndAddWhatWasRead) {
    for (const ShimCase& c : ShimCases) {
        TempFolder folder;
        WriteFile(folder.path / "input", Lines(c.fileLines));
        auto run = RunShell(folder.path, WithShim(c.settings));
        EXPECT_EQ(run.output, Report(c.characters, c.words, c.lines)) << c.what;
        EXPECT_EQ(run.exitCode, c.readFails ? 10 : 0) << c.what;
        EXPECT_EQ(run.errors, c.readFails ? ReadFailure : "") << c.what;
    }
}

TEST(FaultE2eTest, AReadErrorIsToldAndTheRunGoesOnWithTheOtherFiles) {
    TempFolder folder;
    WriteFile(folder.path / "input", Lines(30000));
    WriteFile(folder.path / "after", "one two\n");
    auto run = RunShell(folder.path, WithShim("SHIM_FAIL_AFTER=135168") + " after");
    EXPECT_EQ(run.output, Banner +
                              "input            135.168        13.517        13.517\n"
                              "after                  8             2             1\n" +
                              Footer(10, "135.176", "13.519", "13.518"));
    EXPECT_EQ(run.errors, ReadFailure);
    EXPECT_EQ(run.exitCode, 10);
}

TEST(FaultE2eTest, AFileTheSystemCannotReadIsARowOfWhatWasReadAndAnError) {
    // The tool's own memory image: its first page is not mapped, so the first read
    // fails with an input/output error.
    TempFolder folder;
    WriteFile(folder.path / "after", "one two\n");
    auto run = RunShell(folder.path, Tally + " SYS:proc/self/mem after");
    EXPECT_EQ(run.output, Banner +
                              "SYS:proc/self/mem             0             0             0\n"
                              "after                         8             2             1\n" +
                              Footer(17, "8", "2", "1"));
    EXPECT_EQ(run.errors, "tally: SYS:proc/self/mem: Lesefehler: Eingabe-/Ausgabefehler\n");
    EXPECT_EQ(run.exitCode, 10);
}

TEST(FaultE2eTest, AFifoIsCountedLikeAFile) {
    TempFolder folder;
    auto run = RunShell(folder.path,
                        "mkfifo input; printf 'one two\\nthree' > input & " + Tally + " input");
    EXPECT_EQ(run.output, Report("13", "3", "2"));
    EXPECT_EQ(run.exitCode, 0);
}

TEST(FaultE2eTest, MoreThanFourGibibytesThroughAFifoCountBeyond32Bits) {
#ifdef TALLY_SANITIZE_BUILD
    GTEST_SKIP() << "4.5 GB through an instrumented build takes too long";
#endif
    TempFolder folder;
    // 450 million lines "abcdefghi\n": 4.5 billion characters, more than 2^32.
    auto run = RunShell(folder.path, "mkfifo input; yes abcdefghi | head -c 4500000000 > input & " +
                                         Tally + " input");
    EXPECT_EQ(run.output, Report("4.500.000.000", "450.000.000", "450.000.000"));
    EXPECT_EQ(run.exitCode, 0);
}

TEST(FaultE2eTest, NamesThatCannotBeReadGetTheirLineAndTheRunGoesOn) {
    TempFolder folder;
    WriteFile(folder.path / "secret", "abc\n");
    WriteFile(folder.path / "open", "abc\n");
    std::filesystem::permissions(folder.path / "secret", std::filesystem::perms::none);
    std::string asUser = AsNobodyWhereRoot(folder);
    auto run = RunShell(folder.path, asUser + Tally + " secret open");
    EXPECT_EQ(run.output, Banner +
                              "secret ???\nopen                   4             1             1\n" +
                              Footer(10, "4", "1", "1"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "tally: secret: Öffnen fehlgeschlagen: Keine Berechtigung\n");
}

// Every name that does not open keeps its bare `???` row; where it is there and cannot
// be opened for some other reason than that it is not there, a line on standard error
// right after the row says why. The exit code stays 0. The shim refuses the open of
// nodesc.txt as when no descriptor is left, so it is tried for five seconds.
TEST(FaultE2eTest, ANameThatIsThereButDoesNotOpenSaysWhyOnStandardError) {
    TempFolder folder;
    WriteFile(folder.path / "secret", "abc\n");
    WriteFile(folder.path / "file.txt", "abc\n");
    WriteFile(folder.path / "nodesc.txt", "abc\n");
    WriteFile(folder.path / "open.txt", "one two\n");
    std::filesystem::create_directory(folder.path / "folder");
    std::filesystem::create_symlink("nowhere", folder.path / "dangling");
    std::filesystem::create_symlink("loop", folder.path / "loop");
    std::filesystem::permissions(folder.path / "secret", std::filesystem::perms::none);
    std::string asUser = AsNobodyWhereRoot(folder);
    const std::string tooLong(300, 'n'); // longer than the host's longest name, 255 bytes

    struct Cause {
        std::string name;
        std::string reason; // "" for a name that is not there
    };
    const std::vector<Cause> causes = {
        {"secret", "Keine Berechtigung"},
        {"folder", "Falscher Objekttyp"},
        {tooLong, "Der Name ist zu lang"},
        {"nodesc.txt", "Zu viele offene Dateien"},
        {"missing", ""},
        {"dangling", ""},
        {"loop", ""},
        {"file.txt/x", ""},
    };
    std::string names, rows, lines;
    for (const Cause& cause : causes) {
        names += " " + Quoted(cause.name);
        rows += cause.name + " ???\n";
        if (!cause.reason.empty())
            lines += "tally: " + cause.name + ": Öffnen fehlgeschlagen: " + cause.reason + "\n";
    }
    auto run = RunShell(folder.path,
                        asUser + "env ASAN_OPTIONS=verify_asan_link_order=0 " +
                            "LD_PRELOAD=" + Quoted(STREAM_SHIM_PATH) +
                            " SHIM_REFUSE=nodesc.txt SHIM_REFUSE_ERROR=" + std::to_string(EMFILE) +
                            " " + Tally + names + " open.txt");
    EXPECT_EQ(run.output,
              Banner + rows + Row("open.txt", 300, "8", "2", "1") + Footer(300, "8", "2", "1"));
    EXPECT_EQ(run.errors, lines);
    EXPECT_EQ(run.exitCode, 0);
}

// The look-up that tells a name from a pattern, failing for want of descriptors or
// memory, fails the expansion as the walk would: its line and code 20, and no pattern
// read in place of a name that may be there. A look-up that finds nothing leaves the
// argument a pattern.
TEST(FaultE2eTest, ALookUpThatCannotBeMadeFailsTheExpansion) {
    TempFolder folder;
    WriteFile(folder.path / "aXb", "x\n");
    const struct {
        int error;
        std::string output, errors;
        int exitCode;
    } cases[] = {
        {EMFILE, Banner,
         "tally: Die Argumente konnten nicht erweitert werden: Zu viele offene Dateien\n", 20},
        {ENOMEM, Banner,
         "tally: Die Argumente konnten nicht erweitert werden: Nicht genügend Speicher "
         "verfügbar\n",
         20},
        {ENOENT, Banner + Row("aXb", 10, "2", "1", "1") + Footer(10, "2", "1", "1"), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strerror(c.error));
        RunResult run = RunShell(folder.path, "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
                                                  Quoted(STREAM_SHIM_PATH) +
                                                  " SHIM_REFUSE='a?b' SHIM_REFUSE_ERROR=" +
                                                  std::to_string(c.error) + " " + Tally + " 'a?b'");
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

TEST(FaultE2eTest, WithoutATerminalOnlyAClosedStandardOutputEndsTheRunWith50) {
    // No terminal to open in place of a closed stream (setsid): standard input and
    // standard error take NIL:, and the run is whole; the report would be lost without
    // standard output, so that alone ends the run with 50, printing nothing.
    TempFolder folder;
    WriteFile(folder.path / "a", "abc\n");
    const std::string report = Banner + Row("a", 10, "4", "1", "1") + Footer(10, "4", "1", "1");
    struct Case {
        const char* closed;
        std::string output;
        int exitCode;
    };
    const Case cases[] = {
        {" <&-", report, 0}, {" 2>&-", report, 0},      {" <&- 2>&-", report, 0},
        {" >&-", "", 50},    {" <&- >&- 2>&-", "", 50},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.closed);
        auto run = RunShell(folder.path, "setsid -w " + Tally + " a" + test.closed);
        EXPECT_EQ(run.output, test.output);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, test.exitCode);
    }
    // A failure line meant for a closed standard error goes to NIL:, and the code still
    // tells of it: a component longer than the walker's buffers.
    auto run =
        RunShell(folder.path, "setsid -w " + Tally + " '#?/" + std::string(5000, 'z') + "' 2>&-");
    EXPECT_EQ(run.output, Banner + Footer(10, "0", "0", "0"));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 10);
}

// `text` as one bash word, every byte escaped, so that any byte value reaches the tool.
std::string ShellWord(const std::string& text) {
    std::string word = "$'";
    for (char byte : text) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(byte));
        word += escaped;
    }
    return word + "'";
}

TEST(FaultE2eTest, AnArgumentOfEveryByteValueIsAPlainNameAsTyped) {
    TempFolder folder;
    std::string name;
    for (int byte = 1; byte <= 255; ++byte)
        if (byte != '#' && byte != '?' && byte != '|') name += static_cast<char>(byte);
    auto run = RunShell(folder.path, Tally + " " + ShellWord(name));
    EXPECT_EQ(run.output, Banner + name + " ???\n" + Footer(name.size(), "0", "0", "0"));
    EXPECT_EQ(run.exitCode, 0);
}

TEST(FaultE2eTest, AnArgumentOfEveryByteValueWithWildcardsIsAPatternThatNamesNothing) {
    TempFolder folder;
    WriteFile(folder.path / "a", "abc\n");
    std::string everyByte;
    for (int byte = 1; byte <= 255; ++byte) everyByte += static_cast<char>(byte);
    auto run = RunShell(folder.path, Tally + " " + ShellWord(everyByte) + " a");
    EXPECT_EQ(run.output, Banner + "a                      4             1             1\n" +
                              Footer(10, "4", "1", "1"));
    EXPECT_EQ(run.exitCode, 0);
}

TEST(FaultE2eTest, ABreakDuringTheExpansionEndsTheRunBeforeTheFirstRow) {
    TempFolder folder;
    // Backtracking over long names makes this expansion take a few seconds: each name
    // costs the matcher its whole work limit (five repetitions that can match nothing,
    // beyond its memory of failed tries). The pattern's regular reading takes every name,
    // so none is turned away before the backtracking.
    for (int i = 0; i < 400; ++i)
        WriteFile(folder.path / (std::string(120, 'a') + std::to_string(i)), "");
    auto run = RunShell(folder.path, WithJobControl + Tally +
                                         " '#(#%|#%|?)#((#%)|%)#((#%|?)|?)#(#%|#%)(#%)' & tool=$!; "
                                         "sleep 0.5; kill -INT $tool; wait $tool");
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.exitCode, 20);
}

TEST(FaultE2eTest, AHundredKibibyteArgumentWidensTheColumnAndOverflowsNothing) {
    TempFolder folder;
    const std::string name(100 * 1024, 'x');
    auto run = RunShell(folder.path, Tally + " " + name);
    EXPECT_EQ(run.output, Banner + name + " ???\n" + Footer(name.size(), "0", "0", "0"));
    EXPECT_EQ(run.exitCode, 0);
}

TEST(FaultE2eTest, TenThousandArgumentsAreCountedInOrder) {
    TempFolder folder;
    WriteFile(folder.path / "a", "x y\n");
    auto run = RunShell(folder.path, Tally + " $(printf 'a %.0s' {1..10000})");
    std::string rows;
    for (int i = 0; i < 10000; ++i)
        rows += "a                      4             2             1\n";
    EXPECT_EQ(run.output, Banner + rows + Footer(10, "40.000", "20.000", "10.000"));
    EXPECT_EQ(run.exitCode, 0);
}

} // namespace
