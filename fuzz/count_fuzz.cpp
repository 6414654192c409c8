// count_fuzz: the fast counting core against CountChunks, the fgets reference, on any
// bytes. The first byte of an input picks the size of the read buffer, the rest is the
// file; every scanner the processor can run must give the reference's counts and leave
// the stream where the reference leaves it, and give the same counts for the bytes
// taken straight from memory at an odd address; and the file counted in ranges (at most
// about 32, of a length the first byte picks) must join to the reference's counts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "chunk_counter.h"
#include "count_reference.h"
#include "scan_paths.h"
#include "stream_end.h"

namespace {

// Buffer sizes for first bytes from 128 up; below 128 the size is the byte plus one.
const size_t LargerBufferSizes[] = {129, 200,  247,  248,  249,  250,
                                    251, 255,  256,  257,  498,  499,
                                    500, 1000, 4095, 4096, 4097, DefaultInputBufferSize};

size_t BufferSizeFor(uint8_t selector) {
    if (selector < 128) return size_t{selector} + 1;
    return LargerBufferSizes[(selector - 128) % std::size(LargerBufferSizes)];
}

// One file for the whole process, in the temporary folder; its name differs between
// processes, so that parallel fuzzing jobs do not share it.
const std::string& InputFileName() {
    static const std::string name =
        (std::filesystem::temp_directory_path() /
         ("count_fuzz_" + std::to_string(std::random_device{}()) + ".bin"))
            .string();
    return name;
}

// The same file as an AmigaDOS name: a host path from the root begins with ':' there.
const std::string& InputStreamName() {
    static const std::string name =
        ":" + InputFileName().substr(InputFileName().find_first_not_of('/'));
    return name;
}

StreamEnd CountInput(size_t bufferSize, bool reference, ScanPath path) {
    SetInputBufferSize(bufferSize);
    FileHandle* file = Open(InputStreamName().c_str(), MODE_OLDFILE);
    if (!file) {
        fprintf(stderr, "count_fuzz: cannot open %s\n", InputFileName().c_str());
        abort();
    }
    TextCounts counts = reference ? CountChunks(file) : CountStream(file, path);
    StreamEnd result = {counts, file->position, file->end, file->exhausted, file->failed};
    Close(file);
    return result;
}

// The input counted in ranges of `length` bytes, each through a buffer of `bufferSize`,
// and joined.
TextCounts CountInRanges(size_t bufferSize, size_t length, ScanPath path) {
    SetInputBufferSize(bufferSize);
    FileHandle* file = Open(InputStreamName().c_str(), MODE_OLDFILE);
    if (!file) abort();
    std::vector<unsigned char> buffer(bufferSize);
    std::vector<RangeCount> ranges;
    uint64_t size = std::filesystem::file_size(InputFileName());
    for (uint64_t start = 0; start == 0 || start < size; start += length) {
        uint64_t next = start + length >= size ? UINT64_MAX : start + length;
        const int32_t go = 0; // never stopped
        ranges.push_back(CountRange(file, buffer.data(), bufferSize, start, next, path, &go));
    }
    Close(file);
    bool failed = false;
    int32_t error = 0;
    return JoinRanges(ranges.data(), static_cast<int32_t>(ranges.size()), &failed, &error);
}

void Report(const char* what, const StreamEnd& e) {
    fprintf(stderr, "  %-9s %s\n", what, StreamEndText(e).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t bufferSize = BufferSizeFor(data[0]);
    std::ofstream(InputFileName(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    StreamEnd expected = CountInput(bufferSize, true, PortableScan);
    for (ScanPath path : AllScanPaths) {
        if (!ScanPathAvailable(path)) continue;
        StreamEnd found = CountInput(bufferSize, false, path);
        if (found != expected) {
            fprintf(stderr,
                    "count_fuzz: scanner %d differs from the reference, buffer of %zu bytes\n",
                    static_cast<int>(path), bufferSize);
            Report("reference", expected);
            Report("scanner", found);
            abort();
        }
        // The same bytes straight from the fuzzer's memory, one byte past its start and
        // so at no alignment the read buffer has.
        ChunkCarry carry = {0, false, false, false, false};
        TextCounts counts = {0, 0, 0};
        CountStretch(path, data + 1, size - 1, &carry, &counts);
        if (counts.characters != expected.counts.characters ||
            counts.words != expected.counts.words || counts.lines != expected.counts.lines) {
            fprintf(stderr, "count_fuzz: scanner %d differs from the reference in memory\n",
                    static_cast<int>(path));
            Report("reference", expected);
            abort();
        }
        size_t length = size_t{1} + data[0] % 61 + (size - 1) / 32;
        TextCounts joined = CountInRanges(bufferSize, length, path);
        if (joined.characters != expected.counts.characters ||
            joined.words != expected.counts.words || joined.lines != expected.counts.lines) {
            fprintf(stderr,
                    "count_fuzz: scanner %d in ranges of %zu bytes differs from the "
                    "reference\n",
                    static_cast<int>(path), length);
            Report("reference", expected);
            abort();
        }
    }
    std::remove(InputFileName().c_str());
    return 0;
}
