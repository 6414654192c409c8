// The tool's side of quarnel.library, the suite's shared library: its base, opened by
// main, and the two operations the tool calls through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host.h"
#include "tally_version.h" // QuarnelVersion, the oldest version the tool works with

constexpr const char* QuarnelName = "quarnel.library";
constexpr size_t FormatScratchSize = 32; // the scratch area every FormatNumber call gets

// The library's base: the common head, then its jump table.
struct QuarnelLibrary {
    Library library;                                      // version, revision, id, module
    char* (*FormatNumber)(char* scratch, uint64_t count); // decimal text of a count
    char* (*CopyString)(const char* text);                // copy that lasts until exit
};

extern QuarnelLibrary* QuarnelBase; // set by main once the library is open

// The decimal text of `count`, with a '.' after every three digits from the right.
// The texts of the last three calls stay intact and distinct. The interface hands the
// library a scratch area of FormatScratchSize bytes; this library leaves it untouched,
// since the area holds one text and the three must stay apart.
inline char* FormatNumber(char* scratch, uint64_t count) {
    return CallLibrary(QuarnelBase->FormatNumber, scratch, count);
}

// A copy of `text` that lives until the program ends; NULL when none can be made.
inline char* CopyString(const char* text) { return CallLibrary(QuarnelBase->CopyString, text); }
