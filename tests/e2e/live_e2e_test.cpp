// Runs of the real executable that the test watches while they go on: a break during the
// pause between two tries of an open, a break that a background job ignores, FIFOs and
// terminals that the tool waits for with the name already on screen, names with
// control bytes on a terminal and through a pipe, and UTF-8 names padded and matched by
// patterns in a file and on a terminal alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tally_run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One stream of the tool that the test reads as its bytes arrive.
struct Arriving {
    int end = -1;     // the test's side of it; -1 once the tool's side has closed
    std::string text; // everything read so far
};

// A run of the tool that the test watches.
struct LiveRun {
    pid_t process = -1;
    Arriving output; // its standard output
    Arriving errors; // its standard error
};

// Where a standard stream of the tool leads.
enum class Sink : int8_t { Pipe, Terminal };

// The tool's side and the test's side of a stream. A terminal is a pseudo-terminal in
// raw mode, so that its bytes arrive as they were written, line ends unchanged.
bool MakeSink(Sink sink, int* toolSide, int* testSide) {
    if (sink == Sink::Pipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        *testSide = ends[0];
        *toolSide = ends[1];
        return true;
    }
    if (openpty(testSide, toolSide, nullptr, nullptr, nullptr) != 0) return false;
    termios raw;
    tcgetattr(*toolSide, &raw);
    cfmakeraw(&raw);
    tcsetattr(*toolSide, TCSANOW, &raw);
    fcntl(*testSide, F_SETFD, FD_CLOEXEC);
    fcntl(*toolSide, F_SETFD, FD_CLOEXEC);
    return true;
}

// The command that runs the tool with `arguments`.
std::vector<std::string> ToolCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {TALLY_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// The same, started as a script starts a job in the background: a shell sets SIGINT to
// be ignored, then becomes the tool.
std::vector<std::string> BackgroundCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"sh", "-c", "trap '' INT; exec \"$@\"", "sh"};
    std::vector<std::string> tool = ToolCommand(arguments);
    command.insert(command.end(), tool.begin(), tool.end());
    return command;
}

// Starts `command` in `folder`, standard input from /dev/null, standard output and error
// into `output` and `errors`. SIGINT starts at its default action, whatever the test
// inherited.
LiveRun Start(const std::filesystem::path& folder, std::vector<std::string> command,
              Sink output = Sink::Pipe, Sink errors = Sink::Pipe) {
    LiveRun run;
    int toolOutput = -1, toolErrors = -1;
    if (!MakeSink(output, &toolOutput, &run.output.end) ||
        !MakeSink(errors, &toolErrors, &run.errors.end)) {
        ADD_FAILURE() << "no pipe or terminal: " << strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, toolOutput, 1);
    posix_spawn_file_actions_adddup2(&actions, toolErrors, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    int spawned = posix_spawnp(&run.process, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(toolOutput);
    close(toolErrors);
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawnp: " << strerror(spawned);
        run.process = -1;
    }
    return run;
}

// Reads what arrives within `wait`. Returns false once nothing more can arrive.
bool ReadSome(LiveRun& run, milliseconds wait) {
    Arriving* open[2];
    pollfd ready[2];
    nfds_t count = 0;
    for (Arriving* stream : {&run.output, &run.errors}) {
        if (stream->end < 0) continue;
        open[count] = stream;
        ready[count++] = pollfd{stream->end, POLLIN, 0};
    }
    if (count == 0) return false;
    if (poll(ready, count, static_cast<int>(wait.count())) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        if (ready[i].revents == 0) continue;
        char piece[4096];
        ssize_t got = read(open[i]->end, piece, sizeof piece);
        if (got > 0) {
            open[i]->text.append(piece, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // The end of a pipe, or EIO from a terminal whose other side has closed.
            close(open[i]->end);
            open[i]->end = -1;
        }
    }
    return true;
}

// Reads standard output until it holds as many bytes as `expected`, for at most ten
// seconds. Returns whether it then is `expected`.
bool AwaitOutput(LiveRun& run, const std::string& expected) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (run.output.text.size() < expected.size() && Clock::now() < deadline)
        if (!ReadSome(run, milliseconds(50))) break;
    return run.output.text == expected;
}

// Reads for `span` and tells whether the run is still going on with nothing more
// printed than `shown`.
bool StillWaitsWith(LiveRun& run, const std::string& shown, milliseconds span) {
    auto until = Clock::now() + span;
    while (Clock::now() < until)
        if (!ReadSome(run, milliseconds(20))) break;
    return run.output.text == shown && waitpid(run.process, nullptr, WNOHANG) == 0;
}

// Reads both streams to their end and waits for the run to end; a run that has not
// ended after 20 seconds is killed (exit code 137).
RunResult Finish(LiveRun& run) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ReadSome(run, milliseconds(50)))
        if (Clock::now() > deadline) kill(run.process, SIGKILL);
    int status = 0;
    waitpid(run.process, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return RunResult{run.output.text, run.errors.text, code};
}

// Makes `name` in `folder` a FIFO.
void MakeFifo(const TempFolder& folder, const std::string& name) {
    ASSERT_EQ(mkfifo((folder.path / name).c_str(), 0600), 0) << strerror(errno);
}

// Writes `content` into the FIFO `name` of `folder`, which the tool holds open for
// reading, and closes it. Opening does not wait: without a reader it fails, and the
// test fails rather than hangs.
void WriteToFifo(const TempFolder& folder, const std::string& name, const std::string& content) {
    int writer = open((folder.path / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << "no reader holds the FIFO: " << strerror(errno);
    EXPECT_EQ(write(writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(writer);
}

// ---------------------------------------------------------------------------
// Breaks

// The stream shim refuses every open of the file as the host does when the process has
// no descriptor left, so the tool tries again ten times, half a second apart: without
// the break it would end after five seconds. The break comes during the second pause.
TEST(LiveE2eTest, ABreakDuringThePausesOfARetriedOpenEndsTheRunAtOnce) {
    TempFolder folder;
    WriteFile(folder.path / "input", "one two\n");
    auto started = Clock::now();
    LiveRun run =
        Start(folder.path, {"env", "ASAN_OPTIONS=verify_asan_link_order=0",
                            "LD_PRELOAD=" STREAM_SHIM_PATH, "SHIM_REFUSE=input",
                            "SHIM_REFUSE_ERROR=" + std::to_string(EMFILE), TALLY_PATH, "input"});
    ASSERT_GT(run.process, 0);
    std::this_thread::sleep_until(started + milliseconds(700));
    auto sent = Clock::now();
    kill(run.process, SIGINT);
    RunResult result = Finish(run);
    auto afterBreak = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
    EXPECT_EQ(result.output, Banner);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exitCode, 20);
    EXPECT_LT(afterBreak.count(), 2000) << "the run went on with its retries";
}

// A job that a script starts in the background ignores SIGINT: a Ctrl-C meant for the job
// in the foreground reaches it too, and must not end it. The break comes while the tool
// waits for the FIFO's writer, where a break it took would end the run at once.
TEST(LiveE2eTest, ABackgroundRunThatIgnoresTheBreakGoesOnToItsWholeReport) {
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "abc\n");
    MakeFifo(folder, "pipe");
    LiveRun run = Start(folder.path, BackgroundCommand({"a.txt", "pipe"}));
    ASSERT_GT(run.process, 0);
    const std::string untilTheWait = Banner + Row("a.txt", 10, "4", "1", "1") + "pipe       ";
    EXPECT_TRUE(AwaitOutput(run, untilTheWait)) << run.output.text;
    kill(run.process, SIGINT);
    EXPECT_TRUE(StillWaitsWith(run, untilTheWait, milliseconds(300))) << run.output.text;
    WriteToFifo(folder, "pipe", "one two\n");
    RunResult result = Finish(run);
    EXPECT_EQ(result.output,
              tooltest::Report({{"a.txt", 4, 1, 1}, {"pipe", 8, 2, 1}}, {"a.txt", "pipe"}));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(LiveE2eTest, ABreakEndsTheWaitForAFifosWriter) {
    TempFolder folder;
    MakeFifo(folder, "pipe");
    LiveRun run = Start(folder.path, ToolCommand({"pipe"}));
    ASSERT_GT(run.process, 0);
    EXPECT_TRUE(AwaitOutput(run, Banner + "pipe       ")) << run.output.text;
    kill(run.process, SIGINT);
    RunResult result = Finish(run);
    EXPECT_EQ(result.output, Banner + "pipe       ");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exitCode, 20);
}

// The stream shim raises SIGINT just before the wait for the FIFO's writer begins, after
// the tool's last look for a break: held off until the wait lets it in, it ends the wait
// at once. Let in earlier, it would be noted and not looked at again, and the run would
// wait for a writer that never comes.
TEST(LiveE2eTest, ABreakJustBeforeTheWaitForAFifosWriterEndsTheWait) {
    TempFolder folder;
    MakeFifo(folder, "pipe");
    LiveRun run = Start(folder.path, {"env", "ASAN_OPTIONS=verify_asan_link_order=0",
                                      "LD_PRELOAD=" STREAM_SHIM_PATH, "SHIM_BREAK_AT_WAIT=1",
                                      TALLY_PATH, "pipe"});
    ASSERT_GT(run.process, 0);
    RunResult result = Finish(run);
    EXPECT_EQ(result.output, Banner + "pipe       ");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exitCode, 20) << "137: the run still waited after 20 seconds";
}

// ---------------------------------------------------------------------------
// FIFOs and terminals: the name is on screen while the tool waits

struct FifoCase {
    const char* what;
    std::vector<std::string> arguments; // the FIFO is named "pipe"
    const char* written;                // what its writer writes before it goes
    const char *characters, *words, *lines;
};

TEST(LiveE2eTest, AFifoShowsItsNameThenWaitsForItsWriter) {
    const FifoCase cases[] = {
        {"named", {"a.txt", "pipe"}, "one two\nthree", "13", "3", "2"},
        {"listed by a pattern", {"a.txt", "p#?"}, "one two\nthree", "13", "3", "2"},
        {"a writer that writes nothing", {"a.txt", "pipe"}, "", "0", "0", "0"},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder.path / "a.txt", "abc\n");
        MakeFifo(folder, "pipe");
        LiveRun run = Start(folder.path, ToolCommand(c.arguments));
        ASSERT_GT(run.process, 0);
        const std::string untilTheWait = Banner + Row("a.txt", 10, "4", "1", "1") + "pipe       ";
        EXPECT_TRUE(AwaitOutput(run, untilTheWait)) << run.output.text;
        // A FIFO without a writer reads as its end at once: a tool that did not wait for
        // the writer would have printed a row of zeros by now.
        EXPECT_TRUE(StillWaitsWith(run, untilTheWait, milliseconds(300))) << run.output.text;
        WriteToFifo(folder, "pipe", c.written);
        RunResult result = Finish(run);
        EXPECT_EQ(result.output, tooltest::Report({{"a.txt", 4, 1, 1},
                                                   {"pipe", std::stoull(c.characters),
                                                    std::stoull(c.words), std::stoull(c.lines)}},
                                                  {"a.txt", "pipe"}));
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exitCode, 0);
    }
}

// A terminal opened for counting is read as it always was: each read waits for a line,
// and the end-of-file character ends the count. A device is read at once.
TEST(LiveE2eTest, ATerminalIsReadLineByLineAndADeviceAtOnce) {
    int master = -1, terminal = -1;
    char terminalName[64];
    ASSERT_EQ(openpty(&master, &terminal, terminalName, nullptr, nullptr), 0) << strerror(errno);
    TempFolder folder;
    const std::string name = tooltest::AmigaName(terminalName);
    LiveRun run = Start(folder.path, ToolCommand({"SYS:dev/null", name}));
    ASSERT_GT(run.process, 0);
    const size_t width = std::max<size_t>(name.size(), 12);
    const std::string untilTheWait = Banner + Row("SYS:dev/null", width, "0", "0", "0") + name +
                                     std::string(width - name.size() + 1, ' ');
    EXPECT_TRUE(AwaitOutput(run, untilTheWait)) << run.output.text;
    EXPECT_TRUE(StillWaitsWith(run, untilTheWait, milliseconds(300))) << run.output.text;
    const std::string typed = "one two\n\x04"; // a line, then the end-of-file character
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    RunResult result = Finish(run);
    close(terminal);
    close(master);
    EXPECT_EQ(result.output, tooltest::Report({{"SYS:dev/null", 0, 0, 0}, {name, 8, 2, 1}},
                                              {"SYS:dev/null", name}));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exitCode, 0);
}

// ---------------------------------------------------------------------------
// Names with control bytes

// `name` as the tool is to show it: on a terminal each control byte as '?', elsewhere
// as it is.
std::string Shown(std::string name, bool onTerminal) {
    for (char& byte : name)
        if (onTerminal && (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F)) byte = '?';
    return name;
}

struct StreamsCase {
    Sink output, errors;
};

// A name that clears the screen, sets the window title and rings the bell; one with a
// newline; one with DEL that does not open; and one of the tool's own memory image, whose
// read fails and puts its name on standard error. On a terminal each control byte shows
// as '?', one for one, so the columns keep their width; a pipe gets the bytes as they
// are. Each stream decides for itself.
TEST(LiveE2eTest, ControlBytesOfNamesShowAsQuestionMarksOnATerminalOnly) {
    const std::string screen = "e\x1b[2J\x1b]0;x\x07name";
    const std::string twoLines = "two\nlines";
    const std::string missing = "gone\x7f";
    const std::string memory = "mem\x1b";
    TempFolder folder;
    WriteFile(folder.path / screen, "one two\n");
    WriteFile(folder.path / twoLines, "x\n");
    std::filesystem::create_symlink("/proc/self/mem", folder.path / memory);

    const StreamsCase cases[] = {
        {Sink::Pipe, Sink::Pipe},
        {Sink::Terminal, Sink::Terminal},
        {Sink::Terminal, Sink::Pipe},
        {Sink::Pipe, Sink::Terminal},
    };
    for (const StreamsCase& c : cases) {
        bool outputShown = c.output == Sink::Terminal, errorsShown = c.errors == Sink::Terminal;
        SCOPED_TRACE(std::string("standard output to a ") + (outputShown ? "terminal" : "pipe") +
                     ", standard error to a " + (errorsShown ? "terminal" : "pipe"));
        LiveRun run = Start(folder.path, ToolCommand({screen, twoLines, missing, memory}), c.output,
                            c.errors);
        ASSERT_GT(run.process, 0);
        RunResult result = Finish(run);
        const std::string screenShown = Shown(screen, outputShown),
                          twoLinesShown = Shown(twoLines, outputShown),
                          missingShown = Shown(missing, outputShown),
                          memoryShown = Shown(memory, outputShown);
        EXPECT_EQ(result.output,
                  tooltest::Report(
                      {{screenShown, 8, 2, 1}, {twoLinesShown, 2, 1, 1}, {memoryShown, 0, 0, 0}},
                      {screenShown, twoLinesShown, missingShown, memoryShown}, {missingShown}));
        EXPECT_EQ(result.errors, "tally: " + Shown(memory, errorsShown) +
                                     ": Lesefehler: Eingabe-/Ausgabefehler\n");
        EXPECT_EQ(result.exitCode, 10);
    }
}

// C1 controls, as characters (CSI, OSC) and as a byte of their own, which a terminal in
// an 8-bit mode reads as CSI, and the controls of direction, of which U+202E would turn
// the rest of the row around: on a terminal each shows as one '?', however many bytes it
// takes; a pipe gets the bytes. Either way the name column is as wide as the terminal
// shows the names, so the rows line up alike.
TEST(LiveE2eTest, C1AndDirectionControlsOfNamesShowAsOneQuestionMarkOnATerminal) {
    struct Named {
        std::string name, shown; // as it is, and as a terminal shows it
    };
    const Named reversed = {"rtl\u202etxt.exe", "rtl?txt.exe"};
    const Named csi = {"csi\u009b2J", "csi?2J"};
    const Named rawCsi = {"raw\x9b"
                          "2J",
                          "raw?2J"};
    const Named isolated = {"fehlt\u2066x\u2069", "fehlt?x?"};
    const Named memory = {"mem\u009d0;x", "mem?0;x"};
    TempFolder folder;
    WriteFile(folder.path / reversed.name, "one two\n");
    WriteFile(folder.path / csi.name, "x\n");
    WriteFile(folder.path / rawCsi.name, "x\n");
    std::filesystem::create_symlink("/proc/self/mem", folder.path / memory.name);

    for (const StreamsCase& c :
         {StreamsCase{Sink::Pipe, Sink::Pipe}, StreamsCase{Sink::Terminal, Sink::Terminal},
          StreamsCase{Sink::Pipe, Sink::Terminal}}) {
        bool outputShown = c.output == Sink::Terminal, errorsShown = c.errors == Sink::Terminal;
        SCOPED_TRACE(std::string("standard output to a ") + (outputShown ? "terminal" : "pipe") +
                     ", standard error to a " + (errorsShown ? "terminal" : "pipe"));
        auto out = [&](const Named& named) { return outputShown ? named.shown : named.name; };
        // 11 columns, the width of rtl?txt.exe, in a pipe as on a terminal.
        const std::string expected =
            Banner + out(reversed) + "             8             2             1\n" + out(csi) +
            "                  2             1             1\n" + out(rawCsi) +
            "                  2             1             1\n" + out(isolated) + " ???\n" +
            out(memory) + "                 0             0             0\n" +
            Footer(11, "12", "4", "3");
        LiveRun run =
            Start(folder.path,
                  ToolCommand({reversed.name, csi.name, rawCsi.name, isolated.name, memory.name}),
                  c.output, c.errors);
        ASSERT_GT(run.process, 0);
        RunResult result = Finish(run);
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.errors, "tally: " + (errorsShown ? memory.shown : memory.name) +
                                     ": Lesefehler: Eingabe-/Ausgabefehler\n");
        EXPECT_EQ(result.exitCode, 10);
    }
}

// ---------------------------------------------------------------------------
// Names in UTF-8: the name column in terminal columns

// Names of one, two, three and four bytes a character, wide, combining and invalid
// ones, each padded to the 14 columns of the widest, 漢字テスト.txt. The report is the
// same byte for byte in a file and on a terminal, whatever the locale says; a name that
// does not open keeps its bare row. The counts are bytes.
TEST(LiveE2eTest, TheNameColumnIsPaddedInTerminalColumnsInAFileAndOnATerminal) {
    struct Named {
        std::string name;
        size_t columns; // as a terminal shows it
        std::string content;
        std::string counts; // the rest of its row
    };
    const std::string small = "            2             1             1\n";
    const std::vector<Named> files = {
        {"kurz.txt", 8, "a\n", small},
        {"größe.txt", 9, "a\n", small},
        {"übermäßig.txt", 13, "äöü ß\n", "           10             2             1\n"},
        {"漢字テスト.txt", 14, "a\n", small},
        {"e\u0301cole.txt", 9, "a\n", small},    // e and a combining accent
        {"bad\xff\xfe.txt", 9, "a\n", small},    // two bytes that are no UTF-8
        {"\xf0\x9f\x98\x80 x", 4, "a\n", small}, // an emoji, two columns
        {"ＡＢ", 4, "a\n", small},               // fullwidth letters
    };
    TempFolder folder;
    std::vector<std::string> arguments;
    std::string expected = Banner;
    for (const Named& file : files) {
        WriteFile(folder.path / file.name, file.content);
        arguments.push_back(file.name);
        expected += file.name + std::string(14 - file.columns, ' ') + " " + file.counts;
    }
    arguments.push_back("fehlt-ä");
    expected += "fehlt-ä ???\n";
    expected += "\n        ====== Zeichen:   Worte:  Zeilen:\n"
                "        Gesamt           24             9             8\n";

    std::string words;
    for (const std::string& argument : arguments) words += " " + Quoted(argument);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(std::string("LC_ALL=") + locale);
        RunResult toFile =
            RunShell(folder.path, "LC_ALL=" + std::string(locale) + " " + Tally + words);
        EXPECT_EQ(toFile.output, expected);
        EXPECT_EQ(toFile.errors, "");
        EXPECT_EQ(toFile.exitCode, 0);

        std::vector<std::string> command = {"env", "LC_ALL=" + std::string(locale), TALLY_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        LiveRun run = Start(folder.path, command, Sink::Terminal, Sink::Terminal);
        ASSERT_GT(run.process, 0);
        RunResult onTerminal = Finish(run);
        EXPECT_EQ(onTerminal.output, expected);
        EXPECT_EQ(onTerminal.errors, "");
        EXPECT_EQ(onTerminal.exitCode, 0);
    }
}

// Patterns over names of umlauts, CJK characters and bytes that are no UTF-8, each run
// to a file and on a terminal: ? takes one character of any length, # and a quote the
// whole character after them, ä does not match Ä, and each byte of an invalid or cut
// sequence is a character of its own. Each run lists the names in folder order, padded
// in terminal columns, the same byte for byte on either stream but for the bytes 0x80 to
// 0x9F of their own, which a terminal shows as '?'.
TEST(LiveE2eTest, PatternsTakeUtf8CharactersInAFileAndOnATerminal) {
    struct Named {
        std::string name;
        size_t columns;    // as a terminal shows it
        std::string shown; // where a terminal shows it otherwise than its bytes
    };
    const std::vector<Named> files = {
        {"größe.txt", 9, ""},         {"groesse.txt", 11, ""},
        {"übermäßig.txt", 13, ""},    {"Ärger.txt", 9, ""},
        {"kurz.txt", 8, ""},          {"漢字.txt", 8, ""},
        {"漢字漢字.txt", 12, ""},     {"漢漢字.txt", 10, ""},
        {"bad\xff.txt", 8, ""},       {"cut\xe6\x97", 5, "cut\xe6?"},
        {"over\xc0\xaf.txt", 10, ""}, {"lone\x80.txt", 9, "lone?.txt"},
    };
    const struct {
        std::string pattern;
        std::vector<std::string> listed;
    } cases[] = {
        {"gr?ße.txt", {"größe.txt"}},
        {"gr??ße.txt", {}},
        {"#?ß#?", {"größe.txt", "übermäßig.txt"}},
        {"'ü#?", {"übermäßig.txt"}},
        {"ä#?", {}},
        {"Ä#?", {"Ärger.txt"}},
        {"%?RGER.TXT", {"Ärger.txt"}}, // % matches nothing: a lone ? first asks for the version
        {"%??.txt", {"漢字.txt"}},
        {"#(漢字).txt", {"漢字.txt", "漢字漢字.txt"}},
        {"#漢字.txt", {"漢字.txt", "漢漢字.txt"}},
        {"#(gr|ö|ß)e.txt", {"größe.txt"}}, // no linear match: backtracked
        {"bad?.txt", {"bad\xff.txt"}},
        {"cut?", {}},
        {"cut??", {"cut\xe6\x97"}},
        {"over??.txt", {"over\xc0\xaf.txt"}},
        {"over?.txt", {}},
        {"lone?.txt", {"lone\x80.txt"}},
    };
    TempFolder folder;
    for (const Named& file : files) WriteFile(folder.path / file.name, "a\n");
    const std::vector<std::string> order = DirectoryOrder(folder.path.string());

    for (const auto& [pattern, listed] : cases) {
        SCOPED_TRACE("pattern " + pattern);
        size_t width = 10;
        for (const Named& file : files)
            if (std::find(listed.begin(), listed.end(), file.name) != listed.end())
                width = std::max(width, file.columns);
        std::string expected = Banner, expectedOnTerminal = Banner;
        for (const std::string& entry : order) {
            if (std::find(listed.begin(), listed.end(), entry) == listed.end()) continue;
            const Named* named = nullptr;
            for (const Named& file : files)
                if (file.name == entry) named = &file;
            ASSERT_NE(named, nullptr);
            // Row pads in bytes: the name's columns stand in for it here.
            const std::string rest = std::string(width - named->columns, ' ') + " " +
                                     tooltest::Field("2") + " " + tooltest::Field("1") + " " +
                                     tooltest::Field("1") + "\n";
            expected += entry + rest;
            expectedOnTerminal += (named->shown.empty() ? entry : named->shown) + rest;
        }
        const std::string total = std::to_string(listed.size());
        const std::string footer = Footer(width, std::to_string(2 * listed.size()), total, total);
        expected += footer;
        expectedOnTerminal += footer;

        RunResult toFile = RunShell(folder.path, Tally + " " + Quoted(pattern));
        EXPECT_EQ(toFile.output, expected);
        EXPECT_EQ(toFile.errors, "");
        EXPECT_EQ(toFile.exitCode, 0);

        LiveRun run = Start(folder.path, ToolCommand({pattern}), Sink::Terminal, Sink::Terminal);
        ASSERT_GT(run.process, 0);
        RunResult onTerminal = Finish(run);
        EXPECT_EQ(onTerminal.output, expectedOnTerminal);
        EXPECT_EQ(onTerminal.errors, "");
        EXPECT_EQ(onTerminal.exitCode, 0);
    }
}

} // namespace
