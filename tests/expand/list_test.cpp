// The expanded argument list with plain names only: what is listed, how the list
// grows, and what a copy that cannot be made does to the whole expansion.

#include <cstdio>
#include <string>
#include <sys/resource.h>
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
        {"65,534 names: the last doubling leaves one slot free", Numbered(65534), 65536},
        {"65,535 names: from 65,536 on the list grows by a quarter", Numbered(65535), 81920},
        {"a hundred thousand names", Numbered(100000), 102400},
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

TEST(ExpandedList, GrowthStopsShortOfTheLargestCount) {
    EXPECT_EQ(GrownCapacity(8), 16);
    EXPECT_EQ(GrownCapacity(32768), 65536);
    EXPECT_EQ(GrownCapacity(65536), 81920);
    EXPECT_EQ(GrownCapacity(1 << 30), (1 << 30) + (1 << 28));
    EXPECT_EQ(GrownCapacity(0x6666'6666), INT32_MAX);
    EXPECT_EQ(GrownCapacity(0x6666'6667), -1);
    EXPECT_EQ(GrownCapacity(INT32_MAX), -1);
}

// The copies of many names, some longer than a block of the library keeps for short
// ones, and some that fill a block to its last byte: each stays what it was when it was
// appended, after its argument has been overwritten, and no copy overlaps another.
TEST(ExpandedList, ManyCopiesStayAsAppendedInOrder) {
    std::vector<std::string> texts;
    for (int i = 0; i < 120000; ++i)
        texts.push_back("d" + std::to_string(i % 977) + "/f" + std::to_string(i));
    for (size_t length : {16383u, 16384u, 16385u, 70000u, 1u << 20})
        texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(length % 997 * 100),
                     std::string(length, static_cast<char>('a' + length % 26)));
    texts.emplace_back();
    std::vector<std::string> arguments = texts;
    static char commandName[] = "tally";
    std::vector<char*> argv = {commandName};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int32_t count = -1;
    char** vector = argv.data();
    ASSERT_EQ(ExpandArguments(vector, &count, &vector), 0);
    for (std::string& argument : arguments) std::fill(argument.begin(), argument.end(), 'X');
    ASSERT_EQ(count, static_cast<int32_t>(texts.size()) + 1);
    EXPECT_EQ(vector[count], nullptr);
    EXPECT_LT(count, ExpandedList.capacity);
    std::vector<std::pair<const char*, size_t>> spans;
    for (int32_t i = 1; i < count; ++i) {
        ASSERT_EQ(vector[i], texts[static_cast<size_t>(i - 1)]) << "entry " << i;
        spans.emplace_back(vector[i], texts[static_cast<size_t>(i - 1)].size() + 1);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        ASSERT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first) << "copies overlap";
    ReleaseExpandedList();
}

// A stand-in for the library that hands back the text itself: the arguments outlive
// the list here, and the list's growth is the one allocation of the expansion that an
// address-space limit can refuse.
int64_t CopiesHandedOut = 0;

char* CopyStringInPlace(const char* text) {
    CopiesHandedOut += 1;
    return const_cast<char*>(text);
}

QuarnelLibrary InPlaceLibrary = {
    {QuarnelVersion, 0, "quarnel.library in place", nullptr}, nullptr, CopyStringInPlace};

// The virtual memory of this process, in bytes.
rlim_t AddressSpaceInUse() {
    unsigned long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
    fclose(statm);
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// A growth that gets no memory ends the expansion at once: -1, the caller's count 0,
// IoErr telling why, and no name copied after it.
TEST(ExpandedList, AGrowthWithoutMemoryFailsTheExpansion) {
#if defined(TALLY_SANITIZE_BUILD) || defined(TALLY_EMULATED)
    GTEST_SKIP() << "the sanitizers and the emulator reserve more address space than the limit";
#endif
    // 16 MB of entries, more than the heap keeps free from the tests before.
    std::vector<std::string> arguments = Numbered(2000000);
    static char commandName[] = "tally";
    std::vector<char*> argv = {commandName};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    QuarnelLibrary* libraryInUse = QuarnelBase;
    QuarnelBase = &InPlaceLibrary;
    CopiesHandedOut = 0;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = AddressSpaceInUse() + (rlim_t{1} << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    int32_t count = -1;
    char** vector = argv.data();
    SetIoErr(0);
    int32_t result = ExpandArguments(vector, &count, &vector);
    int32_t error = IoErr();
    int32_t listed = ExpandedList.count;
    int32_t capacity = ExpandedList.capacity;
    setrlimit(RLIMIT_AS, &saved);
    QuarnelBase = libraryInUse;

    EXPECT_EQ(result, -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vector, argv.data());
    EXPECT_EQ(error, ERROR_NO_FREE_STORE);
    // The list stopped at the append that filled its last slot: nothing after it.
    EXPECT_EQ(listed, capacity);
    EXPECT_EQ(CopiesHandedOut, listed - 1);
    EXPECT_GT(listed, 1000);
    EXPECT_LT(listed, 2000000);
    ReleaseExpandedList();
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
