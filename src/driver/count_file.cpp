// CountFile: the counts of one file as the rest of its row, and their share of the
// totals. The counting core (chunk_counter.h, which defines the counts on the chunks in
// which the file is read) takes them straight from the stream's buffer, or from a large
// file's ranges; the tests hold it against a reference that reads the chunks one by one,
// as fgets would.

#include "chunk_counter.h"
#include "driver.h"
#include "quarnel.h"

TextCounts GrandTotals = {0, 0, 0};

void PrintCounts(int32_t labelWidth, const char* label, const TextCounts& counts) {
    // The library keeps the texts of its last three calls, so one print shows all three.
    char scratch[FormatScratchSize];
    const char* lines = FormatNumber(scratch, counts.lines);
    const char* words = FormatNumber(scratch, counts.words);
    const char* characters = FormatNumber(scratch, counts.characters);
    Printf("%*s%13s %13s %13s\n", labelWidth, label, characters, words, lines);
}

void CountFile(FileHandle* file) {
    TextCounts counts;
    if (!CountInRanges(file, &counts)) counts = CountStream(file, FastestScanPath());
    ReportCounts(counts);
}

void ReportCounts(const TextCounts& counts) {
    PrintCounts(0, "", counts); // main has stored or printed the row's name column

    GrandTotals.characters += counts.characters;
    GrandTotals.words += counts.words;
    GrandTotals.lines += counts.lines;
}
