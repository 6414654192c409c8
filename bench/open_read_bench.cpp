// Opening, reading and closing many small files on several threads: the per-file calls
// (openat, read, close) against io_uring with direct descriptors, which open into a slot
// of the ring's own file table and so never take the lock of the process's shared
// descriptor table. Each thread has its own ring; the threads take the files in turns of
// a few from one counter. The ring is driven by raw system calls, as a platform layer
// that may use only the C library would drive it.
//
//   open_read_bench LIST THREADS [ROUNDS]        the ways in turn, ROUNDS times (default 11)
//   open_read_bench LIST THREADS 1 WAY           one pass of one way, for strace or time
//
// LIST holds one name a line (relative to the current folder, or absolute). The ways:
//   calls     openat, read until a read stops short, close
//   uring     per file one submission of three linked entries: OPENAT into a fixed
//             slot, READ from the slot, CLOSE of the slot
//   uring16   the same, 16 files (48 entries) a submission
// Each prints its median time per pass, the files and bytes read and the failed opens,
// and each io_uring way its time over the calls' as the median of the rounds' ratios.

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t ReadSize = size_t{128} * 1024; // the tool's read buffer
constexpr uint32_t FilesPerTurn = 32;           // files a thread takes from the counter at once
constexpr uint32_t LargestBatch = 16;

std::vector<std::string> Names;     // the files, in the list's order
std::atomic<uint32_t> NextName{0};  // the next name a thread takes
std::atomic<uint64_t> BytesRead{0}; // summed over the threads at their end
std::atomic<uint64_t> FailedOpens{0};
std::atomic<uint64_t> FailedRings{0}; // threads whose ring could not be set up

enum class Way { Calls, Uring, Uring16 };
const char* const WayNames[] = {"calls", "uring", "uring16"};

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

// ---------------------------------------------------------------------------
// The ring

struct Ring {
    int handle;          // the ring's descriptor, or its registered index
    unsigned enterFlags; // IORING_ENTER_REGISTERED_RING once the ring is registered
    unsigned* sqHead;    // shared with the kernel
    unsigned* sqTail;
    unsigned sqMask;
    unsigned* sqArray;
    io_uring_sqe* sqes;
    unsigned* cqHead;
    unsigned* cqTail;
    unsigned cqMask;
    io_uring_cqe* cqes;
    void* ringMemory; // the one mapping of both rings
    size_t ringBytes;
    size_t sqeBytes;
    int descriptor; // the ring's own descriptor, closed at the end
};

long Setup(unsigned entries, io_uring_params* params) {
    return syscall(__NR_io_uring_setup, entries, params);
}

long Enter(const Ring& ring, unsigned submit, unsigned wait) {
    return syscall(__NR_io_uring_enter, ring.handle, submit, wait,
                   ring.enterFlags | (wait ? IORING_ENTER_GETEVENTS : 0u), nullptr, 0);
}

long Register(int descriptor, unsigned opcode, void* argument, unsigned count) {
    return syscall(__NR_io_uring_register, descriptor, opcode, argument, count);
}

// Sets up a ring with `slots` fixed-file slots, all empty. Tries the flags that let one
// thread own it first, then none (a kernel before 6.1 refuses them).
bool StartRing(Ring* ring, unsigned entries, unsigned slots) {
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    long descriptor = Setup(entries, &params);
    if (descriptor < 0 && errno == EINVAL) {
        params = io_uring_params{};
        descriptor = Setup(entries, &params);
    }
    if (descriptor < 0) return false;
    ring->descriptor = static_cast<int>(descriptor);
    if (!(params.features & IORING_FEAT_SINGLE_MMAP)) return false;
    size_t sqBytes = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    size_t cqBytes = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    ring->ringBytes = std::max(sqBytes, cqBytes);
    ring->ringMemory = mmap(nullptr, ring->ringBytes, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_POPULATE, ring->descriptor, IORING_OFF_SQ_RING);
    ring->sqeBytes = params.sq_entries * sizeof(io_uring_sqe);
    void* sqes = mmap(nullptr, ring->sqeBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      ring->descriptor, IORING_OFF_SQES);
    if (ring->ringMemory == MAP_FAILED || sqes == MAP_FAILED) return false;
    auto* base = static_cast<unsigned char*>(ring->ringMemory);
    ring->sqHead = reinterpret_cast<unsigned*>(base + params.sq_off.head);
    ring->sqTail = reinterpret_cast<unsigned*>(base + params.sq_off.tail);
    ring->sqMask = *reinterpret_cast<unsigned*>(base + params.sq_off.ring_mask);
    ring->sqArray = reinterpret_cast<unsigned*>(base + params.sq_off.array);
    ring->cqHead = reinterpret_cast<unsigned*>(base + params.cq_off.head);
    ring->cqTail = reinterpret_cast<unsigned*>(base + params.cq_off.tail);
    ring->cqMask = *reinterpret_cast<unsigned*>(base + params.cq_off.ring_mask);
    ring->cqes = reinterpret_cast<io_uring_cqe*>(base + params.cq_off.cqes);
    ring->sqes = static_cast<io_uring_sqe*>(sqes);
    // The slots: sparse where the kernel knows it (5.19), else a table of -1.
    io_uring_rsrc_register table{};
    table.nr = slots;
    table.flags = IORING_RSRC_REGISTER_SPARSE;
    if (Register(ring->descriptor, IORING_REGISTER_FILES2, &table, sizeof table) < 0) {
        std::vector<int> empty(slots, -1);
        if (Register(ring->descriptor, IORING_REGISTER_FILES, empty.data(), slots) < 0)
            return false;
    }
    ring->handle = ring->descriptor;
    ring->enterFlags = 0;
    // The ring's own descriptor registered: io_uring_enter then looks up no descriptor
    // in the shared table either (5.18).
    io_uring_rsrc_update self{};
    self.offset = ~0u;
    self.data = static_cast<__u64>(static_cast<unsigned>(ring->descriptor));
    if (Register(ring->descriptor, IORING_REGISTER_RING_FDS, &self, 1) == 1) {
        ring->handle = static_cast<int>(self.offset);
        ring->enterFlags = IORING_ENTER_REGISTERED_RING;
    }
    return true;
}

void StopRing(Ring* ring) {
    munmap(ring->sqes, ring->sqeBytes);
    munmap(ring->ringMemory, ring->ringBytes);
    close(ring->descriptor);
}

io_uring_sqe* NextEntry(Ring* ring, unsigned* queued) {
    unsigned tail = *ring->sqTail + *queued;
    unsigned index = tail & ring->sqMask;
    ring->sqArray[index] = index;
    io_uring_sqe* entry = &ring->sqes[index];
    memset(entry, 0, sizeof *entry);
    ++*queued;
    return entry;
}

// The three linked entries of one file: OPENAT into slot `slot`, READ of `size` bytes
// at `offset` from the slot, CLOSE of the slot. The open's link breaks at its failure,
// so the read and close are cancelled; the read's link holds at a short read (the
// usual end of a small file), so the close runs after it.
void QueueFile(Ring* ring, unsigned* queued, const char* name, unsigned slot, unsigned char* buffer,
               uint64_t offset, uint32_t tag) {
    io_uring_sqe* open = NextEntry(ring, queued);
    open->opcode = IORING_OP_OPENAT;
    open->flags = IOSQE_IO_LINK;
    open->fd = AT_FDCWD;
    open->addr = reinterpret_cast<uint64_t>(name);
    open->open_flags = O_RDONLY | O_NOCTTY; // a slot is never inherited: O_CLOEXEC is EINVAL
    open->file_index = slot + 1;
    open->user_data = uint64_t{tag} << 2 | 0;
    io_uring_sqe* read = NextEntry(ring, queued);
    read->opcode = IORING_OP_READ;
    read->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    read->fd = static_cast<int>(slot);
    read->addr = reinterpret_cast<uint64_t>(buffer);
    read->len = ReadSize;
    read->off = offset;
    read->user_data = uint64_t{tag} << 2 | 1;
    io_uring_sqe* shut = NextEntry(ring, queued);
    shut->opcode = IORING_OP_CLOSE;
    shut->file_index = slot + 1;
    shut->user_data = uint64_t{tag} << 2 | 2;
}

struct FileState {
    uint32_t name;   // index into Names
    uint64_t offset; // where the next read starts
    int32_t open;    // the open's result
    int32_t read;    // the read's result
    int32_t seen;    // completions of its three entries
};

// Submits what is queued and reaps until every file of the batch has its three
// completions.
bool Complete(Ring* ring, unsigned queued, FileState* files, unsigned count) {
    __atomic_store_n(ring->sqTail, *ring->sqTail + queued, __ATOMIC_RELEASE);
    unsigned expected = 3 * count, reaped = 0;
    unsigned toSubmit = queued;
    while (reaped < expected) {
        long entered;
        do {
            entered = Enter(*ring, toSubmit, 1);
        } while (entered < 0 && errno == EINTR);
        if (entered < 0) return false;
        toSubmit -= static_cast<unsigned>(entered);
        unsigned head = *ring->cqHead;
        unsigned tail = __atomic_load_n(ring->cqTail, __ATOMIC_ACQUIRE);
        for (; head != tail; ++head, ++reaped) {
            const io_uring_cqe& done = ring->cqes[head & ring->cqMask];
            FileState& file = files[done.user_data >> 2];
            if ((done.user_data & 3) == 0) file.open = done.res;
            if ((done.user_data & 3) == 1) file.read = done.res;
            ++file.seen;
        }
        __atomic_store_n(ring->cqHead, head, __ATOMIC_RELEASE);
    }
    return true;
}

void ReadByRing(unsigned batch) {
    Ring ring{};
    std::vector<unsigned char*> buffers(batch);
    for (unsigned char*& buffer : buffers) buffer = PageBuffer(ReadSize);
    if (!StartRing(&ring, 4 * LargestBatch, batch)) {
        ++FailedRings;
        return;
    }
    uint64_t bytes = 0, failed = 0;
    FileState files[LargestBatch];
    uint32_t first, end;
    while (TakeNames(&first, &end)) {
        for (uint32_t next = first; next < end;) {
            unsigned count = std::min<unsigned>(batch, end - next);
            unsigned queued = 0;
            for (unsigned i = 0; i < count; ++i) {
                files[i] = FileState{next + i, 0, 0, 0, 0};
                QueueFile(&ring, &queued, Names[next + i].c_str(), i, buffers[i], 0, i);
            }
            next += count;
            if (!Complete(&ring, queued, files, count)) {
                ++FailedRings;
                return;
            }
            // A file that filled the buffer goes on: opened again at the next offset.
            for (unsigned i = 0; i < count; ++i) {
                FileState& file = files[i];
                for (;;) {
                    if (file.open < 0) {
                        ++failed;
                        break;
                    }
                    if (file.read <= 0) break;
                    bytes += static_cast<uint64_t>(file.read);
                    if (static_cast<size_t>(file.read) < ReadSize) break;
                    file.offset += static_cast<uint64_t>(file.read);
                    queued = 0;
                    QueueFile(&ring, &queued, Names[file.name].c_str(), i, buffers[i], file.offset,
                              i);
                    file.seen = 0;
                    if (!Complete(&ring, queued, files, 1)) {
                        ++FailedRings;
                        return;
                    }
                }
            }
        }
    }
    StopRing(&ring);
    for (unsigned char* buffer : buffers) free(buffer);
    BytesRead += bytes;
    FailedOpens += failed;
}

void ReadAll(Way way) {
    switch (way) {
    case Way::Calls:
        ReadByCalls();
        break;
    case Way::Uring:
        ReadByRing(1);
        break;
    case Way::Uring16:
        ReadByRing(LargestBatch);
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
        fprintf(stderr, "usage: open_read_bench LIST THREADS [ROUNDS [calls|uring|uring16]]\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) Names.push_back(line);
    unsigned threads = static_cast<unsigned>(std::max(1, atoi(argv[2])));
    unsigned rounds = argc > 3 ? static_cast<unsigned>(std::max(1, atoi(argv[3]))) : 11;
    std::vector<Way> ways = {Way::Calls, Way::Uring, Way::Uring16};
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
                fprintf(stderr, "open_read_bench: io_uring refused (%s)\n", strerror(errno));
                return 1;
            }
        }
    printf("%zu files, %u threads, %u rounds\n", Names.size(), threads, rounds);
    for (size_t i = 0; i < ways.size(); ++i) {
        printf("%-8s %8.1f ms  %6.2f us/file  %llu bytes  %llu failed opens",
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
