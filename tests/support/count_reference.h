// CountChunks, the plain reference of the counting core: it reads the stream chunk by
// chunk with FGets and a 250-byte buffer and counts each chunk text as the definition in
// chunk_counter.h says, so that every scanner can be held against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunk_counter.h"
#include "input_hooks.h"

inline uint64_t WordsOf(const char* text, size_t length) {
    uint64_t words = 0;
    bool inWord = false;
    for (size_t i = 0; i < length; ++i) {
        bool blank = text[i] == ' ';
        if (!blank && !inWord) ++words;
        inWord = !blank;
    }
    return words;
}

// Reads the stream in chunks of at most 249 bytes (fgets with 250) to where the count
// ends and returns the counts of its chunk texts.
inline TextCounts CountChunks(FileHandle* file) {
    constexpr int32_t chunkBufferSize = 250; // 249 bytes of the file and a NUL
    TextCounts counts = {0, 0, 0};
    char chunk[chunkBufferSize];
    for (;;) {
        FGets(file, chunk, chunkBufferSize);
        size_t length = strlen(chunk);
        if (length == 0) break;
        counts.lines += 1;
        counts.characters += length;
        counts.words += WordsOf(chunk, length);
    }
    return counts;
}
