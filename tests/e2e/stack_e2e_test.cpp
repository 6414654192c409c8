// The real executable with the deepest patterns a component can hold, and with one whose
// compile needs more memory than is left, under stack and address-space limits. No limit
// may end a run by a signal: each run gives the report that it gives without a limit, or
// fails the expansion with the memory line and code 20.

#include <string>

#include <gtest/gtest.h>

#include "tally_run.h"
#include "tally_version.h"

namespace {

const std::string MemoryLine =
    "tally: Die Argumente konnten nicht erweitert werden: Nicht genügend Speicher verfügbar\n";

// 4,000 repetitions inside each other, and 4,080 groups that are never closed: the
// compile nests one level for each '#' and each '('.
const std::string DeepRepetitions = "one/" + std::string(4000, '#') + "?";
const std::string OpenGroups = "one/" + std::string(4080, '(') + "?";

// 1,990 alternatives: as many nodes, in one level.
std::string ManyAlternatives() {
    std::string pattern = "alts/#?/f1";
    for (int i = 1; i < 1990; ++i) pattern += "|x";
    return pattern;
}

struct StackE2eTest : testing::Test {
    TempFolder folder;
    void SetUp() override {
        WriteFile(folder.path / "one/a", "a\n");
        WriteFile(folder.path / "alts/d1/f1", "one\n");
        WriteFile(folder.path / "alts/d2/f1", "two words\n");
    }

    // The tool run with `pattern`, under `limit` (prlimit's option for it, with the limit
    // in bytes, or nothing). prlimit sets it and starts the tool: a shell under an
    // address-space limit may not have the memory to start it with so long a word.
    RunResult Run(const std::string& limit, const std::string& pattern) const {
        return RunShell(folder.path,
                        "exec prlimit " + limit + " -- " + Tally + " " + Quoted(pattern));
    }
};

// The runs under address-space limits, which bind only a tool that runs by itself.
struct AddressSpaceE2eTest : StackE2eTest {
    void SetUp() override {
        SKIP_WHERE_ADDRESS_LIMITS_MISS_THE_TOOL();
        StackE2eTest::SetUp();
    }
};

// prlimit's option that limits `resource` to `kibibytes`, as ulimit counts them.
std::string Limit(const std::string& resource, int kibibytes) {
    return "--" + resource + "=" + std::to_string(kibibytes * 1024);
}

// How a run under a limit ended.
enum class LimitedEnd { Whole, ExpansionFailed, OpenFailed, NotStarted, NothingListed };

// Checks that the run ended in one of the designed ways and says which: just as
// `unlimited` did; with the expansion failed for want of memory, or the open of a file;
// under an address-space limit, before the tool got going (the loader's code 127, or the
// library's message); or, where `nothingListed` is given, a complete run that listed no
// file. Never by a signal.
LimitedEnd CheckLimitedRun(const RunResult& run, const RunResult& unlimited,
                           const std::string& nothingListed = "") {
    EXPECT_LT(run.exitCode, 128) << run.errors;
    if (run.exitCode == 127) {
        EXPECT_EQ(run.output, "");
        return LimitedEnd::NotStarted;
    }
    if (run.exitCode == 20 && run.output == "\nquarnel.library V " +
                                                std::to_string(QuarnelVersion) +
                                                " nicht gestartet!\n")
        return LimitedEnd::NotStarted;
    if (run.exitCode == 20 && run.errors == MemoryLine) {
        EXPECT_EQ(run.output, Banner);
        return LimitedEnd::ExpansionFailed;
    }
    if (run.exitCode == 20 && run.errors.ends_with(": Öffnen fehlgeschlagen: Nicht genügend "
                                                   "Speicher verfügbar\n")) {
        EXPECT_TRUE(unlimited.output.starts_with(run.output) && run.output.starts_with(Banner));
        return LimitedEnd::OpenFailed;
    }
    if (!nothingListed.empty() && run.exitCode == 0 && run.output == nothingListed)
        return LimitedEnd::NothingListed;
    EXPECT_EQ(run.exitCode, unlimited.exitCode);
    EXPECT_EQ(run.output, unlimited.output);
    EXPECT_EQ(run.errors, unlimited.errors);
    return LimitedEnd::Whole;
}

// Without a limit the runs end normally: nothing is listed, since the depth guard keeps
// the matcher from nesting as deep as the patterns would need; the open groups each get
// their message.
TEST_F(StackE2eTest, WithoutALimitTheDeepPatternsGiveTheirReports) {
    RunResult repetitions = Run("", DeepRepetitions);
    EXPECT_LT(repetitions.exitCode, 128);
    EXPECT_TRUE(repetitions.output.starts_with(Banner)) << repetitions.output;
    EXPECT_TRUE(repetitions.output.ends_with(Footer(10, "0", "0", "0")));

    RunResult groups = Run("", OpenGroups);
    EXPECT_LT(groups.exitCode, 128);
    std::string messages;
    for (int i = 0; i < 4080; ++i) messages += "Unerwartetes Ende, suche nach \" ) \"!\n";
    EXPECT_TRUE(groups.output.starts_with(Banner + messages)) << groups.output.substr(0, 200);
}

TEST_F(StackE2eTest, StackLimitsEndDeepPatternsWithTheMemoryLineOrTheWholeReport) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the stack limit binds the emulator, not the tool";
#endif
    for (const std::string& pattern : {DeepRepetitions, OpenGroups}) {
        RunResult unlimited = Run("", pattern);
        int failures = 0;
        for (int kibibytes : {64, 128, 200, 400, 1000, 8192}) {
            SCOPED_TRACE(pattern.substr(0, 12) + "... under ulimit -s " +
                         std::to_string(kibibytes));
            LimitedEnd end = CheckLimitedRun(Run(Limit("stack", kibibytes), pattern), unlimited);
            EXPECT_TRUE(end == LimitedEnd::Whole || end == LimitedEnd::ExpansionFailed);
            if (end == LimitedEnd::ExpansionFailed) ++failures;
            // The usual limit has stack to spare for the deepest component.
            if (kibibytes == 8192) {
                EXPECT_EQ(end, LimitedEnd::Whole);
            }
        }
        EXPECT_GT(failures, 0);
    }

    // An ordinary pattern needs far less.
    RunResult plain = Run(Limit("stack", 400), "one/#?");
    EXPECT_EQ(plain.output, Banner + Row("one/a", 10, "2", "1", "1") + Footer(10, "2", "1", "1"));
    EXPECT_EQ(plain.exitCode, 0);
}

TEST_F(AddressSpaceE2eTest, LimitsEndDeepPatternsWithTheMemoryLineOrTheWholeReport) {
    for (const std::string& pattern : {DeepRepetitions, OpenGroups}) {
        RunResult unlimited = Run("", pattern);
        for (int kibibytes = 2600; kibibytes <= 3600; kibibytes += 16) {
            SCOPED_TRACE(pattern.substr(0, 12) + "... under ulimit -v " +
                         std::to_string(kibibytes));
            CheckLimitedRun(Run(Limit("as", kibibytes), pattern), unlimited);
        }
    }
}

// A compile that runs out of memory fails the expansion: it used to name nothing, and the
// run ended as if no folder held f1. Just above the limits where the compile runs out, the
// folder listings that follow it may run out in turn; such a listing still ends as if the
// folder were exhausted, so that run lists nothing.
TEST_F(AddressSpaceE2eTest, ACompileWithoutMemoryFailsTheExpansion) {
    std::string pattern = ManyAlternatives();
    RunResult unlimited = Run("", pattern);
    ASSERT_EQ(unlimited.exitCode, 0);
    // The two rows, in the order the folder delivers d1 and d2.
    EXPECT_NE(unlimited.output.find(Row("alts/d1/f1", 10, "4", "1", "1")), std::string::npos);
    EXPECT_NE(unlimited.output.find(Row("alts/d2/f1", 10, "10", "2", "1")), std::string::npos);
    EXPECT_TRUE(unlimited.output.ends_with(Footer(10, "14", "3", "2")));

    // Every 32 KiB: a limit at which a file does not open costs ten tries, five seconds.
    int failures = 0;
    for (int kibibytes = 2600; kibibytes <= 3600; kibibytes += 32) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kibibytes));
        LimitedEnd end = CheckLimitedRun(Run(Limit("as", kibibytes), pattern), unlimited,
                                         Banner + Footer(10, "0", "0", "0"));
        if (end == LimitedEnd::ExpansionFailed) ++failures;
    }
    EXPECT_GT(failures, 0);
}

} // namespace
