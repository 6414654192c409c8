// Argument expansion: replaces the argument vector by the names its arguments stand
// for. Plain names are listed as typed; patterns are resolved against the file system
// by the path walker, one component at a time.
#pragma once

#include <cstdint>

// The expanded argument list, which replaces argv.
struct NameList {
    char** entries;   // entry 0 the command's name, then the names; NULL after the last
    int32_t count;    // entries in use, entry 0 included
    int32_t capacity; // entries allocated: 8 at the start, doubled at each growth
};

constexpr int32_t InitialListCapacity = 8;
constexpr int32_t WorkBufferSize = 4096; // each of the walker's two buffers, its NUL included

// Process-wide state of the expansion.
extern NameList ExpandedList;    // built once by ExpandArguments, never released
extern char* PathBuffer;         // the path built so far, shared by all walker levels
extern char* ComponentBuffer;    // component texts, each level behind its callers' patterns
extern bool ExpansionIncomplete; // a line on standard error told of something not looked at

// What each argument listed, and the state of a probe (PatternNamesAny).
extern int32_t* NamesPerArgument; // names listed by each argument, in command-line order;
                                  // built with ExpandedList, never released
extern bool Probing;              // a probe walks: nothing is listed, nothing told
extern bool ProbeFoundName;       // its walk met a path that the pattern names

// Whether an argument is a pattern, to be expanded: it holds #, ? or |. The walker
// counts ( as well, but an argument with nothing more than a ( is a plain name.
bool IsPattern(const char* argument);

// The expansion fails for want of memory (or of stack for a pattern): -1, with IoErr
// telling so, as the host's own failures are told.
int32_t ExpansionOutOfMemory();

// Replaces the caller's count and vector by the expanded list, and tells in
// NamesPerArgument how many names each argument listed. Returns 0; on failure -1, with
// the count 0 and the vector left as it was, and IoErr telling why. Where the walk could
// not look at something that is there (a folder it may not read, a path too long for its
// buffers, a match its limit cut short), a line on standard error says so,
// ExpansionIncomplete is set and the walk goes on.
int32_t ExpandArguments(int32_t argc, char** argv, int32_t* newCount, char*** newVector);

// Whether `pattern` names at least one existing path, walked as an argument of
// ExpandArguments would be, but quietly: nothing is listed and nothing said on standard
// error, and the walk ends at the first path. False also when the walk cannot be made
// (no memory, no descriptor). For a help, never for a name to count.
bool PatternNamesAny(const char* pattern);

// Appends a copy of `name`. Returns 0, or -1 when the list cannot grow or no copy can
// be made; after that nothing more is appended.
int32_t AddExpandedName(const char* name);

// Appends every existing path that `pattern` names, walking from the current
// directory. `path` is PathBuffer holding `pathLength` characters of the enclosing
// levels; `component` is where this level writes its texts inside ComponentBuffer.
// Returns 0 whether or not anything was found, -1 when the expansion must fail (no
// descriptor or memory left, an input/output error), with IoErr telling why. Puts
// the current directory back and gives back everything it took, on every return.
int32_t ExpandPath(char* path, int32_t pathLength, const char* pattern, char* component);
