// Ranges of one file: where each range's last line starts (the first pass), the chunk
// offset of every range's start that follows from those, how far each range reads
// when it counts (the second pass), the check of the offsets against the counts, and
// the join of the counts (chunk_counter.h).

#include <cstring>

#include "chunk_counter.h"

namespace {

// The first read of the backward search is short: in ordinary text a newline stands in
// the last line's few dozen bytes, and a whole buffer would be read for them.
constexpr size_t FirstSearchBytes = 4096;

// Reads up to `size` bytes at `at` into `buffer`; false when the read fails, with the
// error in `error`.
bool ReadAt(const FileHandle* file, unsigned char* buffer, size_t size, uint64_t at, int64_t* got,
            int32_t* error) {
    *got = ReadRange(file, buffer, size, static_cast<int64_t>(at));
    if (*got >= 0) return true;
    *error = IoErr();
    return false;
}

// Skips the part of a chunk that began before `start`, `chunkOffset` bytes of it: on to
// the chunk's end, its 249th byte or a newline before it. Returns false when a read
// fails; `at` is then untouched. At the file's end `at` is where the file ends.
bool SkipChunkBegunBefore(const FileHandle* file, unsigned char* buffer, size_t bufferSize,
                          uint64_t start, uint32_t chunkOffset, uint64_t* at, int32_t* error) {
    uint64_t position = start;
    size_t room = ChunkBytes - chunkOffset; // bytes up to the chunk's last, at most
    while (room > 0) {
        size_t size = bufferSize < room ? bufferSize : room;
        int64_t got = 0;
        if (!ReadAt(file, buffer, size, position, &got, error)) return false;
        if (got == 0) break;
        const void* newline = memchr(buffer, '\n', static_cast<size_t>(got));
        if (newline) {
            position +=
                static_cast<uint64_t>(static_cast<const unsigned char*>(newline) - buffer) + 1;
            break;
        }
        position += static_cast<uint64_t>(got);
        room -= static_cast<size_t>(got);
    }
    *at = position;
    return true;
}

} // namespace

RangeLineEnd FindLastLineStart(const FileHandle* file, unsigned char* buffer, size_t bufferSize,
                               uint64_t start, uint64_t next) {
    RangeLineEnd found = {start, NoLineStart, false, 0};
    if (next == UINT64_MAX) return found; // the last range: no range after it asks
    // Searched back as far as one buffer: a range inside a long line would be read
    // whole for nothing, its offsets follow from the bytes before it just as well.
    uint64_t searchFrom = next - start > bufferSize ? next - bufferSize : start;
    uint64_t end = next;
    while (end > searchFrom) {
        auto size = static_cast<size_t>(end - searchFrom);
        if (end == next && size > FirstSearchBytes) size = FirstSearchBytes;
        int64_t got = 0;
        if (!ReadAt(file, buffer, size, end - size, &got, &found.error)) {
            found.failed = true;
            return found;
        }
        // A read may end short: the file has shrunk since its size was taken, or a page
        // failed, behind which the second pass fails as well. What was read is searched.
        const void* newline = memrchr(buffer, '\n', static_cast<size_t>(got));
        if (newline) {
            found.lastLineStart =
                end - size +
                static_cast<uint64_t>(static_cast<const unsigned char*>(newline) - buffer) + 1;
            return found;
        }
        end -= size;
    }
    return found;
}

void ChunkOffsets(const RangeLineEnd* ends, int32_t count, uint32_t* offsets) {
    uint64_t lineStart = 0; // the last line start before the range at hand
    for (int32_t i = 0; i < count; ++i) {
        // No newline stands in [lineStart, start - 1), as far as the first pass searched,
        // so the line's chunks follow each other in 249-byte steps up to the start.
        offsets[i] = static_cast<uint32_t>((ends[i].start - lineStart) % ChunkBytes);
        if (ends[i].lastLineStart != NoLineStart) lineStart = ends[i].lastLineStart;
    }
}

RangeCount CountRange(const FileHandle* file, unsigned char* buffer, size_t bufferSize,
                      uint64_t start, uint64_t next, uint32_t chunkOffset, ScanPath path,
                      const int32_t* stop) {
    RangeCount range = {{0, 0, 0}, false, false, 0, true, 0};
    uint64_t at = start;
    if (chunkOffset != 0 &&
        !SkipChunkBegunBefore(file, buffer, bufferSize, start, chunkOffset, &at, &range.error)) {
        range.failed = true;
        return range;
    }
    // Where this range's first chunk starts at `next` or beyond, it is the next range's
    // first chunk too, and this range holds nothing. Beyond `next`, the chunk that holds
    // `start` runs on through it, without a newline.
    if (next != UINT64_MAX && at >= next) {
        if (at > next)
            range.offsetAtNext = static_cast<uint32_t>((chunkOffset + (next - start)) % ChunkBytes);
        return range;
    }
    ChunkCarry carry = {0, false, false, false, false};
    for (;;) {
        if (__atomic_load_n(stop, __ATOMIC_RELAXED) != 0) return range;
        int64_t got = 0;
        if (!ReadAt(file, buffer, bufferSize, at, &got, &range.error)) {
            range.failed = true;
            return range;
        }
        if (got == 0) return range; // the file's end
        auto length = static_cast<size_t>(got);
        // Up to `next` the range counts whatever it reads; from there on only to the end
        // of the chunk that `next` falls in, where the next range takes over.
        if (next != UINT64_MAX && at + length > next && at < next) {
            length = static_cast<size_t>(next - at);
        } else if (next != UINT64_MAX && at >= next) {
            size_t room = ChunkBytes - carry.chunkLength;
            if (length > room) length = room;
            const void* newline = memchr(buffer, '\n', length);
            if (newline)
                length =
                    static_cast<size_t>(static_cast<const unsigned char*>(newline) - buffer) + 1;
        }
        at += CountStretch(path, buffer, length, &carry, &range.counts);
        if (at == next) range.offsetAtNext = carry.chunkLength;
        if (carry.finished) {
            range.ended = true;
            return range;
        }
        if (next != UINT64_MAX && at >= next && carry.chunkLength == 0) return range;
    }
}

int32_t RangeToRecount(const RangeCount* ranges, const RangeLineEnd* ends, int32_t count,
                       uint32_t* offsets) {
    for (int32_t i = 0; i < count; ++i) {
        if (!ranges[i].counted) return i; // left out behind an end that did not stand
        if (ranges[i].ended || ranges[i].failed || ends[i].failed) return -1;
        if (i + 1 < count && ranges[i].offsetAtNext != offsets[i + 1]) {
            offsets[i + 1] = ranges[i].offsetAtNext;
            return i + 1;
        }
    }
    return -1;
}

TextCounts JoinRanges(const RangeCount* ranges, const RangeLineEnd* ends, int32_t count,
                      bool* failed, int32_t* error) {
    TextCounts total = {0, 0, 0};
    *failed = false;
    for (int32_t i = 0; i < count; ++i) {
        total.characters += ranges[i].counts.characters;
        total.words += ranges[i].counts.words;
        total.lines += ranges[i].counts.lines;
        if (ranges[i].ended) break;
        // A range whose last line start was not found leaves the next one's offset
        // unknown: the count ends with this range's, failed as its read.
        if (ranges[i].failed || ends[i].failed) {
            *failed = true;
            *error = ranges[i].failed ? ranges[i].error : ends[i].error;
            break;
        }
    }
    return total;
}
