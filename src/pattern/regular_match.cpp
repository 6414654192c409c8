// The regular reading of a tree: whether a name is in the ordinary regular language of the
// tree (a repetition any number of times, a group any one alternative), decided in time
// linear in the name and the pattern, with no level bound and no work limit.
//
// The backtracking matcher follows only paths of that language: its dropping of pending
// repetitions and its depth guard take paths away and never add one. So a name that the
// regular reading rejects does not match, and MatchPattern asks this reading first for the
// trees it backtracks; only names that it accepts are backtracked.
//
// The reading is a position automaton. Every pattern character of a run that takes a name
// character (a character, a quoted character, ?) is a position, numbered in the order of
// the text; a state is the set of positions that the name so far may have ended at, plus
// one more bit for "nothing read yet". One name character maps a state to the positions
// that may come next, restricted to those that take the character. Inside a run the next
// position is the one after (a shift of the whole set); where a run ends, the tree
// decides: one pass from the leaves up finds which elements a state leaves behind
// complete, and one pass from the root down which runs may begin next, as a repetition
// may begin again once its element is complete. Both passes go over the tree flattened
// into arrays, so a name costs no recursion.
//
// States met are kept with their transitions in a cache of bounded size, allocated once
// per tree, so that most name characters cost one table look-up; when the cache is full
// it is emptied and filled again, and a name then costs the two passes per character.

#include <algorithm>
#include <cstring>
#include <new>

#include "bits.h"
#include "host.h"
#include "match_internal.h"
#include "pattern.h"
#include "utf8.h"

namespace {

constexpr int32_t NoItem = -1;

// One node of the tree, as the passes see it. Items are numbered in the order of the
// text (a node before what it holds, then what follows it).
struct RegularItem {
    int32_t firstPosition;     // run: its first position; -1 for a run of nothing but %
    int32_t lastPosition;      // run: its last position; -1 as above
    int32_t previous;          // the element before it in its alternative; NoItem for the first
    int32_t sub;               // group or repetition: its first alternative's first item
    int32_t alternative;       // first items only: the next alternative's first item
    int32_t lastOfAlternative; // first items only: the last item of its alternative
    bool repetition;           // a repetition (a group when sub is set and this is false)
    bool run;                  // a run
    bool nullable;             // it may take no name character at all
};

// The prepared reading of one tree, and its cache of states.
struct RegularReading {
    const PatternNode* tree;
    int32_t itemCount;
    int32_t positionCount; // the start bit is bit positionCount
    size_t words;          // 64-bit words of a state
    RegularItem* items;
    int32_t* leavesFirst; // item numbers, every item after those it holds and those before it
    int32_t rootFirst;    // the first item of the tree's first alternative; NoItem for none
    bool rootNullable;
    // The fewest groups and repetitions around a position: the backtracking matcher takes
    // no name character in an activation shallower than one level more.
    int32_t shallowestTaking;
    // Character classes: characters that no position tells apart share a class. Class 0
    // is every character that no run names.
    int32_t classCount;
    uint16_t asciiClass[128]; // the class of each ASCII character
    int32_t* wideValues;      // the other characters that positions take, sorted
    int32_t wideCount;
    int32_t wideFirstClass; // the class of wideValues[0]; the others follow
    uint64_t* classMasks;   // per class: the positions that take its characters
    uint64_t* runInside;    // positions that follow another position of their run
    // Scratch of one transition.
    uint8_t* complete; // per item: the state leaves it complete
    uint8_t* upTo;     // per item: the state leaves its alternative complete up to it
    uint8_t* begins;   // per item: it may begin next
    uint64_t* next;
    // The cache: states, their transitions (-1 while unknown) and an open hash table.
    int32_t stateCapacity;
    int32_t stateCount;
    int64_t timesEmptied;
    uint64_t* stateBits;
    int32_t* transitions;
    uint8_t* accepting;
    uint8_t* dead; // the empty state: no name character leads anywhere from it
    int32_t* slots;
    size_t slotCount; // a power of two, at least twice stateCapacity
};

// Bytes of cache one tree may take; within them, at most MostStates states.
constexpr size_t CacheBytes = size_t{1} << 20;
constexpr int32_t MostStates = 4096;
constexpr int32_t FewestStates = 4;

// The prepared readings of the trees matched last, the most recent first: the walker
// matches the entries of one folder against one tree, and of nested folders against a few.
constexpr int ReadingsKept = 4;
RegularReading* ReadingsInUse[ReadingsKept] = {};

bool HasBit(const uint64_t* bits, int32_t position) {
    return (bits[position / 64] >> (position % 64) & 1) != 0;
}

void SetBit(uint64_t* bits, int32_t position) {
    bits[position / 64] |= uint64_t{1} << (position % 64);
}

// A character of a pattern or a name: its value (case folded) and the bytes it takes.
struct Character {
    int32_t value;
    int32_t length;
};

// A byte of its own past ASCII gets a value above every code point, so that it differs
// from every valid sequence, U+0080 to U+00FF included.
constexpr int32_t OwnByteValues = 0x110000;

Character CharacterAt(const unsigned char* text) {
    if (*text < 0x80) return {*text, 1};
    Utf8Character character = DecodeUtf8(text, SIZE_MAX);
    if (character.codePoint < 0) return {OwnByteValues + *text, 1};
    return {character.codePoint, static_cast<int32_t>(character.length)};
}

// A pattern character as its position takes it: ASCII letters in upper case, as FoldCase
// has them; the byte table gives a lower-case name letter its capital's class.
Character PatternCharacterAt(const unsigned char* text) {
    Character character = CharacterAt(text);
    if (character.value < 128)
        character.value = FoldCase(static_cast<unsigned char>(character.value));
    return character;
}

// What building a reading counts before it allocates.
struct Census {
    int32_t items;
    int32_t positions;
};

// The positions of a run's text, walked as MatchRun walks it. `wanted` gets, per position,
// the character it takes: -1 for ?, -2 for a quote with nothing left to escape, which
// takes no character at all.
int32_t RunPositions(const PatternNode* run, int32_t* wanted) {
    const auto* literal = reinterpret_cast<const unsigned char*>(run->literal);
    int32_t left = run->literalLength;
    int32_t positions = 0;
    while (left > 0) {
        unsigned char character = *literal;
        int32_t value = 0;
        int32_t taken = 1;
        if (character == '%') {
            ++literal;
            --left;
            continue;
        }
        if (character == '?') {
            value = -1;
        } else if (character == '\'') {
            if (left == 1) {
                value = -2;
            } else {
                Character quoted = PatternCharacterAt(literal + 1);
                value = quoted.value;
                taken = 1 + quoted.length;
            }
        } else {
            Character plain = PatternCharacterAt(literal);
            value = plain.value;
            taken = plain.length;
        }
        if (wanted != nullptr) wanted[positions] = value;
        ++positions;
        literal += taken;
        left -= taken;
    }
    return positions;
}

bool TakeCensus(const PatternNode* list, Census& census) {
    if (StackExhausted()) return false;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        for (const PatternNode* node = alternative; node != nullptr; node = node->next) {
            ++census.items;
            if (node->literalLength != 0) {
                census.positions += RunPositions(node, nullptr);
            } else if (!TakeCensus(node->sub, census)) {
                return false;
            }
        }
    }
    return true;
}

// Where the flattening stands: the next item and position numbers to give, and the
// characters of the positions given so far.
struct Flattening {
    RegularReading* reading;
    int32_t* wanted;
    int32_t nextItem;
    int32_t nextPosition;
    int32_t nextLeaf;
    int32_t depth;      // groups and repetitions around the list being numbered
    int32_t shallowest; // the fewest of them around a position so far
};

// Numbers the items of `list` and everything below, and gives whether the list may take
// no name character (an empty list does take none).
bool Flatten(const PatternNode* list, Flattening& flat) {
    RegularItem* items = flat.reading->items;
    bool listNullable = list == nullptr;
    int32_t previousHead = NoItem;
    for (const PatternNode* alternative = list; alternative != nullptr;
         alternative = alternative->alternative) {
        bool alternativeNullable = true;
        int32_t previous = NoItem;
        int32_t head = flat.nextItem;
        for (const PatternNode* node = alternative; node != nullptr; node = node->next) {
            int32_t number = flat.nextItem++;
            RegularItem& item = items[number];
            item = {-1, -1, previous, NoItem, NoItem, NoItem, false, false, false};
            if (node->literalLength != 0) {
                item.run = true;
                int32_t count = RunPositions(node, flat.wanted + flat.nextPosition);
                if (count > 0) {
                    item.firstPosition = flat.nextPosition;
                    item.lastPosition = flat.nextPosition + count - 1;
                    for (int32_t p = item.firstPosition + 1; p <= item.lastPosition; ++p) {
                        SetBit(flat.reading->runInside, p);
                    }
                    flat.nextPosition += count;
                }
                item.nullable = count == 0;
                if (count > 0 && flat.depth < flat.shallowest) flat.shallowest = flat.depth;
            } else {
                item.repetition = node->kind == RepetitionKind;
                item.sub = node->sub != nullptr ? flat.nextItem : NoItem;
                ++flat.depth;
                bool inside = Flatten(node->sub, flat);
                --flat.depth;
                item.nullable = item.repetition || inside;
            }
            alternativeNullable = alternativeNullable && item.nullable;
            flat.reading->leavesFirst[flat.nextLeaf++] = number;
            previous = number;
        }
        items[head].lastOfAlternative = previous;
        if (previousHead != NoItem) items[previousHead].alternative = head;
        previousHead = head;
        listNullable = listNullable || alternativeNullable;
    }
    return listNullable;
}

// The classes: one for each distinct character that some position takes, after class 0.
// ASCII characters find theirs in a table; every other character in the sorted list of
// the values that positions take, whose classes follow in the same order.
void AssignClasses(RegularReading& reading, const int32_t* wanted) {
    for (uint16_t& cls : reading.asciiClass) cls = 0;
    reading.classCount = 1;
    reading.wideCount = 0;
    for (int32_t p = 0; p < reading.positionCount; ++p) {
        int32_t value = wanted[p];
        if (value < 0) continue;
        if (value >= 128) {
            reading.wideValues[reading.wideCount++] = value;
        } else if (reading.asciiClass[value] == 0) {
            reading.asciiClass[value] = static_cast<uint16_t>(reading.classCount++);
        }
    }
    std::sort(reading.wideValues, reading.wideValues + reading.wideCount);
    reading.wideCount = static_cast<int32_t>(
        std::unique(reading.wideValues, reading.wideValues + reading.wideCount) -
        reading.wideValues);
    reading.wideFirstClass = reading.classCount;
    reading.classCount += reading.wideCount;
    // A lower-case letter folds to its capital: both share the capital's class.
    for (int letter = 'a'; letter <= 'z'; ++letter) {
        reading.asciiClass[letter] = reading.asciiClass[letter - 32];
    }
}

// The class of a character past ASCII: 0 for one that no position takes.
int32_t WideClassOf(const RegularReading& reading, int32_t value) {
    const int32_t* begin = reading.wideValues;
    const int32_t* end = begin + reading.wideCount;
    const int32_t* found = std::lower_bound(begin, end, value);
    if (found == end || *found != value) return 0;
    return reading.wideFirstClass + static_cast<int32_t>(found - reading.wideValues);
}

int32_t ClassOf(const RegularReading& reading, int32_t value) {
    return value < 128 ? reading.asciiClass[value] : WideClassOf(reading, value);
}

void FillClassMasks(RegularReading& reading, const int32_t* wanted) {
    size_t words = reading.words;
    for (int32_t p = 0; p < reading.positionCount; ++p) {
        int32_t value = wanted[p];
        if (value == -2) continue; // takes nothing
        if (value == -1) {         // ?, in every class
            for (int32_t cls = 0; cls < reading.classCount; ++cls) {
                SetBit(reading.classMasks + static_cast<size_t>(cls) * words, p);
            }
        } else {
            SetBit(reading.classMasks + static_cast<size_t>(ClassOf(reading, value)) * words, p);
        }
    }
}

void ReleaseReading(RegularReading* reading) {
    if (reading == nullptr) return;
    delete[] reading->items;
    delete[] reading->leavesFirst;
    delete[] reading->classMasks;
    delete[] reading->wideValues;
    delete[] reading->runInside;
    delete[] reading->complete;
    delete[] reading->upTo;
    delete[] reading->begins;
    delete[] reading->next;
    delete[] reading->stateBits;
    delete[] reading->transitions;
    delete[] reading->accepting;
    delete[] reading->dead;
    delete[] reading->slots;
    delete reading;
}

template <typename T>
bool Allocate(T*& array, size_t count) {
    array = new (std::nothrow) T[count]();
    return array != nullptr;
}

void EmptyCache(RegularReading& reading) {
    reading.stateCount = 0;
    ++reading.timesEmptied;
    for (size_t s = 0; s < reading.slotCount; ++s) reading.slots[s] = -1;
}

// The reading of `tree`, or NULL without the memory or the stack for it.
RegularReading* PrepareReading(const PatternNode* tree) {
    Census census{0, 0};
    if (!TakeCensus(tree, census)) return nullptr;
    auto* reading = new (std::nothrow) RegularReading();
    if (reading == nullptr) return nullptr;
    reading->tree = tree;
    reading->itemCount = census.items;
    reading->positionCount = census.positions;
    reading->words = static_cast<size_t>(census.positions) / 64 + 1;
    auto items = static_cast<size_t>(census.items) + 1;
    size_t words = reading->words;
    int32_t* wanted = new (std::nothrow) int32_t[static_cast<size_t>(census.positions) + 1];
    bool allocated = wanted != nullptr && Allocate(reading->items, items) &&
                     Allocate(reading->leavesFirst, items) && Allocate(reading->runInside, words) &&
                     Allocate(reading->wideValues, static_cast<size_t>(census.positions) + 1) &&
                     Allocate(reading->complete, items) && Allocate(reading->upTo, items) &&
                     Allocate(reading->begins, items) && Allocate(reading->next, words);
    bool nullable = false;
    if (allocated) {
        Flattening flat{reading, wanted, 0, 0, 0, 0, NoTakingLevel};
        nullable = Flatten(tree, flat);
        reading->shallowestTaking = flat.shallowest;
        AssignClasses(*reading, wanted);
        allocated = Allocate(reading->classMasks, static_cast<size_t>(reading->classCount) * words);
        if (allocated) FillClassMasks(*reading, wanted);
    }
    delete[] wanted;
    if (!allocated || StackExhausted()) {
        ReleaseReading(reading);
        return nullptr;
    }
    reading->rootFirst = tree != nullptr ? 0 : NoItem;
    reading->rootNullable = nullable;

    size_t stateBytes = words * 8 + static_cast<size_t>(reading->classCount) * 4 + 2 + 8;
    size_t capacity = CacheBytes / stateBytes;
    if (capacity > MostStates) capacity = MostStates;
    if (capacity < FewestStates) capacity = FewestStates;
    reading->stateCapacity = static_cast<int32_t>(capacity);
    reading->slotCount = 1;
    while (reading->slotCount < 2 * capacity) reading->slotCount *= 2;
    if (!Allocate(reading->stateBits, capacity * words) ||
        !Allocate(reading->transitions, capacity * static_cast<size_t>(reading->classCount)) ||
        !Allocate(reading->accepting, capacity) || !Allocate(reading->dead, capacity) ||
        !Allocate(reading->slots, reading->slotCount)) {
        ReleaseReading(reading);
        return nullptr;
    }
    EmptyCache(*reading);
    return reading;
}

// The leaves-up pass: which items the state leaves complete, and up to which items their
// alternatives are complete. Gives whether the whole tree is complete: the name read so
// far is in the language.
bool MarkComplete(RegularReading& reading, const uint64_t* state) {
    const RegularItem* items = reading.items;
    for (int32_t i = 0; i < reading.itemCount; ++i) {
        int32_t number = reading.leavesFirst[i];
        const RegularItem& item = items[number];
        bool complete = false;
        if (item.run) {
            complete = item.lastPosition >= 0 && HasBit(state, item.lastPosition);
        } else {
            for (int32_t head = item.sub; head != NoItem && !complete;
                 head = items[head].alternative) {
                complete = reading.upTo[items[head].lastOfAlternative] != 0;
            }
        }
        reading.complete[number] = complete;
        bool before = item.previous != NoItem && reading.upTo[item.previous] != 0;
        reading.upTo[number] = complete || (item.nullable && before);
    }
    bool atStart = HasBit(state, reading.positionCount);
    if (atStart && reading.rootNullable) return true;
    for (int32_t head = reading.rootFirst; head != NoItem; head = items[head].alternative) {
        if (reading.upTo[items[head].lastOfAlternative] != 0) return true;
    }
    return false;
}

// The root-down pass, after MarkComplete of the same state: the positions that may come
// next, into reading.next.
void MarkNext(RegularReading& reading, const uint64_t* state) {
    const RegularItem* items = reading.items;
    uint64_t carry = 0;
    for (size_t w = 0; w < reading.words; ++w) {
        reading.next[w] = (state[w] << 1 | carry) & reading.runInside[w];
        carry = state[w] >> 63;
    }
    bool atStart = HasBit(state, reading.positionCount);
    for (int32_t head = reading.rootFirst; head != NoItem; head = items[head].alternative) {
        reading.begins[head] = atStart;
    }
    for (int32_t number = 0; number < reading.itemCount; ++number) {
        const RegularItem& item = items[number];
        if (item.previous != NoItem) {
            int32_t previous = item.previous;
            reading.begins[number] = reading.complete[previous] ||
                                     (items[previous].nullable && reading.begins[previous]);
        }
        bool begins = reading.begins[number] != 0;
        if (item.run) {
            if (begins && item.firstPosition >= 0) SetBit(reading.next, item.firstPosition);
            continue;
        }
        // A repetition begins its element again once the element is complete.
        bool inside = begins || (item.repetition && reading.complete[number] != 0);
        for (int32_t head = item.sub; head != NoItem; head = items[head].alternative) {
            reading.begins[head] = inside;
        }
    }
}

// Where the cache keeps the state that `state` goes to on a character of class `cls`.
int32_t& TransitionOf(RegularReading& reading, int32_t state, int32_t cls) {
    return reading
        .transitions[static_cast<size_t>(state) * static_cast<size_t>(reading.classCount) +
                     static_cast<size_t>(cls)];
}

uint64_t HashState(const uint64_t* bits, size_t words) {
    uint64_t hash = 0x9e37'79b9'7f4a'7c15ULL;
    for (size_t w = 0; w < words; ++w) hash = (hash ^ bits[w]) * 0xff51'afd7'ed55'8ccdULL;
    return hash ^ hash >> 29;
}

// The number of the state `bits` in the cache, added if it is new; the cache is emptied
// first when it is full.
int32_t StateNumber(RegularReading& reading, const uint64_t* bits) {
    size_t words = reading.words;
    size_t mask = reading.slotCount - 1;
    // The mask keeps the hash below slotCount, which is a size_t: no bits are lost.
    auto slot = static_cast<size_t>(HashState(bits, words) & mask);
    for (;; slot = (slot + 1) & mask) {
        int32_t number = reading.slots[slot];
        if (number < 0) break;
        const uint64_t* known = reading.stateBits + static_cast<size_t>(number) * words;
        if (memcmp(known, bits, words * 8) == 0) return number;
    }
    if (reading.stateCount == reading.stateCapacity) {
        EmptyCache(reading);
        slot = static_cast<size_t>(HashState(bits, words) & mask);
        while (reading.slots[slot] >= 0) slot = (slot + 1) & mask;
    }
    int32_t number = reading.stateCount++;
    uint64_t* stored = reading.stateBits + static_cast<size_t>(number) * words;
    memcpy(stored, bits, words * 8);
    for (int32_t cls = 0; cls < reading.classCount; ++cls) TransitionOf(reading, number, cls) = -1;
    bool empty = true;
    for (size_t w = 0; w < words; ++w) empty = empty && bits[w] == 0;
    reading.dead[number] = empty;
    reading.accepting[number] = MarkComplete(reading, stored);
    reading.slots[slot] = number;
    return number;
}

int32_t StartState(RegularReading& reading) {
    for (size_t w = 0; w < reading.words; ++w) reading.next[w] = 0;
    SetBit(reading.next, reading.positionCount);
    return StateNumber(reading, reading.next);
}

// The state after `state` reads a character of class `cls`. The cache may be emptied on
// the way, so the result may be the only state left in it.
int32_t Transition(RegularReading& reading, int32_t state, int32_t cls) {
    size_t words = reading.words;
    const uint64_t* bits = reading.stateBits + static_cast<size_t>(state) * words;
    MarkComplete(reading, bits);
    MarkNext(reading, bits);
    const uint64_t* takes = reading.classMasks + static_cast<size_t>(cls) * words;
    for (size_t w = 0; w < words; ++w) reading.next[w] &= takes[w];
    int64_t emptied = reading.timesEmptied;
    int32_t after = StateNumber(reading, reading.next);
    // Where the cache was emptied on the way, `state` is gone: nothing to record it in.
    if (reading.timesEmptied == emptied) {
        TransitionOf(reading, state, cls) = after;
    }
    return after;
}

// The prepared reading of `tree`, from those kept or made now; NULL without memory.
RegularReading* ReadingOf(const PatternNode* tree) {
    int found = ReadingsKept - 1;
    for (int i = 0; i < ReadingsKept; ++i) {
        if (ReadingsInUse[i] != nullptr && ReadingsInUse[i]->tree == tree) {
            found = i;
            break;
        }
    }
    RegularReading* reading = ReadingsInUse[found];
    if (reading == nullptr || reading->tree != tree) {
        ReleaseReading(reading);
        reading = PrepareReading(tree);
    }
    for (int i = found; i > 0; --i) ReadingsInUse[i] = ReadingsInUse[i - 1];
    ReadingsInUse[0] = reading;
    return reading;
}

} // namespace

int32_t MatchRegular(const char* name, size_t length, const PatternNode* tree) {
    RegularReading* reading = ReadingOf(tree);
    if (reading == nullptr) return Undecided;
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    const unsigned char* end = text + length;
    int32_t state = StartState(*reading);
    while (text < end) {
        int32_t cls = 0;
        if (*text < 0x80) {
            cls = reading->asciiClass[*text++];
        } else {
            Character character = CharacterAt(text);
            text += character.length;
            cls = WideClassOf(*reading, character.value);
        }
        int32_t following = TransitionOf(*reading, state, cls);
        state = following >= 0 ? following : Transition(*reading, state, cls);
        if (reading->dead[state] != 0) return -1;
    }
    return reading->accepting[state] != 0 ? 0 : -1;
}

int32_t ShallowestTakingLevel(const PatternNode* tree) {
    const RegularReading* reading = ReadingOf(tree);
    if (reading == nullptr) return 1; // unknown: no level is ruled out
    if (reading->shallowestTaking == NoTakingLevel) return NoTakingLevel;
    return 1 + reading->shallowestTaking;
}

void ForgetRegularReading(const PatternNode* tree) {
    for (RegularReading*& reading : ReadingsInUse) {
        if (reading != nullptr && reading->tree == tree) {
            ReleaseReading(reading);
            reading = nullptr;
        }
    }
}
