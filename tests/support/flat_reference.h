// The reference of the linear matcher: the same table over name positions, filled one
// position at a time with MatchRun. It is what flat_match.cpp computes with word-wide
// operations, written the plain way, so that the tests and the fuzz targets can hold the
// fast one against it on names of any length (the backtracking matcher runs into its
// activation limit on long names, the generator's reference stops at 63 characters).
#pragma once

#include <cstdint>
#include <cstring>

#include "match_internal.h"

namespace flatreference {

constexpr size_t PositionWords = (FlatLongestName + 1 + 63) / 64;

// One bit per name position, 0 to the name's end; `words` of them are in use.
struct Positions {
    uint64_t bits[PositionWords];
};

struct FlatName {
    const char* text;
    size_t length;
    size_t words;
};

inline void Clear(Positions& positions, const FlatName& name) {
    memset(positions.bits, 0, name.words * sizeof positions.bits[0]);
}

inline void Copy(Positions& to, const Positions& from, const FlatName& name) {
    memcpy(to.bits, from.bits, name.words * sizeof to.bits[0]);
}

inline void Add(Positions& positions, size_t position) {
    positions.bits[position / 64] |= uint64_t{1} << (position % 64);
}

inline bool Holds(const Positions& positions, size_t position) {
    return (positions.bits[position / 64] >> (position % 64) & 1) != 0;
}

// Every position at which `run` matches, from `starts`, taken to the position after it.
inline void RunEnds(const FlatName& name, const PatternNode* run, const Positions& starts,
                    Positions& ends) {
    Clear(ends, name);
    for (size_t position = 0; position <= name.length; ++position) {
        if (!Holds(starts, position)) continue;
        const char* after = MatchRun(name.text + position, run);
        if (after != nullptr) Add(ends, static_cast<size_t>(after - name.text));
    }
}

// Whether some alternative of the repeated element `list`, single positions and groups of
// them, takes the name character at `position`. Positions are byte offsets; only those
// where a character begins are ever reached.
inline bool ElementTakes(const char* position, const PatternNode* list) {
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        if (alternative->literalLength != 0
                ? MatchRun(position, alternative) == position + CharacterLength(position)
                : ElementTakes(position, alternative->sub)) {
            return true;
        }
    }
    return false;
}

// The closure of a repetition of `element` (NULL: nothing to repeat), in place: one pass
// upwards, which meets every position that it adds (each lies after the one it came from).
inline void RepetitionEnds(const FlatName& name, const PatternNode* element, Positions& positions) {
    for (size_t position = 0; position < name.length;) {
        size_t next = position + CharacterLength(name.text + position);
        if (Holds(positions, position) && ElementTakes(name.text + position, element)) {
            Add(positions, next);
        }
        position = next;
    }
}

inline void ListEnds(const FlatName& name, const PatternNode* list, const Positions& starts,
                     Positions& ends);

// The elements of one alternative from `node` on: `positions` goes in as the starts and
// comes out as the ends.
inline void SequenceEnds(const FlatName& name, const PatternNode* node, Positions& positions) {
    for (; node != nullptr; node = node->next) {
        if (node->literalLength != 0) {
            Positions ends;
            RunEnds(name, node, positions, ends);
            Copy(positions, ends, name);
        } else if (node->kind == RepetitionKind) {
            RepetitionEnds(name, node->sub, positions);
        } else {
            Positions ends;
            ListEnds(name, node->sub, positions, ends);
            Copy(positions, ends, name);
        }
    }
}

// The union of what the alternatives of `list` give. An empty list (a group without an
// inside, or no tree at all) matches the empty string: the positions stay.
inline void ListEnds(const FlatName& name, const PatternNode* list, const Positions& starts,
                     Positions& ends) {
    if (list == nullptr) {
        Copy(ends, starts, name);
        return;
    }
    Clear(ends, name);
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        Positions positions;
        Copy(positions, starts, name);
        SequenceEnds(name, alternative, positions);
        for (size_t w = 0; w < name.words; ++w) ends.bits[w] |= positions.bits[w];
    }
}

} // namespace flatreference

inline int32_t MatchFlatReference(const char* name, const PatternNode* tree) {
    using namespace flatreference;
    FlatName flat{name, strlen(name), 0};
    if (flat.length > FlatLongestName) return -1;
    flat.words = flat.length / 64 + 1;
    Positions starts;
    Clear(starts, flat);
    Add(starts, 0);
    Positions ends;
    ListEnds(flat, tree, starts, ends);
    return Holds(ends, flat.length) ? 0 : -1;
}

// The linear matcher on a NUL-terminated name, as the tests and fuzz targets call it: a
// name that is not all ASCII goes to the regular reading, as MatchPattern sends it, and
// may be Undecided.
inline int32_t MatchFlatPattern(const char* name, const PatternNode* tree) {
    size_t length = strlen(name);
    if (length > FlatLongestName) return -1;
    if (!IsAscii(name, length)) return MatchRegular(name, length, tree);
    return MatchFlatAscii(name, length, tree);
}
