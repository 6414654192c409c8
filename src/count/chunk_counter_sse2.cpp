// The SSE2 scanner: a 64-byte block as four 16-byte vectors, compared with the
// newline, the blank and NUL at once; the comparisons become the bit masks that
// CountBlock counts. For x86-64 processors without AVX2; it also takes POPCNT, which all
// but the first generations of them have (those use the portable scanner).

#include "chunk_scanners.h"

#if TALLY_X86_64_SCANNERS

#include <emmintrin.h>

namespace {

[[gnu::target("sse2,popcnt")]] uint64_t Mask(__m128i a, __m128i b, __m128i c, __m128i d,
                                             __m128i value) {
    uint64_t ab = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, value))) |
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, value))) << 16;
    uint64_t cd = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, value))) |
                  static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, value))) << 16;
    return ab | cd << 32;
}

} // namespace

[[gnu::target("sse2,popcnt")]] BlockScan ScanBlocksSse2(const unsigned char* bytes, size_t length,
                                                        ChunkCarry* carry) {
    const __m128i newline = _mm_set1_epi8('\n'), blank = _mm_set1_epi8(' '),
                  zero = _mm_setzero_si128();
    BlockTally tally = StartTally(carry);
    size_t position = 0;
    for (; length - position >= BlockBytes; position += BlockBytes) {
        const auto* block = reinterpret_cast<const __m128i*>(bytes + position);
        __m128i a = _mm_loadu_si128(block), b = _mm_loadu_si128(block + 1);
        __m128i c = _mm_loadu_si128(block + 2), d = _mm_loadu_si128(block + 3);
        // The smallest byte of each column is zero when any of the four bytes is.
        __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) {
            auto before = static_cast<uint32_t>(std::countr_zero(Mask(a, b, c, d, zero)));
            CountPartialBlock(Mask(a, b, c, d, newline), Mask(a, b, c, d, blank), before, &tally);
            position += before;
            break;
        }
        CountBlock(Mask(a, b, c, d, newline), Mask(a, b, c, d, blank), &tally);
    }
    return FinishTally(tally, position, carry);
}

#endif // TALLY_X86_64_SCANNERS
