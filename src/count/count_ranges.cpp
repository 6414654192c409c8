// Ranges of one file: where each range takes up the chunk rules, how far it reads, and
// the join of their counts (chunk_counter.h).

#include <cstring>

#include "chunk_counter.h"

namespace {

// Where the range [start, next) takes up the chunk rules: the first line start at or
// after `start`. Returns false when a read fails before it is found; `found` is then
// untouched. Where no newline stands before next - 1, the range holds no line start
// (the next range's is the same) and `found` is `next`; only the range's own bytes
// are looked at.
bool FirstLineStart(const FileHandle* file, unsigned char* buffer, size_t bufferSize,
                    uint64_t start, uint64_t next, uint64_t* found, int32_t* error) {
    if (start == 0) {
        *found = 0;
        return true;
    }
    uint64_t at = start - 1; // a newline there makes `start` itself a line start
    for (;;) {
        if (at >= next - 1) {
            *found = next;
            return true;
        }
        size_t size = bufferSize;
        if (next - 1 - at < size) size = static_cast<size_t>(next - 1 - at);
        int64_t got = ReadRange(file, buffer, size, static_cast<int64_t>(at));
        if (got < 0) {
            *error = IoErr();
            return false;
        }
        if (got == 0) {
            *found = at;
            return true;
        }
        const void* newline = memchr(buffer, '\n', static_cast<size_t>(got));
        if (newline) {
            *found =
                at + static_cast<uint64_t>(static_cast<const unsigned char*>(newline) - buffer) + 1;
            return true;
        }
        at += static_cast<uint64_t>(got);
    }
}

} // namespace

RangeCount CountRange(const FileHandle* file, unsigned char* buffer, size_t bufferSize,
                      uint64_t start, uint64_t next, ScanPath path, const int32_t* stop) {
    RangeCount range = {{0, 0, 0}, false, false, 0};
    uint64_t at = 0;
    if (!FirstLineStart(file, buffer, bufferSize, start, next, &at, &range.error)) {
        range.failed = true;
        return range;
    }
    // From `searchFrom` on, the range ends behind the first newline: the next range's
    // first line start. Where this range's first line start lies there or beyond, the
    // next one's is the same, and this range holds nothing.
    uint64_t searchFrom = next == 0 ? 0 : next - 1;
    if (next != UINT64_MAX && at > searchFrom) return range;
    ChunkCarry carry = {0, false, false, false, false};
    for (;;) {
        if (__atomic_load_n(stop, __ATOMIC_RELAXED) != 0) return range;
        int64_t got = ReadRange(file, buffer, bufferSize, static_cast<int64_t>(at));
        if (got < 0) {
            range.failed = true;
            range.error = IoErr();
            return range;
        }
        if (got == 0) return range; // the file's end
        auto length = static_cast<size_t>(got);
        bool last = false;
        if (next != UINT64_MAX && at + length > searchFrom) {
            size_t before = at >= searchFrom ? 0 : static_cast<size_t>(searchFrom - at);
            const void* newline = memchr(buffer + before, '\n', length - before);
            if (newline) {
                length =
                    static_cast<size_t>(static_cast<const unsigned char*>(newline) - buffer) + 1;
                last = true;
            }
        }
        size_t counted = CountStretch(path, buffer, length, &carry, &range.counts);
        if (carry.finished) {
            range.ended = true;
            return range;
        }
        if (last) return range;
        at += counted;
    }
}

TextCounts JoinRanges(const RangeCount* ranges, int32_t count, bool* failed, int32_t* error) {
    TextCounts total = {0, 0, 0};
    *failed = false;
    for (int32_t i = 0; i < count; ++i) {
        total.characters += ranges[i].counts.characters;
        total.words += ranges[i].counts.words;
        total.lines += ranges[i].counts.lines;
        if (ranges[i].failed) {
            *failed = true;
            *error = ranges[i].error;
        }
        if (ranges[i].failed || ranges[i].ended) break;
    }
    return total;
}
