// A quarnel.library that loads and opens, but whose FormatNumber faults: on a write to an
// address that is never mapped, or (FAULTING_BY_OVERFLOW) by a recursion without end that
// runs the stack out, so that the handler needs a stack of its own. The tool's guard of
// the calls into the module must end the run with the library's failure line, never by
// the signal.

#include <cstdint>

#include "quarnel.h"

namespace {

#ifdef FAULTING_BY_OVERFLOW
volatile bool GoDeeper = true; // read at run time, so that the recursion stays one

__attribute__((noinline)) unsigned Deeper(unsigned depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    unsigned below = GoDeeper ? Deeper(depth + 1) : 0;
    return below + static_cast<unsigned char>(frame[0]); // used after the call: no jump
}

char* FaultingFormatNumber(char* scratch, uint64_t) {
    scratch[0] = static_cast<char>(Deeper(0));
    return scratch;
}
#else
char* FaultingFormatNumber(char* scratch, uint64_t) {
    // The lowest page is never mapped; the address is read at run time, so that the
    // compiler keeps the write as it is.
    static volatile uintptr_t unmapped = 16;
    *reinterpret_cast<volatile char*>(unmapped) = 0;
    return scratch;
}
#endif

char* UnusedCopyString(const char* text) { return const_cast<char*>(text); }

QuarnelLibrary Base = {
    {QuarnelVersion, 0, "quarnel.library", nullptr},
    FaultingFormatNumber,
    UnusedCopyString,
};

} // namespace

extern "C" __attribute__((visibility("default"))) Library* LibraryInit() { return &Base.library; }
