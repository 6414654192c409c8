// The AVX2 scanner: a 64-byte block as two 32-byte vectors, compared with the newline,
// the blank and NUL; the comparisons become the bit masks that CountBlock counts. Four
// blocks share one NUL test while they can. Compiled for AVX2 and POPCNT by function
// attribute, so nothing else in the program uses them; the dispatcher calls it only
// where the processor has both.

#include <immintrin.h>

#include "chunk_counter.h"

namespace {

constexpr size_t GroupBlocks = 4; // blocks under one NUL test

[[gnu::target("avx2,popcnt")]] uint64_t Mask(__m256i low, __m256i high, __m256i value) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, value))) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, value)))}
               << 32;
}

// True when a byte is NUL: the smallest byte of its column is zero then.
[[gnu::target("avx2,popcnt")]] bool HasNul(__m256i smallest) {
    __m256i nuls = _mm256_cmpeq_epi8(smallest, _mm256_setzero_si256());
    return !_mm256_testz_si256(nuls, nuls);
}

} // namespace

[[gnu::target("avx2,popcnt")]] BlockScan ScanBlocksAvx2(const unsigned char* bytes, size_t length,
                                                        ChunkCarry* carry) {
    const __m256i newline = _mm256_set1_epi8('\n'), blank = _mm256_set1_epi8(' ');
    BlockTally tally = StartTally(carry);
    size_t position = 0;
    for (; length - position >= GroupBlocks * BlockBytes; position += GroupBlocks * BlockBytes) {
        const auto* group = reinterpret_cast<const __m256i*>(bytes + position);
        __m256i halves[2 * GroupBlocks];
        for (size_t i = 0; i < 2 * GroupBlocks; ++i) halves[i] = _mm256_loadu_si256(group + i);
        __m256i smallest = halves[0];
        for (size_t i = 1; i < 2 * GroupBlocks; ++i)
            smallest = _mm256_min_epu8(smallest, halves[i]);
        if (HasNul(smallest)) break;
        for (size_t i = 0; i < GroupBlocks; ++i) {
            __m256i low = halves[2 * i], high = halves[2 * i + 1];
            CountBlock(Mask(low, high, newline), Mask(low, high, blank), position + i * BlockBytes,
                       &tally);
        }
    }
    // The last blocks, and those of a group with a NUL up to the block that holds it.
    for (; length - position >= BlockBytes; position += BlockBytes) {
        const auto* block = reinterpret_cast<const __m256i*>(bytes + position);
        __m256i low = _mm256_loadu_si256(block), high = _mm256_loadu_si256(block + 1);
        if (HasNul(_mm256_min_epu8(low, high))) break;
        CountBlock(Mask(low, high, newline), Mask(low, high, blank), position, &tally);
    }
    return FinishTally(tally, position, carry);
}
