// The real executable with patterns, run from inside a fixture folder as a user runs
// it: whole output, standard error and exit code compared. Where a pattern matches
// several entries of one folder, the rows come in the order the folder delivers them.

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

struct RunResult {
    std::string output; // everything written to standard output
    std::string errors; // everything written to standard error
    int exitCode;       // the exit code, or 128 + signal
};

std::string ReadAll(const std::string& path) {
    std::string text;
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return text;
    char chunk[4096];
    for (ssize_t got; (got = read(file, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    close(file);
    return text;
}

// Runs tally in `folder` with the arguments as they are, no shell in between.
RunResult RunTally(const std::string& folder, const std::vector<std::string>& arguments) {
    std::string capture = MakeTemporaryFolder();
    std::string outputPath = capture + "/out", errorsPath = capture + "/err";
    std::vector<char*> argv = {const_cast<char*>("tally")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || errors < 0 || chdir(folder.c_str()) != 0) _exit(127);
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        execv(TALLY_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult result{ReadAll(outputPath), ReadAll(errorsPath),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    RemoveTree(capture);
    return result;
}

const std::string Banner =
    "tally 1.1.63-PPC+PowerUP (6.9.99), geschrieben von den tally-Entwicklern\n\n";

// One report row: the name in a column of `width`, then the three counts.
struct Row {
    std::string name;
    int characters, words, lines;
};

std::string RowText(const Row& row, int width) {
    char text[512];
    snprintf(text, sizeof text, "%-*s %13d %13d %13d\n", width, row.name.c_str(), row.characters,
             row.words, row.lines);
    return text;
}

std::string Footer(int width, int characters, int words, int lines) {
    char text[512];
    snprintf(text, sizeof text, "\n%*s Zeichen:   Worte:  Zeilen:\n%*s%13d %13d %13d\n", width,
             "======", width, "Gesamt", characters, words, lines);
    return text;
}

// The whole report for `rows` in this order; names in `unopened` get their ??? line.
std::string Report(const std::vector<Row>& rows, const std::vector<std::string>& order,
                   const std::vector<std::string>& unopened = {}) {
    int width = 10;
    for (const std::string& name : order) width = std::max(width, static_cast<int>(name.size()));
    std::string report = Banner;
    int characters = 0, words = 0, lines = 0;
    for (const std::string& name : order) {
        if (std::find(unopened.begin(), unopened.end(), name) != unopened.end()) {
            report += name + " ???\n";
            continue;
        }
        const Row* row = nullptr;
        for (const Row& candidate : rows)
            if (candidate.name == name) row = &candidate;
        EXPECT_NE(row, nullptr) << name;
        if (!row) continue;
        report += RowText(*row, width);
        characters += row->characters;
        words += row->words;
        lines += row->lines;
    }
    return report + Footer(width, characters, words, lines);
}

// Entries of `folder` in the order it delivers them, kept when listed in `wanted`, and
// written with `prefix` in front.
std::vector<std::string> InFolderOrder(const std::string& folder,
                                       const std::vector<std::string>& wanted,
                                       const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& entry : DirectoryOrder(folder))
        if (std::find(wanted.begin(), wanted.end(), entry) != wanted.end())
            names.push_back(prefix + entry);
    return names;
}

// root/
//   proj/                  where tally runs
//     one.txt  two.txt  Notes.TXT  notes.md
//     src/     main.cpp  util.h  readme.md  lib/ a.cpp
class ExpandE2eTest : public testing::Test {
  protected:
    void SetUp() override {
        root = MakeTemporaryFolder();
        proj = root + "/proj";
        MakeFolder(proj);
        MakeFolder(proj + "/src");
        MakeFolder(proj + "/src/lib");
        WriteFile(proj + "/one.txt", "one two\nthree\n");
        WriteFile(proj + "/two.txt", "a b\n");
        WriteFile(proj + "/Notes.TXT", "x\n");
        WriteFile(proj + "/notes.md", "# notes\n\nnone yet\n");
        WriteFile(proj + "/src/main.cpp", "int main() {}\n");
        WriteFile(proj + "/src/util.h", "#pragma once\n");
        WriteFile(proj + "/src/readme.md", "read me\n");
        WriteFile(proj + "/src/lib/a.cpp", "a\n");
    }
    void TearDown() override { RemoveTree(root); }

    void ExpectReport(const std::string& folder, const std::vector<std::string>& arguments,
                      const std::string& expected) {
        RunResult run = RunTally(folder, arguments);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, 0);
    }

    std::string root, proj;
};

TEST_F(ExpandE2eTest, AWildcardCountsEveryMatchingFileInFolderOrder) {
    const std::vector<Row> rows = {
        {"one.txt", 14, 3, 2}, {"two.txt", 4, 2, 1}, {"Notes.TXT", 2, 1, 1}};
    ExpectReport(proj, {"#?.txt"},
                 Report(rows, InFolderOrder(proj, {"one.txt", "two.txt", "Notes.TXT"}, "")));
}

TEST_F(ExpandE2eTest, AlternativesInALaterComponent) {
    const std::vector<Row> rows = {{"src/main.cpp", 14, 3, 1}, {"src/util.h", 13, 2, 1}};
    ExpectReport(proj, {"src/#?.(cpp|h)"},
                 Report(rows, InFolderOrder(proj + "/src", {"main.cpp", "util.h"}, "src/")));
}

TEST_F(ExpandE2eTest, FoldersAreListedButDoNotOpen) {
    const std::vector<Row> rows = {
        {"src/main.cpp", 14, 3, 1}, {"src/util.h", 13, 2, 1}, {"src/readme.md", 8, 2, 1}};
    ExpectReport(
        proj, {"src/#?"},
        Report(rows,
               InFolderOrder(proj + "/src", {"main.cpp", "util.h", "readme.md", "lib"}, "src/"),
               {"src/lib"}));
}

TEST_F(ExpandE2eTest, ALeadingSlashCountsInTheParentFolder) {
    const std::vector<Row> rows = {
        {"/one.txt", 14, 3, 2}, {"/two.txt", 4, 2, 1}, {"/Notes.TXT", 2, 1, 1}};
    ExpectReport(proj + "/src", {"/#?.txt"},
                 Report(rows, InFolderOrder(proj, {"one.txt", "two.txt", "Notes.TXT"}, "/")));
}

TEST_F(ExpandE2eTest, SysNamesTheRootOfTheVolume) {
    const std::string name = "SYS:" + proj.substr(1) + "/src/util.h";
    ExpectReport(root, {"SYS:" + proj.substr(1) + "/src/#?.h"}, Report({{name, 13, 2, 1}}, {name}));
}

TEST_F(ExpandE2eTest, PlainNamesAndPatternsKeepTheirOrder) {
    // A pattern that matches nothing leaves no trace; a ( alone makes no pattern.
    const std::vector<Row> rows = {{"one.txt", 14, 3, 2}, {"src/lib/a.cpp", 2, 1, 1}};
    ExpectReport(proj, {"#?.xyz", "one.txt", "(one).txt", "src/#?/#?", "one.txt"},
                 Report(rows, {"one.txt", "(one).txt", "src/lib/a.cpp", "one.txt"}, {"(one).txt"}));
}

TEST_F(ExpandE2eTest, APatternThatMatchesNothingCountsNothing) {
    ExpectReport(proj, {"#?.xyz"}, Banner + Footer(10, 0, 0, 0));
}

// root/man/               where tally runs
//   foo:bar  nope:x        names with ':', ordinary names
//   t:  sys:x  :x          names that T:, SYS: and the root would take
//   man3/ Dpkg::Vendor.3perl.gz  ls.1
TEST_F(ExpandE2eTest, NamesWithAColonAreCountedWhereNoDeviceTakesThem) {
    const std::string man = root + "/man";
    MakeFolder(man);
    MakeFolder(man + "/man3");
    WriteFile(man + "/man3/Dpkg::Vendor.3perl.gz", "Dpkg vendor\n");
    WriteFile(man + "/man3/ls.1", "ls\n");
    WriteFile(man + "/foo:bar", "foo bar baz\n");
    WriteFile(man + "/nope:x", "n\n");
    for (const char* planted : {"t:", "sys:x", ":x"}) WriteFile(man + "/" + planted, "planted\n");

    const std::string dpkg = "man3/Dpkg::Vendor.3perl.gz";
    const std::string fromSys = "SYS:" + man.substr(1) + "/" + dpkg;
    const std::vector<Row> rows = {{dpkg, 12, 2, 1},
                                   {fromSys, 12, 2, 1},
                                   {"foo:bar", 12, 3, 1},
                                   {"nope:x", 2, 1, 1},
                                   {"man3/ls.1", 3, 1, 1}};
    std::vector<std::string> order = {dpkg, fromSys, "foo:bar", "nope:x", "t:"};
    const std::vector<std::string> inMan3 =
        InFolderOrder(man + "/man3", {"Dpkg::Vendor.3perl.gz", "ls.1"}, "man3/");
    const std::vector<std::string> inMan = InFolderOrder(man, {"foo:bar", "nope:x", "man3"}, "");
    order.insert(order.end(), inMan3.begin(), inMan3.end());
    order.insert(order.end(), inMan.begin(), inMan.end());
    // t: is the folder /tmp, which does not open; #? lists neither sys:x nor :x.
    ExpectReport(man, {dpkg, fromSys, "foo:bar", "nope:x", "t:", "man3/#?", "#?"},
                 Report(rows, order, {"t:", "man3"}));

    const std::vector<Row> inner = {{"Dpkg::Vendor.3perl.gz", 12, 2, 1}, {"/foo:bar", 12, 3, 1}};
    ExpectReport(man + "/man3", {"Dpkg::Vendor.3perl.gz", "/foo:bar", "D#?::#?"},
                 Report(inner, {"Dpkg::Vendor.3perl.gz", "/foo:bar", "Dpkg::Vendor.3perl.gz"}));
}

} // namespace
