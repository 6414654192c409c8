// What the tests of the real executable share: the tool under test, TALLY_PATH, quoted
// for the shell, and the helpers that run it and build the report it should print. Only
// the test files of tests/e2e include it, so it names these helpers for the whole file.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

#include "report.h"
#include "tally_version.h"
#include "tool_run.h"

using tooltest::Banner;
using tooltest::Footer;
using tooltest::Quoted;
using tooltest::Row;
using tooltest::RunResult;
using tooltest::RunShell;
using tooltest::TempFolder;

// Skips a test that runs the tool under an address-space limit where the limit does not
// bind the tool alone: the sanitizers reserve more address space than any limit leaves,
// and under an emulator the limit binds the emulator.
#if defined(TALLY_SANITIZE_BUILD)
#define SKIP_WHERE_ADDRESS_LIMITS_MISS_THE_TOOL()                                                  \
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves"
#elif defined(TALLY_EMULATED)
#define SKIP_WHERE_ADDRESS_LIMITS_MISS_THE_TOOL()                                                  \
    GTEST_SKIP() << "under an emulator the memory limit binds the emulator, not the tool"
#else
#define SKIP_WHERE_ADDRESS_LIMITS_MISS_THE_TOOL() static_cast<void>(0)
#endif

// What goes before a command so that a file's permissions hold for the tool: they do
// not stop root, so root runs it as the unprivileged "nobody", which must reach `folder`.
inline std::string AsNobodyWhereRoot(const TempFolder& folder) {
    if (geteuid() != 0) return "";
    std::filesystem::permissions(
        folder.path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
    return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

// The tool under test, as a word of a shell command.
inline const std::string Tally = Quoted(TALLY_PATH);

// What standard output holds when quarnel.library does not open: this and nothing else.
inline const std::string LibraryMessage =
    "\nquarnel.library V " + std::to_string(QuarnelVersion) + " nicht gestartet!\n";

// The line on standard error that goes with it: the module that was tried, and why it
// did not open.
inline std::string LibraryFailure(const std::string& tried, const std::string& reason) {
    return "tally: " + tried + ": Bibliothek nicht geöffnet: " + reason + "\n";
}

// The module a copy of the tool in `folder` tries: libs/quarnel.library beside it, in
// the folder as the kernel names it (links resolved).
inline std::string LibraryBeside(const std::filesystem::path& folder) {
    return (std::filesystem::canonical(folder) / "libs" / "quarnel.library").string();
}

// Goes before a shell command that sends a break to a job it started with `&`: without
// job control, bash starts such jobs with SIGINT ignored, as every script does, and the
// tool keeps a SIGINT that it finds ignored. With it, the job takes SIGINT as a job
// started from a terminal does.
inline const std::string WithJobControl = "set -m; ";
