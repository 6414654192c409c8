// Micro-benchmarks of the counting core: each scanner over one read buffer of text
// already in memory (bytes per second, per instruction set), whole files through the
// stream, the fast core against the fgets reference CountChunks, and the reads alone
// into a buffer at a page boundary and a few bytes past one.
//
// The files are written once into the folder given by TALLY_BENCH_DATA (default: the
// current folder) and read from the page cache.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "chunk_counter.h"
#include "count_reference.h"
#include "random.h"
#include "scan_paths.h"

namespace {

uint64_t GeneratorState = 0x5eed'0000'0000'0005ULL; // fixed seed

uint64_t NextRandom() { return SplitMix64(&GeneratorState); }

// Prose: words of 1 to 12 letters, lines wrapped at 60 to 79 columns, empty lines
// between paragraphs; or, unwrapped, one endless line (a chunk cut every 249 bytes).
std::string MakeText(size_t size, bool wrapped) {
    std::string text;
    size_t lineStart = 0;
    size_t width = 60 + NextRandom() % 20;
    while (text.size() < size) {
        size_t length = 1 + NextRandom() % 12;
        if (wrapped && text.size() - lineStart + length + 1 > width) {
            text += NextRandom() % 8 == 0 ? "\n\n" : "\n";
            lineStart = text.size();
            width = 60 + NextRandom() % 20;
        } else if (text.size() != lineStart) {
            text += ' ';
        }
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + NextRandom() % 26);
    }
    text.resize(size);
    return text;
}

// Lines of two bytes: a chunk end in every other byte.
std::string MakeTwoByteLines(size_t size) {
    std::string text;
    while (text.size() < size) text += std::string(1, "aeinrst "[NextRandom() % 8]) + "\n";
    text.resize(size);
    return text;
}

// Prose with a NUL inside a chunk every 4 KiB.
std::string MakeTextWithNuls(size_t size) {
    std::string text = MakeText(size, true);
    for (size_t at = 2000; at < size; at += 4096) {
        while (at < size && (text[at - 1] == '\n' || text[at] == '\n')) ++at;
        if (at < size) text[at] = '\0';
    }
    return text;
}

enum class Shape { Prose, OneLongLine, TwoByteLines, NulEvery4KiB };

// One buffer's worth of text, counted again and again from a fresh carry.
void ScanBuffer(benchmark::State& state, Shape shape) {
    auto path = static_cast<ScanPath>(state.range(0));
    if (!ScanPathAvailable(path)) {
        state.SkipWithError("the processor cannot run this scanner");
        return;
    }
    static const std::string texts[] = {
        MakeText(DefaultInputBufferSize, true), MakeText(DefaultInputBufferSize, false),
        MakeTwoByteLines(DefaultInputBufferSize), MakeTextWithNuls(DefaultInputBufferSize)};
    const std::string& text = texts[static_cast<int>(shape)];
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (auto _ : state) {
        ChunkCarry carry = {0, false, false, false, false};
        TextCounts counts = {0, 0, 0};
        CountStretch(path, bytes, text.size(), &carry, &counts);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(ScanPathName(path));
}

void BM_ScanProse(benchmark::State& state) { ScanBuffer(state, Shape::Prose); }
void BM_ScanOneLongLine(benchmark::State& state) { ScanBuffer(state, Shape::OneLongLine); }
void BM_ScanTwoByteLines(benchmark::State& state) { ScanBuffer(state, Shape::TwoByteLines); }
void BM_ScanNulEvery4KiB(benchmark::State& state) { ScanBuffer(state, Shape::NulEvery4KiB); }
BENCHMARK(BM_ScanProse)->Arg(PortableScan)->Arg(Sse2Scan)->Arg(Avx2Scan);
BENCHMARK(BM_ScanOneLongLine)->Arg(PortableScan)->Arg(Sse2Scan)->Arg(Avx2Scan);
BENCHMARK(BM_ScanTwoByteLines)->Arg(PortableScan)->Arg(Sse2Scan)->Arg(Avx2Scan);
BENCHMARK(BM_ScanNulEvery4KiB)->Arg(PortableScan)->Arg(Sse2Scan)->Arg(Avx2Scan);

// A 64 MiB text file in the data folder, written on first use.
const std::string& ProseFile() {
    static std::string name;
    if (name.empty()) {
        const char* folder = std::getenv("TALLY_BENCH_DATA");
        std::string host = std::string(folder ? folder : ".") + "/count_bench-64m.txt";
        std::string text = MakeText(64u << 20, true);
        std::ofstream(host, std::ios::binary | std::ios::trunc)
            .write(text.data(), std::streamsize(text.size()));
        // Names are AmigaDOS names: a host path that starts with '/' starts at the root.
        name = host;
        if (name[0] == '/') name[0] = ':';
    }
    return name;
}

// The whole file through the stream: with -1 the reference, otherwise a scanner.
void BM_CountFile(benchmark::State& state) {
    int64_t which = state.range(0);
    if (which >= 0 && !ScanPathAvailable(static_cast<ScanPath>(which))) {
        state.SkipWithError("the processor cannot run this scanner");
        return;
    }
    const std::string& name = ProseFile();
    SetInputBufferSize(DefaultInputBufferSize);
    uint64_t bytes = 0;
    for (auto _ : state) {
        FileHandle* file = Open(name.c_str(), MODE_OLDFILE);
        if (!file) {
            state.SkipWithError("cannot open the benchmark file");
            return;
        }
        TextCounts counts =
            which < 0 ? CountChunks(file) : CountStream(file, static_cast<ScanPath>(which));
        Close(file);
        bytes += counts.characters;
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(which < 0 ? "CountChunks (fgets reference)"
                             : ScanPathName(static_cast<ScanPath>(which)));
}
BENCHMARK(BM_CountFile)
    ->Arg(-1)
    ->Arg(PortableScan)
    ->Arg(Sse2Scan)
    ->Arg(Avx2Scan)
    ->Unit(benchmark::kMillisecond);

// The file read whole, a buffer's worth at a time, into a buffer `range(0)` bytes past a
// page boundary: what the stream's buffer on a page boundary saves.
void BM_ReadAtPageOffset(benchmark::State& state) {
    constexpr size_t PageBytes = 4096;
    auto pastPage = static_cast<size_t>(state.range(0));
    const std::string& name = ProseFile();
    auto* memory = static_cast<unsigned char*>(
        std::aligned_alloc(PageBytes, DefaultInputBufferSize + 2 * PageBytes));
    FileHandle* file = Open(name.c_str(), MODE_OLDFILE);
    if (!memory || !file) {
        state.SkipWithError("cannot open the benchmark file");
        if (file) Close(file);
        std::free(memory);
        return;
    }
    unsigned char* buffer = memory + pastPage;
    int64_t bytes = 0;
    for (auto _ : state) {
        int64_t got = 0;
        for (int64_t at = 0; (got = ReadRange(file, buffer, DefaultInputBufferSize, at)) > 0;
             at += got)
            bytes += got;
        benchmark::DoNotOptimize(buffer[0]);
    }
    Close(file);
    std::free(memory);
    state.SetBytesProcessed(bytes);
    state.SetLabel("page + " + std::to_string(pastPage));
}
BENCHMARK(BM_ReadAtPageOffset)
    ->Arg(0)
    ->Arg(1)
    ->Arg(16)
    ->Arg(31)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
