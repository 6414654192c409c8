// The counting core: the counts of one file, defined on the chunks in which it is read.
// A chunk is what fgets with a 250-byte buffer stores: at most 249 bytes, or up to and
// including a newline. Its text ends at its first NUL byte; a chunk whose text is
// empty ends the file. A line is a chunk, a character a byte of a chunk text, a word a
// maximal run of bytes other than the blank (0x20) within one chunk text.
//
// The counts are taken straight from the stream's buffer 64 bytes at a time, by one of
// three scanners of equal results (portable, SSE2, AVX2) that the dispatcher picks once
// per process. A scanner counts whole blocks up to the first NUL byte; the NUL itself and
// the tail of a stretch go to a byte-by-byte path that follows the chunk rules literally,
// and the rest of a chunk whose text ended at a NUL is only searched for its end.
//
// This header is what the driver (CountFile and the counting ahead), the tests, the fuzz
// target and the benchmark call. The scanners' own block arithmetic, and how it counts a
// block, is in chunk_scanners.h, which only the scanner files include.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host.h"

// Characters, words and lines of one file, or of all files of a run.
struct TextCounts {
    uint64_t characters; // bytes of the chunk texts
    uint64_t words;      // runs of non-blank bytes, per chunk
    uint64_t lines;      // chunks with a non-empty text
};

constexpr uint32_t ChunkBytes = 249; // bytes of the file that one chunk holds at most
constexpr size_t BlockBytes = 64;    // bytes that a scanner takes at a time

// The scanners. Each is available where the processor has its instructions.
enum ScanPath : int32_t {
    PortableScan, // eight bytes at a time in plain integer arithmetic, on every processor
    Sse2Scan,     // 16-byte vectors, on x86-64 processors with POPCNT
    Avx2Scan,     // 32-byte vectors, on x86-64 processors with AVX2
};

// Where the reading of the chunks stands between two stretches of bytes, so that a
// chunk may straddle any refill of the buffer.
struct ChunkCarry {
    uint32_t chunkLength; // bytes of the current chunk read so far; 0 at a chunk start
    bool previousBlank;   // the byte before is a blank of the current chunk text
    bool textEnded;       // the current chunk's text ended at a NUL: its other bytes count nowhere
    bool beganWithNul;    // the current chunk began with a NUL: the count ends with it
    bool finished;        // the count has ended: nothing more is read
};

// What a scanner counted in the blocks it took.
struct BlockScan {
    TextCounts counts; // of the blocks taken
    size_t scanned;    // bytes taken: up to the first NUL byte or a rest shorter than a block
};

// Counts blocks of bytes[0, length) from the carry with the scanner chosen by `path`,
// which must be available. The carry must be inside a chunk text (textEnded false);
// the scan stops at the first NUL byte or before a rest shorter than a block, and the
// carry is advanced past the bytes taken.
BlockScan ScanBlocks(ScanPath path, const unsigned char* bytes, size_t length, ChunkCarry* carry);

// True when `path` is built into this program and the processor can run it.
bool ScanPathAvailable(ScanPath path);

// The fastest available scanner; the processor is examined on the first call only.
ScanPath FastestScanPath();

// Counts bytes[0, length) on from the carry with the given scanner, adding to `counts`.
// Returns the number of bytes read, which is less than `length` only when the count
// finished (a chunk that began with a NUL ended) inside the stretch.
size_t CountStretch(ScanPath path, const unsigned char* bytes, size_t length, ChunkCarry* carry,
                    TextCounts* counts);

// Reads the stream to where its count ends, through its buffer, and returns the counts
// of its chunk texts. The stream is left where reading it chunk by chunk with fgets
// would leave it: at its end, or behind the chunk that began with a NUL.
TextCounts CountStream(FileHandle* file, ScanPath path);

// ---------------------------------------------------------------------------
// Ranges: one regular file counted in parts by several threads, the parts joined exactly.
//
// Chunk cuts depend on the newlines alone: a chunk starts at each line's first byte and
// then every 249 bytes within the line. A range [start, next) counts the chunks that
// start in it: from its first chunk start at or after `start` up to the first at or
// after `next`, where the next range takes over, each chunk counted whole. To find its
// first chunk start, a range needs its chunk offset: how many bytes of the chunk that
// holds `start` stand before it, (start - L) mod 249 for the last line start L at or
// before `start`. That may lie far back, in any range before, when `start` falls inside
// a long line. So the ranges are counted in two passes, and checked:
//   - the first pass searches the last bytes of each range, one buffer's worth, for its
//     last line start (in ordinary text the first few bytes searched hold a newline);
//   - ChunkOffsets takes every range's offset from the last line start found before it,
//     taking the bytes not searched to hold no newline, as those of a long line;
//   - the second pass counts every range from its offset, and tells the chunk offset
//     that it found at its end;
//   - RangeToRecount checks the ranges in order: each range's offset must be the one
//     that the count of the range before found at its end. A range whose offset was
//     wrong (its line started in bytes that were not searched) is counted again with
//     the right one; in a long line, or in ordinary text, none is.
// The ranges' counts then add up to the one pass's: the join takes them in order up to
// the first that ended the count (a chunk that began with a NUL) or failed, which it
// takes with what it counted before.

// What one range counted.
struct RangeCount {
    TextCounts counts;
    bool ended;            // the count ended in it, at a chunk that began with a NUL
    bool failed;           // a read failed in it: the count ends where the failure was
    int32_t error;         // IoErr of the failed read
    bool counted;          // it was counted: false for a range left out behind an end
    uint32_t offsetAtNext; // the chunk offset of `next` that the count found
};

// What the first pass found in one range.
struct RangeLineEnd {
    uint64_t start;         // the range's first byte
    uint64_t lastLineStart; // the byte behind its last newline, where the part searched
                            // holds one; else NoLineStart
    bool failed;            // a read failed: the offsets after the range are unknown
    int32_t error;          // IoErr of the failed read
};

constexpr uint64_t NoLineStart = UINT64_MAX;

// The first pass over the range [start, next) of the regular file that `file` reads:
// where its last line starts, searched for in its last `bufferSize` bytes, with
// `buffer` of that size. The last range (`next` UINT64_MAX) has no range after it
// that asks, and is not read.
RangeLineEnd FindLastLineStart(const FileHandle* file, unsigned char* buffer, size_t bufferSize,
                               uint64_t start, uint64_t next);

// The chunk offsets of `count` ranges in order, from their first passes' finds.
void ChunkOffsets(const RangeLineEnd* ends, int32_t count, uint32_t* offsets);

// Counts the range [start, next), whose start lies `chunkOffset` bytes into its chunk,
// with `buffer` of `bufferSize` bytes and the scanner `path`; `next` beyond the file's
// end (UINT64_MAX) for the last range, which reads on to the file's end however far it
// has grown. Before each read it looks at `*stop` (with an atomic load), its caller's
// flag: once that is nonzero it returns with what it has counted, and the caller, who set
// the flag or had it set, knows that the count is cut short.
RangeCount CountRange(const FileHandle* file, unsigned char* buffer, size_t bufferSize,
                      uint64_t start, uint64_t next, uint32_t chunkOffset, ScanPath path,
                      const int32_t* stop);

// The first range, in order, whose count does not stand: its offset differs from the
// one that the range before found at its end (the offset is then mended), or it was
// not counted. -1 when the counts stand up to the first that ended or failed, or all.
int32_t RangeToRecount(const RangeCount* ranges, const RangeLineEnd* ends, int32_t count,
                       uint32_t* offsets);

// The counts of the whole file from its ranges' counts and first passes in order, once
// no range is left to count again. `failed` and `error` tell of a read error that ended
// the count.
TextCounts JoinRanges(const RangeCount* ranges, const RangeLineEnd* ends, int32_t count,
                      bool* failed, int32_t* error);
