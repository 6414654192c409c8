// The counts of one file, defined on the 249-byte chunks in which it is read, and the
// fast counting core against CountChunks, the fgets reference. One table of cases is
// counted by the reference and by every scanner the processor can run; on inputs full
// of NUL bytes, 248- to 251-byte lines, blank runs and chunks that straddle refills of
// tiny and odd buffers, every scanner must give the reference's counts and leave the
// stream at the same place.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "chunk_counter.h"
#include "count_reference.h"
#include "scan_paths.h"
#include "stream_end.h"
#include "tool_run.h"

namespace {

std::vector<ScanPath> AvailablePaths() {
    std::vector<ScanPath> paths;
    for (ScanPath path : AllScanPaths)
        if (ScanPathAvailable(path)) paths.push_back(path);
    return paths;
}

// Writes `content` as the file "input" of the test's folder, over the one before, and
// returns its name for Open.
std::string WriteInput(const tooltest::TempFolder& folder, const std::string& content) {
    return tooltest::WriteTestFile(folder, "input", content);
}

constexpr int32_t ReferenceCount = -1; // in place of a ScanPath: count with CountChunks

StreamEnd CountWith(const std::string& file, size_t bufferSize, int32_t path) {
    SetInputBufferSize(bufferSize);
    FileHandle* stream = Open(file.c_str(), MODE_OLDFILE);
    EXPECT_NE(stream, nullptr) << file;
    if (!stream) return StreamEnd{};
    TextCounts counts = path == ReferenceCount ? CountChunks(stream)
                                               : CountStream(stream, static_cast<ScanPath>(path));
    StreamEnd result{counts, stream->position, stream->end, stream->exhausted, stream->failed};
    Close(stream);
    return result;
}

// Every available scanner must end exactly where the reference ends.
void ExpectSameAsReference(const std::string& file, size_t bufferSize) {
    StreamEnd expected = CountWith(file, bufferSize, ReferenceCount);
    for (ScanPath path : AvailablePaths()) {
        EXPECT_EQ(CountWith(file, bufferSize, path), expected)
            << ScanPathName(path) << " scanner, buffer of " << bufferSize << " bytes";
    }
}

// The reference counts of a file with `content`, written into `folder`.
TextCounts ReferenceCounts(const tooltest::TempFolder& folder, const std::string& content) {
    return CountWith(WriteInput(folder, content), DefaultInputBufferSize, ReferenceCount).counts;
}

std::string Repeat(size_t count, char byte) { return std::string(count, byte); }

// Buffer sizes around every size that matters: one byte, a block, a chunk, and the
// default buffer.
const size_t BufferSizes[] = {
    1, 2, 3, 7, 63, 64, 65, 127, 128, 129, 248, 249, 250, 251, 1000, 4099, DefaultInputBufferSize};

// ---------------------------------------------------------------------------
// The counts of short cases, through the reference and every scanner, with read
// buffers from one byte to the default

struct CountCase {
    const char* what;
    std::string content;
    uint64_t characters, words, lines;
};

const std::string N("\0", 1); // a NUL byte

const CountCase CountCases[] = {
    // the chunk rules on short lines
    {"empty file", "", 0, 0, 0},
    {"newline alone", "\n", 1, 1, 1},
    {"one word", "abc\n", 4, 1, 1},
    {"no final newline", "abc", 3, 1, 1},
    {"two lines", "one two\nthree\n", 14, 3, 2},
    {"two words", "a b\n", 4, 2, 1},
    {"newline after a blank is a word", "a \n", 3, 2, 1},
    {"leading and repeated blanks", " a  b \n", 7, 3, 1},
    {"blanks and a newline", "  \n", 3, 1, 1},
    {"blanks alone", "   ", 3, 0, 1},
    {"tab is a word byte", "a\tb\n", 4, 1, 1},
    {"carriage return is a word byte", "a\r\n", 3, 1, 1},
    {"two empty lines", "\n\n", 2, 2, 2},
    {"Latin-1 letters and no-break space", "\xe4\xfc\xdf \xa0x\n", 7, 2, 1},
    // cuts at the 249th byte
    {"248 bytes and a newline", Repeat(248, 'x') + "\n", 249, 1, 1},
    {"249 bytes and a newline", Repeat(249, 'x') + "\n", 250, 2, 2},
    {"300 bytes and a newline", Repeat(300, 'x') + "\n", 301, 2, 2},
    {"word cut by the chunk end", Repeat(240, 'x') + " abcdefghijklmno\n", 257, 3, 2},
    {"300 blanks and a newline", Repeat(300, ' ') + "\n", 301, 1, 2},
    {"249 bytes, no newline", Repeat(249, 'x'), 249, 1, 1},
    {"249 blanks, then a word", Repeat(249, ' ') + "a\n", 251, 1, 2},
    {"cut right after a blank", Repeat(248, 'x') + " a\n", 251, 2, 2},
    {"cut inside blanks", "a" + Repeat(248, ' ') + "b", 250, 2, 2},
    {"498 bytes and a newline", Repeat(498, 'x') + "\n", 499, 3, 3},
    {"498 bytes, no newline", Repeat(498, 'x'), 498, 2, 2},
    // NUL bytes
    {"NUL inside a chunk", "ab" + N + "cd\n", 2, 1, 1},
    {"NUL at the start", N + "abc\nxyz\n", 0, 0, 0},
    {"NUL starts the second chunk", "abc\n" + N + "\nxyz\n", 4, 1, 1},
    {"NUL hides the rest of its chunk only", "ab" + N + "c d\nxy z\n", 7, 3, 2},
    {"NUL alone", N, 0, 0, 0},
    {"NUL as the last byte", "abc\n" + N, 4, 1, 1},
    {"NUL before a newline", "a" + N + "\nb\n", 3, 2, 2},
    {"NUL in a cut chunk", "ab" + N + "cd" + Repeat(300, 'x') + "\n", 59, 2, 2},
    {"NUL starts a cut's chunk", Repeat(249, 'x') + N + "abc\n", 249, 1, 1},
    {"NUL starts a cut's chunk of three bytes", Repeat(249, 'x') + N + "y\n", 249, 1, 1},
    {"NUL after a cut's blank", Repeat(248, 'x') + " " + N + "\nz\n", 249, 1, 1},
};

// Read buffers so small that chunks straddle many refills, around a block and around a
// chunk, and the default.
const size_t TableBufferSizes[] = {1, 2, 3, 7, 63, 64, 65, 249, 250, 251, DefaultInputBufferSize};

TEST(ChunkCounter, CountsOfEveryCaseOnEveryScanner) {
    tooltest::TempFolder folder;
    for (const CountCase& row : CountCases) {
        std::string file = WriteInput(folder, row.content);
        for (size_t bufferSize : TableBufferSizes) {
            StreamEnd reference = CountWith(file, bufferSize, ReferenceCount);
            std::string where = std::string(row.what) + ", buffer of " + std::to_string(bufferSize);
            EXPECT_EQ(reference.counts.characters, row.characters) << where << ", reference";
            EXPECT_EQ(reference.counts.words, row.words) << where << ", reference";
            EXPECT_EQ(reference.counts.lines, row.lines) << where << ", reference";
            for (ScanPath path : AvailablePaths()) {
                EXPECT_EQ(CountWith(file, bufferSize, path), reference)
                    << where << ", " << ScanPathName(path) << " scanner";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Where the count leaves the stream

TEST(ChunkCounter, StopsBehindTheChunkThatBeginsWithNul) {
    // The chunk "\0xyz\n" ends the count: the stream stands right behind it, nothing
    // after it is counted and no read is made for the rest, which is longer than the
    // first read.
    tooltest::TempFolder folder;
    std::string file =
        WriteInput(folder, "abc\n" + N + "xyz\n" + std::string(2 * DefaultInputBufferSize, 'x'));
    for (ScanPath path : AvailablePaths()) {
        StreamEnd end = CountWith(file, DefaultInputBufferSize, path);
        EXPECT_EQ(end.position, 9u) << ScanPathName(path);
        EXPECT_FALSE(end.exhausted) << ScanPathName(path);
        EXPECT_EQ(end.counts.lines, 1u) << ScanPathName(path);
    }
}

TEST(ChunkCounter, FinishesTheNulChunkAcrossARefill) {
    // The chunk that begins with the NUL is 249 bytes long and straddles the end of a
    // 200-byte buffer: its rest is read, and nothing behind it.
    tooltest::TempFolder folder;
    std::string file = WriteInput(folder, Repeat(99, 'a') + "\n" + N + Repeat(300, 'b') + "\n");
    for (size_t bufferSize : {size_t{100}, size_t{150}, size_t{200}, size_t{349}, size_t{350}})
        ExpectSameAsReference(file, bufferSize);
    StreamEnd end = CountWith(file, 200, FastestScanPath());
    EXPECT_EQ(end.position, 349u - 200u);
    EXPECT_FALSE(end.exhausted);
}

TEST(ChunkCounter, ReadsToTheEndOfAFileWithoutNul) {
    tooltest::TempFolder folder;
    std::string file = WriteInput(folder, "one\ntwo three\n" + Repeat(700, 'y'));
    for (ScanPath path : AvailablePaths()) {
        StreamEnd end = CountWith(file, 64, path);
        EXPECT_TRUE(end.exhausted) << ScanPathName(path);
        EXPECT_EQ(end.position, end.end) << ScanPathName(path);
        EXPECT_EQ(end.counts.characters, 714u) << ScanPathName(path);
    }
}

// ---------------------------------------------------------------------------
// Differential runs against the reference

size_t Below(std::mt19937_64* random, size_t bound) {
    return static_cast<size_t>((*random)() % bound);
}

// `length` bytes of words, blank runs, bytes from 0x80 up, tabs and carriage returns.
std::string Words(std::mt19937_64* random, size_t length) {
    std::string line;
    while (line.size() < length) {
        size_t kind = Below(random, 8);
        if (kind == 0)
            line += Repeat(1 + Below(random, 5), ' ');
        else if (kind == 1)
            line += static_cast<char>(0x80 + Below(random, 128));
        else if (kind == 2)
            line += "\t\r"[Below(random, 2)];
        else
            line += Repeat(1 + Below(random, 9), static_cast<char>('a' + Below(random, 26))) + " ";
    }
    line.resize(length);
    return line;
}

// Text rich in the cases that the scanners treat apart: lines of 247 to 251 bytes and
// of twice that, runs of blanks of any length, NUL bytes inside chunks and (when asked
// for) at chunk starts, and long lines without a newline.
std::string HardText(std::mt19937_64* random, size_t size, bool nulAtChunkStarts) {
    static const size_t lineLengths[] = {247, 248, 249, 250, 251, 496, 497, 498, 499, 500};
    std::string text;
    while (text.size() < size) {
        switch (Below(random, 12)) {
        case 0:
        case 1:
            text += Words(random, lineLengths[Below(random, std::size(lineLengths))]) + "\n";
            break;
        case 2:
            text += Repeat(1 + Below(random, 520), ' ');
            break;
        case 3:
            text += Repeat(1 + Below(random, 3), '\n');
            break;
        case 4:
            if (text.empty() || text.back() == '\n') text += 'q';
            text += N + Words(random, Below(random, 300));
            break;
        case 5:
            if (nulAtChunkStarts && Below(random, 4) == 0)
                text += "\n" + N + Words(random, Below(random, 300));
            break;
        case 6:
            text += Words(random, Below(random, 1200));
            break;
        default:
            text += Words(random, Below(random, 80)) + "\n";
            break;
        }
    }
    return text;
}

TEST(ChunkCounter, SameAsReferenceOnRandomTexts) {
    tooltest::TempFolder folder;
    std::mt19937_64 random(20240005);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string file =
            WriteInput(folder, HardText(&random, 500 + Below(&random, 6000), round % 3 == 0));
        for (size_t bufferSize : BufferSizes) ExpectSameAsReference(file, bufferSize);
    }
}

TEST(ChunkCounter, SameAsReferenceAtEveryRefillBoundary) {
    // One text, every buffer size from 1 to 320 bytes: each chunk start, cut, NUL and
    // blank run falls on a refill boundary for some size.
    tooltest::TempFolder folder;
    std::mt19937_64 random(5);
    std::string file = WriteInput(folder, HardText(&random, 3000, false));
    for (size_t bufferSize = 1; bufferSize <= 320; ++bufferSize)
        ExpectSameAsReference(file, bufferSize);
}

TEST(ChunkCounter, SameAsReferenceForCutsAtEveryOffsetOfABlock) {
    // A long line behind a first line of `offset` bytes: its cuts fall on every byte of
    // a 64-byte block in turn, with a blank or a word byte on either side of the cut.
    tooltest::TempFolder folder;
    for (size_t offset = 0; offset < 2 * BlockBytes; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        std::string longLine;
        for (size_t i = 0; i < 1200; ++i) longLine += (i * 7 + offset) % 5 == 0 ? ' ' : 'w';
        std::string file = WriteInput(folder, Repeat(offset, 'o') + "\n" + longLine + "\nend\n");
        for (size_t bufferSize : {size_t{64}, size_t{200}, DefaultInputBufferSize})
            ExpectSameAsReference(file, bufferSize);
    }
}

TEST(ChunkCounter, SameAsReferenceForNulAtEveryOffsetOfABlock) {
    // A NUL at each byte of a block, inside a chunk and at a chunk start.
    tooltest::TempFolder folder;
    for (size_t offset = 0; offset < 2 * BlockBytes + 1; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        std::string text =
            Repeat(offset, 'n') + N + "rest of the chunk\nnext line\n" + Repeat(150, 'm');
        std::string inside = WriteInput(folder, text);
        ExpectSameAsReference(inside, DefaultInputBufferSize);
        ExpectSameAsReference(inside, 100);
    }
    for (size_t offset = 0; offset < 2 * BlockBytes + 1; ++offset) {
        SCOPED_TRACE("line of " + std::to_string(offset));
        std::string atStart = WriteInput(folder, Repeat(offset, 's') + "\n" + N +
                                                     "never counted\n" + Repeat(100, 'z'));
        ExpectSameAsReference(atStart, DefaultInputBufferSize);
        ExpectSameAsReference(atStart, 100);
    }
}

// The shapes that take the scanners off their common path: one line without a newline
// (a cut every 249 bytes), lines of two bytes (a chunk end in every other byte), prose
// with a NUL inside a chunk every 4 KiB, and a word start in every other byte.
std::string OneLongLine(std::mt19937_64* random, size_t size) {
    std::string text = Words(random, size);
    for (char& byte : text)
        if (byte == '\n') byte = ' ';
    return text;
}

std::string TwoByteLines(std::mt19937_64* random, size_t size) {
    std::string text;
    while (text.size() < size) text += std::string(1, " a\tz"[Below(random, 4)]) + "\n";
    return text;
}

std::string OneLetterWords(size_t size) {
    std::string text;
    while (text.size() < size) text += "a ";
    return text;
}

std::string NulEvery4KiB(std::mt19937_64* random, size_t size) {
    std::string text;
    while (text.size() < size) text += Words(random, Below(random, 90)) + "\n";
    text.resize(size);
    for (size_t at = 1000; at < size; at += 4096) {
        while (at < size && (text[at - 1] == '\n' || text[at] == '\n')) ++at; // inside a chunk
        if (at < size) text[at] = '\0';
    }
    return text;
}

TEST(ChunkCounter, SameAsReferenceOnTheHardShapesAtEveryAlignment) {
    // Each shape is counted straight from memory at every start address within a
    // cache line and a little beyond, so that the page-aligned read buffer cannot hide
    // a load that wants alignment; and in two stretches split at several places, so the
    // carry crosses a stretch at every kind of byte.
    tooltest::TempFolder folder;
    std::mt19937_64 random(4096);
    const std::pair<const char*, std::string> shapes[] = {
        {"one long line", OneLongLine(&random, 20000)},
        {"two-byte lines", TwoByteLines(&random, 9000)},
        {"a NUL every 4 KiB", NulEvery4KiB(&random, 20000)},
        // the most word starts a scanner can meet: one in every other byte, on and on
        {"one-letter words", OneLetterWords(40000)},
    };
    for (const auto& [what, text] : shapes) {
        TextCounts expected = ReferenceCounts(folder, text);
        std::vector<unsigned char> memory(text.size() + 2 * BlockBytes + 1);
        for (size_t offset = 0; offset <= BlockBytes + 1; ++offset) {
            unsigned char* slice = memory.data() + offset;
            std::copy(text.begin(), text.end(), slice);
            for (ScanPath path : AvailablePaths()) {
                for (size_t split : {text.size(), size_t{1}, size_t{249}, size_t{4097},
                                     text.size() / 2 + offset}) {
                    ChunkCarry carry = {0, false, false, false, false};
                    TextCounts counts = {0, 0, 0};
                    size_t read = CountStretch(path, slice, split, &carry, &counts);
                    read += CountStretch(path, slice + split, text.size() - split, &carry, &counts);
                    EXPECT_EQ(read, text.size());
                    EXPECT_EQ(counts.characters, expected.characters);
                    EXPECT_EQ(counts.words, expected.words);
                    EXPECT_EQ(counts.lines, expected.lines)
                        << what << ", " << ScanPathName(path) << ", at offset " << offset
                        << ", split at " << split;
                }
            }
        }
        std::string file = WriteInput(folder, text);
        for (size_t bufferSize : {size_t{64}, size_t{4099}, DefaultInputBufferSize})
            ExpectSameAsReference(file, bufferSize);
    }
}

// ---------------------------------------------------------------------------
// The scanners alone

TEST(ChunkCounter, ScannersCountBlocksFromEveryChunkPosition) {
    // Sixteen blocks without NUL, scanned from every chunk length and both blank
    // states. The reference gives what they must count: the counts of a file that
    // reaches that chunk position first, less those of that beginning alone (lines and
    // words are counted where they begin, so the beginning counts the same in both).
    // All scanners must also leave the same carry.
    tooltest::TempFolder folder;
    std::mt19937_64 random(249);
    for (int newlinesPerMille : {40, 3, 0}) {
        std::string blocks;
        for (size_t i = 0; i < 16 * BlockBytes; ++i) {
            size_t draw = Below(&random, 1000);
            blocks += draw < 300 ? ' '
                      : draw < 300 + size_t(newlinesPerMille)
                          ? '\n'
                          : static_cast<char>(1 + Below(&random, 255));
        }
        const auto* data = reinterpret_cast<const unsigned char*>(blocks.data());
        for (uint32_t chunkLength = 0; chunkLength < ChunkBytes; ++chunkLength) {
            for (bool previousBlank : {false, true}) {
                if (chunkLength == 0 && previousBlank) continue; // no byte before
                std::string where =
                    std::to_string(newlinesPerMille) + " newlines per mille, chunk length " +
                    std::to_string(chunkLength) + (previousBlank ? " after a blank" : "");
                std::string beginning =
                    chunkLength == 0 ? ""
                                     : Repeat(chunkLength - 1, 'p') + (previousBlank ? ' ' : 'p');
                TextCounts before = ReferenceCounts(folder, beginning);
                TextCounts whole = ReferenceCounts(folder, beginning + blocks);

                ChunkCarry start = {chunkLength, previousBlank, false, false, false};
                ChunkCarry portableCarry = start;
                ScanBlocks(PortableScan, data, blocks.size(), &portableCarry);
                for (ScanPath path : AvailablePaths()) {
                    ChunkCarry carry = start;
                    BlockScan scan = ScanBlocks(path, data, blocks.size(), &carry);
                    EXPECT_EQ(scan.scanned, blocks.size()) << ScanPathName(path) << ", " << where;
                    EXPECT_EQ(scan.counts.characters, blocks.size())
                        << ScanPathName(path) << ", " << where;
                    EXPECT_EQ(scan.counts.words, whole.words - before.words)
                        << ScanPathName(path) << ", " << where;
                    EXPECT_EQ(scan.counts.lines, whole.lines - before.lines)
                        << ScanPathName(path) << ", " << where;
                    EXPECT_EQ(carry.chunkLength, portableCarry.chunkLength)
                        << ScanPathName(path) << ", " << where;
                    EXPECT_EQ(carry.previousBlank, portableCarry.previousBlank)
                        << ScanPathName(path) << ", " << where;
                }
            }
        }
    }
}

TEST(ChunkCounter, ScannersStopAtTheFirstNul) {
    // One line of word bytes, cut every 249 bytes, with a NUL at `nul` and another
    // behind it: the scan takes exactly the bytes before the first.
    std::string bytes = Repeat(5 * BlockBytes, 'k');
    for (size_t nul = 0; nul < bytes.size(); ++nul) {
        std::string withNul = bytes;
        withNul[nul] = '\0';
        withNul[std::min(nul + 3, bytes.size() - 1)] = '\0';
        const auto* data = reinterpret_cast<const unsigned char*>(withNul.data());
        for (ScanPath path : AvailablePaths()) {
            ChunkCarry carry = {0, false, false, false, false};
            BlockScan scan = ScanBlocks(path, data, withNul.size(), &carry);
            std::string where = std::string(ScanPathName(path)) + ", NUL at " + std::to_string(nul);
            EXPECT_EQ(scan.scanned, nul) << where;
            EXPECT_EQ(scan.counts.characters, nul) << where;
            EXPECT_EQ(scan.counts.lines, nul / ChunkBytes + (nul % ChunkBytes != 0)) << where;
            EXPECT_EQ(scan.counts.words, scan.counts.lines) << where;
            EXPECT_EQ(carry.chunkLength, nul % ChunkBytes) << where;
            EXPECT_FALSE(carry.textEnded) << where;
        }
    }
}

TEST(ChunkCounter, ScannersLeaveARestShorterThanABlock) {
    std::string bytes = Repeat(3 * BlockBytes + 63, 'r');
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (ScanPath path : AvailablePaths()) {
        for (size_t length = 0; length <= bytes.size(); ++length) {
            ChunkCarry carry = {0, false, false, false, false};
            BlockScan scan = ScanBlocks(path, data, length, &carry);
            EXPECT_EQ(scan.scanned, length / BlockBytes * BlockBytes)
                << ScanPathName(path) << ", " << length;
        }
    }
}

TEST(ChunkCounter, FastestPathIsAvailableAndStaysTheSame) {
    ScanPath fastest = FastestScanPath();
    EXPECT_TRUE(ScanPathAvailable(fastest));
    EXPECT_EQ(FastestScanPath(), fastest);
    EXPECT_TRUE(ScanPathAvailable(PortableScan));
    for (ScanPath path : AvailablePaths()) EXPECT_LE(path, fastest) << ScanPathName(path);
}

// The vector scanners are built for x86-64 with 64-bit pointers, and there the processor
// alone decides which run: a build that left them out would count right, only slower,
// and no other test would notice. Elsewhere there are none to offer.
TEST(ChunkCounter, VectorScannersAreThereWhereverTheProcessorRunsThem) {
#if defined(__x86_64__) && defined(__LP64__)
    bool popcnt = __builtin_cpu_supports("popcnt") != 0;
    EXPECT_EQ(ScanPathAvailable(Sse2Scan), popcnt);
    EXPECT_EQ(ScanPathAvailable(Avx2Scan), popcnt && __builtin_cpu_supports("avx2") != 0);
#else
    EXPECT_FALSE(ScanPathAvailable(Sse2Scan));
    EXPECT_FALSE(ScanPathAvailable(Avx2Scan));
#endif
}

} // namespace
