// The columns a terminal gives a name, for the report's name column: a character takes
// one, a wide one (CJK, fullwidth forms, emoji) two, a combining mark none, as
// width_table.h lists them. A byte that is not UTF-8 and a control character take one,
// since a terminal shows either as one sign ('?' for a control): so the width does not
// depend on where the report goes, nor on the locale. The controls are those a terminal
// would act on: C0 and DEL, C1 (as a character, or as a byte of its own, which a terminal
// in an 8-bit mode reads as one), and the controls of the text's direction, which would
// turn the rest of a row around.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utf8.h"
#include "width_table.h"

// The columns of one character, by its code point as DecodeUtf8 gives it (-1 for a byte
// of its own). A binary search over the table's ranges; every code point below the first
// range (ASCII, Latin-1) takes one column without it.
constexpr uint32_t CharacterColumns(int32_t codePoint) {
    if (codePoint < static_cast<int32_t>(WidthRanges[0].first)) return 1;
    auto wanted = static_cast<uint32_t>(codePoint);
    size_t low = 0, high = sizeof WidthRanges / sizeof WidthRanges[0];
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (wanted < WidthRanges[middle].first)
            high = middle;
        else if (wanted > WidthRanges[middle].last)
            low = middle + 1;
        else
            return WidthRanges[middle].columns;
    }
    return 1;
}

// Whether a terminal would act on the character instead of showing it; `lead` is its
// first byte.
constexpr bool IsTerminalControl(Utf8Character character, unsigned char lead) {
    int32_t code = character.codePoint;
    if (code < 0) return lead >= 0x80 && lead <= 0x9f; // a C1 control's byte on its own
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

// The columns of the NUL-terminated `name`.
inline size_t NameColumns(const char* name) {
    size_t columns = 0;
    for (size_t at = 0; name[at] != '\0';) {
        auto lead = static_cast<unsigned char>(name[at]);
        if (lead < 0x80) { // ASCII, the common case, needs no decoding
            ++columns;
            ++at;
            continue;
        }
        Utf8Character character =
            DecodeUtf8(reinterpret_cast<const unsigned char*>(name) + at, SIZE_MAX);
        columns += IsTerminalControl(character, lead) ? 1 : CharacterColumns(character.codePoint);
        at += character.length;
    }
    return columns;
}
