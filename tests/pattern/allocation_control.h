// Test-only control of the global allocation functions, which allocation_control.cpp
// replaces for the whole test program: it counts what is allocated and can make one
// allocation fail, so the engine needs no hook of its own for these tests.
#pragma once

#include <cstdint>

extern int64_t AllocationsMade;          // allocations since the program started
extern int64_t LiveAllocations;          // allocations not yet released
extern int64_t AllocationsBeforeFailure; // successes left before the one that fails; -1: none
