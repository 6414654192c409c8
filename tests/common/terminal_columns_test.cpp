// The columns a terminal gives a name: characters of every length, wide and combining
// ones, format characters, and the bytes that are no UTF-8 at all, each of which takes
// one column. The table itself is checked against its generator by a test of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "terminal_columns.h"

namespace {

struct Case {
    const char* what;
    std::string name;
    size_t columns;
};

const Case Cases[] = {
    // One column a character, however many bytes it takes.
    {"empty", "", 0},
    {"ASCII", "kurz.txt", 8},
    {"umlauts, two bytes each", "übermäßig.txt", 13},
    {"Latin-1 and the euro sign", "\u00e9\u00a0\u20ac", 3},
    {"four bytes, not wide", "\U0001D11E", 1}, // musical symbol G clef
    {"the soft hyphen shows as a hyphen", "a\u00adb", 3},
    {"C1 controls as UTF-8", "\u0085\u009f", 2},
    // Two columns.
    {"CJK ideographs", "漢字", 4},
    {"kana and a name", "テスト.txt", 10},
    {"Hangul syllables", "한국", 4},
    {"fullwidth forms", "ＡＢ", 4},
    {"the ideographic space", "\u3000", 2},
    {"emoji presentation", "\U0001F600\U0001F680", 4},
    {"plane 2 ideograph", "\U00020000", 2},
    {"an unassigned code point of plane 3", "\U0003FFFD", 2},
    // No column.
    {"a combining acute accent", "e\u0301cole", 5},
    {"several combining marks", "a\u0300\u0301\u0302", 1},
    {"a zero width space and joiner", "a\u200b\u200db", 2},
    {"the byte order mark", "\ufeffx", 1},
    {"a variation selector", "\u2764\ufe0f", 1},
    {"Hangul vowel jamo after an initial", "\u1100\u1161", 2},
    // Controls: one column each, as a terminal shows them ('?').
    {"tab, escape, DEL", "a\tb\x1b\x7f", 5},
    {"C1 bytes of their own", "a\x9b\x80z", 4},
    {"the controls of direction, format characters though they are", "\u202a\u202e\u2066\u2069", 4},
    {"their neighbours: separators, an unassigned one and a format character",
     "\u2029\u202f\u2065\u206a", 3},
    // Bytes that are no UTF-8: one column each.
    {"a lone continuation byte", "a\x80z", 3},
    {"Latin-1 bytes",
     "gr\xf6\xdf"
     "e",
     5},
    {"an overlong form, two bytes", "\xc0\xaf", 2},
    {"a surrogate, three bytes", "\xed\xa0\x80", 3},
    {"past U+10FFFF", "\xf4\x90\x80\x80", 4},
    {"a sequence cut by the end", "x\xe6\xbc", 3},
    {"a wide character cut short, then ASCII",
     "\xe6\xbc"
     "a",
     3},
    {"0xff and 0xfe", "\xff\xfe", 2},
};

TEST(TerminalColumns, EachCharacterTakesTheColumnsATerminalGivesIt) {
    for (const Case& test : Cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(NameColumns(test.name.c_str()), test.columns);
    }
}

// The edges of the table's ranges, and the code points between two of them.
TEST(TerminalColumns, TheRangesHoldFromTheirFirstToTheirLastCodePoint) {
    for (const WidthRange& range : WidthRanges) {
        SCOPED_TRACE(range.first);
        EXPECT_EQ(CharacterColumns(static_cast<int32_t>(range.first)), range.columns);
        EXPECT_EQ(CharacterColumns(static_cast<int32_t>(range.last)), range.columns);
    }
    for (size_t i = 1; i < sizeof WidthRanges / sizeof WidthRanges[0]; ++i) {
        const WidthRange& before = WidthRanges[i - 1];
        const WidthRange& after = WidthRanges[i];
        ASSERT_LT(before.last, after.first) << "the ranges are not in order";
        if (before.last + 1 < after.first) {
            EXPECT_EQ(CharacterColumns(static_cast<int32_t>(before.last + 1)), 1u);
            EXPECT_EQ(CharacterColumns(static_cast<int32_t>(after.first - 1)), 1u);
        }
    }
    EXPECT_EQ(CharacterColumns(-1), 1u);
    EXPECT_EQ(CharacterColumns(0x10FFFF), 1u);
}

} // namespace
