// The linear matcher for flat patterns: a table over the positions of the name.
//
// A flat pattern is one whose repetitions each repeat a single-position element (a run of
// one pattern character: ?, a character, a quoted character or %) and stand outside every
// group, and whose groups hold no repetition. For such a tree the backtracking matcher
// finds a match exactly when ordinary wildcard matching does, so its result can be had
// without backtracking: the matcher keeps the set of name positions at which the current
// element may start, as a bit table with one bit per position from 0 to the name's end,
// and maps it element by element to the set at which the element may end. A run takes
// every start at which it matches to the position after it; a group takes the union of
// what its alternatives give; a repetition takes the closure, one pass from the first
// position to the last (a start at which the element matches adds the position after it,
// which the pass then reaches in turn). The name matches when the set after the last
// element of some top alternative holds the name's end. The work is the number of nodes
// times the name's length, whatever the pattern; the backtracking matcher's grows with
// the name's length to the power of the repetitions.
//
// The backtracking matcher also fails a name whose match would nest its activations
// deeper than the depth guard allows. FlatPatternLevels bounds how deep it can nest on a
// given flat tree and name length; MatchPattern takes this matcher only where that bound
// lies within the guard, so both give the same result wherever it is used.

#include <cstring>

#include "match_internal.h"

namespace {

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

void Clear(Positions& positions, const FlatName& name) {
    memset(positions.bits, 0, name.words * sizeof positions.bits[0]);
}

void Copy(Positions& to, const Positions& from, const FlatName& name) {
    memcpy(to.bits, from.bits, name.words * sizeof to.bits[0]);
}

void Add(Positions& positions, size_t position) {
    positions.bits[position / 64] |= uint64_t{1} << (position % 64);
}

bool IsEmpty(const Positions& positions, const FlatName& name) {
    for (size_t w = 0; w < name.words; ++w) {
        if (positions.bits[w] != 0) return false;
    }
    return true;
}

// Every position at which `run` matches, from `starts`, taken to the position after it.
void RunEnds(const FlatName& name, const PatternNode* run, const Positions& starts,
             Positions& ends) {
    Clear(ends, name);
    for (size_t w = 0; w < name.words; ++w) {
        for (uint64_t bits = starts.bits[w]; bits != 0; bits &= bits - 1) {
            size_t position = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            const char* after = MatchRun(name.text + position, run);
            if (after != nullptr) Add(ends, static_cast<size_t>(after - name.text));
        }
    }
}

// The closure of a repetition of the single-position run `element`, in place: one pass
// upwards, which meets every position that it adds (each lies after the one it came from).
void RepetitionEnds(const FlatName& name, const PatternNode* element, Positions& positions) {
    for (size_t w = 0; w < name.words; ++w) {
        uint64_t done = 0; // the bits of this word already taken
        for (uint64_t bits = positions.bits[w]; bits != 0; bits = positions.bits[w] & ~done) {
            uint64_t lowest = bits & (~bits + 1);
            done |= lowest;
            size_t position = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            if (position >= name.length) break;
            const char* after = MatchRun(name.text + position, element);
            if (after != nullptr) Add(positions, static_cast<size_t>(after - name.text));
        }
    }
}

void ListEnds(const FlatName& name, const PatternNode* list, const Positions& starts,
              Positions& ends);

// The elements of one alternative from `node` on: `positions` goes in as the starts and
// comes out as the ends.
void SequenceEnds(const FlatName& name, const PatternNode* node, Positions& positions) {
    for (; node != nullptr && !IsEmpty(positions, name); node = node->next) {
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
void ListEnds(const FlatName& name, const PatternNode* list, const Positions& starts,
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

int32_t MatchFlatPattern(const char* name, const PatternNode* tree) {
    FlatName flat{name, strlen(name), 0};
    if (flat.length > FlatLongestName) return -1;
    flat.words = flat.length / 64 + 1;
    Positions starts;
    Clear(starts, flat);
    Add(starts, 0);
    Positions ends;
    ListEnds(flat, tree, starts, ends);
    return (ends.bits[flat.length / 64] >> (flat.length % 64) & 1) != 0 ? 0 : -1;
}
