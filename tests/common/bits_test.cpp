// The shared bit tricks against what they stand for, byte by byte: every byte value, at
// every place in a word and beside the neighbours where a carry or a borrow would leak
// into it, and the loads in both byte orders on whatever processor runs the test.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string_view>

#include "bits.h"

namespace {

// The word whose byte i (bits 8i to 8i + 7) is `bytes[i]`, built one byte at a time.
uint64_t WordOf(const unsigned char (&bytes)[8]) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t{bytes[i]} << (8 * i);
    return word;
}

// Neighbours for a byte under test: nothing, one, the top of the low seven bits, the top
// bit alone, everything.
constexpr unsigned char Neighbours[] = {0x00, 0x01, 0x7f, 0x80, 0xff};

// ---------------------------------------------------------------------------
// Words of eight bytes

TEST(WordLoads, TakeTheBytesInTheOrderAsked) {
    const unsigned char memory[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    struct {
        const unsigned char* from;
        std::endian order;
        uint64_t word;
    } cases[] = {
        {memory, std::endian::little, 0x0807'0605'0403'0201ULL},
        {memory, std::endian::big, 0x0102'0304'0506'0708ULL},
        {memory + 1, std::endian::little, 0x0908'0706'0504'0302ULL}, // at an odd address
        {memory + 1, std::endian::big, 0x0203'0405'0607'0809ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadWord(c.from, c.order), c.word)
            << "from byte " << c.from - memory << ", "
            << (c.order == std::endian::little ? "little" : "big") << " endian";
    }
}

// ---------------------------------------------------------------------------
// Zero and equal bytes

TEST(ZeroBytes, FlagsExactlyTheZeroBytesWhateverStandsBesideThem) {
    for (unsigned value = 0; value < 256; ++value) {
        for (int place = 0; place < 8; ++place) {
            for (unsigned char neighbour : Neighbours) {
                unsigned char bytes[8];
                for (auto& byte : bytes) byte = neighbour;
                bytes[place] = static_cast<unsigned char>(value);
                uint64_t expected = 0;
                for (int i = 0; i < 8; ++i)
                    if (bytes[i] == 0) expected |= uint64_t{0x80} << (8 * i);
                ASSERT_EQ(ZeroBytes(WordOf(bytes)), expected)
                    << "byte " << value << " at " << place << " among " << int{neighbour};
            }
        }
    }
}

TEST(ZeroBytes, FlagsGatherIntoOneBitPerByte) {
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        uint64_t flags = 0;
        for (int i = 0; i < 8; ++i)
            if ((pattern >> i) & 1) flags |= uint64_t{0x80} << (8 * i);
        ASSERT_EQ(GatherFlags(flags), pattern);
    }
}

TEST(BytesEqualTo, SetsTheBitOfEveryByteThatEqualsTheOneAsked) {
    for (unsigned wanted = 0; wanted < 256; ++wanted) {
        for (unsigned value = 0; value < 256; ++value) {
            // The wanted byte at place 3, with its neighbours on either side, and `value`
            // in every other place.
            unsigned char bytes[8];
            for (auto& byte : bytes) byte = static_cast<unsigned char>(value);
            bytes[2] = static_cast<unsigned char>(wanted - 1);
            bytes[3] = static_cast<unsigned char>(wanted);
            bytes[4] = static_cast<unsigned char>(wanted + 1);
            uint64_t expected = 0;
            for (int i = 0; i < 8; ++i)
                if (bytes[i] == wanted) expected |= uint64_t{1} << i;
            ASSERT_EQ(BytesEqualTo(WordOf(bytes), static_cast<unsigned char>(wanted)), expected)
                << "byte " << wanted << " among " << value;
        }
    }
}

// ---------------------------------------------------------------------------
// ASCII case folding

constexpr std::string_view Lower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view Upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

TEST(CaseFolding, OnlyTheAsciiLettersFoldToUpperCase) {
    for (unsigned value = 0; value < 256; ++value) {
        auto byte = static_cast<unsigned char>(value);
        size_t lower = Lower.find(static_cast<char>(byte));
        bool letter = lower != std::string_view::npos ||
                      Upper.find(static_cast<char>(byte)) != std::string_view::npos;
        unsigned char folded =
            lower != std::string_view::npos ? static_cast<unsigned char>(Upper[lower]) : byte;
        EXPECT_EQ(FoldCase(byte), folded) << "byte " << value;
        EXPECT_EQ(IsAsciiLetter(byte), letter) << "byte " << value;
    }
}

// Two bytes agree with the case bit or-ed into both sides, where the second is a letter,
// and exactly otherwise, when and only when they agree after FoldCase: the eight-at-a-time
// comparison gives the character-by-character one's result for every pair of bytes.
TEST(CaseFolding, TheCaseBitComparesAsFoldCaseDoes) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            auto name = static_cast<unsigned char>(a), wanted = static_cast<unsigned char>(b);
            unsigned char bit = IsAsciiLetter(wanted) ? AsciiCaseBit : 0;
            bool byBit = (name | bit) == (wanted | bit);
            ASSERT_EQ(byBit, FoldCase(name) == FoldCase(wanted)) << "bytes " << a << ", " << b;
        }
    }
}

} // namespace
