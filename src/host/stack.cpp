// The stack reserve: stack made sure of before the pattern engine recurses, and the floor
// that the engine's recursive functions test. The system grows the stack on demand and
// ends the process by SIGSEGV when it cannot (the stack limit, an address-space limit);
// a pattern nests as deep as a path component is long, so the engine's recursion could
// meet that limit. ReserveStack instead reaches every page of the stack that is asked
// for, in a probe that catches the SIGSEGV and turns it into a failure. The stack never
// gives pages back, so what the probe reached stays there for the recursion that follows.
//
// ReachStack reaches stack in the same way without a floor, for calls that do not recurse
// but need more stack than a run under a tight limit may have: the load of a module.
//
// Every processor the tool runs on grows its stack towards lower addresses.

#include <csetjmp>
#include <csignal>
#include <cstring>

#include "internal.h"

uintptr_t StackFloor = 0;
alignas(16) char SignalStack[SignalStackSize];
volatile uintptr_t StackReached = UINTPTR_MAX;
sigjmp_buf ProbeFault;

namespace {

// Room below the floor for the frame that passes the test and for the calls it makes that
// do not recurse (a message's Printf, a run compared with the name, a signal handler).
constexpr uintptr_t BelowFloor = uintptr_t{32} * 1024;

// The probe goes down in frames of half of 4 KiB, writing the lowest byte of each: no page
// lies between two of its writes, whatever size the system's pages have.
constexpr size_t ProbeFrame = 2048;

// The fault of a refused page ends the probe: back into ReachDown's sigsetjmp.
void OnProbeFault(int) { siglongjmp(ProbeFault, 1); }

// Takes the stack down, one frame at a time, until a frame lies below `bottom`: the stack
// pointer goes with each write, as in any recursion, so that the system (or an emulator, or
// a checker such as valgrind) sees ordinary growth. StackReached follows the probe. The
// frames are kept from the address sanitizer, which would give each guard zones of its own.
__attribute__((noinline, no_sanitize("address"))) void ReachBelow(uintptr_t bottom) {
    volatile char frame[ProbeFrame];
    frame[0] = 0;
    // The frame lies below its frame address: at least this much of the stack is reached.
    uintptr_t lowest = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - ProbeFrame;
    StackReached = lowest;
    if (lowest > bottom) ReachBelow(bottom);
    frame[1] = frame[0]; // used after the call, so that the call never becomes a jump
}

// Reaches the stack down to `bottom`. A page the system refuses raises SIGSEGV, which is
// caught on a signal stack of its own; the caller's handler and signal stack (the address
// sanitizer has both) are put back afterwards.
bool ReachDown(uintptr_t bottom) {
    stack_t probeStack = {};
    probeStack.ss_sp = SignalStack;
    probeStack.ss_size = sizeof SignalStack;
    stack_t callerStack = {};
    if (sigaltstack(&probeStack, &callerStack) != 0) return false;

    struct sigaction onFault = {};
    onFault.sa_handler = OnProbeFault;
    sigemptyset(&onFault.sa_mask);
    onFault.sa_flags = SA_ONSTACK;
    struct sigaction callerFault = {};
    sigaction(SIGSEGV, &onFault, &callerFault);

    // A refused page comes back here with 1, its signal mask restored.
    bool reached = false;
    if (sigsetjmp(ProbeFault, 1) == 0) {
        ReachBelow(bottom);
        reached = true;
    }

    sigaction(SIGSEGV, &callerFault, nullptr);
    sigaltstack(&callerStack, nullptr);
    return reached;
}

// Whether the `bytes` below `frame` are stack the system gives: only stack below what an
// earlier reservation reached is new.
bool Reaches(uintptr_t frame, uintptr_t bytes) {
    return bytes <= frame && (frame - bytes >= StackReached || ReachDown(frame - bytes));
}

} // namespace

bool ReachStack(size_t bytes) {
    if (Reaches(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), bytes)) return true;
    SetIoErr(ERROR_NO_FREE_STORE);
    return false;
}

bool ReserveStack(size_t bytes) {
    auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t wanted = bytes + BelowFloor;
    bool reserved = wanted >= bytes && Reaches(frame, wanted);
    if (!reserved) {
        // The recursion this was asked for must not start: the floor is the frame itself.
        StackFloor = frame;
        SetIoErr(ERROR_NO_FREE_STORE);
        return false;
    }
    StackFloor = frame - bytes;
    return true;
}
