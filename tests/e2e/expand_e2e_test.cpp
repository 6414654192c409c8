// The real executable with patterns, run from inside a fixture folder as a user runs
// it: whole output, standard error and exit code compared. Where a pattern matches
// several entries of one folder, the rows come in the order the folder delivers them.

#include <algorithm>
#include <filesystem>
#include <sstream>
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

// ---------------------------------------------------------------------------
// Names the shell hands over: an argument that names something as it stands is that
// name, whatever it holds; only one that names nothing is a pattern

// The names the shell gives `glob` in `folder`, in its order.
std::vector<std::string> ShellExpansion(const fs::path& folder, const std::string& glob) {
    std::vector<std::string> names;
    std::istringstream listed(RunShell(folder, "printf '%s\\n' " + glob).output);
    for (std::string name; std::getline(listed, name);) names.push_back(name);
    return names;
}

// Each file's counts, where each holds its name and a newline: one word, one line.
std::vector<FileCounts> NamedContents(const std::vector<std::string>& names) {
    std::vector<FileCounts> rows;
    for (const std::string& name : names) rows.push_back({name, name.size() + 1, 1, 1});
    return rows;
}

// The folder of a user's first try: before, *.txt as the shell expands it counted b.txt
// and frageX.txt twice, left out a|b.txt and #hash.txt, and ended with exit 0 and a
// total below wc -c's. Each name now counts once, as itself, and the total is wc's.
TEST(ShellNamesE2eTest, NamesTheShellExpandedCountOnceEachAsWcCountsThem) {
    TempFolder folder;
    const std::vector<std::string> names = {"a|b.txt", "b.txt", "#hash.txt", "frage?.txt",
                                            "frageX.txt"};
    for (const std::string& name : names) WriteFile(folder.path / name, name + "\n");
    const std::vector<std::string> expanded = ShellExpansion(folder.path, "*.txt");
    ASSERT_EQ(expanded.size(), names.size());

    RunResult run = RunShell(folder.path, Tally + " *.txt");
    EXPECT_EQ(run.output, Report(NamedContents(names), expanded));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 0);
    const std::string wc = RunShell(folder.path, "cat *.txt | wc -c").output;
    EXPECT_NE(run.output.find("Gesamt" + tooltest::Field(std::to_string(std::stoul(wc)))),
              std::string::npos)
        << "wc -c counts " << wc;

    // The same names one by one, as xargs hands them over.
    RunResult fromXargs = RunShell(folder.path, "printf '%s\\0' *.txt | xargs -0 " + Tally);
    EXPECT_EQ(fromXargs.output, run.output);

    // '#?.txt' names no file as it stands: it is the pattern, and lists all five, until a
    // file is called #?.txt.
    RunResult pattern = RunShell(folder.path, Tally + " '#?.txt'");
    EXPECT_EQ(pattern.output, Report(NamedContents(names), InFolderOrder(folder.path, names, "")));
    WriteFile(folder.path / "#?.txt", "#?.txt\n");
    pattern = RunShell(folder.path, Tally + " '#?.txt'");
    EXPECT_EQ(pattern.output, Report(NamedContents({"#?.txt"}), {"#?.txt"}));
    EXPECT_EQ(pattern.exitCode, 0);
}

// A name holding each of the pattern characters, with a file beside it that its
// pattern reading names: where the name is there, typed or expanded by the shell, it is
// counted as itself; where it is not, the argument is read as before, a pattern where
// it holds #, ? or |, otherwise a plain name that does not open.
TEST(ShellNamesE2eTest, AnArgumentIsAPatternOnlyWhereItNamesNothingAsItStands) {
    const struct {
        std::string name;                // the file, and the typed argument
        std::string other;               // a file that the pattern reading names
        std::vector<std::string> listed; // what the argument lists without `name`
    } cases[] = {
        {"x#y.txt", "xyy.txt", {"xyy.txt"}},
        {"x?y.txt", "xAy.txt", {"xAy.txt"}},
        {"x|y.txt", "y.txt", {"y.txt"}},
        {"x(y.txt", "xy.txt", {}},
        {"x%y.txt", "xy.txt", {}},
        {"x'y.txt", "xy.txt", {}},
        {"x(a|b).txt", "xa.txt", {"xa.txt"}},
        {"x%?y.txt", "xAy.txt", {"xAy.txt"}},
        {"x'?y.txt", "x?y.txt", {"x?y.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        WriteFile(folder.path / c.other, c.other + "\n");

        // Not there: a pattern, or a plain name that gets its ??? row.
        RunResult typed = RunTally(folder.path, {c.name});
        if (c.listed.empty())
            EXPECT_EQ(typed.output, Report({}, {c.name}, {c.name}));
        else
            EXPECT_EQ(typed.output, Report(NamedContents(c.listed), c.listed));
        EXPECT_EQ(typed.errors, "");
        EXPECT_EQ(typed.exitCode, 0);

        // There: itself, typed; and each name once, as the shell expands them.
        WriteFile(folder.path / c.name, c.name + "\n");
        typed = RunTally(folder.path, {c.name});
        EXPECT_EQ(typed.output, Report(NamedContents({c.name}), {c.name}));
        const std::vector<std::string> expanded = ShellExpansion(folder.path, "*");
        RunResult fromShell = RunShell(folder.path, Tally + " *");
        EXPECT_EQ(fromShell.output, Report(NamedContents({c.name, c.other}), expanded));
        EXPECT_EQ(fromShell.errors, "");
        EXPECT_EQ(fromShell.exitCode, 0);
    }
}

// A name is there where the shell would list it, although it may not open: a link that
// leads nowhere, and an entry of a folder that may be read but not searched, get their
// ??? rows as themselves, and the files their pattern reading names stay out. Names of
// other objects are resolved as an open resolves them: SYS: and a leading '/'.
TEST(ShellNamesE2eTest, ANameThatIsThereButDoesNotOpenIsStillItself) {
    TempFolder folder;
    WriteFile(folder.path / "work/lXnk", "real\n");
    fs::create_symlink("nowhere", folder.path / "work/l?nk");
    WriteFile(folder.path / "listonly/frage?.txt", "hidden\n");
    WriteFile(folder.path / "listonly/frageX.txt", "hidden\n");
    WriteFile(folder.path / "up?.txt", "up?.txt\n");
    WriteFile(folder.path / "upX.txt", "upX.txt\n");

    RunResult link = RunTally(folder.path / "work", {"l?nk"});
    EXPECT_EQ(link.output, Report({}, {"l?nk"}, {"l?nk"}));
    EXPECT_EQ(link.errors, "");

    const std::string fromRoot = AmigaName(folder.path / "up?.txt");
    RunResult resolved = RunTally(folder.path / "work", {"/up?.txt", fromRoot});
    EXPECT_EQ(resolved.output,
              Report({{"/up?.txt", 8, 1, 1}, {fromRoot, 8, 1, 1}}, {"/up?.txt", fromRoot}));

    const std::string asUser = AsNobodyWhereRoot(folder);
    if (!asUser.empty() && RunShell(folder.path, asUser + "true").exitCode != 0)
        GTEST_SKIP() << "setpriv cannot change to the user nobody here";
    fs::permissions(folder.path / "listonly",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RunResult denied = RunShell(folder.path, asUser + Tally + " 'listonly/frage?.txt'");
    fs::permissions(folder.path / "listonly", fs::perms::owner_all);
    EXPECT_EQ(denied.output, Report({}, {"listonly/frage?.txt"}, {"listonly/frage?.txt"}));
    EXPECT_EQ(denied.errors,
              "tally: listonly/frage?.txt: Öffnen fehlgeschlagen: Keine Berechtigung\n");
    EXPECT_EQ(denied.exitCode, 0);
}

} // namespace
