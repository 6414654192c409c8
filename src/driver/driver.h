// The command driver: the opens and their retries, the counting ahead, the report, the
// Unix path hints and the version screen. The counts themselves are the counting core's
// (chunk_counter.h).
#pragma once

#include <cstdint>

#include "chunk_counter.h"
#include "host.h"

extern TextCounts GrandTotals; // over all counted files; written only by CountFile

// The pause after every failed attempt to open a name, in ticks: half a second.
constexpr int32_t PauseTicks = 25;

// Whether an open that failed with `error` is worth another try: its cause may pass.
bool WorthAnotherTry(int32_t error);

// Opens an existing file for reading, trying again for a while when the failure may
// pass, with the pause after every failed attempt. Returns NULL when it does not open;
// prints nothing.
FileHandle* OpenWithRetry(const char* name);

// How far a name's row has come with the workers, in this order.
enum class AheadState : int8_t {
    Reading,    // a worker opens it: whether it is counted ahead is not known yet
    Counting,   // a worker has opened it, read the first part, and reads on
    Counted,    // a worker counted it: `counts`, and `failed` with `error` after a read error
    OpenFailed, // it did not open at a worker's try, with `error`, and would not in its
                // turn (not there, a folder, no permission): it is not tried again, and
                // its row waits for the end of the pause after that try, `pauseEnds`
    LeftToTurn, // no worker took it, or it is no regular file: opened in its turn
};

struct AheadRow {
    AheadState state;
    bool nameShown; // its name column was printed while it was read
    bool failed;    // a read error ended the count
    int32_t error;  // IoErr of the failed read or open
    TextCounts counts;
    int64_t pauseEnds; // OpenFailed: when the pause after the worker's try ends
                       // (ClockMicroseconds)
};

// Starts the workers that count the regular files among `names` ahead of their turn,
// one fewer than the processors the process may run on, at most MaximumWorkers: the
// main thread counts what it reaches first. On two processors, or for one name, the
// rows are the main thread's alone, and the workers start only when a large file is
// counted in ranges; on one processor there are none.
void StartCountingAhead(char** names, int32_t count);

// The row of the name at `index` in its turn, after the rows before it are printed.
// Waits while a worker still reads it, with its name column (`name` in `nameWidth`) on
// screen in the meantime. LeftToTurn without workers.
AheadRow TakeAheadRow(int32_t index, const char* name, int32_t nameWidth);

// Counts a large regular file in ranges, by the main thread and every worker at once,
// into `counts`; a read error marks the stream failed, with IoErr telling why. Returns
// false, having read nothing, for any other file and without workers.
bool CountInRanges(FileHandle* file, TextCounts* counts);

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

// After the expansion, before the first row, on standard error, each once per run: for
// the first of `typedNames` (the arguments as typed, NULL after the last) that holds a
// `*` and names nothing, that the wildcard is written #?, with that spelling of it where
// it lists a name; and where no name was typed and standard input holds something, that
// standard input is counted only as the name SYS:dev/stdin.
void HintAtShellHabits(char* const* typedNames);

// Counts the stream, prints the rest of its report row and adds it to GrandTotals.
void CountFile(FileHandle* file);

// Prints the rest of a row of `counts` and adds them to GrandTotals.
void ReportCounts(const TextCounts& counts);

// Prints one line of counts: `label` right-aligned in `labelWidth` columns, then right
// behind it the characters, words and lines as FormatNumber writes them, each
// right-aligned in a field of at least 13 columns, one blank between the fields. A
// file's row has no label (0, ""); the totals line has "Gesamt" in the name column.
void PrintCounts(int32_t labelWidth, const char* label, const TextCounts& counts);

// The version string, as stored behind the version tag's marker.
const char* VersionString();

// Prints the version screen.
void ShowVersion();
