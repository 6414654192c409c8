// A file counted in ranges: every range counts the chunks that start in it, from the
// chunk offset that the first pass of the ranges before gives it, and the join of the
// ranges' counts must be the one pass's, CountChunks', for any cut. A table of files and
// cuts at the places where a range could take up the rules wrongly, every cut of small
// files full of them, and cuts at every chunk offset inside long lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chunk_counter.h"
#include "count_reference.h"
#include "ranged_count.h"
#include "tool_run.h"

namespace {

std::string Repeat(size_t count, char byte) { return std::string(count, byte); }

const std::string N(1, '\0');

const int32_t Go = 0; // the stop flag of a count that nothing stops

struct Counted {
    TextCounts counts;
    bool failed;
    friend bool operator==(const Counted& a, const Counted& b) {
        return a.counts.characters == b.counts.characters && a.counts.words == b.counts.words &&
               a.counts.lines == b.counts.lines && a.failed == b.failed;
    }
};

std::ostream& operator<<(std::ostream& out, const Counted& c) {
    return out << c.counts.characters << " characters, " << c.counts.words << " words, "
               << c.counts.lines << " lines" << (c.failed ? ", failed" : "");
}

// The one pass's counts of `file`.
Counted OnePass(const std::string& file) {
    FileHandle* stream = Open(file.c_str(), MODE_OLDFILE);
    EXPECT_NE(stream, nullptr) << file;
    if (!stream) return {};
    Counted counted = {CountChunks(stream), stream->failed};
    Close(stream);
    return counted;
}

// The counts of `file` in the ranges that `cuts` (ascending, inside the file) begin,
// each read through a buffer of `bufferSize` bytes.
Counted InRanges(const std::string& file, const std::vector<uint64_t>& cuts, size_t bufferSize,
                 ScanPath path) {
    FileHandle* stream = Open(file.c_str(), MODE_OLDFILE);
    EXPECT_NE(stream, nullptr) << file;
    if (!stream) return {};
    RangedCount joined = CountInCuts(stream, cuts, bufferSize, path);
    Close(stream);
    return {joined.counts, joined.failed};
}

std::vector<ScanPath> AvailablePaths() {
    std::vector<ScanPath> paths;
    for (ScanPath path : {PortableScan, Sse2Scan, Avx2Scan})
        if (ScanPathAvailable(path)) paths.push_back(path);
    return paths;
}

void ExpectJoinedAsOnePass(const std::string& file, const std::vector<uint64_t>& cuts,
                           const std::string& what) {
    Counted expected = OnePass(file);
    for (ScanPath path : AvailablePaths())
        for (size_t bufferSize : {size_t{1}, size_t{7}, size_t{64}, size_t{250}, size_t{4096}}) {
            std::string cutList;
            for (uint64_t cut : cuts) cutList += " " + std::to_string(cut);
            EXPECT_EQ(InRanges(file, cuts, bufferSize, path), expected)
                << what << ", cuts at" << cutList << ", buffer of " << bufferSize << ", scanner "
                << static_cast<int>(path);
        }
}

// A cut `at` bytes into the text, which the table names by what stands there.
struct CutCase {
    const char* what;
    std::string text;
    std::vector<uint64_t> cuts;
};

const std::string Prose = "one two three\nfour five\n\nsix  seven eight\n";
const std::string LongLine = Repeat(600, 'w') + " " + Repeat(300, 'v') + "\nnext\n";

const CutCase CutCases[] = {
    {"inside a long line", LongLine, {100, 300, 700}},
    {"at a long line's cut", LongLine, {249, 498}},
    {"at a line's first byte", Prose, {14, 24}},
    {"on the newline before a line", Prose, {13, 23}},
    {"on a NUL that starts a chunk", Repeat(249, 'x') + N + "abc\nmore\n", {249}},
    {"before a NUL that starts a line", "one\n" + N + "never\ncounted\n", {3, 4, 5}},
    {"behind a NUL that ends the count, in the next range", "one\n" + N + "x\nlater\n", {8}},
    {"inside a chunk's text ended at a NUL", "abc" + N + "def ghi\nnext line\n", {5, 12}},
    {"inside a run of blanks", "word" + Repeat(40, ' ') + "word\n", {10, 20, 30}},
    {"blanks across a chunk's cut", Repeat(249, ' ') + "a b\n", {200, 250}},
    {"inside a word", Prose, {1, 5, 16, 30}},
    {"at the file's end", Prose, {Prose.size() - 1, Prose.size()}},
    {"a range without a newline", "a\n" + Repeat(1000, 'z') + "\nend\n", {10, 20, 900}},
    {"empty ranges in a row", "a\n" + Repeat(2000, 'y'), {10, 11, 12, 13}},
};

TEST(CountRanges, TheJoinOfTheRangesIsTheOnePassForEveryCutOfTheTable) {
    tooltest::TempFolder folder;
    for (const CutCase& c : CutCases) {
        std::string file = tooltest::WriteTestFile(folder, "input", c.text);
        ExpectJoinedAsOnePass(file, c.cuts, c.what);
    }
}

TEST(CountRanges, EveryCutAndEveryPairOfCutsOfSmallFilesJoinsToTheOnePass) {
    // Short lines, a long line, blank runs, a NUL inside a chunk, a NUL that starts a
    // cut's chunk, and, in the second text, a NUL that starts a line and ends the count.
    tooltest::TempFolder folder;
    const std::string texts[] = {
        "ab cd\n  e\n" + Repeat(260, 'l') + " m\n" + "x" + N + "y z\n" + Repeat(249, 'k') + N +
            "q\nend",
        "w w\n\n" + Repeat(251, ' ') + "t\n" + N + "gone\nstill gone\n",
    };
    for (const std::string& text : texts) {
        std::string file = tooltest::WriteTestFile(folder, "input", text);
        Counted expected = OnePass(file);
        for (ScanPath path : AvailablePaths()) {
            for (uint64_t first = 1; first < text.size(); ++first) {
                ASSERT_EQ(InRanges(file, {first}, 64, path), expected) << "cut at " << first;
                for (uint64_t second = first + 1; second < text.size(); second += 17)
                    ASSERT_EQ(InRanges(file, {first, second}, 64, path), expected)
                        << "cuts at " << first << " and " << second;
            }
        }
    }
}

TEST(CountRanges, RandomTextsInManyRangesJoinToTheOnePass) {
    tooltest::TempFolder folder;
    std::mt19937_64 random(2027);
    for (int round = 0; round < 30; ++round) {
        std::string text;
        auto size = static_cast<size_t>(2000 + random() % 20000);
        while (text.size() < size) {
            uint64_t draw = random() % 1000;
            text += draw < 150   ? ' '
                    : draw < 170 ? '\n'
                    : draw < 172 ? '\0'
                                 : 'a' + char(draw % 26);
        }
        std::vector<uint64_t> cuts;
        for (uint64_t at = 1 + random() % 300; at < text.size(); at += 1 + random() % 600)
            cuts.push_back(at);
        std::string file = tooltest::WriteTestFile(folder, "input", text);
        ExpectJoinedAsOnePass(file, cuts, "round " + std::to_string(round));
    }
}

// Long lines, which the ranges cut anywhere: in every range but the first the chunk
// offset of its start comes from the ranges before, found in the first pass.
TEST(CountRanges, RangesInsideLongLinesJoinToTheOnePassAtEveryChunkOffset) {
    std::string words; // a long line of words, a blank on either side of the chunk cuts
    for (size_t at = 0; words.size() < 3000; ++at)
        words +=
            (words.size() + 2) % 249 <= 1 || at % 7 == 0 ? ' ' : static_cast<char>('a' + at % 26);
    std::string nuls = Repeat(1500, 'n'); // its text ended at a NUL inside the 4th chunk
    nuls[2 + 3 * 249 + 100] = '\0';
    std::string ends = Repeat(2900, 'e'); // ended by a chunk that begins with a NUL
    ends[2 + 9 * 249] = '\0';
    const CutCase texts[] = {
        {"a long line of words, the file ending inside it", "a\n" + words, {}},
        {"long lines of blanks", "a\n" + Repeat(1300, ' ') + "\n" + Repeat(1700, ' ') + "x", {}},
        {"a NUL inside a chunk of a long line", "a\n" + nuls + "\nshort line\n", {}},
        {"a chunk of a long line that begins with a NUL", "a\n" + ends + "\nnever\n", {}},
        {"a long line between short ones", "a\n" + words + "\nb c\n\n" + words + "\nd\n", {}},
    };
    tooltest::TempFolder folder;
    for (const CutCase& c : texts) {
        std::string file = tooltest::WriteTestFile(folder, "input", c.text);
        Counted expected = OnePass(file);
        for (ScanPath path : AvailablePaths()) {
            for (uint64_t offset = 0; offset < ChunkBytes; ++offset) {
                // A cut at every offset of the chunks around the 3rd cut of the line, one
                // more in the same line whose offset differs, and one far behind.
                uint64_t first = 2 + 2 * 249 - 124 + offset;
                std::vector<uint64_t> cuts = {first, first + 249 + offset / 2 + 1, first + 1200};
                while (!cuts.empty() && cuts.back() >= c.text.size()) cuts.pop_back();
                for (size_t bufferSize : {size_t{7}, size_t{300}, size_t{4096}})
                    ASSERT_EQ(InRanges(file, cuts, bufferSize, path), expected)
                        << c.what << ", cut at " << first << ", buffer of " << bufferSize
                        << ", scanner " << static_cast<int>(path);
            }
        }
    }
}

TEST(CountRanges, TheJoinStopsAtTheFirstRangeThatEndedOrFailed) {
    const RangeLineEnd found[] = {
        {0, 5, false, 0}, {10, NoLineStart, false, 0}, {20, 22, false, 0}};
    const RangeCount ranges[] = {
        {{10, 2, 1}, false, false, 0, true, 0},
        {{5, 1, 1}, false, true, 205, true, 0},
        {{100, 10, 10}, true, false, 0, true, 0},
    };
    bool failed = false;
    int32_t error = 0;
    TextCounts joined = JoinRanges(ranges, found, 3, &failed, &error);
    EXPECT_EQ(joined.characters, 15u);
    EXPECT_EQ(joined.words, 3u);
    EXPECT_EQ(joined.lines, 2u);
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, 205);

    const RangeCount ended[] = {
        {{10, 2, 1}, true, false, 0, true, 0},
        {{5, 1, 1}, false, true, 205, true, 0},
    };
    joined = JoinRanges(ended, found, 2, &failed, &error);
    EXPECT_EQ(joined.characters, 10u);
    EXPECT_FALSE(failed);

    // A first pass that failed leaves the offsets after its range unknown: the count
    // ends with that range, failed.
    const RangeLineEnd unknown[] = {
        {0, 5, false, 0}, {10, NoLineStart, true, 206}, {20, 22, false, 0}};
    const RangeCount counted[] = {
        {{10, 2, 1}, false, false, 0, true, 0},
        {{5, 1, 1}, false, false, 0, true, 0},
        {{100, 10, 10}, false, false, 0, true, 0},
    };
    joined = JoinRanges(counted, unknown, 3, &failed, &error);
    EXPECT_EQ(joined.characters, 15u);
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, 206);
}

// The check after the second pass: the first range whose offset is not the one the
// count before found at its end is counted again with that one, as is a range left out
// behind an end that did not stand; the check stops at a range that ended or failed.
TEST(CountRanges, TheRangeToCountAgainIsTheFirstWhoseOffsetDidNotStand) {
    const RangeLineEnd found[] = {
        {0, 5, false, 0}, {10, NoLineStart, false, 0}, {20, NoLineStart, false, 0}};
    struct Case {
        const char* what;
        RangeCount ranges[3];
        uint32_t offsets[3];
        int32_t again;   // RangeToRecount's answer
        uint32_t mended; // the offset it then holds
    };
    const Case cases[] = {
        {"every offset stands",
         {{{1, 1, 1}, false, false, 0, true, 5},
          {{1, 1, 1}, false, false, 0, true, 15},
          {{1, 1, 1}, false, false, 0, true, 0}},
         {0, 5, 15},
         -1,
         0},
        {"the third's offset is wrong",
         {{{1, 1, 1}, false, false, 0, true, 5},
          {{1, 1, 1}, false, false, 0, true, 16},
          {{1, 1, 1}, false, false, 0, true, 0}},
         {0, 5, 15},
         2,
         16},
        {"the second was left out",
         {{{1, 1, 1}, false, false, 0, true, 5},
          {{0, 0, 0}, false, false, 0, false, 0},
          {{0, 0, 0}, false, false, 0, false, 0}},
         {0, 5, 15},
         1,
         5},
        {"the first ended",
         {{{1, 1, 1}, true, false, 0, true, 6},
          {{0, 0, 0}, false, false, 0, false, 0},
          {{0, 0, 0}, false, false, 0, false, 0}},
         {0, 5, 15},
         -1,
         0},
        {"the second failed",
         {{{1, 1, 1}, false, false, 0, true, 5},
          {{1, 1, 1}, false, true, 5, true, 3},
          {{1, 1, 1}, false, false, 0, true, 0}},
         {0, 5, 15},
         -1,
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t offsets[3] = {c.offsets[0], c.offsets[1], c.offsets[2]};
        int32_t again = RangeToRecount(c.ranges, found, 3, offsets);
        EXPECT_EQ(again, c.again);
        if (again >= 0) {
            EXPECT_EQ(offsets[again], c.mended);
        }
    }
}

// The chunk offset of each range's start follows from the last line start before it,
// however many ranges back that stands.
TEST(CountRanges, ChunkOffsetsFollowFromTheLastLineStartBefore) {
    const RangeLineEnd found[] = {
        {0, 100, false, 0},            // a line starts at 100
        {300, NoLineStart, false, 0},  // 200 bytes into that line
        {600, NoLineStart, false, 0},  // 500 bytes: 2 into its 3rd chunk
        {1000, 1000, false, 0},        // 900: 153 into its 4th chunk; a line starts at 1000
        {1249, NoLineStart, false, 0}, // 249 into that line: a chunk's first byte
        {1250, 1251, false, 0},        // 250
        {1251, NoLineStart, false, 0}, // a line's first byte
    };
    uint32_t offsets[7] = {};
    ChunkOffsets(found, 7, offsets);
    const uint32_t expected[7] = {0, 200, 2, 153, 0, 1, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(offsets[i], expected[i]) << "range " << i;
}

} // namespace

namespace {

// The caller's stop is looked at before every read: set, it ends the count with what it
// has read, here nothing; the same count unstopped reads the whole file.
TEST(CountRanges, ACountWhoseStopIsSetReadsNoFurther) {
    tooltest::TempFolder folder;
    const std::string name =
        tooltest::WriteTestFile(folder, "text", Repeat(99, 'x') + "\n" + Repeat(99, 'y') + "\n");
    FileHandle* stream = Open(name.c_str(), MODE_OLDFILE);
    ASSERT_NE(stream, nullptr);
    std::vector<unsigned char> buffer(100);
    const int32_t stopped = 1;
    RangeCount none =
        CountRange(stream, buffer.data(), buffer.size(), 0, UINT64_MAX, 0, PortableScan, &stopped);
    EXPECT_EQ(none.counts.characters, 0u);
    EXPECT_FALSE(none.failed || none.ended);
    RangeCount all =
        CountRange(stream, buffer.data(), buffer.size(), 0, UINT64_MAX, 0, PortableScan, &Go);
    EXPECT_EQ(all.counts.characters, 200u);
    EXPECT_EQ(all.counts.lines, 2u);
    Close(stream);
}

} // namespace
