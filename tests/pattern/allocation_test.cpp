// What the engine allocates: a node it cannot get gives NULL for the whole pattern and
// releases the nodes already built; matching allocates only the regular reading of a
// tree, once.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "allocation_control.h"
#include "match_internal.h"
#include "pattern.h"
#include "tree_text.h"

namespace {

// Every node allocation of the compile fails in turn, the later ones succeeding again: the
// failure must not be lost behind the allocations that follow it.
TEST(CompileAllocation, AnyFailedNodeGivesNullAndLeaksNothing) {
    const char* patterns[] = {"#?.txt", "x#(a|b)?|y", "(a|b)c|#(x#y)|'(#|a", "(a|b", "#(a", "##a"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(std::string("pattern ") + pattern);
        int32_t length = static_cast<int32_t>(strlen(pattern));
        testing::internal::CaptureStdout();
        PatternNode* whole = CompileAlternatives(pattern, length).tree;
        int32_t nodes = NodeCount(whole);
        std::string tree = TreeText(whole);
        FreePattern(whole);
        ASSERT_GT(nodes, 0);

        for (int32_t failing = 0; failing < nodes; ++failing) {
            int64_t liveBefore = LiveAllocations;
            AllocationsBeforeFailure = failing;
            CompiledPattern partial = CompileAlternatives(pattern, length);
            bool failureHappened = AllocationsBeforeFailure == -1;
            AllocationsBeforeFailure = -1;
            EXPECT_TRUE(failureHappened) << "node " << failing;
            EXPECT_EQ(partial.tree, nullptr) << "node " << failing;
            EXPECT_TRUE(partial.outOfMemory) << "node " << failing;
            EXPECT_EQ(LiveAllocations, liveBefore) << "node " << failing;
            FreePattern(partial.tree);
        }

        AllocationsBeforeFailure = nodes; // one more than needed: the compile succeeds
        CompiledPattern again = CompileAlternatives(pattern, length);
        AllocationsBeforeFailure = -1;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(TreeText(again.tree), tree);
        EXPECT_FALSE(again.outOfMemory);
        FreePattern(again.tree);
    }
}

// The regular reading that turns names away before any backtracking is prepared once per
// tree, at its first match: later names allocate nothing, and releasing the tree releases
// it too.
TEST(MatchAllocation, MatchingAllocatesOnlyAtTheFirstNameOfATree) {
    const char* pattern = "#(()|b)#(#aaa)|#?.txt|(a|b)#(x#y)'(";
    std::string longName(200, 'x');
    int64_t liveBefore = LiveAllocations;
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
    ASSERT_NE(tree, nullptr);
    int64_t liveTree = LiveAllocations;
    const char* names[] = {"ba", "a.txt", "bxyyx(", "", longName.c_str()};
    SetMatchDepthGuard(65536);
    MatchPattern("first", tree);
    for (const char* name : names) {
        int64_t before = AllocationsMade;
        MatchPattern(name, tree);
        EXPECT_EQ(AllocationsMade, before) << name;
    }
    EXPECT_GT(LiveAllocations, liveTree);
    FreePattern(tree);
    EXPECT_EQ(LiveAllocations, liveBefore);
}

// Without the memory for the regular reading, every name goes to the backtracking matcher,
// which decides it as it would have, and nothing leaks.
TEST(MatchAllocation, AReadingThatCannotBeHadLeavesTheDecisionToBacktracking) {
    const char* pattern = "#(a#b)b|#(x#y)";
    const char* names[] = {"abab", "abAAab", "xyxy", "xyy", "b", "q"};
    for (const char* name : names) {
        for (int64_t failing = 0; failing < 40; ++failing) {
            SCOPED_TRACE(std::string(name) + " allocation " + std::to_string(failing));
            int64_t liveBefore = LiveAllocations;
            PatternNode* tree =
                CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
            ASSERT_NE(tree, nullptr);
            SetMatchDepthGuard(65536);
            MatchOutcome expected = MatchBacktracking(name, tree);
            AllocationsBeforeFailure = failing;
            EXPECT_EQ(MatchPattern(name, tree), expected);
            AllocationsBeforeFailure = -1;
            FreePattern(tree);
            EXPECT_EQ(LiveAllocations, liveBefore);
        }
    }
}

} // namespace
