// The counting core's own parts: the portable scanner, the byte-by-byte path for NUL
// bytes and short rests, the choice of the scanner, and the loop over the stream's
// buffer. The block arithmetic is explained in chunk_scanners.h.

#include "chunk_scanners.h"

#include <cstring>

namespace {

// Portable scanner: a byte equal to a given value is found eight at a time in one
// 64-bit word. x ^ pattern makes the wanted bytes zero; in each byte, adding 0x7f to
// its low seven bits sets bit 7 unless they are all zero (no carry leaves the byte),
// and or-ing in the byte itself covers bit 7, so bit 7 stays clear exactly in the zero
// bytes. A multiplication then gathers the eight flags into eight adjacent bits.
constexpr uint64_t LowSevenBits = 0x7f7f'7f7f'7f7f'7f7fULL;
constexpr uint64_t EveryByte = 0x0101'0101'0101'0101ULL;

uint64_t LoadWord(const unsigned char* bytes) {
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word; // byte i of memory in bits 8i to 8i+7
}

// Bit 7 of each byte set where `word` has a zero byte, and nowhere else.
uint64_t ZeroBytes(uint64_t word) {
    return ~(((word & LowSevenBits) + LowSevenBits) | word | LowSevenBits);
}

// Bit i set where byte i of `flags` has bit 7 set (the flags of ZeroBytes).
uint64_t GatherFlags(uint64_t flags) { return ((flags >> 7) * 0x0102'0408'1020'4080ULL) >> 56; }

// Counts one byte, following the chunk rules literally: a chunk is opened by its first
// byte (a NUL there makes it the last), its text ends at its first NUL, and it is
// closed by a newline or its 249th byte.
void StepByte(unsigned char byte, ChunkCarry* carry, TextCounts* counts) {
    if (carry->chunkLength == 0) {
        carry->lastChunk = byte == 0;
        if (byte != 0) counts->lines += 1;
    }
    if (!carry->textEnded) {
        if (byte == 0) {
            carry->textEnded = true;
        } else {
            counts->characters += 1;
            bool blank = byte == ' ';
            if (!blank && (carry->chunkLength == 0 || carry->previousBlank)) counts->words += 1;
            carry->previousBlank = blank;
        }
    }
    carry->chunkLength += 1;
    if (byte == '\n' || carry->chunkLength == ChunkBytes) {
        carry->chunkLength = 0;
        carry->textEnded = false;
        carry->finished = carry->lastChunk;
    }
}

// Reads on to the end of a chunk whose text has ended at a NUL: its other bytes count
// nowhere, so only its end is looked for, a newline or its 249th byte. Returns the
// bytes read from `bytes`, at most `length`.
size_t SkipEndedText(const unsigned char* bytes, size_t length, ChunkCarry* carry) {
    size_t room = ChunkBytes - carry->chunkLength; // bytes up to the chunk's last
    size_t take = length < room ? length : room;
    const void* newline = memchr(bytes, '\n', take);
    if (newline) take = static_cast<size_t>(static_cast<const unsigned char*>(newline) - bytes) + 1;
    carry->chunkLength += static_cast<uint32_t>(take);
    if (newline || carry->chunkLength == ChunkBytes) {
        carry->chunkLength = 0;
        carry->textEnded = false;
        carry->finished = carry->lastChunk;
    }
    return take;
}

ScanPath ChooseScanPath() {
    if (ScanPathAvailable(Avx2Scan)) return Avx2Scan;
    if (ScanPathAvailable(Sse2Scan)) return Sse2Scan;
    return PortableScan;
}

} // namespace

BlockScan ScanBlocksPortable(const unsigned char* bytes, size_t length, ChunkCarry* carry) {
    const uint64_t newline = EveryByte * '\n', blank = EveryByte * ' ';
    BlockTally tally = StartTally(carry);
    size_t position = 0;
    for (; length - position >= BlockBytes; position += BlockBytes) {
        uint64_t lanes[BlockBytes / 8]; // the block as eight 64-bit words
        uint64_t nuls = 0;
        for (size_t i = 0; i < BlockBytes / 8; ++i) {
            lanes[i] = LoadWord(bytes + position + 8 * i);
            nuls |= ZeroBytes(lanes[i]);
        }
        uint64_t newlines = 0, blanks = 0, nulBits = 0;
        for (size_t i = 0; i < BlockBytes / 8; ++i) {
            newlines |= GatherFlags(ZeroBytes(lanes[i] ^ newline)) << (8 * i);
            blanks |= GatherFlags(ZeroBytes(lanes[i] ^ blank)) << (8 * i);
        }
        if (nuls != 0) {
            for (size_t i = 0; i < BlockBytes / 8; ++i)
                nulBits |= GatherFlags(ZeroBytes(lanes[i])) << (8 * i);
            auto before = static_cast<uint32_t>(std::countr_zero(nulBits)); // bytes before it
            CountPartialBlock(newlines, blanks, before, &tally);
            position += before;
            break;
        }
        CountBlock(newlines, blanks, &tally);
    }
    return FinishTally(tally, position, carry);
}

BlockScan ScanBlocks(ScanPath path, const unsigned char* bytes, size_t length, ChunkCarry* carry) {
    switch (path) {
#if defined(__x86_64__)
    case Avx2Scan:
        return ScanBlocksAvx2(bytes, length, carry);
    case Sse2Scan:
        return ScanBlocksSse2(bytes, length, carry);
#endif
    default:
        return ScanBlocksPortable(bytes, length, carry);
    }
}

bool ScanPathAvailable(ScanPath path) {
    switch (path) {
#if defined(__x86_64__)
    case Avx2Scan:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case Sse2Scan: // SSE2 is part of every x86-64 processor
        return __builtin_cpu_supports("popcnt");
#endif
    case PortableScan:
        return true;
    default:
        return false;
    }
}

const char* ScanPathName(ScanPath path) {
    switch (path) {
    case PortableScan:
        return "portable";
    case Sse2Scan:
        return "SSE2";
    case Avx2Scan:
        return "AVX2";
    }
    return "?";
}

ScanPath FastestScanPath() {
    static const ScanPath fastest = ChooseScanPath();
    return fastest;
}

size_t CountStretch(ScanPath path, const unsigned char* bytes, size_t length, ChunkCarry* carry,
                    TextCounts* counts) {
    size_t position = 0;
    while (position < length) {
        if (carry->textEnded) {
            position += SkipEndedText(bytes + position, length - position, carry);
            if (carry->finished) return position;
            continue;
        }
        BlockScan scan = ScanBlocks(path, bytes + position, length - position, carry);
        counts->characters += scan.counts.characters;
        counts->words += scan.counts.words;
        counts->lines += scan.counts.lines;
        position += scan.scanned;
        // Byte by byte: the NUL the scan stopped at, which ends the chunk text or begins
        // the last chunk, and the rest of a stretch that is shorter than a block.
        size_t blockEnd = length - position < BlockBytes ? length : position + BlockBytes;
        while (position < blockEnd && !carry->textEnded) {
            StepByte(bytes[position++], carry, counts);
            if (carry->finished) return position;
        }
    }
    return position;
}

TextCounts CountStream(FileHandle* file, ScanPath path) {
    ChunkCarry carry = {0, false, false, false, false};
    TextCounts counts = {0, 0, 0};
    while (!carry.finished) {
        if (file->position == file->end && Refill(file) == 0) break;
        file->position += CountStretch(path, file->buffer + file->position,
                                       file->end - file->position, &carry, &counts);
    }
    return counts;
}
