// The AVX2 scanner: a 64-byte block as two 32-byte vectors, compared with the newline,
// the blank and NUL; the comparisons become the bit masks that CountBlock counts. Four
// blocks share one NUL test while they can. Compiled for AVX2, POPCNT and BMI1 by
// function attribute, so nothing else in the program uses them; the dispatcher calls
// it only where the processor has all three.
//
// The eight vectors of a group are named variables, not an array: GCC keeps an array
// of vectors on the stack at -O2, and the stores and loads through it halved the speed.

#include <immintrin.h>

#include "chunk_counter.h"

#define TALLY_AVX2 gnu::target("avx2,popcnt,bmi"), gnu::always_inline

namespace {

// Bit i set where byte i of the block in `low` and `high` equals the byte of `value`.
[[TALLY_AVX2]] inline uint64_t Mask(__m256i low, __m256i high, __m256i value) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, value))) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, value)))}
               << 32;
}

// Counts the block in `low` and `high`.
[[TALLY_AVX2]] inline void Count(__m256i low, __m256i high, BlockTally* tally) {
    CountBlock(Mask(low, high, _mm256_set1_epi8('\n')), Mask(low, high, _mm256_set1_epi8(' ')),
               tally);
}

// True when a byte is NUL: the smallest byte of its column is zero then.
[[TALLY_AVX2]] inline bool HasNul(__m256i smallest) {
    __m256i nuls = _mm256_cmpeq_epi8(smallest, _mm256_setzero_si256());
    return !_mm256_testz_si256(nuls, nuls);
}

[[TALLY_AVX2]] inline __m256i Load(const unsigned char* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

} // namespace

[[gnu::target("avx2,popcnt,bmi")]] BlockScan ScanBlocksAvx2(const unsigned char* bytes,
                                                            size_t length, ChunkCarry* carry) {
    BlockTally tally = StartTally(carry);
    size_t position = 0;
    for (; length - position >= 4 * BlockBytes; position += 4 * BlockBytes) {
        const unsigned char* group = bytes + position;
        __m256i a0 = Load(group), a1 = Load(group + 32), b0 = Load(group + 64),
                b1 = Load(group + 96), c0 = Load(group + 128), c1 = Load(group + 160),
                d0 = Load(group + 192), d1 = Load(group + 224);
        __m256i ab = _mm256_min_epu8(_mm256_min_epu8(a0, a1), _mm256_min_epu8(b0, b1));
        __m256i cd = _mm256_min_epu8(_mm256_min_epu8(c0, c1), _mm256_min_epu8(d0, d1));
        if (HasNul(_mm256_min_epu8(ab, cd))) break;
        Count(a0, a1, &tally);
        Count(b0, b1, &tally);
        Count(c0, c1, &tally);
        Count(d0, d1, &tally);
    }
    // The last blocks, and those of a group with a NUL up to the NUL.
    for (; length - position >= BlockBytes; position += BlockBytes) {
        __m256i low = Load(bytes + position), high = Load(bytes + position + 32);
        if (HasNul(_mm256_min_epu8(low, high))) {
            auto before = static_cast<uint32_t>(
                std::countr_zero(Mask(low, high, _mm256_setzero_si256()))); // bytes before it
            CountPartialBlock(Mask(low, high, _mm256_set1_epi8('\n')),
                              Mask(low, high, _mm256_set1_epi8(' ')), before, &tally);
            position += before;
            break;
        }
        Count(low, high, &tally);
    }
    return FinishTally(tally, position, carry);
}
