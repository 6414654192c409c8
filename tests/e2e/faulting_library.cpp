// A quarnel.library that loads and opens, but whose FormatNumber faults on a write to an
// address that is never mapped: the tool's guard of the calls into the module must end the
// run with the library's failure line, never by the signal.

#include <cstdint>

#include "quarnel.h"

namespace {

char* FaultingFormatNumber(char* scratch, uint64_t) {
    // The lowest page is never mapped; the address is read at run time, so that the
    // compiler keeps the write as it is.
    static volatile uintptr_t unmapped = 16;
    *reinterpret_cast<volatile char*>(unmapped) = 0;
    return scratch;
}

char* UnusedCopyString(const char* text) { return const_cast<char*>(text); }

QuarnelLibrary Base = {
    {QuarnelVersion, 0, "quarnel.library", nullptr},
    FaultingFormatNumber,
    UnusedCopyString,
};

} // namespace

extern "C" __attribute__((visibility("default"))) Library* LibraryInit() { return &Base.library; }
