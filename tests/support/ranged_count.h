// The count of a file in ranges as the driver makes it, on one thread: the first pass
// over every range, the chunk offsets, the second pass, the ranges counted again whose
// offsets did not stand, and the join, for ranges that begin at any cuts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunk_counter.h"

// What the ranges joined to.
struct RangedCount {
    TextCounts counts; // joined
    bool failed;       // a read failed: the count ended there
    int32_t error;     // IoErr of the failed read
};

// Counts `file` in the ranges that `cuts` (ascending, each above 0) begin, the last to
// the file's end, each pass through a buffer of `bufferSize` bytes.
inline RangedCount CountInCuts(const FileHandle* file, const std::vector<uint64_t>& cuts,
                               size_t bufferSize, ScanPath path) {
    std::vector<unsigned char> buffer(bufferSize);
    const int32_t go = 0; // the stop flag of a count that nothing stops
    size_t total = cuts.size() + 1;
    std::vector<RangeLineEnd> ends;
    for (size_t i = 0; i < total; ++i) {
        uint64_t start = i == 0 ? 0 : cuts[i - 1];
        uint64_t next = i < cuts.size() ? cuts[i] : UINT64_MAX;
        ends.push_back(FindLastLineStart(file, buffer.data(), bufferSize, start, next));
    }
    std::vector<uint32_t> offsets(total);
    ChunkOffsets(ends.data(), static_cast<int32_t>(total), offsets.data());
    std::vector<RangeCount> ranges;
    for (size_t i = 0; i < total; ++i) {
        uint64_t next = i < cuts.size() ? cuts[i] : UINT64_MAX;
        ranges.push_back(CountRange(file, buffer.data(), bufferSize, ends[i].start, next,
                                    offsets[i], path, &go));
    }
    for (int32_t index;
         (index = RangeToRecount(ranges.data(), ends.data(), static_cast<int32_t>(total),
                                 offsets.data())) >= 0;) {
        auto at = static_cast<size_t>(index);
        uint64_t next = at < cuts.size() ? cuts[at] : UINT64_MAX;
        ranges[at] = CountRange(file, buffer.data(), bufferSize, ends[at].start, next, offsets[at],
                                path, &go);
    }
    RangedCount joined = {{0, 0, 0}, false, 0};
    joined.counts = JoinRanges(ranges.data(), ends.data(), static_cast<int32_t>(total),
                               &joined.failed, &joined.error);
    return joined;
}
