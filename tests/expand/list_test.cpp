// The expanded argument list with plain names only: what is listed, how the list
// grows, and what a copy that cannot be made does to the whole expansion.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expansion.h"

namespace {

std::vector<std::string> Numbered(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("name" + std::to_string(i));
    return names;
}

struct PlainCase {
    const char* title;
    std::vector<std::string> arguments; // listed exactly as they are
    int32_t capacity;                   // of the list afterwards
};

TEST(ExpandedList, PlainNamesAreListedAsTypedAndTheListGrowsInTime) {
    const std::vector<PlainCase> cases = {
        {"no arguments", {}, 8},
        {"an empty argument", {""}, 8},
        {"a name that names nothing", {"no such file.txt"}, 8},
        {"pattern characters other than # ? |", {"(x)", "a%b", "'q", "x)", "[a]", "*"}, 8},
        {"a name given twice", {"a", "b", "a"}, 8},
        {"six names fill seven of eight slots", Numbered(6), 8},
        {"the seventh name grows the list at once", Numbered(7), 16},
        {"fourteen names", Numbered(14), 16},
        {"the fifteenth name grows it again", Numbered(15), 32},
        {"a hundred names", Numbered(100), 128},
    };
    for (const PlainCase& test : cases) {
        SCOPED_TRACE(test.title);
        Expansion expansion = Expand(test.arguments);
        EXPECT_EQ(expansion.result, 0);
        EXPECT_EQ(expansion.count, static_cast<int32_t>(test.arguments.size()) + 1);
        EXPECT_EQ(expansion.names, test.arguments);
        EXPECT_EQ(expansion.capacity, test.capacity);
    }
}

TEST(ExpandedList, EveryEntryIsACopyThatOutlivesTheArgument) {
    char argument[] = "changing";
    char* argv[] = {const_cast<char*>("tally"), argument, nullptr};
    int32_t count = -1;
    char** vector = argv;
    ASSERT_EQ(ExpandArguments(vector, &count, &vector), 0);
    argument[0] = 'X';
    ASSERT_EQ(count, 2);
    EXPECT_NE(vector[1], argument);
    EXPECT_STREQ(vector[1], "changing");
    EXPECT_EQ(vector[0], argv[0]); // entry 0 is not copied
    ReleaseExpandedList();
}

TEST(ExpandedList, AVectorWithoutEntryZeroHasNoArgumentsToRead) {
    char* argv[] = {nullptr, const_cast<char*>("behind the end"), nullptr};
    int32_t count = -1;
    char** vector = argv;
    ASSERT_EQ(ExpandArguments(vector, &count, &vector), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(vector[0], nullptr);
    EXPECT_EQ(vector[1], nullptr);
    ReleaseExpandedList();
}

TEST(ExpandedList, NothingIsAppendedWithoutAFreeSlot) {
    ASSERT_EQ(ExpandedList.entries, nullptr);
    EXPECT_EQ(AddExpandedName("x"), -1);
    EXPECT_EQ(ExpandedList.count, 0);
}

// A copy that cannot be made fails the whole expansion, whichever argument it is for.
TEST(ExpandedList, ACopyThatCannotBeMadeFailsTheExpansion) {
    // The expansion of "a", "b", "c" makes three copies.
    const std::vector<CopyFailureCase> cases = {{0, -1}, {1, -1}, {2, -1}, {3, 0}};
    for (const CopyFailureCase& test : cases) {
        SCOPED_TRACE("copies before the failure: " + std::to_string(test.copies));
        Expansion expansion = ExpandWithFailingCopy(test.copies, {"a", "b", "c"});
        EXPECT_EQ(expansion.result, test.result);
        EXPECT_EQ(CallsAfterFailure, 0); // the expansion stopped at the failure
        if (test.result == 0) {
            EXPECT_EQ(expansion.names, (std::vector<std::string>{"a", "b", "c"}));
        }
    }
}

} // namespace

testing::Environment* const Companion = testing::AddGlobalTestEnvironment(new CompanionLibrary);
