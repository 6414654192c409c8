// The scanners' own parts: the entry point of each instruction set, which ScanBlocks
// dispatches to, and the block arithmetic that all of them share. Only the scanner
// files include this header; the rest of the program counts through chunk_counter.h.
//
// Block counting. In a stretch without NUL bytes every chunk text is its whole chunk,
// and a chunk ends at a newline or at a cut (its 249th byte, when it holds no newline
// before). So lines are the chunk ends, characters the bytes, and words the non-blank
// bytes behind a blank, a chunk end or the file start. With one bit per byte for
// "newline" and "blank", a block is counted by shifts and population counts. A cut
// lies 249 bytes behind the chunk start before it, so a block holds at most one, and
// the length of the chunk that the block began in tells where. The block with a NUL
// byte is counted the same way up to the NUL, where the scan stops.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "chunk_counter.h"

// Whether the vector scanners are built: where the compiler targets x86-64 with 64-bit
// pointers, and nowhere else. This is the one place that decides it: the build compiles
// the scanner files for every target, they hold nothing elsewhere, and the dispatcher
// calls them only here. An -m32 build has no _mm256_extract_epi64; x32 (x86-64 with
// 32-bit pointers) counts with the portable scanner, a model that no test run covers.
#if defined(__x86_64__) && defined(__LP64__)
#define TALLY_X86_64_SCANNERS 1
#else
#define TALLY_X86_64_SCANNERS 0
#endif

// ScanBlocks for one instruction set each; the vector ones exist with
// TALLY_X86_64_SCANNERS only.
BlockScan ScanBlocksPortable(const unsigned char* bytes, size_t length, ChunkCarry* carry);
BlockScan ScanBlocksSse2(const unsigned char* bytes, size_t length, ChunkCarry* carry);
BlockScan ScanBlocksAvx2(const unsigned char* bytes, size_t length, ChunkCarry* carry);

// A scanner's running state. Lines are counted as chunk ends, so that a block needs
// no test for a chunk start: a chunk open where the scan begins is one more line, and
// one still open where it stops is left for the carry. A chunk can fill within a block
// only when it is at least 185 bytes long there, so only when the two blocks before
// ended no chunk, which in prose is almost never: the ends of the last three blocks
// are kept, and the chunk's length is worked out only then.
struct BlockTally {
    uint64_t ends;          // chunk ends so far: newlines and cuts
    uint64_t words;         // word starts so far
    uint64_t separatorBit;  // 1 when a word may start at the next block (the byte before
                            // is a blank, or ends a chunk, or there is none), else 0: the
                            // bit of that byte, or-ed into the shifted separators; as a
                            // bool it measured slower in the AVX2 scanner on long lines
    uint64_t recentEnds[3]; // the chunk ends of the last three blocks, the last first
    uint64_t longLength;    // the current chunk's length at the last block that began
                            // with the two before it ending none
};

// Sets the ends of the last blocks as if the chunk open at the next block were
// `length` bytes long: its last end that many bytes back.
inline void SetOpenChunkLength(BlockTally* tally, uint64_t length) {
    tally->recentEnds[0] = tally->recentEnds[1] = tally->recentEnds[2] = 0;
    if (length < 3 * BlockBytes)
        tally->recentEnds[length / BlockBytes] = uint64_t{1} << (63 - length % BlockBytes);
    else
        tally->longLength = length - BlockBytes;
}

inline BlockTally StartTally(const ChunkCarry* carry) {
    bool separatorBefore = carry->chunkLength == 0 || carry->previousBlank;
    BlockTally tally = {0, 0, separatorBefore ? 1u : 0u, {0, 0, 0}, 0};
    SetOpenChunkLength(&tally, carry->chunkLength);
    return tally;
}

// The length of the chunk open at the next block, from the ends of the last blocks.
inline uint64_t OpenChunkLength(const BlockTally& tally) {
    for (uint64_t i = 0; i < 3; ++i)
        if (tally.recentEnds[i] != 0)
            return i * BlockBytes + static_cast<uint64_t>(std::countl_zero(tally.recentEnds[i]));
    return tally.longLength + BlockBytes; // the last block began long and ended none
}

inline BlockScan FinishTally(const BlockTally& tally, size_t scanned, ChunkCarry* carry) {
    auto chunkLength = static_cast<uint32_t>(OpenChunkLength(tally));
    uint64_t lines =
        tally.ends + (carry->chunkLength == 0 ? 1u : 0u) - (chunkLength == 0 ? 1u : 0u);
    carry->chunkLength = chunkLength;
    carry->previousBlank =
        tally.separatorBit != 0; // read only inside a chunk, where it is the blank
    return BlockScan{TextCounts{scanned, tally.words, lines}, scanned};
}

// The cut of a block whose chunk has its 249th byte at `fillsAt` (in the block when
// below 64): that byte's bit when no newline comes before it or at it, else 0.
inline uint64_t CutIn(uint64_t newlines, uint64_t fillsAt) {
    if (fillsAt >= BlockBytes || (newlines & (~uint64_t{0} >> (63 - fillsAt))) != 0) return 0;
    return uint64_t{1} << fillsAt;
}

// The chunk ends of the next block, which holds no NUL byte: its newlines (bit i for
// byte i) and the cut among its bytes, if the chunk fills there.
[[gnu::always_inline]] inline uint64_t ChunkEnds(uint64_t newlines, BlockTally* tally) {
    uint64_t ends = newlines;
    if ((tally->recentEnds[0] | tally->recentEnds[1]) == 0) [[unlikely]] {
        // The chunk is at least 128 bytes long; its last end is in the third block back
        // or, when that ended none either, the last long block's length grows by one.
        uint64_t third = tally->recentEnds[2];
        tally->longLength = third != 0
                                ? 2 * BlockBytes + static_cast<uint64_t>(std::countl_zero(third))
                                : tally->longLength + BlockBytes;
        ends |= CutIn(newlines, ChunkBytes - 1 - tally->longLength);
    }
    return ends;
}

// Counts the chunk ends of the next block and moves on to the block after it.
[[gnu::always_inline]] inline void TakeEnds(uint64_t ends, BlockTally* tally) {
    tally->ends += static_cast<uint64_t>(std::popcount(ends));
    tally->recentEnds[2] = tally->recentEnds[1];
    tally->recentEnds[1] = tally->recentEnds[0];
    tally->recentEnds[0] = ends;
}

// Counts the next block, which holds no NUL byte; bit i of each mask describes byte i.
[[gnu::always_inline]] inline void CountBlock(uint64_t newlines, uint64_t blanks,
                                              BlockTally* tally) {
    uint64_t ends = ChunkEnds(newlines, tally);
    uint64_t separators = blanks | ends; // a word may start behind each of them
    tally->words +=
        static_cast<uint64_t>(std::popcount(~blanks & ((separators << 1) | tally->separatorBit)));
    tally->separatorBit = separators >> 63;
    TakeEnds(ends, tally);
}

// Counts the first `count` bytes of the next block (fewer than 64, no NUL among them),
// where the scan ends: the block's NUL byte follows them. That NUL ends the chunk text
// or begins the last chunk, so whether a word may start behind them no longer matters.
inline void CountPartialBlock(uint64_t newlines, uint64_t blanks, uint32_t count,
                              BlockTally* tally) {
    uint64_t within = (uint64_t{1} << count) - 1; // the bytes counted
    uint64_t length = OpenChunkLength(*tally);
    uint64_t ends = (newlines | CutIn(newlines, ChunkBytes - 1 - length)) & within;
    uint64_t separators = (blanks | ends) & within;
    tally->ends += static_cast<uint64_t>(std::popcount(ends));
    tally->words += static_cast<uint64_t>(
        std::popcount(~blanks & within & ((separators << 1) | tally->separatorBit)));
    uint64_t lastEnd = 63 - static_cast<uint64_t>(std::countl_zero(ends)); // when there is one
    SetOpenChunkLength(tally, ends != 0 ? count - 1 - lastEnd : length + count);
}
