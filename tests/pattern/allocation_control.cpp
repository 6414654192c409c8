// Test-only replacement of the global operator new and delete (see allocation_control.h).

#include <cstdlib>
#include <new>

#include "allocation_control.h"

// Each form of new below ends in Allocate and each delete in Release, so array, nothrow and sized
// calls share these counters.
int64_t AllocationsMade = 0;
int64_t LiveAllocations = 0;
// With 2 here, two allocations succeed, counting down to 0, and the third fails and resets it to
// -1.
int64_t AllocationsBeforeFailure = -1;

namespace {

void* Allocate(std::size_t size) {
    // Counted before the failure check, so a refused request counts too.
    ++AllocationsMade;
    if (AllocationsBeforeFailure == 0) {
        AllocationsBeforeFailure = -1; // only this one fails
        return nullptr;
    }
    if (AllocationsBeforeFailure > 0) --AllocationsBeforeFailure;
    // malloc(0) may return null, which callers would take for a failure.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory != nullptr) ++LiveAllocations;
    return memory;
}

void Release(void* memory) {
    // Deleting null is legal and was never counted as live.
    if (memory == nullptr) return;
    --LiveAllocations;
    std::free(memory);
}

void* AllocateOrThrow(std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

} // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
// Reports failure as null, since a throw out of noexcept would terminate the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }
