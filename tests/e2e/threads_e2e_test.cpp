// The real executable on one thread, on two, and on three, four and eight, which count
// rows ahead, on any machine (the stream shim sets the processors the tool sees), each
// test with the workers' rings of direct reads where the kernel gives them and again
// with every ring refused: whatever the number of threads that count and the way they
// read, the report, standard error and the exit code are the same, byte for byte. Files
// that fail, change while they are read, FIFOs and /proc files among regular files, a
// break while the workers read, and limits on descriptors and memory: each ends as on
// one thread, never by a signal, never with a row lost or doubled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

#include "count_reference.h"
#include "tally_run.h"

namespace {

namespace fs = std::filesystem;
using tooltest::FileCounts;

// The numbers of threads a run gets: one, two (where the workers count only a large
// file's ranges), and three, four and eight, where they count rows ahead.
constexpr int ThreadCounts[] = {1, 2, 3, 4, 8};

// Whether the test that runs refuses the tool its rings (the stream shim's SHIM_RING):
// its workers then open and read every file themselves, as where the kernel has no
// io_uring. Each test runs both ways (ThreadsE2eTest's parameter).
bool RingsRefused = false;

// What goes before the tool, and before any more settings of the stream shim, so that it
// runs on `threads` threads on any machine: the shim gives the tool an affinity of that
// many processors, and the tool starts its workers by it. The shim stays out of the way
// of every read and open unless more of its settings follow; it refuses the rings where
// the test does, and while it acts on a file's opens or reads.
std::string OnThreads(int threads) {
    return "env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + Quoted(STREAM_SHIM_PATH) +
           " SHIM_PROCESSORS=" + std::to_string(threads) +
           (RingsRefused ? " SHIM_RING=refuse" : "") + " ";
}

std::string Trace(int threads) { return "on " + std::to_string(threads) + " thread(s)"; }

class ThreadsE2eTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { RingsRefused = !GetParam(); }
};

std::string RingsName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "WithRings" : "WithoutRings";
}

INSTANTIATE_TEST_SUITE_P(, ThreadsE2eTest, ::testing::Bool(), RingsName);

// The counts of `content` by the plain one-pass reference, through a file of `folder`.
FileCounts ReferenceCounts(const TempFolder& folder, const std::string& name,
                           const std::string& content) {
    std::string file = tooltest::WriteTestFile(folder, ".reference", content);
    FileHandle* stream = Open(file.c_str(), MODE_OLDFILE);
    EXPECT_NE(stream, nullptr) << name;
    if (!stream) return {name, 0, 0, 0};
    TextCounts counts = CountChunks(stream);
    Close(stream);
    return {name, counts.characters, counts.words, counts.lines};
}

// A name filled with blanks to the narrowest name column, of 10.
std::string NameColumn(std::string name) {
    if (name.size() < 10) name.resize(10, ' ');
    return name;
}

std::string Repeat(size_t count, char byte) { return std::string(count, byte); }

const std::string N(1, '\0');

// The chunk rules at the places where a count could go wrong, each a file of its own.
const std::pair<const char*, std::string> ChunkCases[] = {
    {"empty", ""},
    {"one line", "one two\n"},
    {"no newline at the end", "one two three"},
    {"248 bytes and a newline", Repeat(248, 'x') + "\n"},
    {"249 bytes and a newline", Repeat(249, 'x') + "\n"},
    {"250 bytes and a newline", Repeat(250, 'x') + "\n"},
    {"blanks across a cut", Repeat(249, ' ') + "a b\n"},
    {"a word across a cut", Repeat(240, ' ') + Repeat(20, 'w') + "\n"},
    {"a NUL inside a chunk", "abc" + N + "def ghi\nnext line\n"},
    {"a NUL that starts a line ends the count", "one\n" + N + "never\ncounted\n"},
    {"a NUL that starts a cut's chunk ends it", Repeat(249, 'x') + N + "abc\nmore\n"},
    {"an empty line", "\n\nabc\n"},
};

// Text of words and lines of all lengths, some longer than a chunk, `size` bytes.
std::string Prose(std::mt19937_64* random, size_t size) {
    std::string text;
    while (text.size() < size) {
        uint64_t draw = (*random)() % 100;
        if (draw < 15)
            text += ' ';
        else if (draw < 18)
            text += '\n';
        else
            text += static_cast<char>('a' + draw % 26);
    }
    text.resize(size);
    return text;
}

// Writes the chunk cases and `count` files of 0 to 300 KiB (more than one read buffer
// for some) into `folder`; returns their names in order and their reference counts.
std::vector<FileCounts> WriteMixedFiles(const TempFolder& folder, int count,
                                        std::vector<std::string>* order) {
    std::vector<FileCounts> files;
    int number = 0;
    for (const auto& [what, content] : ChunkCases) {
        std::string name = "chunk" + std::to_string(number++);
        WriteFile(folder.path / name, content);
        files.push_back(ReferenceCounts(folder, name, content));
        order->push_back(name);
    }
    std::mt19937_64 random(27);
    for (int i = 0; i < count; ++i) {
        auto size = static_cast<size_t>(i % 10 == 0 ? random() % (300 * 1024) : random() % 5000);
        std::string content = Prose(&random, size);
        std::string name = "f" + std::to_string(i);
        WriteFile(folder.path / name, content);
        files.push_back(ReferenceCounts(folder, name, content));
        order->push_back(name);
    }
    return files;
}

std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "abcdefghi\n";
    return text;
}

std::string Arguments(const std::vector<std::string>& names) {
    std::string arguments;
    for (const std::string& name : names) arguments += " " + Quoted(name);
    return arguments;
}

// ---------------------------------------------------------------------------
// The whole report

TEST_P(ThreadsE2eTest, TheReportIsTheSameOnEveryNumberOfThreads) {
    TempFolder folder;
    std::vector<std::string> order;
    std::vector<FileCounts> files = WriteMixedFiles(folder, 300, &order);
    // Names twice over, so that the rows go around the window of rows counted ahead more
    // than once, with a name that does not open and a folder among them. Now and then a
    // file whose reads take 20 ms each holds the main thread back, while the workers
    // fill the window behind it and wait at its end.
    std::vector<std::string> names = order;
    names.insert(names.begin() + 100, "missing");
    fs::create_directory(folder.path / "folder");
    names.insert(names.begin() + 200, "folder");
    names.insert(names.end(), order.begin(), order.end());
    WriteFile(folder.path / "slow0", Lines(30000));
    for (int i = 0; i < 4; ++i) {
        std::string slow = "slow" + std::to_string(i);
        if (i > 0) fs::create_hard_link(folder.path / "slow0", folder.path / slow);
        files.push_back({slow, 300000, 30000, 30000});
        names.insert(names.begin() + 40 + 150 * i, slow);
    }
    const std::string expected = tooltest::Report(files, names, {"missing", "folder"});

    std::string errorsOnOne;
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run = RunShell(folder.path,
                            OnThreads(threads) + "SHIM_SLOW=/slow " + Tally + Arguments(names));
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.exitCode, 0);
        if (threads == 1) errorsOnOne = run.errors;
        EXPECT_EQ(run.errors, errorsOnOne);
    }
}

TEST_P(ThreadsE2eTest, APatternsFilesAreCountedInTheOrderOfTheWalk) {
    TempFolder folder;
    std::vector<std::string> order;
    WriteMixedFiles(folder, 150, &order);
    fs::remove(folder.path / ".reference");
    auto one = RunShell(folder.path, OnThreads(1) + Tally + " '#?'");
    ASSERT_EQ(one.exitCode, 0);
    for (const std::string& name : order)
        EXPECT_NE(one.output.find("\n" + name + " "), std::string::npos) << name;
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run = RunShell(folder.path, OnThreads(threads) + Tally + " '#?'");
        EXPECT_EQ(run.output, one.output);
        EXPECT_EQ(run.errors, one.errors);
        EXPECT_EQ(run.exitCode, 0);
    }
}

// Twelve files and twelve folders: each folder is a name that does not open, with its
// half-second pause. Where workers count ahead, they try the folders ahead and the
// pauses run side by side; the report and standard error stay those of one thread,
// and no pause is left out.
TEST_P(ThreadsE2eTest, ThePausesOfNamesThatDoNotOpenRunSideBySide) {
    TempFolder folder;
    for (int i = 0; i < 12; ++i) {
        WriteFile(folder.path / "tree" / ("file" + std::to_string(i)), Lines(i));
        fs::create_directory(folder.path / "tree" / ("folder" + std::to_string(i)));
    }
    const fs::path tree = folder.path / "tree";
    RunResult one;
    // The threads of each run, one first; 0 for the machine's own processors, however
    // many it has.
    for (int threads : {1, 2, 3, 4, 8, 0}) {
        SCOPED_TRACE(threads == 0 ? "on every processor" : Trace(threads));
        auto start = std::chrono::steady_clock::now();
        auto run = RunShell(tree, (threads == 0 ? "" : OnThreads(threads)) + Tally + " '#?'");
        auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (threads == 1) {
            one = run;
            ASSERT_EQ(std::count(one.output.begin(), one.output.end(), '\n'), 2 + 24 + 3);
            ASSERT_EQ(std::count(one.errors.begin(), one.errors.end(), '\n'), 12);
        }
        EXPECT_EQ(run.output, one.output);
        EXPECT_EQ(run.errors, one.errors);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_GE(milliseconds, 500); // the last folder's pause, at least
        // One after another, the pauses take six seconds.
        if (threads >= 3) {
            EXPECT_LT(milliseconds, 3000);
        }
    }
}

// ---------------------------------------------------------------------------
// Files that fail or change while they are read, and what no worker may take

const std::string ReadFailure = "tally: input: Lesefehler: Eingabe-/Ausgabefehler\n";

struct ChangeCase {
    const char* what;
    const char* settings; // what the stream shim is told to do to "input"
    FileCounts input;     // the counts of its row
    bool readFails;       // a read error: its line on standard error and exit code 10
};

// "input" holds 30,000 lines "abcdefghi\n" at the start; 33 pages hold 13,516 lines and
// "abcdefgh", one more line.
const ChangeCase ChangeCases[] = {
    {"a read error in the middle", "SHIM_FAIL_AFTER=135168", {"input", 135168, 13517, 13517}, true},
    {"a read error before the first byte", "SHIM_FAIL_AFTER=0", {"input", 0, 0, 0}, true},
    {"a file that shrinks while it is read",
     "SHIM_TRUNCATE_TO=200000",
     {"input", 200000, 20000, 20000},
     false},
    {"a file that grows while it is read",
     "SHIM_APPEND=more",
     {"input", 300004, 30001, 30001},
     false},
};

TEST_P(ThreadsE2eTest, FilesThatFailOrChangeWhileReadGetTheirRowsAsOnOneThread) {
    for (const ChangeCase& c : ChangeCases) {
        SCOPED_TRACE(c.what);
        for (int threads : ThreadCounts) {
            SCOPED_TRACE(Trace(threads));
            // The file stands among others, where a worker reaches it before its turn.
            TempFolder folder;
            std::vector<std::string> names;
            std::vector<FileCounts> files;
            for (int i = 0; i < 40; ++i) {
                std::string name = "f" + std::to_string(i);
                WriteFile(folder.path / name, Lines(i));
                files.push_back({name, uint64_t(10 * i), uint64_t(i), uint64_t(i)});
                names.push_back(name);
                if (i == 20) names.push_back("input");
            }
            WriteFile(folder.path / "input", Lines(30000));
            files.push_back(c.input);
            auto run = RunShell(folder.path, OnThreads(threads) + "SHIM_FILE=/input " + c.settings +
                                                 " " + Tally + Arguments(names));
            EXPECT_EQ(run.output, tooltest::Report(files, names));
            EXPECT_EQ(run.errors, c.readFails ? ReadFailure : "");
            EXPECT_EQ(run.exitCode, c.readFails ? 10 : 0);
        }
    }
}

// The names that a worker takes in one batch, where its ring reads them, hold among
// small files every kind that the ring does not read whole: a name that is not there, a
// folder, a FIFO, a file that its user may not read, files larger than a ring's read
// buffer (16 KiB) and than a stream's, files at a page's and at the buffer's bounds, and
// files whose size changed between the worker's look-up and its read (the shim reports
// 100 bytes for each "changed" file): one that grew past the buffer, whose read fills it,
// and one that shrank, whose read stops short of the size looked up. Each name ends as on
// one thread, and the workers took rings where the kernel gives them.
TEST_P(ThreadsE2eTest, EveryKindOfNameInABatchEndsAsOnOneThread) {
    TempFolder folder;
    std::mt19937_64 random(34);
    const std::pair<std::string, std::string> Kinds[] = {
        {"empty", ""},
        {"page", Prose(&random, 4096)},
        {"edge", Prose(&random, 16 * 1024 - 1)},
        {"full", Prose(&random, 16 * 1024)},
        {"large", Prose(&random, 40000)},
        {"larger", Prose(&random, 300000)},
        {"changed-grown", Prose(&random, 40000)},
        {"changed-shrunk", Prose(&random, 50)},
    };
    std::vector<FileCounts> files;
    std::vector<std::string> specials;
    for (const auto& [name, content] : Kinds) {
        WriteFile(folder.path / name, content);
        files.push_back(ReferenceCounts(folder, name, content));
        specials.push_back(name);
    }
    WriteFile(folder.path / "secret", "abc\n");
    fs::permissions(folder.path / "secret", fs::perms::none);
    fs::create_directory(folder.path / "folder");
    specials.insert(specials.begin() + 2, "missing");
    specials.insert(specials.begin() + 4, "folder");
    specials.insert(specials.begin() + 6, "secret");
    // Small files around the kinds, twice, and the FIFO once, between them.
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        std::string name = "f" + std::to_string(i);
        WriteFile(folder.path / name, Lines(i % 5));
        files.push_back({name, uint64_t(10 * (i % 5)), uint64_t(i % 5), uint64_t(i % 5)});
        names.push_back(name);
        if (i == 20) names.insert(names.end(), specials.begin(), specials.end());
        if (i == 30) names.push_back("pipe");
        if (i == 40) names.insert(names.end(), specials.begin(), specials.end());
    }
    files.push_back({"pipe", 13, 3, 2}); // "one two\nthree"
    fs::remove(folder.path / ".reference");
    const std::string asUser = AsNobodyWhereRoot(folder);
    const std::string expected = tooltest::Report(files, names, {"missing", "folder", "secret"});
    const std::string refusals = "tally: folder: Öffnen fehlgeschlagen: Falscher Objekttyp\n"
                                 "tally: secret: Öffnen fehlgeschlagen: Keine Berechtigung\n";
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run =
            RunShell(folder.path, "rm -f pipe; : > rings; chmod 666 rings; mkfifo pipe; (sleep "
                                  "0.3; printf 'one two\\nthree' "
                                  "> pipe) & timeout 20 " +
                                      asUser + OnThreads(threads) +
                                      "SHIM_STAT=changed- SHIM_STAT_SIZE=100 SHIM_RING_LOG=rings " +
                                      Tally + Arguments(names));
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.errors, refusals + refusals);
        EXPECT_EQ(run.exitCode, 0);
        // A ring for each worker that counts rows ahead, or a refusal for each.
        std::istringstream rings(
            fs::exists(folder.path / "rings") ? tooltest::ReadFile(folder.path / "rings") : "");
        size_t workers = threads >= 3 ? static_cast<size_t>(threads - 1) : 0;
        size_t given = 0, refused = 0;
        for (std::string line; std::getline(rings, line);) {
            given += line == "ring";
            refused += line == "refused";
        }
        EXPECT_EQ(given + refused, workers);
        if (RingsRefused) {
            EXPECT_EQ(given, 0u);
        } else if (refused > 0) {
            std::printf("[   NOTE   ] the kernel gives no io_uring ring: the workers read "
                        "without\n");
        }
    }
}

TEST_P(ThreadsE2eTest, AFifoAndProcFilesAmongRegularFilesAreCountedInTheirTurn) {
    // A worker that opened the FIFO ahead of its turn would wait for a writer that writes
    // only once the row before it is out; a writer already waiting in its open would be
    // let through by it, and write into a FIFO that nobody reads: either way the run
    // would end at the timeout.
    TempFolder folder;
    std::vector<std::string> names;
    std::vector<FileCounts> files = {{"pipe", 13, 3, 2},                      // "one two\nthree"
                                     {"SYS:proc/sys/kernel/ostype", 6, 1, 1}, // "Linux\n"
                                     {"SYS:proc/self/mem", 0, 0, 0}};
    for (int i = 0; i < 60; ++i) {
        std::string name = "f" + std::to_string(i);
        WriteFile(folder.path / name, Lines(i % 7));
        files.push_back({name, uint64_t(10 * (i % 7)), uint64_t(i % 7), uint64_t(i % 7)});
        names.push_back(name);
        if (i == 10) names.push_back("pipe");
        if (i == 20) names.push_back("SYS:proc/sys/kernel/ostype");
        if (i == 30) names.push_back("SYS:proc/self/mem");
    }
    const std::string expected = tooltest::Report(files, names);
    const std::pair<const char*, const char*> Writers[] = {
        {"a writer that comes later", "(sleep 0.3; printf 'one two\\nthree' > pipe) & "},
        {"a writer already waiting in its open", "(printf 'one two\\nthree' > pipe) & sleep 0.2; "},
    };
    for (const auto& [what, writer] : Writers) {
        SCOPED_TRACE(what);
        for (int threads : ThreadCounts) {
            SCOPED_TRACE(Trace(threads));
            auto run = RunShell(folder.path, std::string("rm -f pipe; mkfifo pipe; ") + writer +
                                                 "timeout 20 " + OnThreads(threads) + Tally +
                                                 Arguments(names));
            EXPECT_EQ(run.output, expected);
            EXPECT_EQ(run.errors, "tally: SYS:proc/self/mem: Lesefehler: Eingabe-/Ausgabefehler\n");
            EXPECT_EQ(run.exitCode, 10);
        }
    }
}

// ---------------------------------------------------------------------------
// One big file, counted in ranges 4 MiB apart

constexpr size_t MiB = size_t{1} << 20;

// `size` bytes of short lines, with `feature` written over the bytes around each cut of
// the ranges, from `before` bytes ahead of it on.
std::string BigFile(size_t size, const std::string& feature, size_t before) {
    std::string text;
    const std::string line = "one two  three four\n";
    while (text.size() < size) text += line;
    text.resize(size);
    for (size_t cut = 4 * MiB; cut + feature.size() - before <= size; cut += 4 * MiB)
        text.replace(cut - before, feature.size(), feature);
    return text;
}

// `size` bytes in one line of words, without a newline, and a NUL at `nul`.
std::string OneLine(size_t size, size_t nul) {
    std::string text;
    while (text.size() < size) text += "word" + std::string(1 + text.size() % 3, ' ');
    text.resize(size);
    text[nul] = '\0';
    return text;
}

struct BigCase {
    const char* what; // what stands at each cut
    std::string text;
};

const BigCase BigCases[] = {
    {"inside a long line",
     BigFile(9 * MiB, "\n" + Repeat(1500, 'l') + " " + Repeat(1500, 'm') + "\n", 1000)},
    {"at a line's first byte", BigFile(9 * MiB, "\nabc def\n", 1)},
    {"on a NUL that starts a chunk", BigFile(9 * MiB, "\n" + Repeat(249, 'x') + N + "abc\n", 250)},
    {"inside a run of blanks", BigFile(9 * MiB, "\nab" + Repeat(60, ' ') + "cd\n", 30)},
    {"inside a word", BigFile(9 * MiB, "\n" + Repeat(80, 'q') + "\n", 40)},
    {"at the file's last byte", BigFile(8 * MiB + 1, "", 0)},
    {"through lines longer than the ranges", BigFile(9 * MiB, Repeat(5 * MiB, 'y'), 1)},
    {"in one line, whose chunk at 8,391,300 begins with a NUL", OneLine(9 * MiB, 249 * 33700)},
    {"inside a line that begins before the last 128 KiB of the range before",
     BigFile(9 * MiB, "\n" + Repeat(200 * 1024, 'r') + "\n", 150 * 1024)},
};

TEST_P(ThreadsE2eTest, ABigFileCountedInRangesGivesTheReportOfOnePass) {
    for (const BigCase& c : BigCases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder.path / "big", c.text);
        WriteFile(folder.path / "small", "one two\n");
        std::vector<FileCounts> files = {ReferenceCounts(folder, "big", c.text),
                                         {"small", 8, 2, 1}};
        for (const std::vector<std::string>& names :
             {std::vector<std::string>{"big"}, std::vector<std::string>{"small", "big", "small"}}) {
            const std::string expected = tooltest::Report(files, names);
            for (int threads : ThreadCounts) {
                SCOPED_TRACE(Trace(threads));
                auto run = RunShell(folder.path, OnThreads(threads) + Tally + Arguments(names));
                EXPECT_EQ(run.output, expected);
                EXPECT_EQ(run.errors, "");
                EXPECT_EQ(run.exitCode, 0);
            }
        }
    }
}

TEST_P(ThreadsE2eTest, AReadErrorInTheSecondRangeEndsTheCountWhereOnePassEndsIt) {
    // 20 MiB, of which the page at 5 MiB and 8 KiB fails: the row holds the counts of the
    // bytes before it, as one pass reads them, and nothing of the ranges behind it.
    TempFolder folder;
    const std::string text = BigFile(20 * MiB, "\nabc def\n", 1);
    const size_t failing = 5 * MiB + 8192;
    WriteFile(folder.path / "big", text);
    FileCounts before = ReferenceCounts(folder, "big", text.substr(0, failing));
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run = RunShell(folder.path, OnThreads(threads) + "SHIM_FILE=/big SHIM_BAD_PAGE=" +
                                             std::to_string(failing) + " " + Tally + " big after");
        EXPECT_EQ(run.output,
                  tooltest::Report({before, {"after", 0, 0, 0}}, {"big", "after"}, {"after"}));
        EXPECT_EQ(run.errors, "tally: big: Lesefehler: Eingabe-/Ausgabefehler\n");
        EXPECT_EQ(run.exitCode, 10);
    }
}

// A read that stops short off a page boundary, and then a read error, as a file system
// that hands out less than asked may give: no end of the file, whatever its size and
// the number of threads, but the read error of its row, with the counts of the bytes
// before it and exit 10.
TEST_P(ThreadsE2eTest, AShortReadThatAReadErrorFollowsIsNoEndOnEveryNumberOfThreads) {
    struct ShortCase {
        const char* what;
        size_t size;
        size_t failsAt;
    };
    const ShortCase Cases[] = {
        {"a small file, read whole at once", 10000, 6001},
        {"a file of a few reads", 300000, 200001},
        {"a big file, counted in ranges", 20 * MiB, 5 * MiB + 1001},
    };
    for (const ShortCase& c : Cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string text = BigFile(c.size, "\nabc def\n", 1);
        WriteFile(folder.path / "input", text);
        WriteFile(folder.path / "f0", "one two\n");
        WriteFile(folder.path / "f1", "one two\n");
        FileCounts before = ReferenceCounts(folder, "input", text.substr(0, c.failsAt));
        for (int threads : ThreadCounts) {
            SCOPED_TRACE(Trace(threads));
            auto run =
                RunShell(folder.path, OnThreads(threads) + "SHIM_FILE=/input SHIM_BAD_PAGE=" +
                                          std::to_string(c.failsAt) + " " + Tally + " f0 input f1");
            EXPECT_EQ(run.output, tooltest::Report({{"f0", 8, 2, 1}, before, {"f1", 8, 2, 1}},
                                                   {"f0", "input", "f1"}));
            EXPECT_EQ(run.errors, ReadFailure);
            EXPECT_EQ(run.exitCode, 10);
        }
    }
}

TEST_P(ThreadsE2eTest, ABigFileThatGrowsWhileCountedInRangesIsCountedToItsNewEnd) {
    // 20 MiB in five ranges; once the last has begun, at 16 MiB, the file grows by a
    // line: the last range reads on to the file's end, as one pass does.
    TempFolder folder;
    const std::string text = BigFile(20 * MiB, "\nabc def\n", 1);
    WriteFile(folder.path / "big", text);
    FileCounts grown = ReferenceCounts(folder, "big", text + "more");
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        WriteFile(folder.path / "big", text);
        auto run = RunShell(folder.path, OnThreads(threads) +
                                             "SHIM_FILE=/big SHIM_APPEND=more SHIM_ACT_FROM=" +
                                             std::to_string(16 * MiB + 1) + " " + Tally + " big");
        EXPECT_EQ(run.output, tooltest::Report({grown}, {"big"}));
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, 0);
    }
}

// A file whose every read takes 20 ms, read by a worker ahead of its turn: once the main
// thread's turn has come to it, its name column is on screen while it is still read, as
// on one thread. Standard output is watched until the run ends.
TEST_P(ThreadsE2eTest, ANameShowsWhileAWorkerStillReadsItsFile) {
    TempFolder folder;
    std::vector<std::string> names;
    std::vector<FileCounts> files;
    for (int i = 0; i < 20; ++i) {
        names.push_back("f" + std::to_string(i));
        WriteFile(folder.path / names.back(), Lines(i));
        files.push_back({names.back(), uint64_t(10 * i), uint64_t(i), uint64_t(i)});
    }
    names.push_back("slow"); // about 45 reads
    WriteFile(folder.path / "slow", Lines(600000));
    files.push_back({"slow", 6000000, 600000, 600000});
    const std::string column = NameColumn("slow") + " ";
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run = RunShell(
            folder.path, OnThreads(threads) + "SHIM_SLOW=/slow " + Tally + Arguments(names) +
                             " > report & tool=$!; shown=no; while kill -0 $tool 2>/dev/null; do "
                             "[ \"$(tail -c " +
                             std::to_string(column.size()) + " report)\" = " + Quoted(column) +
                             " ] && shown=yes; sleep 0.01; done; wait $tool; code=$?; "
                             "echo $shown; exit $code");
        EXPECT_EQ(run.output, "yes\n");
        EXPECT_EQ(tooltest::ReadFile(folder.path / "report"), tooltest::Report(files, names));
        EXPECT_EQ(run.exitCode, 0);
    }
}

// ---------------------------------------------------------------------------
// A break while the workers read

// Many files whose every read takes 20 ms: the run is still reading when the break
// comes. It ends with 20 within half a second, after rows in their order, the last
// perhaps only its name column, and without the footer.
TEST_P(ThreadsE2eTest, ABreakWhileWorkersReadEndsTheRunWithinHalfASecond) {
    TempFolder folder;
    WriteFile(folder.path / "slow0", Lines(30000)); // three reads of 128 KiB or less
    std::vector<std::string> names = {"slow0"};
    for (int i = 1; i < 200; ++i) {
        names.push_back("slow" + std::to_string(i));
        fs::create_hard_link(folder.path / "slow0", folder.path / names.back());
    }
    const std::string row = tooltest::Row("", 0, "300.000", "30.000", "30.000");
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run = RunShell(
            folder.path,
            WithJobControl + OnThreads(threads) + "SHIM_SLOW=/slow " + Tally + Arguments(names) +
                " & tool=$!; sleep 0.7; start=$(date +%s%N); kill -INT $tool; wait $tool; "
                "code=$?; echo $(( ($(date +%s%N) - start) / 1000000 )) > milliseconds; "
                "exit $code");
        EXPECT_EQ(run.exitCode, 20);
        EXPECT_LT(std::stoi(tooltest::ReadFile(folder.path / "milliseconds")), 500);
        ASSERT_TRUE(run.output.starts_with(Banner)) << run.output;
        // The rows in order, each whole, then perhaps the next one's name column.
        std::string rest = run.output.substr(Banner.size());
        size_t rows = 0;
        for (const std::string& name : names) {
            std::string column = NameColumn(name);
            if (rest == column + " " || rest.empty()) break;
            ASSERT_TRUE(rest.starts_with(column + row)) << "row " << rows << ": " << rest;
            rest = rest.substr(column.size() + row.size());
            ++rows;
        }
        EXPECT_TRUE(rest.empty() || rest == NameColumn(names[rows]) + " ") << rest;
        EXPECT_LT(rows, names.size()) << "the run was over before the break";
        EXPECT_EQ(run.output.find("Gesamt"), std::string::npos);
    }
}

// The run of `command` in the background of a shell with job control, sent a break once
// `ready` (a shell condition) holds; the shell's output is the milliseconds from the
// break to the run's end. The tool's standard output goes to the file "report".
std::string BreakWhen(const std::string& command, const std::string& ready) {
    return WithJobControl + command + " > report & tool=$!; for i in $(seq 2000); do " + ready +
           " && break; sleep 0.005; done; start=$(date +%s%N); kill -INT $tool; wait $tool; "
           "code=$?; echo $(( ($(date +%s%N) - start) / 1000000 )); exit $code";
}

// 30 small files, then 60 files whose every read takes 20 ms, each just under the size
// that is counted in ranges (64 reads): the workers read them, and the main thread waits
// for their rows when the break comes.
TEST_P(ThreadsE2eTest, ABreakWhileTheMainThreadWaitsForARowEndsTheRunWithinHalfASecond) {
    TempFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("f" + std::to_string(i));
        WriteFile(folder.path / names.back(), Lines(i));
    }
    WriteFile(folder.path / "slow0", Repeat(8 * MiB - 1, 'x') + "\n");
    names.push_back("slow0");
    for (int i = 1; i < 60; ++i) {
        names.push_back("slow" + std::to_string(i));
        fs::create_hard_link(folder.path / "slow0", folder.path / names.back());
    }
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run = RunShell(folder.path, BreakWhen(OnThreads(threads) + "SHIM_SLOW=/slow " + Tally +
                                                       Arguments(names),
                                                   "grep -q '^slow0 ' report && sleep 0.2"));
        EXPECT_EQ(run.exitCode, 20);
        EXPECT_LT(std::stoi(run.output), 500);
        EXPECT_EQ(tooltest::ReadFile(folder.path / "report").find("Gesamt"), std::string::npos);
    }
}

// A file of 64 MiB in 16 ranges of 4 MiB, each of 32 reads that take 20 ms: the break
// comes once its name is on screen, while the threads count their first ranges.
TEST_P(ThreadsE2eTest, ABreakWhileABigFileIsCountedInRangesEndsTheRunWithinHalfASecond) {
    TempFolder folder;
    WriteFile(folder.path / "big", BigFile(64 * MiB, "\nabc def\n", 1));
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run =
            RunShell(folder.path, BreakWhen(OnThreads(threads) + "SHIM_SLOW=/big " + Tally + " big",
                                            "grep -q '^big ' report"));
        EXPECT_EQ(run.exitCode, 20);
        EXPECT_LT(std::stoi(run.output), 500);
        EXPECT_EQ(tooltest::ReadFile(folder.path / "report"), Banner + NameColumn("big") + " ");
    }
}

// A name without memory to open it ends the run with 20 after its tries, while the
// workers still read slow files ahead: their stop is read without the lock while the
// main thread sets it (ThreadSanitizer's case).
TEST_P(ThreadsE2eTest, ARunThatEndsWhileWorkersReadStopsThem) {
    TempFolder folder;
    WriteFile(folder.path / "slow0", Lines(838860)); // just under the ranges' 8 MiB
    WriteFile(folder.path / "nomem", "");
    std::vector<std::string> names = {"nomem", "slow0"};
    for (int i = 1; i < 60; ++i) {
        names.push_back("slow" + std::to_string(i));
        fs::create_hard_link(folder.path / "slow0", folder.path / names.back());
    }
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto run = RunShell(folder.path, OnThreads(threads) +
                                             "SHIM_REFUSE=nomem SHIM_REFUSE_ERROR=12 "
                                             "SHIM_SLOW=/slow " +
                                             Tally + Arguments(names));
        EXPECT_EQ(run.output, Banner);
        EXPECT_EQ(run.errors,
                  "tally: nomem: Öffnen fehlgeschlagen: Nicht genügend Speicher verfügbar\n");
        EXPECT_EQ(run.exitCode, 20);
    }
}

// ---------------------------------------------------------------------------
// Limits on descriptors and memory: as on one thread

// Writes 100 files of 0 to 4 lines into `folder`; returns the report of them in order.
std::string WriteSmallFiles(const TempFolder& folder, std::vector<std::string>* names) {
    std::vector<FileCounts> files;
    for (int i = 0; i < 100; ++i) {
        names->push_back("f" + std::to_string(i));
        WriteFile(folder.path / names->back(), Lines(i % 5));
        files.push_back({names->back(), uint64_t(10 * (i % 5)), uint64_t(i % 5), uint64_t(i % 5)});
    }
    return tooltest::Report(files, *names);
}

TEST_P(ThreadsE2eTest, UnderEveryDescriptorLimitTheRunEndsAsOnOneThread) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the descriptor limit binds the emulator's own as well";
#endif
    TempFolder folder;
    std::vector<std::string> names;
    const std::string whole = WriteSmallFiles(folder, &names);
    int wholeRuns = 0;
    // Only the three standard descriptors open, whatever the test inherited.
    for (int limit = 3; limit <= 12; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::string limited =
            "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " + std::to_string(limit) + "; ";
        auto one = RunShell(folder.path, limited + OnThreads(1) + Tally + Arguments(names));
        if (one.exitCode == 0 && one.output == whole) ++wholeRuns;
        for (int threads : ThreadCounts) {
            SCOPED_TRACE(Trace(threads));
            auto run =
                RunShell(folder.path, limited + OnThreads(threads) + Tally + Arguments(names));
            EXPECT_EQ(run.output, one.output);
            EXPECT_EQ(run.errors, one.errors);
            EXPECT_EQ(run.exitCode, one.exitCode);
        }
    }
    EXPECT_GT(wholeRuns, 0) << "no limit let the run count its files";
}

// The case where the lowest free descriptor told the workers that all above it were
// free: 19 descriptors open above the first two free ones, under a limit of 24. Each
// worker that failed to open for want of a descriptor cost its row a pause; now as many
// workers start as descriptors are free, and the run takes as long as on one thread, at
// most twice as long and less than a pause more.
TEST_P(ThreadsE2eTest, DescriptorsOpenAboveAFreeOneStartNoWorkerThatWouldFindNone) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the descriptor limit binds the emulator's own as well";
#endif
    TempFolder folder;
    WriteFile(folder.path / "f0", Lines(270000)); // 2.7 MB
    std::vector<std::string> names = {"f0"};
    std::vector<FileCounts> files = {{"f0", 2700000, 270000, 270000}};
    for (int i = 1; i < 40; ++i) {
        names.push_back("f" + std::to_string(i));
        fs::create_hard_link(folder.path / "f0", folder.path / names.back());
        files.push_back({names.back(), 2700000, 270000, 270000});
    }
    std::string limited = "exec 3>&- 4>&-; ulimit -n 24; for d in $(seq 5 23); do eval \"exec "
                          "$d</dev/null\"; done; ";
    long oneMilliseconds = 0;
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(Trace(threads));
        auto start = std::chrono::steady_clock::now();
        auto run = RunShell(folder.path, limited + OnThreads(threads) + Tally + Arguments(names));
        long milliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        if (threads == 1) oneMilliseconds = milliseconds;
        EXPECT_EQ(run.output, tooltest::Report(files, names));
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_LT(milliseconds, 2 * oneMilliseconds + 400);
    }
}

// A worker whose open fails for a cause that may pass leaves the name to its turn as not
// tried yet: the main thread's open, the first of its tries, finds the cause gone, and
// no pause is made. Five names whose first open fails, each tried by a worker first.
TEST_P(ThreadsE2eTest, AWorkersFailureThatMayPassCostsNoPause) {
    const std::pair<const char*, int> Causes[] = {{"busy", EBUSY},
                                                  {"no descriptor", EMFILE},
                                                  {"no descriptor in the system", ENFILE},
                                                  {"no memory", ENOMEM}};
    TempFolder folder;
    std::vector<std::string> names;
    std::vector<FileCounts> files;
    for (int i = 0; i < 40; ++i) {
        names.push_back((i >= 20 && i < 25 ? "held" : "f") + std::to_string(i));
        WriteFile(folder.path / names.back(), Lines(i));
        files.push_back({names.back(), uint64_t(10 * i), uint64_t(i), uint64_t(i)});
    }
    for (const auto& [what, error] : Causes) {
        SCOPED_TRACE(what);
        for (int threads : {3, 4, 8}) {
            SCOPED_TRACE(Trace(threads));
            auto start = std::chrono::steady_clock::now();
            auto run =
                RunShell(folder.path, OnThreads(threads) +
                                          "SHIM_REFUSE=/held SHIM_REFUSE_FIRST=5 "
                                          "SHIM_REFUSE_ERROR=" +
                                          std::to_string(error) + " " + Tally + Arguments(names));
            auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            EXPECT_EQ(run.output, tooltest::Report(files, names));
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_LT(milliseconds, 2000); // five pauses take 2.5 s
        }
    }
}

// The tool on `threads` threads with its address space, and only its own, limited to
// `kibibytes`.
RunResult RunWithin(const fs::path& folder, int threads, long kibibytes,
                    const std::string& arguments) {
    std::string bytes = std::to_string(kibibytes * 1024);
    return RunShell(folder, "exec " + OnThreads(threads) + "prlimit --as=" + bytes + ":" + bytes +
                                " " + Tally + arguments);
}

TEST_P(ThreadsE2eTest, UnderAMemoryLimitTheRunEndsAsOnOneThread) {
    SKIP_WHERE_ADDRESS_LIMITS_MISS_THE_TOOL();
    TempFolder folder;
    std::vector<std::string> names;
    const std::string whole = WriteSmallFiles(folder, &names);
    const std::string arguments = Arguments(names);

    // The smallest limit, to 16 KiB, under which the run on one processor is whole.
    long enough = 1L << 24, tooLittle = 1024;
    if (RunWithin(folder.path, 1, enough, arguments).output != whole)
        GTEST_SKIP() << "the tool does not run within 16 GiB";
    while (enough - tooLittle > 16) {
        long middle = (enough + tooLittle) / 2;
        if (RunWithin(folder.path, 1, middle, arguments).output == whole)
            enough = middle;
        else
            tooLittle = middle;
    }
    // Around it, on every number of threads: whole, or a designed end (the loader's
    // 127 or the tool's 20), never a signal. From a mebibyte above it, where one
    // processor's run is whole whatever the layout of the address space, whole on every
    // number: workers that find no memory are not started.
    for (long limit = enough - 512; limit <= enough + 4096; limit += 256) {
        SCOPED_TRACE("an address space of " + std::to_string(limit) + " KiB");
        for (int threads : ThreadCounts) {
            SCOPED_TRACE(Trace(threads));
            auto run = RunWithin(folder.path, threads, limit, arguments);
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 20 || run.exitCode == 127)
                << run.exitCode << "\n"
                << run.errors;
            if (run.exitCode == 0 || limit >= enough + 1024) {
                EXPECT_EQ(run.output, whole);
            }
        }
    }
}

} // namespace
