// The process frame around the real executable: standard output that fails or takes
// its bytes slowly, an expansion that fails, and starts with too little memory. A run
// that cannot be done ends with code 20 and a failure line on standard error.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tally_run.h"
#include "tally_version.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------------------
// Standard output that fails

TEST(FrameE2eTest, AFullDiskEndsTheRunWithOneLineOnStandardError) {
    TempFolder folder;
    WriteFile(folder.path / "a", "abc\n");
    // A counting run, and the version screen, which prints without Printf.
    for (const char* arguments : {" a a", " '?'"}) {
        auto run = RunShell(folder.path, Tally + arguments + " > /dev/full");
        EXPECT_EQ(run.exitCode, 20) << arguments;
        EXPECT_EQ(run.errors,
                  "tally: Schreibfehler: Auf dem Gerät ist kein Speicherplatz mehr verfügbar\n")
            << arguments;
    }
}

// Past the file size limit a write fails (the signal it raises is ignored), and the run
// ends as after every failed write: the report stops at the limit, and one line says
// why. bash counts `ulimit -f` in blocks of 1024 bytes; the report is five times that.
TEST(FrameE2eTest, AWritePastTheFileSizeLimitEndsTheRunWithOneLine) {
    TempFolder folder;
    std::vector<tooltest::FileCounts> files;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteFile(folder.path / "many" / name, std::string(static_cast<size_t>(i), 'x') + "\n");
        files.push_back({"many/" + name, static_cast<uint64_t>(i) + 1, 1, 1});
    }
    std::vector<std::string> order;
    for (const std::string& name : DirectoryOrder(folder.path / "many"))
        order.push_back("many/" + name);
    const std::string whole = tooltest::Report(files, order);
    ASSERT_GT(whole.size(), 5000u);

    auto run = RunShell(folder.path, "ulimit -f 1; " + Tally + " 'many/#?' > out");
    EXPECT_EQ(run.exitCode, 20);
    EXPECT_EQ(run.errors, "tally: Schreibfehler: Datei zu groß\n");
    EXPECT_EQ(tooltest::ReadFile(folder.path / "out"), whole.substr(0, 1024));
}

TEST(FrameE2eTest, AReaderThatHasGoneEndsTheRunSilentlyAtTheNextRow) {
    TempFolder folder;
    for (int i = 0; i < 5000; ++i)
        WriteFile(folder.path / "many" / ("f" + std::to_string(i)), "x\n");
    // A FIFO that nobody writes comes last: opening it would block for good, so a run
    // that went on after the reader had gone would never end, and the timeout kills it.
    // The reader goes after one byte; at most a pipe's capacity of rows follows it.
    auto run = RunShell(folder.path, "mkfifo stop; timeout -s KILL 60 " + Tally +
                                         " 'many/#?' stop | head -c 1; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(run.output, "t");
    EXPECT_EQ(run.exitCode, 20);
    EXPECT_EQ(run.errors, "");
}

// Runs the tool with standard output into a pipe of one page that is read slowly, in
// small pieces, and returns everything read. With `nonBlocking`, the pipe is set not to
// block, so that writes take only part of their bytes or none at all.
std::string ReadSlowly(const std::filesystem::path& folder, std::vector<std::string> arguments,
                       bool nonBlocking) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return "pipe: " + std::string(strerror(errno));
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    if (nonBlocking) fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv = {const_cast<char*>(TALLY_PATH)};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    int spawned = posix_spawn(&child, TALLY_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return "posix_spawn: " + std::string(strerror(spawned));
    }

    std::string output;
    char piece[100];
    ssize_t got;
    while ((got = read(pipeEnds[0], piece, sizeof piece)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        output.append(piece, static_cast<size_t>(got));
        usleep(200);
    }
    close(pipeEnds[0]);
    int status;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        output += "\n(exit status " + std::to_string(status) + ")";
    return output;
}

TEST(FrameE2eTest, ASlowReaderLosesNothingOfTheReport) {
    TempFolder folder;
    // A name of 5000 bytes that does not open widens the column beyond a pipe's page:
    // every row and both footer lines cross it.
    std::vector<std::string> arguments;
    std::string rows;
    const std::string longName(240, 'n');
    for (int i = 0; i < 60; ++i) {
        std::string name = longName + std::to_string(i % 10);
        if (i < 10) WriteFile(folder.path / name, "one two\n");
        arguments.push_back(name);
    }
    arguments.push_back(std::string(5000, 'm'));
    for (const std::string& name : arguments) {
        if (name.size() > 241) {
            rows += name + " ???\n";
            continue;
        }
        rows += Row(name, 5000, "8", "2", "1");
    }
    const std::string expected = Banner + rows + Footer(5000, "480", "120", "60");
    for (bool nonBlocking : {false, true}) {
        std::string output = ReadSlowly(folder.path, arguments, nonBlocking);
        // Compared whole, but not printed whole: the report is 300 KB.
        EXPECT_TRUE(output == expected)
            << (nonBlocking ? "a pipe that does not block" : "a pipe that blocks") << ": "
            << output.size() << " bytes instead of " << expected.size() << ", ending in "
            << output.substr(output.size() > 200 ? output.size() - 200 : 0);
    }
}

// ---------------------------------------------------------------------------
// An expansion that fails

TEST(FrameE2eTest, AnExpansionThatFailsPrintsNothingAfterTheBannerAndEndsWith20) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the descriptor limit binds the emulator's own as well";
#endif
    TempFolder folder;
    WriteFile(folder.path / "top.txt", "top\n");
    WriteFile(folder.path / "a/b/c/d/f.txt", "deep\n");
    // Six descriptors, of which the three standard ones are taken: the walk four
    // folders deep fails at the lock of its second level, and the plain names around
    // the pattern are not counted either. Descriptors that the test inherited are
    // closed, so that exactly three are free.
    auto run = RunShell(folder.path, "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 6; " +
                                         Tally + " top.txt '#?/#?/#?/#?/f.txt' top.txt");
    EXPECT_EQ(run.output, Banner);
    EXPECT_EQ(run.errors,
              "tally: Die Argumente konnten nicht erweitert werden: Zu viele offene Dateien\n");
    EXPECT_EQ(run.exitCode, 20);

    // The same walk with descriptors to spare counts all three.
    auto whole = RunShell(folder.path, Tally + " top.txt '#?/#?/#?/#?/f.txt' top.txt");
    EXPECT_EQ(whole.output, Banner +
                                "top.txt                   4             1             1\n"
                                "a/b/c/d/f.txt             5             1             1\n"
                                "top.txt                   4             1             1\n" +
                                Footer(13, "13", "3", "3"));
    EXPECT_EQ(whole.exitCode, 0);
}

// ---------------------------------------------------------------------------
// Starts with too little memory

// The tool run with its address space limited to `kibibytes`.
RunResult RunWithin(const std::filesystem::path& folder, long kibibytes,
                    const std::string& arguments) {
    return RunShell(folder,
                    "ulimit -v " + std::to_string(kibibytes) + "; exec " + Tally + " " + arguments);
}

// How a run under a memory limit ended.
enum class LimitedEnd { Whole, NotLoaded, NoMemoryForLibrary, OutOfMemory };

// Checks that the run ended in one of the designed ways: whole; not started by the
// program loader (its message and code 127), before any of the tool runs; the
// library's message and its line for the lack of memory; or the banner and one failure
// line that names the lack of memory. Never by a signal.
LimitedEnd CheckLimitedRun(const RunResult& run, const std::string& whole) {
    EXPECT_LT(run.exitCode, 128) << run.errors;
    if (run.exitCode == 0) {
        EXPECT_EQ(run.output, whole);
        EXPECT_EQ(run.errors, "");
        return LimitedEnd::Whole;
    }
    if (run.exitCode == 127) { // the loader's own code; the tool never ends with it
        EXPECT_EQ(run.output, "");
        EXPECT_FALSE(run.errors.empty() || run.errors.starts_with("tally: ")) << run.errors;
        return LimitedEnd::NotLoaded;
    }
    EXPECT_EQ(run.exitCode, 20);
    if (run.output == LibraryMessage) {
        // The module is there and whole: only memory can have kept it from loading.
        EXPECT_EQ(run.errors,
                  LibraryFailure(LibraryBeside(std::filesystem::path(TALLY_PATH).parent_path()),
                                 "Nicht genügend Speicher verfügbar"));
        return LimitedEnd::NoMemoryForLibrary;
    }
    EXPECT_EQ(run.output, Banner);
    EXPECT_TRUE(run.errors.starts_with("tally: ") &&
                run.errors.ends_with(": Nicht genügend Speicher verfügbar\n") &&
                run.errors.find('\n') == run.errors.size() - 1)
        << run.errors;
    return LimitedEnd::OutOfMemory;
}

TEST(FrameE2eTest, TightMemoryLimitsEndWithCode20AndNeverBySignal) {
    SKIP_WHERE_ADDRESS_LIMITS_MISS_THE_TOOL();
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "one two\n");
    // A pattern that lists nothing: the library, the banner and the expansion, but no
    // file, whose open pauses and tries again when memory is short.
    const std::string nothing = "'#?.none'";
    const std::string wholeOfNothing = Banner + Footer(10, "0", "0", "0");

    // The smallest limit, to 16 KiB, under which that run succeeds.
    long enough = 1L << 24, tooLittle = 1024;
    if (RunWithin(folder.path, enough, nothing).output != wholeOfNothing)
        GTEST_SKIP() << "the tool does not run within 16 GiB";
    while (enough - tooLittle > 16) {
        long middle = (enough + tooLittle) / 2;
        if (RunWithin(folder.path, middle, nothing).output == wholeOfNothing)
            enough = middle;
        else
            tooLittle = middle;
    }

    // Below it, every run ends in a designed way, and some of them without the library
    // or without memory for the expansion.
    int failures = 0;
    for (long limit = enough - 1024; limit < enough; limit += 32) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        LimitedEnd end = CheckLimitedRun(RunWithin(folder.path, limit, nothing), wholeOfNothing);
        if (end == LimitedEnd::NoMemoryForLibrary || end == LimitedEnd::OutOfMemory) ++failures;
    }
    EXPECT_GT(failures, 0);

    // Just above it, the first file's read buffer does not fit, or it does and the
    // file is counted.
    SCOPED_TRACE("a file to count at ulimit -v " + std::to_string(enough));
    CheckLimitedRun(RunWithin(folder.path, enough, "a.txt"),
                    Banner + "a.txt                  8             2             1\n" +
                        Footer(10, "8", "2", "1"));
}

} // namespace
