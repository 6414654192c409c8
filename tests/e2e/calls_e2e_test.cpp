// The system calls of a run over many small files, as strace counts them: each cached
// file costs its open, one read, the look at its size that tells a short read its end
// (not for an empty file, whose read found the end), the write of its row and its close,
// and nothing more.
// Skipped where strace is missing or cannot trace (under qemu-user).

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tally_run.h"

namespace {

// The calls that a run of `command` in `folder` makes, one line each, as strace -f
// names them; empty when strace does not run here.
std::string TracedCalls(const std::filesystem::path& folder, const std::string& command) {
    const std::string log = (folder / "calls.log").string();
    auto run = RunShell(folder, "strace -f -qq -o " + Quoted(log) + " " + command + " >/dev/null");
    if (run.exitCode != 0) return "";
    return tooltest::ReadFile(log);
}

// How often each call occurs in a strace log, by name.
std::map<std::string, int> CallsByName(const std::string& log) {
    std::map<std::string, int> calls;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of("0123456789 "); // strace -f begins with the pid
        size_t open = line.find('(', start);
        if (start == std::string::npos || open == std::string::npos || line[start] == '+') continue;
        std::string name = line.substr(start, open - start);
        // The look at a descriptor's status, by whatever call the C library makes of it.
        if (name == "fstat" || name == "newfstatat" || name == "fstat64" || name == "statx")
            name = "fstat";
        calls[name] += 1;
    }
    return calls;
}

TEST(CallsE2eTest, ACachedSmallFileCostsFiveCallsAndAnEmptyOneFour) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "strace traces the emulator, not the tool, under qemu-user";
#endif
    if (RunShell(".", "command -v strace").exitCode != 0) GTEST_SKIP() << "strace is not here";
    // Two runs over a folder each, the second's with 100 more files than the first's:
    // what the second calls beyond the first is what the files cost. Empty files, lines
    // and a file just short of a page among them; each is in the cache, just written.
    TempFolder folder;
    for (int i = 0; i < 300; ++i) {
        std::string content = i % 4 == 0   ? ""
                              : i % 4 == 1 ? "one two\n"
                              : i % 4 == 2 ? std::string(4095, 'x')
                                           : "three\nlines\nhere\n";
        WriteFile(folder.path / (i < 100 ? "few" : "more") / std::to_string(i), content);
    }
    // On one processor: the workers, which look at a file before they open it, stay off.
    const std::string few = TracedCalls(folder.path, "taskset -c 0 " + Tally + " 'few/#?'");
    const std::string more = TracedCalls(folder.path, "taskset -c 0 " + Tally + " 'more/#?'");
    if (few.empty() || more.empty()) GTEST_SKIP() << "strace cannot trace here";
    std::map<std::string, int> extra = CallsByName(more);
    for (const auto& [name, count] : CallsByName(few)) extra[name] -= count;
    std::map<std::string, int> expected = {
        {"openat", 100}, {"preadv2", 100}, {"fstat", 75}, {"writev", 100}, {"close", 100}};
    for (const auto& [name, count] : extra) {
        // A longer folder may take one more read of its entries.
        if (name == "getdents64") {
            EXPECT_LE(count, 1);
            continue;
        }
        auto it = expected.find(name);
        EXPECT_EQ(count, it == expected.end() ? 0 : it->second) << name << " calls\n" << more;
    }
}

} // namespace
