// The memory of failed states of one backtracking call (failure_memory.cpp): which states
// of the name position and the continuation chain have failed, each with the shallowest
// level at which it failed and how far below that its search went.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pattern.h"

// Bytes the memory of one call may take, all its tables together: FailureMemoryBytes,
// unless the tests set less, to see it full.
constexpr size_t FailureMemoryBytes = size_t{8} << 20;
extern size_t MatchMemoryBytes;

// A state that failed.
struct FailedState {
    uint32_t chain;    // the chain's number among the memory's links; 0 for a free slot
    uint32_t position; // name bytes before the position
    int32_t level;     // the shallowest level at which it failed
    int32_t reach;     // how many levels below `level` its search went
};

// One chain entry, with the chain below it as the number of another link: chains that
// share their bottom share their links.
struct ChainLink {
    const PatternNode* node; // the entry
    uint32_t below;          // the chain below it; 0 for none
    int32_t repeatsLeft;     // the entry's count
};

struct FailureMemory {
    FailedState* states; // an open hash table; NULL until the call begins to remember
    size_t stateSlots;   // a power of two
    size_t statesUsed;
    ChainLink* links; // link 0 stands for the empty chain
    size_t linkCount;
    size_t linkCapacity;
    uint32_t* linkSlots; // an open hash table of link numbers, 0 for a free slot
    size_t linkSlotCount;
    bool full; // a table is full, or its allocation failed
};

// Allocates the tables; where that fails, the memory stays empty and full.
void BeginRemembering(FailureMemory& memory);
void ReleaseMemory(FailureMemory& memory);

// The failed state at `position` with the chain from `top`, or NULL when none is known;
// `walked` gets the chain entries the look-up walked.
const FailedState* RememberedState(const FailureMemory& memory, uint32_t position,
                                   const PatternNode* top, size_t& walked);

// Notes that the state failed at `level`, its search reaching `reach` levels below; a
// state known from a deeper level takes the shallower one. Once a table is full it notes
// nothing new.
void RememberFailure(FailureMemory& memory, uint32_t position, const PatternNode* top,
                     int32_t level, int32_t reach);
