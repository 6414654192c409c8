// The real executable with patterns, run from inside a fixture folder as a user runs
// it: whole output, standard error and exit code compared. Where a pattern matches
// several entries of one folder, the rows come in the order the folder delivers them.

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tally_run.h"

namespace {

namespace fs = std::filesystem;
using tooltest::AmigaName;
using tooltest::FileCounts;
using tooltest::Report;

// Runs tally in `folder` with the arguments as they are: each one quoted for the shell,
// so that no shell expands a pattern before the tool sees it.
RunResult RunTally(const fs::path& folder, const std::vector<std::string>& arguments) {
    std::string command = Tally;
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    return RunShell(folder, command);
}

// Files with their contents, written below `root`; their folders are made as needed.
void WriteFiles(const fs::path& root,
                const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) WriteFile(root / name, content);
}

// Entries of `folder` in the order it delivers them, kept when listed in `wanted`, and
// written with `prefix` in front.
std::vector<std::string> InFolderOrder(const fs::path& folder,
                                       const std::vector<std::string>& wanted,
                                       const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& entry : DirectoryOrder(folder.string()))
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
        WriteFiles(proj, {{"one.txt", "one two\nthree\n"},
                          {"two.txt", "a b\n"},
                          {"Notes.TXT", "x\n"},
                          {"notes.md", "# notes\n\nnone yet\n"},
                          {"src/main.cpp", "int main() {}\n"},
                          {"src/util.h", "#pragma once\n"},
                          {"src/readme.md", "read me\n"},
                          {"src/lib/a.cpp", "a\n"}});
    }

    void ExpectReport(const fs::path& folder, const std::vector<std::string>& arguments,
                      const std::string& expected) {
        RunResult run = RunTally(folder, arguments);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, 0);
    }

    TempFolder root;
    const fs::path proj = root.path / "proj";
};

TEST_F(ExpandE2eTest, AWildcardCountsEveryMatchingFileInFolderOrder) {
    const std::vector<FileCounts> rows = {
        {"one.txt", 14, 3, 2}, {"two.txt", 4, 2, 1}, {"Notes.TXT", 2, 1, 1}};
    ExpectReport(proj, {"#?.txt"},
                 Report(rows, InFolderOrder(proj, {"one.txt", "two.txt", "Notes.TXT"}, "")));
}

TEST_F(ExpandE2eTest, AlternativesInALaterComponent) {
    const std::vector<FileCounts> rows = {{"src/main.cpp", 14, 3, 1}, {"src/util.h", 13, 2, 1}};
    ExpectReport(proj, {"src/#?.(cpp|h)"},
                 Report(rows, InFolderOrder(proj / "src", {"main.cpp", "util.h"}, "src/")));
}

// A folder is listed, gets its `???` row and a line that says why it did not open.
TEST_F(ExpandE2eTest, FoldersAreListedButDoNotOpen) {
    const std::vector<FileCounts> rows = {
        {"src/main.cpp", 14, 3, 1}, {"src/util.h", 13, 2, 1}, {"src/readme.md", 8, 2, 1}};
    RunResult run = RunTally(proj, {"src/#?"});
    EXPECT_EQ(run.output, Report(rows,
                                 InFolderOrder(proj / "src",
                                               {"main.cpp", "util.h", "readme.md", "lib"}, "src/"),
                                 {"src/lib"}));
    EXPECT_EQ(run.errors, "tally: src/lib: Öffnen fehlgeschlagen: Falscher Objekttyp\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ExpandE2eTest, ALeadingSlashCountsInTheParentFolder) {
    const std::vector<FileCounts> rows = {
        {"/one.txt", 14, 3, 2}, {"/two.txt", 4, 2, 1}, {"/Notes.TXT", 2, 1, 1}};
    ExpectReport(proj / "src", {"/#?.txt"},
                 Report(rows, InFolderOrder(proj, {"one.txt", "two.txt", "Notes.TXT"}, "/")));
}

TEST_F(ExpandE2eTest, SysNamesTheRootOfTheVolume) {
    const std::string name = AmigaName(proj / "src" / "util.h");
    ExpectReport(root.path, {AmigaName(proj / "src" / "#?.h")}, Report({{name, 13, 2, 1}}, {name}));
}

TEST_F(ExpandE2eTest, PlainNamesAndPatternsKeepTheirOrder) {
    // A pattern that matches nothing leaves no trace; a ( alone makes no pattern.
    const std::vector<FileCounts> rows = {{"one.txt", 14, 3, 2}, {"src/lib/a.cpp", 2, 1, 1}};
    ExpectReport(proj, {"#?.xyz", "one.txt", "(one).txt", "src/#?/#?", "one.txt"},
                 Report(rows, {"one.txt", "(one).txt", "src/lib/a.cpp", "one.txt"}, {"(one).txt"}));
}

TEST_F(ExpandE2eTest, APatternThatMatchesNothingCountsNothing) {
    ExpectReport(proj, {"#?.xyz"}, Banner + Footer(10, "0", "0", "0"));
}

// root/man/               where tally runs
//   foo:bar  nope:x        names with ':', ordinary names
//   t:  sys:x  :x          names that T:, SYS: and the root would take
//   man3/ Dpkg::Vendor.3perl.gz  ls.1
TEST_F(ExpandE2eTest, NamesWithAColonAreCountedWhereNoDeviceTakesThem) {
    const fs::path man = root.path / "man";
    WriteFiles(man, {{"man3/Dpkg::Vendor.3perl.gz", "Dpkg vendor\n"},
                     {"man3/ls.1", "ls\n"},
                     {"foo:bar", "foo bar baz\n"},
                     {"nope:x", "n\n"},
                     {"t:", "planted\n"},
                     {"sys:x", "planted\n"},
                     {":x", "planted\n"}});

    const std::string dpkg = "man3/Dpkg::Vendor.3perl.gz";
    const std::string fromSys = AmigaName(man / dpkg);
    const std::vector<FileCounts> rows = {{dpkg, 12, 2, 1},
                                          {fromSys, 12, 2, 1},
                                          {"foo:bar", 12, 3, 1},
                                          {"nope:x", 2, 1, 1},
                                          {"man3/ls.1", 3, 1, 1}};
    std::vector<std::string> order = {dpkg, fromSys, "foo:bar", "nope:x", "t:"};
    const std::vector<std::string> inMan3 =
        InFolderOrder(man / "man3", {"Dpkg::Vendor.3perl.gz", "ls.1"}, "man3/");
    const std::vector<std::string> inMan = InFolderOrder(man, {"foo:bar", "nope:x", "man3"}, "");
    order.insert(order.end(), inMan3.begin(), inMan3.end());
    order.insert(order.end(), inMan.begin(), inMan.end());
    // t: is the folder /tmp, which does not open; #? lists neither t:, sys:x nor :x, and
    // a line names each, in the order the folder delivers them. The two folders among the
    // rows, t: and man3, each get a line after their row.
    std::string lines;
    for (const std::string& entry : InFolderOrder(man, {"t:", "sys:x", ":x"}, ""))
        lines += "tally: " + entry + ": Nicht erweitert: Der Name würde als Gerät gelesen\n";
    lines += "tally: t:: Öffnen fehlgeschlagen: Falscher Objekttyp\n"
             "tally: man3: Öffnen fehlgeschlagen: Falscher Objekttyp\n";
    RunResult run = RunTally(man, {dpkg, fromSys, "foo:bar", "nope:x", "t:", "man3/#?", "#?"});
    EXPECT_EQ(run.output, Report(rows, order, {"t:", "man3"}));
    EXPECT_EQ(run.errors, lines);
    EXPECT_EQ(run.exitCode, 10);

    const std::vector<FileCounts> inner = {{"Dpkg::Vendor.3perl.gz", 12, 2, 1},
                                           {"/foo:bar", 12, 3, 1}};
    ExpectReport(man / "man3", {"Dpkg::Vendor.3perl.gz", "/foo:bar", "D#?::#?"},
                 Report(inner, {"Dpkg::Vendor.3perl.gz", "/foo:bar", "Dpkg::Vendor.3perl.gz"}));
}

} // namespace
