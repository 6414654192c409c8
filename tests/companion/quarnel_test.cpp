// quarnel.library as the tool loads it: found in LIBS:, version checked, and its two
// operations called through the base.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quarnel.h"

namespace {

// Opens the library anew for each test and stores it in the global QuarnelBase, which must be set
// before FormatNumber or CopyString is called.
struct QuarnelTest : testing::Test {
    void SetUp() override {
        QuarnelBase = reinterpret_cast<QuarnelLibrary*>(OpenLibrary(QuarnelName, QuarnelVersion));
        // A fatal failure here makes GoogleTest skip the test body, so no operation is called
        // through a null base.
        ASSERT_NE(QuarnelBase, nullptr);
    }
    void TearDown() override {
        CloseLibrary(&QuarnelBase->library);
        QuarnelBase = nullptr;
    }
};

TEST_F(QuarnelTest, FormatsCountsWithDotsEveryThreeDigits) {
    struct Case {
        uint64_t count;
        const char* text;
    };
    // The values sit on both sides of each change: 999 has no dot and 1000 has one, 4294967295 is
    // the last count that fits 32 bits, and UINT64_MAX gives the longest text, 20 digits and six
    // dots.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1.000"},
        {12345, "12.345"},
        {999999, "999.999"},
        {1000000, "1.000.000"},
        {4294967295u, "4.294.967.295"},
        {4294967296u, "4.294.967.296"},
        {UINT64_MAX, "18.446.744.073.709.551.615"},
    };
    char scratch[FormatScratchSize];
    for (const Case& c : cases) EXPECT_STREQ(FormatNumber(scratch, c.count), c.text) << c.count;
}

TEST_F(QuarnelTest, ThreeTextsFromOneScratchAreaStayIntactAndDistinct) {
    char scratch[FormatScratchSize];
    const char* lines = FormatNumber(scratch, 3);
    const char* words = FormatNumber(scratch, 4294967296u);
    const char* characters = FormatNumber(scratch, UINT64_MAX);
    // Compared only after all three calls, so a later call that overwrote an earlier text would
    // show.
    EXPECT_STREQ(lines, "3");
    EXPECT_STREQ(words, "4.294.967.296");
    EXPECT_STREQ(characters, "18.446.744.073.709.551.615");
    EXPECT_NE(lines, words);
    EXPECT_NE(words, characters);
    EXPECT_NE(lines, characters);
}

TEST_F(QuarnelTest, CopyStringMakesALastingCopy) {
    // An array rather than a pointer to the literal, because the test writes to it below.
    char source[] = "dir/\xe4\xfc\xdf name";
    char* copy = CopyString(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    source[0] = 'X'; // the walker overwrites its buffer with the next path at once
    EXPECT_STREQ(copy, "dir/\xe4\xfc\xdf name");
    // An empty source must give an empty string, since a null result would fail this comparison.
    EXPECT_STREQ(CopyString(""), "");
}

// The copies of a long walk: names of every length up to the walker's 4 KiB paths, a
// few far longer, enough of them to fill many of the library's blocks. Each copy stays
// what its text was, though the source is overwritten at once, and none overlaps another.
TEST_F(QuarnelTest, ManyCopiesStayIntactAndApart) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < 40000; ++i) {
        size_t length = i % 1000 == 999 ? 16000 + i % 3000 : (i * 7919) % 4096;
        if (i == 20000) length = size_t{3} << 20;
        std::string text(length, static_cast<char>('a' + i % 26));
        if (length > 0) text[length / 2] = static_cast<char>('A' + i % 26);
        texts.push_back(text);
    }
    std::vector<std::pair<char*, size_t>> copies;
    std::vector<char> source((size_t{3} << 20) + 1);
    for (const std::string& text : texts) {
        memcpy(source.data(), text.c_str(), text.size() + 1);
        char* copy = CopyString(source.data());
        ASSERT_NE(copy, nullptr);
        memset(source.data(), 'X', text.size());
        copies.emplace_back(copy, text.size() + 1);
    }
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(copies[i].first, texts[i]) << "copy " << i;
    std::sort(copies.begin(), copies.end());
    for (size_t i = 1; i < copies.size(); ++i)
        ASSERT_LE(copies[i - 1].first + copies[i - 1].second, copies[i].first) << "copies overlap";
}

TEST(OpenLibraryTest, RefusesAVersionNewerThanTheLibrary) {
    // The version asked for is a minimum: one above the library's own is refused, while 0 accepts
    // it.
    EXPECT_EQ(OpenLibrary(QuarnelName, QuarnelVersion + 1), nullptr);
    Library* library = OpenLibrary(QuarnelName, 0);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->lib_Version, QuarnelVersion);
    CloseLibrary(library);
}

TEST(OpenLibraryTest, GivesNullForAMissingLibrary) {
    EXPECT_EQ(OpenLibrary("nonexistent.library", 0), nullptr);
    EXPECT_EQ(OpenLibrary("../tally", 0), nullptr); // loads nothing that is not a library
}

} // namespace
