// The engine on a reserved stack: what each level of its recursion takes, measured in this
// build against the figures the budget is made of; a budget that lets the deepest
// components compile and match; and a reserve too small, where each recursion ends as out
// of memory, gives back what it built and leaves the tree as it was.
//
// A program of its own: every reservation moves the floor that all later compiles and
// matches of the process are held to.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_control.h"
#include "flat_reference.h"
#include "host.h"
#include "match_internal.h"
#include "pattern.h"
#include "stack_budget.h"
#include "tree_text.h"

namespace {

constexpr size_t Plenty = size_t{4} << 20; // far more than any component takes

// The recursions that are measured, each on a tree of a known depth.
enum class Recursion { Compile, Backtrack, Flat };

struct Probe {
    Recursion recursion;
    std::string pattern;
    std::string name; // matched, for the two matchers; it matches
};

// The tree points into `pattern`, which must outlive it.
CompiledPattern Compile(const std::string& pattern) {
    return CompileAlternatives(pattern.c_str(), static_cast<int32_t>(pattern.size()));
}

// Whether the probe's recursion runs to its end within `reserve` bytes: the compile
// gives its tree, the match finds the name matching, and the floor is never met.
bool RunsWithin(size_t reserve, const Probe& probe, PatternNode* tree) {
    EXPECT_TRUE(ReserveStack(reserve));
    bool whole = false;
    switch (probe.recursion) {
    case Recursion::Compile: {
        CompiledPattern compiled = Compile(probe.pattern);
        whole = compiled.tree != nullptr && !compiled.outOfMemory;
        FreePattern(compiled.tree);
        break;
    }
    case Recursion::Backtrack:
        whole = MatchBacktracking(probe.name.c_str(), tree) == MatchOutcome::Match;
        break;
    case Recursion::Flat:
        whole = MatchFlatPattern(probe.name.c_str(), tree) == 0;
        break;
    }
    return whole && !LatchStackExhausted();
}

// The least reserve, to 8 bytes, within which the probe runs to its end.
size_t LeastReserve(const Probe& probe) {
    EXPECT_TRUE(ReserveStack(Plenty));
    PatternNode* tree = Compile(probe.pattern).tree;
    size_t tooLittle = 0;
    size_t enough = Plenty;
    EXPECT_TRUE(RunsWithin(enough, probe, tree)) << probe.pattern;
    while (enough - tooLittle > 8) {
        size_t middle = (tooLittle + enough) / 2;
        if (RunsWithin(middle, probe, tree))
            enough = middle;
        else
            tooLittle = middle;
    }
    ReserveStack(Plenty);
    FreePattern(tree);
    return enough;
}

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// A probe whose recursion nests `depth` levels.
Probe Nested(Recursion recursion, const std::string& opening, int depth) {
    switch (recursion) {
    case Recursion::Compile:
        if (opening == "#") return {recursion, Repeated("#", depth) + "a", ""};
        return {recursion, Repeated("(", depth) + "a" + Repeated(")", depth), ""};
    case Recursion::Backtrack: // #? nests one level for each character of the name
        return {recursion, "#?", std::string(static_cast<size_t>(depth), 'n')};
    case Recursion::Flat:
        return {recursion, Repeated("(", depth) + "a" + Repeated(")", depth), "a"};
    }
    return {};
}

struct LevelCase {
    const char* what;
    Recursion recursion;
    const char* opening;
    size_t budgeted;  // bytes per level the budget counts
    bool remembering; // the backtracking matcher remembers failed states from the start
};

// Each level is measured as the difference that 500 more levels make to the least reserve,
// so that the frames between the test and the first level drop out.
TEST(StackLevels, EachLevelTakesNoMoreThanTheBudgetCounts) {
    SetMatchDepthGuard(65536);
    const LevelCase cases[] = {
        {"compile, repetition", Recursion::Compile, "#", CompileLevelBytes, false},
        {"compile, group", Recursion::Compile, "(", CompileLevelBytes, false},
        {"backtracking match", Recursion::Backtrack, "", BacktrackLevelBytes, false},
        {"backtracking, memory", Recursion::Backtrack, "", BacktrackLevelBytes, true},
        {"linear match, group", Recursion::Flat, "(", FlatLevelBytes, false},
    };
    for (const LevelCase& level : cases) {
        SCOPED_TRACE(level.what);
        MatchMemoryAfterSteps = level.remembering ? 0 : DefaultMemoryAfterSteps;
        size_t shallow = LeastReserve(Nested(level.recursion, level.opening, 400));
        size_t deep = LeastReserve(Nested(level.recursion, level.opening, 900));
        ASSERT_GT(deep, shallow);
        size_t perLevel = (deep - shallow) / 500;
        std::printf("%-22s %4zu bytes per level, %4zu budgeted; %6zu bytes for 400 levels\n",
                    level.what, perLevel, level.budgeted, shallow);
        EXPECT_LE(perLevel, level.budgeted);
        // The frames above the first level fit in what the budget adds for them.
        EXPECT_LE(shallow - 400 * perLevel, EngineEntryBytes);
    }
    MatchMemoryAfterSteps = DefaultMemoryAfterSteps;
}

// The deepest shapes a component of the host's longest size (4095 bytes) can take.
std::vector<std::string> DeepestComponents() {
    return {
        std::string(4095, '#'),
        std::string(4094, '#') + "?",
        std::string(4095, '('),
        std::string(4094, '(') + "?",
        std::string(2047, '(') + "?" + std::string(2047, ')'),
        Repeated("#(", 1023) + "?" + std::string(1023, ')'),
        Repeated("(#", 2047) + "?",
        Repeated("#?", 2047) + "a",
        Repeated("a|", 2047) + "a",
    };
}

TEST(StackBudget, TheDeepestComponentsCompileAndMatchWithinTheirBudget) {
    SetMatchDepthGuard(65536);
    const std::string names[] = {"a", "?", std::string(255, 'a'), std::string(1023, '?')};
    for (const std::string& component : DeepestComponents()) {
        SCOPED_TRACE("component " + component.substr(0, 12) + "... of " +
                     std::to_string(component.size()));
        int32_t length = static_cast<int32_t>(component.size());
        size_t budget = PatternStackBytes(component.c_str(), length);
        ASSERT_TRUE(ReserveStack(budget));
        testing::internal::CaptureStdout();
        CompiledPattern compiled = Compile(component);
        testing::internal::GetCapturedStdout();
        PatternNode* tree = compiled.tree;
        EXPECT_FALSE(compiled.outOfMemory);
        EXPECT_NE(tree, nullptr);
        EXPECT_FALSE(LatchStackExhausted());
        for (const std::string& name : names) {
            ASSERT_TRUE(ReserveStack(budget));
            EXPECT_NE(MatchPattern(name.c_str(), tree), MatchOutcome::OutOfStack)
                << "MatchPattern, name of " << name.size();
            ASSERT_TRUE(ReserveStack(budget));
            EXPECT_NE(MatchBacktracking(name.c_str(), tree), MatchOutcome::OutOfStack)
                << "backtracking, name of " << name.size();
            if (FlatLevelBound(tree, name.size()) >= 0) {
                ASSERT_TRUE(ReserveStack(budget));
                MatchFlatPattern(name.c_str(), tree);
                EXPECT_FALSE(LatchStackExhausted()) << "linear, name of " << name.size();
                if (name.size() <= FlatLevelLongestName) {
                    ASSERT_TRUE(ReserveStack(budget));
                    FlatMatchLevel(name.c_str(), name.size(), tree, MatchDepthGuard);
                    EXPECT_FALSE(LatchStackExhausted()) << "levels, name of " << name.size();
                }
            }
        }
        FreePattern(tree);
    }
}

// Too little stack: every recursion ends as out of memory, where the floor is met.
TEST(StackFloor, ACompileThatMeetsTheFloorGivesNullAndLeaksNothing) {
    std::vector<std::string> components = DeepestComponents();
    components.resize(7); // those that nest thousands of levels deep
    for (const std::string& component : components) {
        SCOPED_TRACE("component " + component.substr(0, 12));
        int64_t liveBefore = LiveAllocations;
        ASSERT_TRUE(ReserveStack(8192));
        testing::internal::CaptureStdout();
        CompiledPattern compiled = Compile(component);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(compiled.tree, nullptr);
        EXPECT_TRUE(compiled.outOfMemory);
        EXPECT_TRUE(LatchStackExhausted());
        EXPECT_EQ(LiveAllocations, liveBefore);
    }

    // The next compile with stack enough compiles in full again.
    ASSERT_TRUE(ReserveStack(Plenty));
    const std::string shallow = "#(a|b)c"; // the tree points into it
    CompiledPattern compiled = Compile(shallow);
    EXPECT_FALSE(compiled.outOfMemory);
    EXPECT_EQ(TreeText(compiled.tree), "rep(grp(run\"a\" | run\"b\")) run\"c\"");
    FreePattern(compiled.tree);
}

TEST(StackFloor, AMatchThatMeetsTheFloorIsUndecidedAndGivesBackWhatItWrote) {
    SetMatchDepthGuard(65536);
    ASSERT_TRUE(ReserveStack(Plenty));
    std::string nested = std::string(800, '(') + "a" + std::string(800, ')');
    PatternNode* groups = Compile(nested).tree;
    const std::string alternatives = "#(a|b)c";
    PatternNode* repeated = Compile(alternatives).tree;
    std::string name = std::string(400, 'a') + "c"; // 800 levels

    ASSERT_TRUE(ReserveStack(8192));
    EXPECT_EQ(MatchFlatPattern("a", groups), -1);
    EXPECT_TRUE(LatchStackExhausted());
    ASSERT_TRUE(ReserveStack(8192));
    EXPECT_EQ(MatchPattern("a", groups), MatchOutcome::OutOfStack);

    ASSERT_TRUE(ReserveStack(8192));
    EXPECT_EQ(MatchBacktracking(name.c_str(), repeated), MatchOutcome::OutOfStack);
    EXPECT_TRUE(AllRepeatsZero(repeated));

    // With the stack they need, both match.
    ASSERT_TRUE(ReserveStack(Plenty));
    EXPECT_EQ(MatchFlatPattern("a", groups), 0);
    EXPECT_EQ(MatchPattern("a", groups), MatchOutcome::Match);
    EXPECT_EQ(MatchBacktracking(name.c_str(), repeated), MatchOutcome::Match);
    EXPECT_FALSE(LatchStackExhausted());
    FreePattern(groups);
    FreePattern(repeated);
}

} // namespace
