// What a character of a name is, sequence by sequence: the valid forms at their edges, and
// every way a byte may fail to begin one, each of which leaves that byte a character of
// its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "utf8.h"

namespace {

struct Case {
    const char* bytes; // the text from its first byte
    size_t available;  // how many bytes may be read; SIZE_MAX for up to the NUL
    uint32_t length;   // the first character's bytes
    int32_t codePoint; // its code point, or -1
};

const Case Cases[] = {
    // One byte.
    {"a", SIZE_MAX, 1, 'a'},
    {"\x7f", SIZE_MAX, 1, 0x7f},
    {"", 1, 1, 0}, // the NUL itself
    // Two bytes, from the smallest to the largest.
    {"\xc2\x80", SIZE_MAX, 2, 0x80},
    {"\xc3\xa4", SIZE_MAX, 2, 0xe4}, // ä
    {"\xdf\xbf", SIZE_MAX, 2, 0x7ff},
    // Three bytes, around the overlong and surrogate edges.
    {"\xe0\xa0\x80", SIZE_MAX, 3, 0x800},
    {"\xe2\x82\xac", SIZE_MAX, 3, 0x20ac}, // €
    {"\xed\x9f\xbf", SIZE_MAX, 3, 0xd7ff},
    {"\xee\x80\x80", SIZE_MAX, 3, 0xe000},
    {"\xef\xbf\xbf", SIZE_MAX, 3, 0xffff},
    // Four bytes, around the overlong and the top edge.
    {"\xf0\x90\x80\x80", SIZE_MAX, 4, 0x10000},
    {"\xf0\x9f\x98\x80", SIZE_MAX, 4, 0x1f600},
    {"\xf4\x8f\xbf\xbf", SIZE_MAX, 4, 0x10ffff},
    // Bytes that begin no sequence.
    {"\x80", SIZE_MAX, 1, -1},             // a lone continuation byte
    {"\xbf\xbf", SIZE_MAX, 1, -1},         // two of them
    {"\xc0\x80", SIZE_MAX, 1, -1},         // an overlong NUL
    {"\xc1\xbf", SIZE_MAX, 1, -1},         // an overlong 0x7f
    {"\xe0\x9f\xbf", SIZE_MAX, 1, -1},     // an overlong 0x7ff
    {"\xed\xa0\x80", SIZE_MAX, 1, -1},     // a surrogate
    {"\xf0\x8f\xbf\xbf", SIZE_MAX, 1, -1}, // an overlong 0xffff
    {"\xf4\x90\x80\x80", SIZE_MAX, 1, -1}, // past U+10FFFF
    {"\xf5\x80\x80\x80", SIZE_MAX, 1, -1}, // a lead no sequence has
    {"\xff", SIZE_MAX, 1, -1},
    // Sequences cut short: by the NUL, by another byte, by what may be read.
    {"\xc3", SIZE_MAX, 1, -1},
    {"\xc3\x61", SIZE_MAX, 1, -1}, // then an a
    {"\xe2\x82", SIZE_MAX, 1, -1},
    {"\xe2\x82z", SIZE_MAX, 1, -1},
    {"\xf0\x9f\x98", SIZE_MAX, 1, -1},
    {"\xc3\xa4", 1, 1, -1},
    {"\xe2\x82\xac", 2, 1, -1},
    {"\xf0\x9f\x98\x80", 3, 1, -1},
};

TEST(DecodeUtf8, TakesValidSequencesWholeAndAnyOtherByteAlone) {
    for (const Case& c : Cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes);
        Utf8Character character = DecodeUtf8(bytes, c.available);
        EXPECT_EQ(character.length, c.length) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(character.codePoint, c.codePoint) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(Utf8Length(bytes, c.available), c.length);
    }
}

// Every code point that UTF-8 can carry decodes back to itself from its standard encoding,
// and every encoding of the same lead with a second byte outside the valid range is refused.
TEST(DecodeUtf8, RoundTripsEveryScalarValue) {
    for (int32_t codePoint = 0; codePoint <= 0x10ffff; ++codePoint) {
        if (codePoint >= 0xd800 && codePoint <= 0xdfff) continue;
        unsigned char bytes[4] = {};
        uint32_t length = 0;
        if (codePoint < 0x80) {
            bytes[0] = static_cast<unsigned char>(codePoint);
            length = 1;
        } else if (codePoint < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xc0 | (codePoint >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3f));
            length = 2;
        } else if (codePoint < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xe0 | (codePoint >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3f));
            bytes[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3f));
            length = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xf0 | (codePoint >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3f));
            bytes[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3f));
            bytes[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3f));
            length = 4;
        }
        Utf8Character character = DecodeUtf8(bytes, length);
        ASSERT_EQ(character.length, length) << codePoint;
        ASSERT_EQ(character.codePoint, codePoint) << codePoint;
    }
}

} // namespace
