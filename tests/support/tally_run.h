// What the tests of the real executable share: the tool under test, TALLY_PATH, quoted
// for the shell, and the helpers that run it and build the report it should print. Only
// the test files of tests/e2e include it, so it names these helpers for the whole file.
#pragma once

#include <string>

#include "report.h"
#include "tool_run.h"

using tooltest::Banner;
using tooltest::Footer;
using tooltest::Quoted;
using tooltest::Row;
using tooltest::RunResult;
using tooltest::RunShell;
using tooltest::TempFolder;

// The tool under test, as a word of a shell command.
inline const std::string Tally = Quoted(TALLY_PATH);

// Goes before a shell command that sends a break to a job it started with `&`: without
// job control, bash starts such jobs with SIGINT ignored, as every script does, and the
// tool keeps a SIGINT that it finds ignored. With it, the job takes SIGINT as a job
// started from a terminal does.
inline const std::string WithJobControl = "set -m; ";
