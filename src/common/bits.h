// The bit tricks that the counting core, the linear matcher and the name resolution share:
// eight bytes taken as one 64-bit word in a fixed order, the exact test for the bytes of
// such a word that are zero or equal a given byte, and ASCII case folding. Plain integer
// arithmetic, the same on every processor.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

constexpr uint64_t EveryByte = 0x0101'0101'0101'0101ULL; // times a byte: that byte eight times

// The eight bytes from `bytes` on as one word: byte i of memory in bits 8i to 8i + 7 for
// std::endian::little, in bits 56 - 8i to 63 - 8i for std::endian::big, whatever the
// processor's own order. Every caller passes a constant, so the swap is compiled only
// where the orders differ.
inline uint64_t LoadWord(const unsigned char* bytes, std::endian order) {
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    if (order != std::endian::native) word = __builtin_bswap64(word);
    return word;
}

// Bit 7 of each byte of `word` that is zero, and no other bit. In each byte, adding 0x7f to
// its low seven bits sets bit 7 unless they are all zero, and no carry leaves the byte;
// or-ing in the byte itself covers bit 7. The shorter (word - EveryByte) & ~word test is
// not exact: it also flags a 0x01 above a zero byte, through the borrow.
constexpr uint64_t ZeroBytes(uint64_t word) {
    constexpr uint64_t lowSevenBits = 0x7f * EveryByte;
    return ~(((word & lowSevenBits) + lowSevenBits) | word | lowSevenBits);
}

// Bit i set where byte i of `flags` has bit 7 set, for flags whose other bits are clear
// (those of ZeroBytes): the multiplication moves the eight flags side by side into the top
// byte, and its partial products never meet, so nothing carries.
constexpr uint64_t GatherFlags(uint64_t flags) {
    return ((flags >> 7) * 0x0102'0408'1020'4080ULL) >> 56;
}

// Bit i set where byte i of `word` (bits 8i to 8i + 7) equals `byte`.
constexpr uint64_t BytesEqualTo(uint64_t word, unsigned char byte) {
    return GatherFlags(ZeroBytes(word ^ (EveryByte * byte)));
}

// The bit that tells a lower-case ASCII letter from its capital. Or-ed into a letter it
// gives the lower case; or-ed into any other byte it never gives a letter, so comparing
// with the bit or-ed into both sides is FoldCase's comparison for a letter, eight bytes
// at a time.
constexpr unsigned char AsciiCaseBit = 0x20;

// Case folding knows the ASCII letters only: bytes from 128 on, and every other character,
// compare exactly, whatever character set a name is written in. With the case bit or-ed
// in, a letter is one of a to z, and one compare of the difference tells: the linear
// matcher asks this for every pattern character it steps with.
constexpr bool IsAsciiLetter(unsigned char character) {
    return static_cast<unsigned char>((character | AsciiCaseBit) - 'a') < 26;
}

// The character in upper case: a to z become A to Z, every other byte stays.
constexpr unsigned char FoldCase(unsigned char character) {
    return character >= 'a' && character <= 'z' ? static_cast<unsigned char>(character - 32)
                                                : character;
}
