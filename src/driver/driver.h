// The command driver: the report, the counting of one file and the version screen.
#pragma once

#include <cstdint>

#include "host.h"

// Characters, words and lines of one file, or of all files of a run.
struct TextCounts {
    uint64_t characters; // bytes of the chunk texts
    uint64_t words;      // runs of non-blank bytes, per chunk
    uint64_t lines;      // chunks with a non-empty text
};

extern TextCounts GrandTotals; // over all counted files; written only by CountFile
extern bool UnixPathHinted;    // the run has told how a Unix path is written

// Opens an existing file for reading, trying again for a while when the failure may
// pass. Returns NULL when it does not open; prints nothing.
FileHandle* OpenWithRetry(const char* name);

// After the `???` row of `name`: when it is one of `typedNames` (the arguments as typed,
// NULL after the last) that is no pattern, begins with '/' and names, as a Unix path, an
// object that would open, says on standard error how it was read and how to write that
// path. Once per run.
void HintAtUnixPath(const char* name, char* const* typedNames);

// After the expansion: for the first of `typedNames` that is a pattern, begins with '/',
// listed nothing (NamesPerArgument) and whose Unix reading would list a name, says on
// standard error how it was read and how to write it. Once per run, shared with
// HintAtUnixPath.
void HintAtUnixPattern(char* const* typedNames);

// Writes a text to standard output character by character, then flushes. Returns the
// number of characters written, or -1 as soon as one cannot be written.
int32_t PrintText(const char* text);

// Counts the stream, prints the rest of its report row and adds it to GrandTotals.
void CountFile(FileHandle* file);

// Prints one line of counts: `label` right-aligned in `labelWidth` columns, then right
// behind it the characters, words and lines as FormatNumber writes them, each
// right-aligned in a field of at least 13 columns, one blank between the fields. A
// file's row has no label (0, ""); the totals line has "Gesamt" in the name column.
void PrintCounts(int32_t labelWidth, const char* label, const TextCounts& counts);

// The version string, as stored behind the version tag's marker.
const char* VersionString();

// Prints the version screen.
void ShowVersion();
