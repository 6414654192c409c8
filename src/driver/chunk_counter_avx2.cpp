// The AVX2 scanner: a 64-byte block as two 32-byte vectors, compared with the newline,
// the blank and NUL; the comparisons become the bit masks that CountBlock counts.
// Compiled for AVX2 and POPCNT by function attribute, so nothing else in the program
// uses them; the dispatcher calls it only where the processor has both.

#include <immintrin.h>

#include "chunk_counter.h"

namespace {

[[gnu::target("avx2,popcnt")]] uint64_t Mask(__m256i low, __m256i high, __m256i value) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, value))) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, value)))} << 32;
}

} // namespace

[[gnu::target("avx2,popcnt")]] BlockScan ScanBlocksAvx2(const unsigned char* bytes, size_t length,
                                                        ChunkCarry* carry) {
    const __m256i newline = _mm256_set1_epi8('\n'), blank = _mm256_set1_epi8(' ');
    const __m256i zero = _mm256_setzero_si256();
    BlockTally tally = StartTally(carry);
    size_t position = 0;
    for (; length - position >= BlockBytes; position += BlockBytes) {
        const auto* block = reinterpret_cast<const __m256i*>(bytes + position);
        __m256i low = _mm256_loadu_si256(block), high = _mm256_loadu_si256(block + 1);
        // The smaller byte of each column is zero when either byte is.
        __m256i nuls = _mm256_cmpeq_epi8(_mm256_min_epu8(low, high), zero);
        if (!_mm256_testz_si256(nuls, nuls)) break;
        CountBlock(Mask(low, high, newline), Mask(low, high, blank), &tally);
    }
    return FinishTally(tally, position, carry);
}
