// What a character of a name is: one valid UTF-8 sequence, or any other byte on its own.
// Names are bytes on the host and need not be UTF-8 at all, so a byte that begins no valid
// sequence (a lone continuation byte, an overlong form, a surrogate, a value past U+10FFFF,
// a sequence cut short) is a character of its own, and every name still splits into
// characters, whatever it holds. The locale plays no part.
#pragma once

#include <cstddef>
#include <cstdint>

// One character of a name, as DecodeUtf8 finds it.
struct Utf8Character {
    uint32_t length;   // bytes it takes: 1 to 4
    int32_t codePoint; // the code point of a valid sequence; -1 for a byte of its own
};

constexpr bool IsContinuationByte(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The character that begins at `bytes`, of which `available` bytes may be read. A NUL is
// never a continuation byte, so a NUL-terminated text may pass SIZE_MAX: no byte past the
// NUL is read. `available` must be at least 1.
constexpr Utf8Character DecodeUtf8(const unsigned char* bytes, size_t available) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return {1, lead};
    // The second byte's range carries the rules against overlong forms, surrogates and
    // values past U+10FFFF; every further byte is any continuation byte.
    uint32_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xbf;
    int32_t codePoint = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
        if (lead == 0xe0) secondLow = 0xa0;  // below: an overlong form
        if (lead == 0xed) secondHigh = 0x9f; // above: a surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xf0) secondLow = 0x90;  // below: an overlong form
        if (lead == 0xf4) secondHigh = 0x8f; // above: past U+10FFFF
    } else {
        return {1, -1}; // a continuation byte, or a lead that no valid sequence has
    }
    if (available < length) return {1, -1};
    if (bytes[1] < secondLow || bytes[1] > secondHigh) return {1, -1};
    codePoint = (codePoint << 6) | (bytes[1] & 0x3f);
    for (uint32_t i = 2; i < length; ++i) {
        if (!IsContinuationByte(bytes[i])) return {1, -1};
        codePoint = (codePoint << 6) | (bytes[i] & 0x3f);
    }
    return {length, codePoint};
}

// The bytes that the character at `bytes` takes, as DecodeUtf8 tells.
constexpr uint32_t Utf8Length(const unsigned char* bytes, size_t available) {
    return DecodeUtf8(bytes, available).length;
}
