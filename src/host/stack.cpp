// The stack reserve: stack made sure of before the pattern engine recurses, and the floor
// that the engine's recursive functions test. The system grows the stack on demand and
// ends the process by SIGSEGV when it cannot (the stack limit, an address-space limit);
// a pattern nests as deep as a path component is long, so the engine's recursion could
// meet that limit. ReserveStack instead reaches every page of the stack that is asked
// for, in a probe that catches the SIGSEGV and turns it into a failure. The stack never
// gives pages back, so what the probe reached stays there for the recursion that follows.
//
// Every processor the tool runs on grows its stack towards lower addresses.

#include <csetjmp>
#include <csignal>
#include <cstring>

#include "internal.h"

uintptr_t StackFloor = 0;
bool StackRanOut = false;
volatile uintptr_t StackReached = UINTPTR_MAX;
sigjmp_buf ProbeFault;

namespace {

// Room below the floor for the frame that passes the test and for the calls it makes that
// do not recurse (a message's Printf, a run compared with the name, a signal handler).
constexpr uintptr_t BelowFloor = uintptr_t{32} * 1024;

// One read in every 4 KiB reaches every page, whatever size the system's pages have.
constexpr uintptr_t ProbeStride = 4096;

// The SIGSEGV handler runs here: the stack that has just refused to grow cannot take its
// frame. A static buffer, so that the probe needs no memory that could be missing.
alignas(16) char ProbeSignalStack[64 * 1024];

// The fault of a refused page ends the probe: back into ReachDown's sigsetjmp.
void OnProbeFault(int) { siglongjmp(ProbeFault, 1); }

// Reads one byte of each page below `start`, a page's start, down to the page that holds
// `bottom`; StackReached follows the probe page by page. The reads are of stack no frame
// uses, so they are kept from the address sanitizer, which would take them for reads of
// dead frames.
__attribute__((no_sanitize("address"))) void ReadPages(uintptr_t start, uintptr_t bottom) {
    for (uintptr_t page = start; page > bottom;) {
        page -= ProbeStride;
        // An address of the stack that no object owns: only a cast from the number reaches it.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        (void)*reinterpret_cast<const volatile char*>(page);
        StackReached = page;
    }
}

// Reaches the stack from `start` down to `bottom`. A page the system refuses raises
// SIGSEGV, which is caught on a signal stack of its own; the caller's handler and signal
// stack (the address sanitizer has both) are put back afterwards.
bool ReachDown(uintptr_t start, uintptr_t bottom) {
    stack_t probeStack = {};
    probeStack.ss_sp = ProbeSignalStack;
    probeStack.ss_size = sizeof ProbeSignalStack;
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
        ReadPages(start, bottom);
        reached = true;
    }

    sigaction(SIGSEGV, &callerFault, nullptr);
    sigaltstack(&callerStack, nullptr);
    return reached;
}

} // namespace

bool ReserveStack(size_t bytes) {
    auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    StackRanOut = false;
    uintptr_t wanted = bytes + BelowFloor;
    // Only the pages below what an earlier reservation reached are new.
    uintptr_t start = StackReached < frame ? StackReached : frame;
    bool reserved =
        wanted >= bytes && wanted <= frame &&
        (frame - wanted >= start || ReachDown(start & ~(ProbeStride - 1), frame - wanted));
    if (!reserved) {
        // The recursion this was asked for must not start: the floor is the frame itself.
        StackFloor = frame;
        SetIoErr(ERROR_NO_FREE_STORE);
        return false;
    }
    StackFloor = frame - bytes;
    return true;
}

bool StackExhausted() {
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < StackFloor) StackRanOut = true;
    return StackRanOut;
}
