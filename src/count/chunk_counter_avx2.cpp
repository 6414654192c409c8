// The AVX2 scanner: a 64-byte block as two 32-byte vectors, compared with the newline,
// the blank and NUL. Four blocks share one NUL test while they can. Compiled for AVX2
// and POPCNT by function attribute, so nothing else in the program uses them; the
// dispatcher calls it only where the processor has both.
//
// Lines and the cut test take the newline mask through ChunkEnds and TakeEnds, as in
// the other scanners. Words are counted in the vectors instead, which halves the
// scalar work of a block: the separators (blanks and chunk ends) shifted by one byte,
// across the halves and from the block before, mark the bytes behind a separator, and
// each non-blank byte among them adds one to its byte lane; the lanes are summed every
// 31 groups, before a lane can overflow.
//
// The eight vectors of a group are named variables, not an array: GCC keeps an array
// of vectors on the stack at -O2, and the stores and loads through it halved the speed.

#include "chunk_scanners.h"

#if TALLY_X86_64_SCANNERS

#include <immintrin.h>

#define TALLY_AVX2 gnu::target("avx2,popcnt"), gnu::always_inline

namespace {

constexpr int GroupsPerSum = 31; // a group adds at most 8 to a lane; 31 * 8 < 256

// The scanner's vector state beside the BlockTally, whose separatorBit it stands for
// while the blocks are counted.
struct WordLanes {
    __m256i before; // the separators of the block before, its high half: byte 31 counts
    __m256i starts; // the word starts since the last sum, as minus one in their lane
};

// Bit i set where byte i of the block in `low` and `high` is set (0xff).
[[TALLY_AVX2]] inline uint64_t Bits(__m256i low, __m256i high) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// Bit i set where byte i of the block in `low` and `high` equals the byte of `value`.
[[TALLY_AVX2]] inline uint64_t Mask(__m256i low, __m256i high, __m256i value) {
    return Bits(_mm256_cmpeq_epi8(low, value), _mm256_cmpeq_epi8(high, value));
}

// True when a byte is NUL: the smallest byte of its column is zero then.
[[TALLY_AVX2]] inline bool HasNul(__m256i smallest) {
    __m256i nuls = _mm256_cmpeq_epi8(smallest, _mm256_setzero_si256());
    return !_mm256_testz_si256(nuls, nuls);
}

[[TALLY_AVX2]] inline __m256i Load(const unsigned char* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// `current` shifted up by one byte, with byte 31 of `previous` in front.
[[TALLY_AVX2]] inline __m256i ByteBefore(__m256i previous, __m256i current) {
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 15);
}

// Moves the word starts of the lanes into the tally.
[[TALLY_AVX2]] inline void SumWords(WordLanes* lanes, BlockTally* tally) {
    __m256i zero = _mm256_setzero_si256();
    __m256i sums = _mm256_sad_epu8(_mm256_sub_epi8(zero, lanes->starts), zero);
    tally->words +=
        static_cast<uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                              _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    lanes->starts = zero;
}

// Counts the block in `low` and `high`: its chunk ends by CountBlock's rules, its word
// starts in the lanes.
[[TALLY_AVX2]] inline void Count(__m256i low, __m256i high, BlockTally* tally, WordLanes* lanes) {
    const __m256i newline = _mm256_set1_epi8('\n'), blank = _mm256_set1_epi8(' ');
    __m256i newlinesLow = _mm256_cmpeq_epi8(low, newline);
    __m256i newlinesHigh = _mm256_cmpeq_epi8(high, newline);
    __m256i blanksLow = _mm256_cmpeq_epi8(low, blank), blanksHigh = _mm256_cmpeq_epi8(high, blank);
    __m256i separatorsLow = _mm256_or_si256(newlinesLow, blanksLow);
    __m256i separatorsHigh = _mm256_or_si256(newlinesHigh, blanksHigh);
    uint64_t newlines = Bits(newlinesLow, newlinesHigh);
    uint64_t ends = ChunkEnds(newlines, tally);
    if (ends != newlines) [[unlikely]] { // a cut, which separates words as well
        const __m256i indexes =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        auto at = static_cast<char>(std::countr_zero(ends ^ newlines));
        separatorsLow =
            _mm256_or_si256(separatorsLow, _mm256_cmpeq_epi8(indexes, _mm256_set1_epi8(at)));
        separatorsHigh = _mm256_or_si256(
            separatorsHigh,
            _mm256_cmpeq_epi8(indexes, _mm256_set1_epi8(static_cast<char>(at - 32))));
    }
    __m256i startsLow = _mm256_andnot_si256(blanksLow, ByteBefore(lanes->before, separatorsLow));
    __m256i startsHigh = _mm256_andnot_si256(blanksHigh, ByteBefore(separatorsLow, separatorsHigh));
    lanes->starts = _mm256_add_epi8(lanes->starts, _mm256_add_epi8(startsLow, startsHigh));
    lanes->before = separatorsHigh;
    TakeEnds(ends, tally);
}

} // namespace

[[gnu::target("avx2,popcnt")]] BlockScan ScanBlocksAvx2(const unsigned char* bytes, size_t length,
                                                        ChunkCarry* carry) {
    BlockTally tally = StartTally(carry);
    WordLanes lanes = {tally.separatorBit != 0 ? _mm256_set1_epi8(-1) : _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    size_t position = 0;
    int groups = 0; // since the lanes were summed
    for (; length - position >= 4 * BlockBytes; position += 4 * BlockBytes) {
        const unsigned char* group = bytes + position;
        __m256i a0 = Load(group), a1 = Load(group + 32), b0 = Load(group + 64),
                b1 = Load(group + 96), c0 = Load(group + 128), c1 = Load(group + 160),
                d0 = Load(group + 192), d1 = Load(group + 224);
        __m256i ab = _mm256_min_epu8(_mm256_min_epu8(a0, a1), _mm256_min_epu8(b0, b1));
        __m256i cd = _mm256_min_epu8(_mm256_min_epu8(c0, c1), _mm256_min_epu8(d0, d1));
        if (HasNul(_mm256_min_epu8(ab, cd))) break;
        Count(a0, a1, &tally, &lanes);
        Count(b0, b1, &tally, &lanes);
        Count(c0, c1, &tally, &lanes);
        Count(d0, d1, &tally, &lanes);
        if (++groups == GroupsPerSum) {
            SumWords(&lanes, &tally);
            groups = 0;
        }
    }
    // The last blocks, and those of a group with a NUL up to the NUL: at most three,
    // each adding at most 2 to a lane that holds at most 30 groups' (30 * 8 + 3 * 2 < 256).
    size_t nul = length; // where the NUL is, once found
    for (; length - position >= BlockBytes; position += BlockBytes) {
        __m256i low = Load(bytes + position), high = Load(bytes + position + 32);
        if (HasNul(_mm256_min_epu8(low, high))) {
            nul = position + static_cast<size_t>(std::countr_zero(
                                 Mask(low, high, _mm256_setzero_si256()))); // bytes before it
            break;
        }
        Count(low, high, &tally, &lanes);
    }
    SumWords(&lanes, &tally);
    tally.separatorBit = static_cast<uint32_t>(_mm256_movemask_epi8(lanes.before)) >> 31;
    if (nul < length) {
        __m256i low = Load(bytes + position), high = Load(bytes + position + 32);
        CountPartialBlock(Mask(low, high, _mm256_set1_epi8('\n')),
                          Mask(low, high, _mm256_set1_epi8(' ')),
                          static_cast<uint32_t>(nul - position), &tally);
        position = nul;
    }
    return FinishTally(tally, position, carry);
}

#endif // TALLY_X86_64_SCANNERS
