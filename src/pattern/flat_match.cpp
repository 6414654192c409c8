// The linear matcher for flat patterns: a table over the positions of the name.
//
// A flat pattern is one whose repetitions each repeat a single-position element (a run of
// one pattern character: ?, a character, a quoted character or %) and stand outside every
// group, and whose groups hold no repetition. For such a tree the backtracking matcher
// finds a match exactly when ordinary wildcard matching does, so its result can be had
// without backtracking: the matcher keeps the set of name positions at which the current
// element may start, as a bit table with one bit per position from 0 to the name's end,
// and maps it element by element to the set at which the element may end, a word of 64
// positions at a time. A run takes it one pattern character at a time: a character keeps
// the positions whose name character agrees with it and moves them one on (a shift), ? moves
// every position but the end one on, % leaves the set alone. A group takes the union of
// what its alternatives give. A repetition takes the closure: #? every position from the
// lowest one on, a repeated character every position that a stretch of agreeing name
// characters leads to (an addition carries through each stretch), #% the set as it is.
// The name matches when the set after the last element of some top alternative holds the
// name's end. The work is the number of pattern characters times the name's length in
// words, whatever the pattern; the backtracking matcher's grows with the name's length to
// the power of the repetitions. flat_reference.cpp computes the same table one position
// at a time, for the tests.
//
// The backtracking matcher also fails a name whose match would nest its activations
// deeper than the depth guard allows. FlatPatternLevels bounds how deep it can nest on a
// given flat tree and name length; MatchPattern takes this matcher only where that bound
// lies within the guard, so both give the same result wherever it is used.

#include <cstring>

#include "host.h"
#include "match_internal.h"

namespace {

constexpr size_t PositionWords = (FlatLongestName + 1 + 63) / 64;

// One bit per name position, 0 to the name's end, position p in bit p % 64 of word p / 64;
// the `words` words of the name are in use.
struct Positions {
    uint64_t bits[PositionWords];
};

struct FlatName {
    const unsigned char* text;
    size_t length;
    size_t words;      // length / 64 + 1
    uint64_t lastWord; // the bits of the last word that stand for positions up to the end
};

// A pattern character as the name's characters are compared with it: a name character
// agrees when it equals `wanted` once `fold` is or-ed into it. For an ASCII letter fold is
// 0x20, which makes both cases lower case and changes no other byte into a letter; for
// every other character it is 0, an exact compare.
struct Wanted {
    unsigned char wanted;
    unsigned char fold;
};

Wanted WantedCharacter(unsigned char character) {
    auto lower = static_cast<unsigned char>(character | 0x20);
    unsigned char fold = lower >= 'a' && lower <= 'z' ? 0x20 : 0;
    return {static_cast<unsigned char>(character | fold), fold};
}

// Eight name characters as one number, the first in the lowest byte, whatever the
// processor's byte order.
uint64_t EightCharacters(const unsigned char* bytes) {
    uint64_t eight = 0;
    memcpy(&eight, bytes, sizeof eight);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    eight = __builtin_bswap64(eight);
#endif
    return eight;
}

constexpr uint64_t EveryByte = 0x0101'0101'0101'0101ULL;

// A bit for each of the eight characters that agree with `character`, the first character
// in bit 0. The bytes that equal `wanted` after the fold are the zero bytes of the
// difference; each gets its high bit set, and one multiplication gathers those eight bits
// into the top byte (the partial products never meet, so nothing carries).
uint64_t AgreeingEight(uint64_t eight, Wanted character) {
    uint64_t differ = (eight | EveryByte * character.fold) ^ (EveryByte * character.wanted);
    uint64_t low = 0x7f * EveryByte;
    uint64_t zero = ~(((differ & low) + low) | differ | low);
    return (zero >> 7) * 0x0102'0408'1020'4080ULL >> 56;
}

// The positions of word `w` whose name character agrees with `character`; never the end.
uint64_t AgreeingWord(const FlatName& name, size_t w, Wanted character) {
    const unsigned char* bytes = name.text + w * 64;
    size_t count = name.length - w * 64 < 64 ? name.length - w * 64 : 64;
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        bits |= AgreeingEight(EightCharacters(bytes + i), character) << i;
    for (; i < count; ++i) {
        bits |= uint64_t{(bytes[i] | character.fold) == character.wanted} << i;
    }
    return bits;
}

// Those of the positions `bits` of word `w` whose name character agrees with `character`.
// A few positions are looked at one by one; where there are more, the whole word.
constexpr int FewPositions = 6;

uint64_t AgreeingOf(const FlatName& name, size_t w, Wanted character, uint64_t bits) {
    uint64_t agreeing = 0;
    uint64_t left = bits;
    for (int looked = 0; left != 0 && looked < FewPositions; ++looked, left &= left - 1) {
        size_t position = w * 64 + static_cast<size_t>(__builtin_ctzll(left));
        if (position < name.length && (name.text[position] | character.fold) == character.wanted) {
            agreeing |= left & (~left + 1);
        }
    }
    return left == 0 ? agreeing : bits & AgreeingWord(name, w, character);
}

// The positions of word `w` that lie within the name, its end included.
uint64_t InWord(const FlatName& name, size_t w) {
    return w + 1 < name.words ? ~uint64_t{0} : name.lastWord;
}

void Clear(Positions& positions, const FlatName& name) {
    for (size_t w = 0; w < name.words; ++w) positions.bits[w] = 0;
}

void Copy(Positions& to, const Positions& from, const FlatName& name) {
    for (size_t w = 0; w < name.words; ++w) to.bits[w] = from.bits[w];
}

// Each step below maps the set in place and gives the union of its words: 0 when it has
// become empty, so that the rest of the alternative can be skipped.

// ?: every position but the end, taken one on.
uint64_t AnyStep(const FlatName& name, Positions& positions) {
    uint64_t carry = 0;
    uint64_t any = 0;
    for (size_t w = 0; w < name.words; ++w) {
        uint64_t bits = positions.bits[w];
        positions.bits[w] = (bits << 1 | carry) & InWord(name, w);
        any |= positions.bits[w];
        carry = bits >> 63;
    }
    return any;
}

// A character: every position whose name character agrees, taken one on.
uint64_t CharacterStep(const FlatName& name, Wanted character, Positions& positions) {
    uint64_t carry = 0;
    uint64_t any = 0;
    for (size_t w = 0; w < name.words; ++w) {
        uint64_t bits = positions.bits[w];
        if (bits != 0) bits = AgreeingOf(name, w, character, bits);
        positions.bits[w] = bits << 1 | carry;
        any |= positions.bits[w];
        carry = bits >> 63;
    }
    return any;
}

// Every position at which `run` matches, taken to the position after it, in place: one
// step per pattern character, as MatchRun takes them.
uint64_t RunEnds(const FlatName& name, const PatternNode* run, Positions& positions) {
    const auto* literal = reinterpret_cast<const unsigned char*>(run->literal);
    int32_t left = run->literalLength;
    uint64_t any = 1; // the set is not empty when it comes in
    while (left > 0 && any != 0) {
        unsigned char character = *literal++;
        --left;
        if (character == '%') continue;
        if (character == '?') {
            any = AnyStep(name, positions);
            continue;
        }
        if (character == '\'') {
            if (left == 0) { // nothing left to escape: the run never matches
                Clear(positions, name);
                return 0;
            }
            character = *literal++;
            --left;
        }
        any = CharacterStep(name, WantedCharacter(character), positions);
    }
    return any;
}

// #?: every position from the lowest one on. The set is not empty.
void AnyClosure(const FlatName& name, Positions& positions) {
    for (size_t w = 0; w < name.words; ++w) {
        uint64_t bits = positions.bits[w];
        if (bits == 0) continue;
        // The lowest bit and all above it, up to the end.
        positions.bits[w] = ~((bits & (~bits + 1)) - 1) & InWord(name, w);
        for (size_t above = w + 1; above < name.words; ++above) {
            positions.bits[above] = InWord(name, above);
        }
        return;
    }
}

// A repeated character: every position, and every position that a stretch of agreeing
// name characters leads to from it. Added to the agreeing positions A, a start s inside
// a stretch of A carries from s through the stretch's end: from the lowest start of each
// stretch on, the sum holds exactly the starts, and the complement of the sum within A
// are the other positions from there. So the agreeing positions that can be reached are
// (~(A + S & A) & A) | (S & A), and each leads one position on. The addition carries from
// word to word as one number does; A never holds the end, so nothing carries out of the
// last word.
void CharacterClosure(const FlatName& name, Wanted character, Positions& positions) {
    uint64_t carry = 0;
    uint64_t shifted = 0; // the top bit of the reached positions of the word below
    for (size_t w = 0; w < name.words; ++w) {
        uint64_t bits = positions.bits[w];
        if (bits == 0 && carry == 0) { // nothing reaches into this word
            positions.bits[w] = shifted;
            shifted = 0;
            continue;
        }
        uint64_t agreeing = AgreeingWord(name, w, character);
        uint64_t starts = bits & agreeing;
        uint64_t sum = 0;
        bool over = __builtin_add_overflow(agreeing, starts, &sum);
        over |= __builtin_add_overflow(sum, carry, &sum);
        carry = over ? 1 : 0;
        uint64_t reached = (~sum & agreeing) | starts;
        positions.bits[w] = bits | reached << 1 | shifted;
        shifted = reached >> 63;
    }
}

uint64_t ListEnds(const FlatName& name, const PatternNode* list, const Positions& starts,
                  Positions& ends);

// The elements of one alternative from `node` on: `positions` goes in as the starts, not
// empty, and comes out as the ends. A repetition keeps every position it is given, so only
// runs and groups can empty the set.
uint64_t SequenceEnds(const FlatName& name, const PatternNode* node, Positions& positions) {
    if (StackExhausted()) return 0; // the reserved stack has run out: undecided
    uint64_t any = 1;
    for (; node != nullptr && any != 0; node = node->next) {
        if (node->literalLength != 0) {
            any = RunEnds(name, node, positions);
        } else if (node->kind == RepetitionKind) {
            // A single-position element: ?, %, a character or a quoted character.
            const auto* element = reinterpret_cast<const unsigned char*>(node->sub->literal);
            if (node->sub->literalLength == 2) {
                CharacterClosure(name, WantedCharacter(element[1]), positions);
            } else if (element[0] == '?') {
                AnyClosure(name, positions);
            } else if (element[0] != '%') {
                CharacterClosure(name, WantedCharacter(element[0]), positions);
            }
        } else {
            Positions ends;
            any = ListEnds(name, node->sub, positions, ends);
            Copy(positions, ends, name);
        }
    }
    return any;
}

// The union of what the alternatives of `list` give, from starts that are not empty. An
// empty list (a group without an inside, or no tree at all) matches the empty string: the
// positions stay.
uint64_t ListEnds(const FlatName& name, const PatternNode* list, const Positions& starts,
                  Positions& ends) {
    if (list == nullptr) {
        Copy(ends, starts, name);
        return 1;
    }
    Clear(ends, name);
    uint64_t any = 0;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        Positions positions;
        Copy(positions, starts, name);
        if (SequenceEnds(name, alternative, positions) == 0) continue;
        for (size_t w = 0; w < name.words; ++w) ends.bits[w] |= positions.bits[w];
        any = 1;
    }
    return any;
}

// A run that covers exactly one name position: one pattern character other than a quote,
// or a quote with its character.
bool IsSinglePosition(const PatternNode* run) {
    if (run == nullptr || run->next != nullptr || run->alternative != nullptr) return false;
    if (run->literalLength == 1) return run->literal[0] != '\'';
    return run->literalLength == 2 && run->literal[0] == '\'';
}

struct FlatCensus {
    int64_t nodes;          // every node of the tree
    int64_t nothingRepeats; // repetitions of %
    int64_t mostNodes;      // the walk gives up beyond this many
};

// Walks an alternatives list and everything below it; false as soon as something is not
// flat, or the tree has more nodes than could ever fit under the guard.
bool CountFlat(const PatternNode* list, bool insideGroup, FlatCensus& census) {
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        for (const PatternNode* node = alternative; node != nullptr; node = node->next) {
            if (++census.nodes > census.mostNodes) return false;
            if (node->literalLength != 0) continue;
            if (node->kind == RepetitionKind) {
                if (insideGroup || !IsSinglePosition(node->sub)) return false;
                if (node->sub->literal[0] == '%') ++census.nothingRepeats;
            } else if (!CountFlat(node->sub, true, census)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// How deep the backtracking matcher can nest on a flat tree: one level for the call from
// outside, at most one per node (a run passes on one level deeper, a group's inside runs
// one deeper, an alternative after a run one deeper, a repetition's tries one deeper;
// the repeated element not counted), and one for each start of a repeated element.
// Repeated characters and ? each take one name character per start, so all of them
// together start at most `nameLength` times on the way to a level; a repetition of %
// starts at most `nameLength` times by itself. For #? that is two levels more than the
// name has characters, exactly what it takes.
int64_t FlatPatternLevels(const PatternNode* tree, size_t nameLength, int64_t mostLevels) {
    FlatCensus census{0, 0, mostLevels};
    if (!CountFlat(tree, false, census)) return -1;
    auto length = static_cast<int64_t>(nameLength);
    return 1 + census.nodes + length + census.nothingRepeats * length;
}

int32_t MatchFlatName(const char* name, size_t length, const PatternNode* tree) {
    if (length > FlatLongestName) return -1;
    FlatName flat{reinterpret_cast<const unsigned char*>(name), length, length / 64 + 1,
                  ~uint64_t{0} >> (63 - length % 64)};
    Positions starts;
    Clear(starts, flat);
    starts.bits[0] = 1;
    Positions ends;
    if (ListEnds(flat, tree, starts, ends) == 0) return -1;
    return (ends.bits[length / 64] >> (length % 64) & 1) != 0 ? 0 : -1;
}

int32_t MatchFlatPattern(const char* name, const PatternNode* tree) {
    return MatchFlatName(name, strlen(name), tree);
}
