// Opening, reading and closing many small files on several threads: the per-file calls
// (openat, read, close) against the host layer's direct reads (ReadDirect), which open
// through an io_uring ring of the thread into a slot of the ring's own file table and so
// never take the lock of the process's shared descriptor table. The threads take the
// files in turns of a few from one counter.
//
//   open_read_bench LIST THREADS [ROUNDS]        the ways in turn, ROUNDS times (default 11)
//   open_read_bench LIST THREADS 1 WAY           one pass of one way, for strace or time
//
// LIST holds one name a line, relative to the current folder. The ways:
//   calls     openat, read until a read stops short, close
//   direct1   ReadDirect of one file a submission: three linked entries, OPENAT into a
//             slot, READ from the slot, CLOSE of the slot
//   direct16  ReadDirect of 16 files (48 entries) a submission
// Each prints its median time per pass, the files and bytes read and the files it did
// not read whole (a failed open; for ReadDirect also a file whose read stopped short of
// the size looked up before the passes), and each direct way its time over
// the calls' as the median of the rounds' ratios.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"

namespace {

constexpr size_t ReadSize = size_t{128} * 1024; // the tool's read buffer
constexpr uint32_t FilesPerTurn = 32;           // files a thread takes from the counter at once

std::vector<std::string> Names;    // the files, in the list's order
std::vector<int64_t> Sizes;        // their sizes, looked up before the passes, as a worker has them
std::atomic<uint32_t> NextName{0}; // the next name a thread takes
std::atomic<uint64_t> BytesRead{0}; // summed over the threads at their end
std::atomic<uint64_t> FailedOpens{0};
std::atomic<uint64_t> FailedRings{0}; // threads whose ring did not start, or failed

enum class Way { Calls, Direct1, Direct16 };
const char* const WayNames[] = {"calls", "direct1", "direct16"};

// Takes the next few names; false when none is left.
bool TakeNames(uint32_t* first, uint32_t* end) {
    uint32_t start = NextName.fetch_add(FilesPerTurn, std::memory_order_relaxed);
    if (start >= Names.size()) return false;
    *first = start;
    *end = std::min<uint32_t>(start + FilesPerTurn, static_cast<uint32_t>(Names.size()));
    return true;
}

unsigned char* PageBuffer(size_t size) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, size) != 0) return nullptr;
    memset(buffer, 0, size);
    return static_cast<unsigned char*>(buffer);
}

void ReadByCalls() {
    unsigned char* buffer = PageBuffer(ReadSize);
    uint64_t bytes = 0, failed = 0;
    uint32_t first, end;
    while (TakeNames(&first, &end)) {
        for (uint32_t i = first; i < end; ++i) {
            int descriptor = openat(AT_FDCWD, Names[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (descriptor < 0) {
                ++failed;
                continue;
            }
            for (;;) {
                ssize_t got = read(descriptor, buffer, ReadSize);
                if (got <= 0) break;
                bytes += static_cast<uint64_t>(got);
                if (static_cast<size_t>(got) < ReadSize) break;
            }
            close(descriptor);
        }
    }
    BytesRead += bytes;
    FailedOpens += failed;
    free(buffer);
}

// Reads the files it takes through the thread's ring, `batch` at a time. False when the
// ring did not start or failed.
bool ReadTakenDirectly(size_t batch, unsigned char* const* buffers) {
    if (!StartDirectReads()) return false;
    uint64_t bytes = 0, failed = 0;
    DirectFile files[DirectBatch];
    uint32_t first, end;
    bool ringWorks = true;
    while (ringWorks && TakeNames(&first, &end)) {
        for (uint32_t next = first; ringWorks && next < end;) {
            size_t count = std::min<size_t>(batch, end - next);
            for (size_t i = 0; i < count; ++i)
                files[i] = DirectFile{
                    Names[next + i].c_str(), buffers[i], ReadSize, Sizes[next + i], 0, {}, 0};
            next += static_cast<uint32_t>(count);
            ringWorks = ReadDirect(std::span(files, count));
            for (size_t i = 0; ringWorks && i < count; ++i) {
                bytes += files[i].bytes;
                if (files[i].result != DirectRead::Whole) ++failed;
            }
        }
    }
    StopDirectReads();
    BytesRead += bytes;
    FailedOpens += failed;
    return ringWorks;
}

void ReadDirectly(size_t batch) {
    unsigned char* buffers[DirectBatch];
    for (unsigned char*& buffer : buffers) buffer = PageBuffer(ReadSize);
    if (!ReadTakenDirectly(batch, buffers)) ++FailedRings;
    for (unsigned char* buffer : buffers) free(buffer);
}

void ReadAll(Way way) {
    switch (way) {
    case Way::Calls:
        ReadByCalls();
        break;
    case Way::Direct1:
        ReadDirectly(1);
        break;
    case Way::Direct16:
        ReadDirectly(DirectBatch);
        break;
    }
}

// One pass over all names on `threads` threads; returns its seconds.
double Pass(Way way, unsigned threads) {
    NextName = 0;
    BytesRead = 0;
    FailedOpens = 0;
    FailedRings = 0;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(ReadAll, way);
    ReadAll(way);
    for (std::thread& worker : workers) worker.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: open_read_bench LIST THREADS [ROUNDS [calls|direct1|direct16]]\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) Names.push_back(line);
    for (const std::string& name : Names) {
        struct stat status;
        Sizes.push_back(stat(name.c_str(), &status) == 0 ? status.st_size : -1);
    }
    unsigned threads = static_cast<unsigned>(std::max(1, atoi(argv[2])));
    unsigned rounds = argc > 3 ? static_cast<unsigned>(std::max(1, atoi(argv[3]))) : 11;
    std::vector<Way> ways = {Way::Calls, Way::Direct1, Way::Direct16};
    if (argc > 4) {
        ways.clear();
        for (int i = 0; i < 3; ++i)
            if (strcmp(WayNames[i], argv[4]) == 0) ways.push_back(static_cast<Way>(i));
        if (ways.empty()) {
            fprintf(stderr, "open_read_bench: no way %s\n", argv[4]);
            return 2;
        }
    }
    std::vector<std::vector<double>> seconds(ways.size());
    std::vector<uint64_t> bytes(ways.size()), failed(ways.size());
    for (Way way : ways) Pass(way, threads); // warms the cache and the allocator
    for (unsigned round = 0; round < rounds; ++round)
        for (size_t k = 0; k < ways.size(); ++k) {
            size_t i = (k + round) % ways.size(); // each way first in its turn
            seconds[i].push_back(Pass(ways[i], threads));
            bytes[i] = BytesRead;
            failed[i] = FailedOpens;
            if (FailedRings) {
                fprintf(stderr,
                        "open_read_bench: the kernel gives no io_uring ring, or it failed\n");
                return 1;
            }
        }
    printf("%zu files, %u threads, %u rounds\n", Names.size(), threads, rounds);
    for (size_t i = 0; i < ways.size(); ++i) {
        printf("%-8s %8.1f ms  %6.2f us/file  %llu bytes  %llu not read",
               WayNames[static_cast<int>(ways[i])], Median(seconds[i]) * 1e3,
               Median(seconds[i]) * 1e6 / static_cast<double>(Names.size()),
               static_cast<unsigned long long>(bytes[i]),
               static_cast<unsigned long long>(failed[i]));
        if (i > 0 && ways[0] == Way::Calls) {
            std::vector<double> ratios;
            for (unsigned round = 0; round < rounds; ++round)
                ratios.push_back(seconds[i][round] / seconds[0][round]);
            printf("  %.3fx calls (%.3f-%.3f)", Median(ratios),
                   *std::min_element(ratios.begin(), ratios.end()),
                   *std::max_element(ratios.begin(), ratios.end()));
        }
        printf("\n");
    }
    return 0;
}
