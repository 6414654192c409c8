// Where CountChunks leaves the stream, and the row and totals that CountFile makes of
// the counts. The counts themselves, through CountChunks and every scanner, are tested
// over one table in chunk_counter_test.cpp.

#include <gtest/gtest.h>

#include <string>

#include "count_reference.h"
#include "driver.h"
#include "quarnel.h"
#include "tool_run.h"

namespace {

TEST(CountChunksTest, LeavesTheStreamBehindTheChunkThatBeginsWithNul) {
    tooltest::TempFolder folder;
    // The length 15 is given because the text holds a NUL, at which a plain C string would end.
    // The first chunk is "abc\n" (4 bytes), the second "\0rest\n" (6 bytes). The second is read
    // but not counted, hence one line and position 4 + 6 = 10.
    WriteFile(folder.path / "input", std::string("abc\n\0rest\nmore\n", 15));
    FileHandle* file = Open(tooltest::AmigaName(folder.path / "input").c_str(), MODE_OLDFILE);
    ASSERT_NE(file, nullptr);
    TextCounts counts = CountChunks(file);
    EXPECT_EQ(counts.lines, 1u);
    EXPECT_EQ(file->position, 10u); // "more\n" is left unread
    Close(file);
}

// CountFile adds to the global GrandTotals, so each test starts with zero totals and with the
// library open in QuarnelBase.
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
    WriteFile(folder.path / "one", "one two\nthree\n");
    // A line too long for one chunk counts as several: the 1500 x's and their newline give 7 words
    // and 7 lines. The chunk that begins with NUL then ends the count, so "ignored" adds nothing.
    WriteFile(folder.path / "two", std::string(1500, 'x') + std::string("\n\0ignored\n", 10));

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
    // 14 + 1501 characters, 3 + 7 words and 2 + 7 lines.
    EXPECT_EQ(GrandTotals.characters, 1515u);
    EXPECT_EQ(GrandTotals.words, 10u);
    EXPECT_EQ(GrandTotals.lines, 9u);
}

TEST_F(CountFileTest, AnEmptyFileGivesZerosAndAddsNothing) {
    tooltest::TempFolder folder;
    WriteFile(folder.path / "empty", "");
    // With totals other than zero, a count that reset or replaced them would show.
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
