// Argument expansion: replaces the argument vector by the names its arguments stand
// for. Plain names are listed as typed; patterns are resolved against the file system
// by the path walker, one component at a time.
#pragma once

#include <cstdint>
#include <string_view>

// The expanded argument list, which replaces argv.
struct NameList {
    char** entries;   // entry 0 the command's name, then the names; NULL after the last
    int32_t count;    // entries in use, entry 0 included
    int32_t capacity; // entries allocated: 8 at the start, grown when the last is taken
};

// The list doubles while it is small; from DoublingListCapacity entries on it grows by a
// quarter, so that a long list keeps at most a fifth of its slots unused and appends
// still cost amortised constant time.
constexpr int32_t InitialListCapacity = 8;
constexpr int32_t DoublingListCapacity = int32_t{1} << 16;
constexpr int32_t WorkBufferSize = 4096; // each of the walker's two buffers, its NUL included

// Process-wide state of the expansion. The list itself (ExpandedList) and the walker's
// path buffer (PathBuffer) are ExpandArguments' own: the caller gets the list as its new
// vector.
extern char* ComponentBuffer;    // component texts, each level behind its callers' patterns
extern bool ExpansionIncomplete; // a line on standard error told of something not looked at

// What each argument listed, and the state of a probe (PatternNamesAny).
extern int32_t* NamesPerArgument; // names listed by each argument, in command-line order;
                                  // built with the list, never released
extern bool Probing;              // a probe walks: nothing is listed, nothing told
extern bool ProbeFoundName;       // its walk met a path that the pattern names

// Where a text is tested for pattern characters. An argument is a pattern, to be
// expanded, when it holds #, ? or | and names nothing as it stands (LookUpName): a name
// that the host's shell expanded is counted as itself, whatever it holds. An argument
// with nothing more than a ( is a plain name. Within a pattern, a component is a wildcard when it
// holds ( as well: a group with no other pattern character in it, such as "(ab)" in "x?/(ab)", is
// matched as a group, not looked up as typed.
enum class PatternScope : int8_t { Argument, Component };
bool HoldsPattern(std::string_view text, PatternScope scope);

// Whether an argument holds pattern characters, and is a pattern unless it names
// something as it stands.
inline bool IsPattern(const char* argument) {
    return HoldsPattern(argument, PatternScope::Argument);
}

// The expansion fails for want of memory (or of stack for a pattern): -1, with IoErr
// telling so, as the host's own failures are told.
int32_t ExpansionOutOfMemory();

// Replaces the caller's count and vector by the expanded list of `argv`, whose entries
// end at the first NULL: each argument as typed where it holds no pattern character or
// names something as it stands, else every path it names as a pattern; and tells in
// NamesPerArgument how many names each argument listed. Returns 0; on failure -1, with the count 0
// and the vector left as it was, and IoErr telling why. Where the walk could not look at something
// that is there (a folder it may not read, a path too long for its buffers, a match its limit cut
// short), a line on standard error says so, ExpansionIncomplete is set and the walk goes on.
int32_t ExpandArguments(char** argv, int32_t* newCount, char*** newVector);

// Whether `pattern` names at least one existing path, walked as an argument of
// ExpandArguments would be, but quietly: nothing is listed and nothing said on standard
// error, and the walk ends at the first path. False also when the walk cannot be made
// (no memory, no descriptor). For a help, never for a name to count.
bool PatternNamesAny(const char* pattern);

// The capacity that a full list of `capacity` entries grows to; -1 past INT32_MAX.
int32_t GrownCapacity(int32_t capacity);

// Appends a copy of `name`. Returns 0, or -1 when the list cannot grow or no copy can
// be made; after that nothing more is appended.
int32_t AddExpandedName(const char* name);

// Appends every existing path that `pattern` names, walking from the current
// directory. `path` is the path buffer holding `pathLength` characters of the enclosing
// levels; `component` is where this level writes its texts inside ComponentBuffer.
// Returns 0 whether or not anything was found, -1 when the expansion must fail (no
// descriptor or memory left, an input/output error), with IoErr telling why. Puts
// the current directory back and gives back everything it took, on every return.
int32_t ExpandPath(char* path, int32_t pathLength, const char* pattern, char* component);
