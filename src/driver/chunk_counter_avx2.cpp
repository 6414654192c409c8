// The AVX2 scanner: a 64-byte block as two 32-byte vectors, compared with the newline,
// the blank and NUL; the comparisons become the bit masks that CountBlock counts. Two
// blocks share one NUL test while they can. Compiled for AVX2 and POPCNT by function
// attribute, so nothing else in the program uses them; the dispatcher calls it only
// where the processor has both.

#include <immintrin.h>

#include "chunk_counter.h"

namespace {

[[gnu::target("avx2,popcnt")]] uint64_t Mask(__m256i low, __m256i high, __m256i value) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, value))) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, value)))}
               << 32;
}

// True when one of the bytes is NUL: the smallest byte of each column is zero then.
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
    for (; length - position >= 2 * BlockBytes; position += 2 * BlockBytes) {
        const auto* block = reinterpret_cast<const __m256i*>(bytes + position);
        __m256i a = _mm256_loadu_si256(block), b = _mm256_loadu_si256(block + 1);
        __m256i c = _mm256_loadu_si256(block + 2), d = _mm256_loadu_si256(block + 3);
        if (HasNul(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d)))) break;
        CountBlock(Mask(a, b, newline), Mask(a, b, blank), &tally);
        CountBlock(Mask(c, d, newline), Mask(c, d, blank), &tally);
    }
    // A last single block, and the first block of a pair that holds a NUL.
    for (; length - position >= BlockBytes; position += BlockBytes) {
        const auto* block = reinterpret_cast<const __m256i*>(bytes + position);
        __m256i low = _mm256_loadu_si256(block), high = _mm256_loadu_si256(block + 1);
        if (HasNul(_mm256_min_epu8(low, high))) break;
        CountBlock(Mask(low, high, newline), Mask(low, high, blank), &tally);
    }
    return FinishTally(tally, position, carry);
}
