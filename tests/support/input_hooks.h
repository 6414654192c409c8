// What the tests, fuzz targets and benchmarks reach of the input streams beyond what the
// tool calls: FGets, the standard fgets over a stream's buffer, for the counting reference
// and for reading a fixture's text; and the size of the read buffer, set small to put
// data across refills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal.h"

// Reads like the standard fgets: stores bytes until size - 1 are stored, a newline has
// been stored or the stream has no further byte, then a NUL. Returns the number of
// bytes stored before the NUL (a NUL byte of the file is stored like any other byte).
inline int32_t FGets(FileHandle* file, char* buffer, int32_t size) {
    int32_t stored = 0;
    while (stored < size - 1) {
        size_t available = file->end - file->position;
        if (available == 0 && (available = Refill(file)) == 0) break;
        size_t room = static_cast<size_t>(size - 1 - stored);
        size_t take = available < room ? available : room;
        const unsigned char* start = file->buffer + file->position;
        const void* newline = memchr(start, '\n', take);
        if (newline)
            take = static_cast<size_t>(static_cast<const unsigned char*>(newline) - start) + 1;
        memcpy(buffer + stored, start, take);
        stored += static_cast<int32_t>(take);
        file->position += take;
        if (newline) break;
    }
    if (size > 0) buffer[stored] = '\0';
    return stored;
}

// Makes the streams opened from now on read through a buffer of `size` bytes: the shared
// buffer is given back and allocated again at the next Open. Ignored while a stream is
// open, whose buffer it would take away.
inline void SetInputBufferSize(size_t size) {
    if (size == 0 || SharedBufferInUse) return;
    free(SharedBuffer);
    SharedBuffer = nullptr;
    InputBufferSize = size;
}
