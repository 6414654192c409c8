// The memory of failed states of one backtracking call. A state is a name position and a
// continuation chain; the chains are kept as links numbered once each (hash-consed), so a
// state is two numbers, and the chains of a search, which share their bottoms, share
// their links. Both tables are open hash tables, allocated once at their whole size within
// MatchMemoryBytes and filled to three quarters at most: a table that grew would leave its
// smaller copies behind in the allocator, and the memory of the process would pass the
// bound. The allocator's fresh pages cost nothing until a state is written into them.

#include "failure_memory.h"

#include <cstdlib>

namespace {

// A chain longer than this is not remembered: walking it would cost more than it saves.
constexpr size_t LongestChain = 64;
// Link numbers are 32 bits, whatever bound the tests set.
constexpr size_t MostStateSlots = size_t{1} << 30;

uint64_t Mix(uint64_t hash, uint64_t value) {
    hash = (hash ^ value) * 0x9e37'79b9'7f4a'7c15ULL;
    return hash ^ hash >> 29;
}

uint64_t LinkHash(const PatternNode* node, int32_t repeatsLeft, uint32_t below) {
    return Mix(Mix(Mix(0x5851'f42d'4c95'7f2dULL, reinterpret_cast<uintptr_t>(node)),
                   static_cast<uint32_t>(repeatsLeft)),
               below);
}

uint64_t StateHash(uint32_t chain, uint32_t position) {
    return Mix(Mix(0x2545'f491'4f6c'dd1dULL, chain), position);
}

// The slot of link (node, repeatsLeft, below), or the free slot where it would go.
uint32_t* LinkSlot(const FailureMemory& memory, const PatternNode* node, int32_t repeatsLeft,
                   uint32_t below) {
    size_t mask = memory.linkSlotCount - 1;
    for (auto slot = static_cast<size_t>(LinkHash(node, repeatsLeft, below) & mask);;
         slot = (slot + 1) & mask) {
        uint32_t number = memory.linkSlots[slot];
        if (number == 0) return &memory.linkSlots[slot];
        const ChainLink& link = memory.links[number];
        if (link.node == node && link.repeatsLeft == repeatsLeft && link.below == below)
            return &memory.linkSlots[slot];
    }
}

FailedState* StateSlot(const FailureMemory& memory, uint32_t chain, uint32_t position) {
    size_t mask = memory.stateSlots - 1;
    for (auto slot = static_cast<size_t>(StateHash(chain, position) & mask);;
         slot = (slot + 1) & mask) {
        FailedState& state = memory.states[slot];
        if (state.chain == 0 || (state.chain == chain && state.position == position)) return &state;
    }
}

// The entries of the chain from `top`, top first, into `entries`: their count, or
// LongestChain + 1 for a longer chain.
size_t ChainEntries(const PatternNode* top, const PatternNode** entries) {
    size_t count = 0;
    for (; top != nullptr; top = top->resume) {
        if (count == LongestChain) return LongestChain + 1;
        entries[count++] = top;
    }
    return count;
}

// The number of the chain from `top`, 0 where it was never noted.
uint32_t KnownChain(const FailureMemory& memory, const PatternNode* top, size_t& walked) {
    const PatternNode* entries[LongestChain];
    size_t count = ChainEntries(top, entries);
    walked = count;
    if (count > LongestChain) return 0;
    uint32_t below = 0;
    while (count > 0) {
        const PatternNode* node = entries[--count];
        below = *LinkSlot(memory, node, node->repeatsLeft, below);
        if (below == 0) return 0;
    }
    return below;
}

// The number of the chain from `top`, its links noted where they are new; 0 where they
// do not fit.
uint32_t NoteChain(FailureMemory& memory, const PatternNode* top) {
    const PatternNode* entries[LongestChain];
    size_t count = ChainEntries(top, entries);
    if (count > LongestChain) return 0;
    uint32_t below = 0;
    while (count > 0) {
        const PatternNode* node = entries[--count];
        uint32_t* slot = LinkSlot(memory, node, node->repeatsLeft, below);
        if (*slot == 0) {
            if (memory.linkCount == memory.linkCapacity) {
                memory.full = true;
                return 0;
            }
            memory.links[memory.linkCount] = {node, below, node->repeatsLeft};
            *slot = static_cast<uint32_t>(memory.linkCount++);
        }
        below = *slot;
    }
    return below;
}

} // namespace

size_t MatchMemoryBytes = FailureMemoryBytes;

void BeginRemembering(FailureMemory& memory) {
    // Half the bound for the states, 2^k slots of them; the links take their slots and
    // themselves from a quarter and three eighths of what the states take.
    size_t stateSlots = 16;
    while (stateSlots * 2 * sizeof(FailedState) <= MatchMemoryBytes / 2 &&
           stateSlots < MostStateSlots)
        stateSlots *= 2;
    size_t linkSlots = stateSlots / 2;
    size_t links = linkSlots / 4 * 3;
    size_t bytes =
        stateSlots * sizeof(FailedState) + linkSlots * sizeof(uint32_t) + links * sizeof(ChainLink);
    if (bytes > MatchMemoryBytes) {
        memory.full = true;
        return;
    }
    memory.states = static_cast<FailedState*>(calloc(stateSlots, sizeof(FailedState)));
    memory.links = static_cast<ChainLink*>(malloc(links * sizeof(ChainLink)));
    memory.linkSlots = static_cast<uint32_t*>(calloc(linkSlots, sizeof(uint32_t)));
    if (memory.states == nullptr || memory.links == nullptr || memory.linkSlots == nullptr) {
        ReleaseMemory(memory);
        memory.full = true;
        return;
    }
    memory.stateSlots = stateSlots;
    memory.linkCapacity = links;
    memory.linkSlotCount = linkSlots;
    memory.linkCount = 1; // link 0 is the empty chain
}

void ReleaseMemory(FailureMemory& memory) {
    free(memory.states);
    free(memory.links);
    free(memory.linkSlots);
    memory.states = nullptr;
    memory.links = nullptr;
    memory.linkSlots = nullptr;
}

const FailedState* RememberedState(const FailureMemory& memory, uint32_t position,
                                   const PatternNode* top, size_t& walked) {
    uint32_t chain = KnownChain(memory, top, walked); // a chain never noted has no failed state
    if (chain == 0) return nullptr;
    const FailedState* state = StateSlot(memory, chain, position);
    return state->chain != 0 ? state : nullptr;
}

void RememberFailure(FailureMemory& memory, uint32_t position, const PatternNode* top,
                     int32_t level, int32_t reach) {
    uint32_t chain = NoteChain(memory, top);
    if (chain == 0) return;
    FailedState* state = StateSlot(memory, chain, position);
    if (state->chain != 0) { // known from a deeper level: now it failed shallower
        if (level < state->level) {
            state->level = level;
            state->reach = reach;
        }
        return;
    }
    if ((memory.statesUsed + 1) * 4 > memory.stateSlots * 3) {
        memory.full = true;
        return;
    }
    *state = {chain, position, level, reach};
    ++memory.statesUsed;
}
