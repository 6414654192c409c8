// CountFile: the counts of one file, defined on the chunks in which it is read.
// A chunk is what fgets with a 250-byte buffer stores: at most 249 bytes, or up to and
// including a newline. Its text ends at its first NUL byte; a chunk whose text is
// empty ends the file. A line is a chunk, a character a byte of a chunk text, a word a
// maximal run of bytes other than the blank (0x20) within one chunk text.
// CountChunks reads the chunks one by one, as the definition says; it is the reference
// that the fast core (chunk_counter.h), which CountFile uses, is tested against.

#include <cstring>

#include "chunk_counter.h"
#include "driver.h"
#include "quarnel.h"

TextCounts GrandTotals = {0, 0, 0};

namespace {

constexpr int32_t ChunkBufferSize = 250; // 249 bytes of the file and a NUL

uint64_t WordsOf(const char* text, size_t length) {
    uint64_t words = 0;
    bool inWord = false;
    for (size_t i = 0; i < length; ++i) {
        bool blank = text[i] == ' ';
        if (!blank && !inWord) ++words;
        inWord = !blank;
    }
    return words;
}

} // namespace

TextCounts CountChunks(FileHandle* file) {
    TextCounts counts = {0, 0, 0};
    char chunk[ChunkBufferSize];
    for (;;) {
        FGets(file, chunk, ChunkBufferSize);
        size_t length = strlen(chunk);
        if (length == 0) break;
        counts.lines += 1;
        counts.characters += length;
        counts.words += WordsOf(chunk, length);
    }
    return counts;
}

void PrintCounts(int32_t labelWidth, const char* label, const TextCounts& counts) {
    // The library keeps the texts of its last three calls, so one print shows all three.
    char scratch[FormatScratchSize];
    const char* lines = FormatNumber(scratch, counts.lines);
    const char* words = FormatNumber(scratch, counts.words);
    const char* characters = FormatNumber(scratch, counts.characters);
    Printf("%*s%13s %13s %13s\n", labelWidth, label, characters, words, lines);
}

void CountFile(FileHandle* file) {
    TextCounts counts = CountStream(file, FastestScanPath());

    PrintCounts(0, "", counts); // main has printed the row's name column

    GrandTotals.characters += counts.characters;
    GrandTotals.words += counts.words;
    GrandTotals.lines += counts.lines;
}
