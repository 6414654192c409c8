// The walker when the pattern engine runs out: a compile without memory for a node, or
// without the stack a component needs, fails the whole expansion with IoErr telling so,
// and gives back every node it took; a component that compiles to no alternative at all
// still names nothing. Node allocations fail through the test-only allocation control.

#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_control.h"
#include "expansion.h"

namespace {

testing::Environment* const Companion = testing::AddGlobalTestEnvironment(new CompanionLibrary);

class WalkerMemoryTest : public testing::Test {
  protected:
    void SetUp() override {
        WriteFile(root + "/a.txt", "a\n");
        WriteFile(root + "/sub/b.txt", "b\n");
        ASSERT_NE(getcwd(startFolder, sizeof startFolder), nullptr);
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(startFolder), 0);
        RemoveTree(root);
    }
    std::string root = MakeTemporaryFolder();
    char startFolder[4096] = {};
};

struct NodeFailureCase {
    std::string pattern;
    int64_t nodesBefore; // nodes the compiles get before the one that fails
};

// The expansion of "a.txt" and `pattern`, with the allocation `before` allocations on
// failing. The vector is made first: from the arming on only the expansion allocates.
int32_t ExpandFailing(const std::string& pattern, int64_t before) {
    static char commandName[] = "tally";
    static char plain[] = "a.txt";
    std::string text = pattern;
    std::vector<char*> argv = {commandName, plain, text.data(), nullptr};
    int32_t count = -1;
    char** vector = argv.data();
    AllocationsBeforeFailure = before;
    int32_t result = ExpandArguments(vector, &count, &vector);
    EXPECT_EQ(AllocationsBeforeFailure, -1) << "no allocation failed";
    AllocationsBeforeFailure = -1;
    ReleaseExpandedList();
    return result;
}

TEST_F(WalkerMemoryTest, ANodeThatCannotBeHadFailsTheExpansion) {
    // The last two fail in the compile of the nested level, once the first level's
    // compile of s#? has taken its two nodes and the nested level its first.
    const std::vector<NodeFailureCase> cases = {
        {"#?.txt", 0}, {"#?.txt", 1}, {"s#?/#?.txt", 3}, {"s#?/(a|b).txt", 4}};
    for (const NodeFailureCase& test : cases) {
        SCOPED_TRACE(test.pattern +
                     ", nodes before the failure: " + std::to_string(test.nodesBefore));
        int64_t liveBefore = LiveAllocations;
        SetIoErr(0);
        EXPECT_EQ(ExpandFailing(test.pattern, test.nodesBefore), -1);
        EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
        EXPECT_EQ(LiveAllocations, liveBefore);
    }

    // With every node to be had, the same patterns list what they name.
    EXPECT_EQ(Expand({"s#?/(a|b).txt"}).names, std::vector<std::string>{"sub/b.txt"});
}

TEST_F(WalkerMemoryTest, AComponentWithNoAlternativeStillNamesNothing) {
    Expansion expansion = Expand({"|a.txt", "a.txt"});
    EXPECT_EQ(expansion.result, 0);
    EXPECT_EQ(expansion.names, std::vector<std::string>{"a.txt"});
}

TEST_F(WalkerMemoryTest, AComponentTheStackCannotTakeFailsTheExpansion) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "under an emulator the stack limit binds the emulator, not the tool";
#endif
    rlimit before{};
    getrlimit(RLIMIT_STACK, &before);
    rlimit lowered = before;
    lowered.rlim_cur = 640 * 1024; // the deep component needs 2 MiB, #?.txt 200 KiB
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &lowered), 0);
    SetIoErr(0);
    Expansion deep = Expand({"a.txt", std::string(4000, '#') + "?"});
    int32_t deepError = IoErr();
    Expansion plain = Expand({"#?.txt"});
    setrlimit(RLIMIT_STACK, &before);

    EXPECT_EQ(deep.result, -1);
    EXPECT_EQ(deepError, ERROR_NO_FREE_STORE);
    EXPECT_EQ(plain.result, 0);
    EXPECT_EQ(plain.names, std::vector<std::string>{"a.txt"});
}

} // namespace
