// The counts of one file, defined on the 249-byte chunks in which it is read, and the
// row and totals that CountFile makes of them.

#include <gtest/gtest.h>

#include <string>

#include "driver.h"
#include "quarnel.h"
#include "tool_run.h"

namespace {

std::string Times(size_t n, char c) { return std::string(n, c); }

TextCounts CountContent(const std::string& content) {
    tooltest::TempFolder folder;
    tooltest::WriteFile(folder.path / "input", content);
    FileHandle* file = Open(tooltest::AmigaName(folder.path / "input").c_str(), MODE_OLDFILE);
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    TextCounts counts = CountChunks(file);
    Close(file);
    return counts;
}

struct CountCase {
    std::string content;
    uint64_t characters, words, lines;
};

const CountCase CountCases[] = {
    {"", 0, 0, 0},
    {"\n", 1, 1, 1},
    {"abc\n", 4, 1, 1},
    {"abc", 3, 1, 1},
    {"one two\nthree\n", 14, 3, 2},
    {"a b\n", 4, 2, 1},
    {"a \n", 3, 2, 1},
    {" a  b \n", 7, 3, 1},
    {"  \n", 3, 1, 1},
    {"   ", 3, 0, 1},
    {"a\tb\n", 4, 1, 1},
    {"a\r\n", 3, 1, 1},
    {"\n\n", 2, 2, 2},
    {Times(248, 'x') + "\n", 249, 1, 1},
    {Times(249, 'x') + "\n", 250, 2, 2},
    {Times(300, 'x') + "\n", 301, 2, 2},
    {Times(240, 'x') + " abcdefghijklmno\n", 257, 3, 2},
    {Times(300, ' ') + "\n", 301, 1, 2},
    {std::string("ab\0cd\n", 6), 2, 1, 1},
    {std::string("\0abc\nxyz\n", 9), 0, 0, 0},
    {std::string("abc\n\0\nxyz\n", 10), 4, 1, 1},
    {"\xe4\xfc\xdf \xa0x\n", 7, 2, 1},
    // A NUL hides the rest of its chunk only; the next chunk counts again.
    {std::string("ab\0c d\nxy z\n", 12), 7, 3, 2},
    // A chunk cut in the middle of a NUL-free line starts with the 250th byte.
    {Times(249, 'x') + std::string("\0y\n", 3), 249, 1, 1},
    {Times(498, 'x'), 498, 2, 2},
};

void ExpectCounts(const CountCase& c, const std::string& label) {
    TextCounts counts = CountContent(c.content);
    EXPECT_EQ(counts.characters, c.characters) << label;
    EXPECT_EQ(counts.words, c.words) << label;
    EXPECT_EQ(counts.lines, c.lines) << label;
}

TEST(CountChunksTest, CountsEveryCaseOfTheTable) {
    for (const CountCase& c : CountCases)
        ExpectCounts(c, "content of " + std::to_string(c.content.size()) + " bytes");
}

// The same table with read buffers so small that chunks straddle many refills.
TEST(CountChunksTest, ChunksStraddlingRefillBoundariesCountTheSame) {
    for (size_t size : {1u, 2u, 3u, 7u, 249u, 250u, 251u}) {
        SetInputBufferSize(size);
        for (const CountCase& c : CountCases)
            ExpectCounts(c, "buffer of " + std::to_string(size) + ", content of " +
                                std::to_string(c.content.size()) + " bytes");
    }
    SetInputBufferSize(DefaultInputBufferSize);
}

TEST(CountChunksTest, LeavesTheStreamBehindTheChunkThatBeginsWithNul) {
    tooltest::TempFolder folder;
    tooltest::WriteFile(folder.path / "input", std::string("abc\n\0rest\nmore\n", 15));
    FileHandle* file = Open(tooltest::AmigaName(folder.path / "input").c_str(), MODE_OLDFILE);
    ASSERT_NE(file, nullptr);
    TextCounts counts = CountChunks(file);
    EXPECT_EQ(counts.lines, 1u);
    EXPECT_EQ(file->position, 10u); // "more\n" is left unread
    Close(file);
}

struct CountFileTest : testing::Test {
    void SetUp() override {
        QuarnelBase = reinterpret_cast<QuarnelLibrary*>(OpenLibrary(QuarnelName, QuarnelVersion));
        ASSERT_NE(QuarnelBase, nullptr);
        GrandTotals = {0, 0, 0};
    }
    void TearDown() override { CloseLibrary(&QuarnelBase->library); }
};

TEST_F(CountFileTest, PrintsTheRowAndAddsTwoFilesUpInTheTotals) {
    tooltest::TempFolder folder;
    tooltest::WriteFile(folder.path / "one", "one two\nthree\n");
    tooltest::WriteFile(folder.path / "two",
                        std::string(1500, 'x') + std::string("\n\0ignored\n", 10));

    testing::internal::CaptureStdout();
    for (const char* name : {"one", "two"}) {
        FileHandle* file = Open(tooltest::AmigaName(folder.path / name).c_str(), MODE_OLDFILE);
        ASSERT_NE(file, nullptr);
        CountFile(file);
        Close(file);
    }
    std::string rows = testing::internal::GetCapturedStdout();

    EXPECT_EQ(rows, "           14             3             2\n"
                    "        1.501             7             7\n");
    EXPECT_EQ(GrandTotals.characters, 1515u);
    EXPECT_EQ(GrandTotals.words, 10u);
    EXPECT_EQ(GrandTotals.lines, 9u);
}

TEST_F(CountFileTest, AnEmptyFileGivesZerosAndAddsNothing) {
    tooltest::TempFolder folder;
    tooltest::WriteFile(folder.path / "empty", "");
    GrandTotals = {5, 6, 7};
    testing::internal::CaptureStdout();
    FileHandle* file = Open(tooltest::AmigaName(folder.path / "empty").c_str(), MODE_OLDFILE);
    ASSERT_NE(file, nullptr);
    CountFile(file);
    Close(file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "            0             0             0\n");
    EXPECT_EQ(GrandTotals.characters, 5u);
    EXPECT_EQ(GrandTotals.words, 6u);
    EXPECT_EQ(GrandTotals.lines, 7u);
}

} // namespace
