// The linear matcher: a table over the positions of the name, for the trees on which the
// backtracking matcher gives the ordinary regular-language result.
//
// Those are the trees in which every repeated element is a single position: ?, a
// character, a quoted character, %, a group whose alternatives are each one such position
// (or such a group), or nothing at all (`a#|b`). Groups anywhere else hold runs,
// repetitions and groups freely. Such an element pushes nothing onto the continuation
// chain while it runs, so the backtracking matcher never meets a pending repetition below
// a chain entry and never drops one: each count of a repetition repeats its element that
// many times and goes on with what follows, every alternative is tried from the chain as
// it was, and the matcher finds a match exactly when ordinary wildcard matching does.
// Once an element holds a repetition, or a group with more than one node in a row, the
// element pushes its own entries above the repetition's, and the dropping of pending
// repetitions makes the result differ: #(a#b)b misses abAAab. Those trees, and the
// regular ones with longer runs in a repeated element (#(ab)), stay with the backtracking
// matcher.
//
// The matcher keeps the set of name positions at which the current element may start, as
// a bit table with one bit per position from 0 to the name's end, and maps it element by
// element to the set at which the element may end, a word of 64 positions at a time. A
// run takes it one pattern character at a time: a character keeps the positions whose
// name character agrees with it and moves them one on (a shift), ? moves every position
// but the end one on, % leaves the set alone. A group takes the union of what its
// alternatives give. A repetition takes the closure: #? every position from the lowest one
// on, a repeated character or group of characters every position that a stretch of
// agreeing name characters leads to (an addition carries through each stretch), #% and #
// the set as it is. The name matches when the set after the last element of some top
// alternative holds the name's end. The work is the number of pattern characters times
// the name's length in words, whatever the pattern; the backtracking matcher's grows with
// the name's length to the power of the repetitions. The tests hold it against the same
// table computed one position at a time (tests/support/flat_reference.h).
//
// The backtracking matcher also fails a name whose every match would nest its activations
// deeper than the depth guard allows. A try that fails gives back what it wrote, so with
// the guard it matches exactly when some way of matching stays within the guard; the
// levels of a way of matching are a sum of fixed steps: one after each run, one into a
// group, one into each repetition try, one into each alternative after an alternative
// that starts with a run, and per start of a repeated element what the chosen alternative
// of that element takes. FlatLevelBound gives a level that the shallowest match never
// exceeds; where that lies within the guard, the bit table alone decides. Otherwise
// FlatMatchLevel computes the shallowest level itself, with a table of levels in place of
// the bit table, and the name matches when that lies within the guard.

#include "bits.h"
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
// AsciiCaseBit, which makes both cases lower case and changes no other byte into a letter;
// for every other character it is 0, an exact compare.
struct Wanted {
    unsigned char wanted;
    unsigned char fold;
};

Wanted WantedCharacter(unsigned char character) {
    unsigned char fold = IsAsciiLetter(character) ? AsciiCaseBit : 0;
    return {static_cast<unsigned char>(character | fold), fold};
}

// A bit for each of the eight name characters from `bytes` on that agree with `character`,
// the first character in bit 0.
uint64_t AgreeingEight(const unsigned char* bytes, Wanted character) {
    uint64_t eight = LoadWord(bytes, std::endian::little) | EveryByte * character.fold;
    return BytesEqualTo(eight, character.wanted);
}

// The positions of word `w` whose name character agrees with `character`; never the end.
uint64_t AgreeingWord(const FlatName& name, size_t w, Wanted character) {
    const unsigned char* bytes = name.text + w * 64;
    size_t count = name.length - w * 64 < 64 ? name.length - w * 64 : 64;
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) bits |= AgreeingEight(bytes + i, character) << i;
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

// A run that covers exactly one name position: one pattern character other than a quote,
// or a quote with its character.
bool IsSinglePosition(const PatternNode* run) {
    if (run->literal[0] != '\'')
        return run->literalLength == static_cast<int32_t>(CharacterLength(run->literal));
    return run->literalLength > 1 &&
           run->literalLength == 1 + static_cast<int32_t>(CharacterLength(run->literal + 1));
}

// Whether `list` may be a repeated element: each alternative one node, a single-position
// run or a group (empty, or of the same kind). An empty list is the repetition of nothing.
bool IsPositionList(const PatternNode* list) {
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        if (alternative->next != nullptr) return false;
        if (alternative->literalLength != 0) {
            if (!IsSinglePosition(alternative)) return false;
        } else if (alternative->kind == RepetitionKind || !IsPositionList(alternative->sub)) {
            return false;
        }
    }
    return true;
}

// Whether some alternative of the repeated element `list` is ?.
bool TakesAny(const PatternNode* list) {
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        if (alternative->literalLength != 0 ? alternative->literal[0] == '?'
                                            : TakesAny(alternative->sub)) {
            return true;
        }
    }
    return false;
}

// The positions of word `w` whose name character some alternative of the repeated element
// `list` takes (? aside: TakesAny is asked first); never the end.
uint64_t ElementAgreeing(const FlatName& name, size_t w, const PatternNode* list) {
    uint64_t agreeing = 0;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        if (alternative->literalLength == 0) {
            agreeing |= ElementAgreeing(name, w, alternative->sub);
            continue;
        }
        const auto* element = reinterpret_cast<const unsigned char*>(alternative->literal);
        unsigned char character = element[0] == '\'' ? element[1] : element[0];
        // A character past ASCII, or %, takes no character of an ASCII name.
        bool takesNothing =
            character >= 0x80 || (element[0] == '%' && alternative->literalLength == 1);
        if (!takesNothing) agreeing |= AgreeingWord(name, w, WantedCharacter(character));
    }
    return agreeing;
}

// A repeated element of characters: every position, and every position that a stretch of
// agreeing name characters leads to from it. Added to the agreeing positions A, a start s
// inside a stretch of A carries from s through the stretch's end: from the lowest start of
// each stretch on, the sum holds exactly the starts, and the complement of the sum within
// A are the other positions from there. So the agreeing positions that can be reached are
// (~(A + S & A) & A) | (S & A), and each leads one position on. The addition carries from
// word to word as one number does; A never holds the end, so nothing carries out of the
// last word.
void ElementClosure(const FlatName& name, const PatternNode* list, Positions& positions) {
    uint64_t carry = 0;
    uint64_t shifted = 0; // the top bit of the reached positions of the word below
    for (size_t w = 0; w < name.words; ++w) {
        uint64_t bits = positions.bits[w];
        if (bits == 0 && carry == 0) { // nothing reaches into this word
            positions.bits[w] = shifted;
            shifted = 0;
            continue;
        }
        uint64_t agreeing = ElementAgreeing(name, w, list);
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

// A repetition: the positions it may end at, in place. It keeps every position it is
// given (no repetition at all), so the set stays as full as it came in.
void RepetitionEnds(const FlatName& name, const PatternNode* element, Positions& positions) {
    if (element == nullptr) return; // nothing to repeat
    if (TakesAny(element)) {
        AnyClosure(name, positions);
    } else {
        ElementClosure(name, element, positions);
    }
}

// The union of what the alternatives of `list` give, in place: `positions` goes in as the
// starts, not empty, and comes out as the ends. An empty list (a group without an inside,
// or no tree at all) matches the empty string: the positions stay. One frame per group
// level: a group recurses from the loop over its elements, and the two tables are used
// only where there is more than one alternative.
uint64_t ListEnds(const FlatName& name, const PatternNode* list, Positions& positions) {
    if (LatchStackExhausted()) return 0; // the reserved stack has run out: undecided
    if (list == nullptr) return 1;
    bool several = list->alternative != nullptr;
    Positions starts;
    Positions alternativeEnds;
    if (several) {
        Copy(starts, positions, name);
        Clear(positions, name);
    }
    uint64_t anyEnd = 0;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        Positions& here = !several ? positions : alternativeEnds;
        if (several) Copy(here, starts, name);
        uint64_t any = 1;
        for (const PatternNode* node = alternative; node != nullptr && any != 0;
             node = node->next) {
            if (node->literalLength != 0) {
                any = RunEnds(name, node, here);
            } else if (node->kind == RepetitionKind) {
                RepetitionEnds(name, node->sub, here);
            } else {
                any = ListEnds(name, node->sub, here);
            }
        }
        if (any == 0) continue;
        anyEnd = 1;
        if (several) {
            for (size_t w = 0; w < name.words; ++w) positions.bits[w] |= here.bits[w];
        }
    }
    if (!several && anyEnd == 0) Clear(positions, name);
    return anyEnd;
}

// The levels that one start of a repeated element takes at most: the alternative's entry
// (one for each earlier alternative that starts with a run), then one after a run, or one
// into a group and what its own alternatives take.
int64_t LongestIteration(const PatternNode* list) {
    int64_t longest = 0;
    int64_t entry = 0;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        int64_t own = 1;
        if (alternative->literalLength == 0) own += LongestIteration(alternative->sub);
        if (entry + own > longest) longest = entry + own;
        if (alternative->literalLength != 0) ++entry;
    }
    return longest;
}

struct LinearCensus {
    int64_t nodes;         // nodes outside repeated elements
    int64_t longestRepeat; // the most levels one start of a repeated element takes
};

// Walks an alternatives list and everything below it; false as soon as a repeated element
// is more than a single position.
bool TakeCensus(const PatternNode* list, LinearCensus& census) {
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        for (const PatternNode* node = alternative; node != nullptr; node = node->next) {
            ++census.nodes;
            if (node->literalLength != 0) continue;
            if (node->kind == RepetitionKind) {
                if (!IsPositionList(node->sub)) return false;
                int64_t iteration = LongestIteration(node->sub);
                if (iteration > census.longestRepeat) census.longestRepeat = iteration;
            } else if (!TakeCensus(node->sub, census)) {
                return false;
            }
        }
    }
    return true;
}

// Levels of the backtracking matcher, one per name position: the shallowest level at which
// an activation stands at the current element with the position there. Levels beyond the
// guard are as good as unreached, since levels only grow along a way of matching.
constexpr uint16_t Unreached = UINT16_MAX;

struct Levels {
    uint16_t at[FlatLevelLongestName + 1];
};

struct LevelName {
    const char* text;
    size_t length;
    uint16_t deepest; // the guard's bound
};

// `level` taken `steps` deeper, or Unreached beyond the guard.
uint16_t Deeper(const LevelName& name, uint16_t level, int32_t steps) {
    if (level == Unreached || level + steps > name.deepest) return Unreached;
    return static_cast<uint16_t>(level + steps);
}

void StepAll(const LevelName& name, Levels& levels) {
    for (size_t p = 0; p <= name.length; ++p) levels.at[p] = Deeper(name, levels.at[p], 1);
}

// The fewest levels one start of the repeated element `list` takes for the character at
// `position`, or Unreached when no alternative takes it. Alternatives that take nothing are
// never the shallowest way: the repetition's smaller count does without them.
int32_t IterationLevels(const char* position, const PatternNode* list) {
    int32_t fewest = Unreached;
    int32_t entry = 0;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        int32_t own = Unreached;
        if (alternative->literalLength != 0) {
            if (MatchRun(position, alternative) == position + CharacterLength(position)) own = 1;
        } else {
            int32_t inside = IterationLevels(position, alternative->sub);
            if (inside != Unreached) own = 1 + inside;
        }
        if (own != Unreached && entry + own < fewest) fewest = entry + own;
        if (alternative->literalLength != 0) ++entry;
    }
    return fewest;
}

// A run, in place: each start moves by the same number of characters, so walking down
// from the end reads every start before an end overwrites it.
void RunLevels(const LevelName& name, const PatternNode* run, Levels& levels) {
    for (size_t p = name.length + 1; p-- > 0;) {
        uint16_t level = levels.at[p];
        levels.at[p] = Unreached;
        if (level == Unreached) continue;
        const char* after = MatchRun(name.text + p, run);
        if (after == nullptr) continue;
        auto end = static_cast<size_t>(after - name.text);
        uint16_t deeper = Deeper(name, level, 1);
        if (deeper < levels.at[end]) levels.at[end] = deeper;
    }
}

// A repetition, in place: every try runs one level deeper; a count of n starts the element
// n times, each start as deep as its alternative takes, and each takes one character.
void RepetitionLevels(const LevelName& name, const PatternNode* element, Levels& levels) {
    StepAll(name, levels);
    if (element == nullptr) return;
    size_t next = 0;
    for (size_t p = 0; p < name.length; p = next) {
        // The character's bytes as the name's length bounds them: next never passes it.
        next =
            p + Utf8Length(reinterpret_cast<const unsigned char*>(name.text) + p, name.length - p);
        if (levels.at[p] == Unreached) continue;
        uint16_t deeper = Deeper(name, levels.at[p], IterationLevels(name.text + p, element));
        if (deeper < levels.at[next]) levels.at[next] = deeper;
    }
}

// The shallowest levels after the alternatives of `list`, in place, as ListEnds has them:
// the alternatives side by side, each entered as deep as the backtracking matcher enters
// it; one frame per group level.
void ListLevels(const LevelName& name, const PatternNode* list, Levels& levels) {
    if (LatchStackExhausted()) return; // the reserved stack has run out: FlatMatchLevel fails
    if (list == nullptr) return;
    bool several = list->alternative != nullptr;
    Levels starts;
    Levels alternativeLevels;
    if (several) {
        starts = levels;
        for (size_t p = 0; p <= name.length; ++p) levels.at[p] = Unreached;
    }
    int32_t entry = 0;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        Levels& here = !several ? levels : alternativeLevels;
        if (several) {
            for (size_t p = 0; p <= name.length; ++p) {
                here.at[p] = Deeper(name, starts.at[p], entry);
            }
        }
        for (const PatternNode* node = alternative; node != nullptr; node = node->next) {
            if (node->literalLength != 0) {
                RunLevels(name, node, here);
            } else if (node->kind == RepetitionKind) {
                RepetitionLevels(name, node->sub, here);
            } else {
                StepAll(name, here);
                ListLevels(name, node->sub, here);
            }
        }
        if (several) {
            for (size_t p = 0; p <= name.length; ++p) {
                if (here.at[p] < levels.at[p]) levels.at[p] = here.at[p];
            }
        }
        if (alternative->literalLength != 0) ++entry;
    }
}

} // namespace

// The shallowest match takes at most one level for the call from outside, one per node
// outside the repeated elements (the node's own step, or the entry of the alternative it
// starts), and for each name character at most what the costliest start of a repeated
// element takes: it needs no start that takes no character. For #? that is two levels
// more than the name has characters, exactly what it takes.
int64_t FlatLevelBound(const PatternNode* tree, size_t nameLength) {
    LinearCensus census{0, 0};
    if (!TakeCensus(tree, census)) return -1;
    return 1 + census.nodes + static_cast<int64_t>(nameLength) * census.longestRepeat;
}

int32_t FlatMatchLevel(const char* name, size_t length, const PatternNode* tree,
                       int32_t deepestLevel) {
    if (length > FlatLevelLongestName || deepestLevel < 1) return -1;
    LevelName levelName{
        name, length,
        static_cast<uint16_t>(deepestLevel < Unreached ? deepestLevel : Unreached - 1)};
    Levels levels;
    for (size_t p = 0; p <= length; ++p) levels.at[p] = Unreached;
    levels.at[0] = 1; // the call from outside
    ListLevels(levelName, tree, levels);
    if (LatchStackExhausted()) return -1; // undecided: the walker fails the expansion
    return levels.at[length] == Unreached ? -1 : levels.at[length];
}

// The word-wide table compares bytes, which are the characters of an ASCII name only.
int32_t MatchFlatAscii(const char* name, size_t length, const PatternNode* tree) {
    if (length > FlatLongestName) return -1;
    FlatName flat{reinterpret_cast<const unsigned char*>(name), length, length / 64 + 1,
                  ~uint64_t{0} >> (63 - length % 64)};
    Positions positions;
    Clear(positions, flat);
    positions.bits[0] = 1;
    if (ListEnds(flat, tree, positions) == 0) return -1;
    return (positions.bits[length / 64] >> (length % 64) & 1) != 0 ? 0 : -1;
}
