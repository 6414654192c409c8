// The counting core's own parts: the portable scanner, the byte-by-byte path for NUL
// bytes and short rests, the choice of the scanner, and the loop over the stream's
// buffer. The block arithmetic is explained in chunk_scanners.h.

#include "chunk_scanners.h"

#include <cstring>

#include "bits.h"

namespace {

// Closes the current chunk where it ends, at a newline (`newline`) or at its 249th byte:
// the next byte opens a chunk, and the count has finished when this one began with a NUL.
inline void CloseChunkAtEnd(bool newline, ChunkCarry* carry) {
    if (!newline && carry->chunkLength != ChunkBytes) return;
    carry->chunkLength = 0;
    carry->textEnded = false;
    carry->finished = carry->beganWithNul;
}

// Counts one byte, following the chunk rules literally: a chunk is opened by its first
// byte (a NUL there makes it the last), its text ends at its first NUL, and it is
// closed by a newline or its 249th byte.
void StepByte(unsigned char byte, ChunkCarry* carry, TextCounts* counts) {
    if (carry->chunkLength == 0) {
        carry->beganWithNul = byte == 0;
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
    CloseChunkAtEnd(byte == '\n', carry);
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
    CloseChunkAtEnd(newline != nullptr, carry);
    return take;
}

ScanPath ChooseScanPath() {
    if (ScanPathAvailable(Avx2Scan)) return Avx2Scan;
    if (ScanPathAvailable(Sse2Scan)) return Sse2Scan;
    return PortableScan;
}

} // namespace

// The portable scanner: each 64-bit word of a block holds eight of its bytes, byte i of
// the word at bit 8i, so the bits of the bytes equal to a newline or a blank stand in the
// block's order in the masks that CountBlock counts.
BlockScan ScanBlocksPortable(const unsigned char* bytes, size_t length, ChunkCarry* carry) {
    BlockTally tally = StartTally(carry);
    size_t position = 0;
    for (; length - position >= BlockBytes; position += BlockBytes) {
        uint64_t lanes[BlockBytes / 8];
        uint64_t nuls = 0;
        for (size_t i = 0; i < BlockBytes / 8; ++i) {
            lanes[i] = LoadWord(bytes + position + 8 * i, std::endian::little);
            nuls |= ZeroBytes(lanes[i]);
        }
        uint64_t newlines = 0, blanks = 0;
        for (size_t i = 0; i < BlockBytes / 8; ++i) {
            newlines |= BytesEqualTo(lanes[i], '\n') << (8 * i);
            blanks |= BytesEqualTo(lanes[i], ' ') << (8 * i);
        }
        if (nuls != 0) {
            uint64_t nulBits = 0;
            for (size_t i = 0; i < BlockBytes / 8; ++i)
                nulBits |= BytesEqualTo(lanes[i], 0) << (8 * i);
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
#if TALLY_X86_64_SCANNERS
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
#if TALLY_X86_64_SCANNERS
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
