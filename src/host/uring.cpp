// Direct reads: small regular files opened, read and closed through an io_uring ring of
// the calling thread, whose open files live in the ring's own table of slots. Such a
// file never takes a descriptor of the process's table, so threads that open many
// files side by side do not queue on that table's one lock. Each file of a batch is
// three linked entries, OPENAT into its slot, READ from the slot, CLOSE of the slot;
// one io_uring_enter submits the batch and waits for it. The ring is driven by the raw
// system calls, so the tool needs no library beyond the C library for it.
//
// A kernel without io_uring, one that refuses it (io_uring_disabled, a seccomp filter)
// or one too old for direct descriptors in linked entries (before 5.19) makes
// StartDirectReads fail, and its caller opens files the ordinary way.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "internal.h"

namespace {

// One completion a file's entry gives: which file of the batch, and which entry.
enum EntryKind : uint64_t { OpenEntry = 0, ReadEntry = 1, CloseEntry = 2 };

struct DirectRing {
    int descriptor;              // the ring's descriptor in the process's table
    int handle;                  // what io_uring_enter takes: the registered index, or `descriptor`
    unsigned enterFlags;         // IORING_ENTER_REGISTERED_RING when `handle` is the index
    unsigned* sqTail;            // the submission ring's tail, which this thread advances
    unsigned sqMask;             // entries of the submission ring, less 1
    unsigned* sqArray;           // the submission ring: indexes into `sqes`
    io_uring_sqe* sqes;          // the submission entries
    unsigned* cqHead;            // the completion ring's head, which this thread advances
    unsigned* cqTail;            // the completion ring's tail, which the kernel advances
    unsigned cqMask;             // entries of the completion ring, less 1
    io_uring_cqe* cqes;          // the completions
    void* ringMemory;            // the one mapping of both rings
    size_t ringBytes;            // its length
    size_t sqeBytes;             // the length of the mapping of `sqes`
    HostName names[DirectBatch]; // the host paths of the batch, read by the kernel's opens
};

thread_local DirectRing* ThisThreadRing = nullptr; // StartDirectReads of this thread

// Three entries per file; the completion ring is twice as large.
constexpr unsigned RingEntries = 4 * DirectBatch;

long SetUpRing(unsigned entries, io_uring_params* params) {
    return syscall(__NR_io_uring_setup, entries, params);
}

long RegisterWithRing(int descriptor, unsigned opcode, void* argument, unsigned count) {
    return syscall(__NR_io_uring_register, descriptor, opcode, argument, count);
}

// Maps the rings of `ring->descriptor` and notes where their parts lie.
bool MapRing(DirectRing* ring, const io_uring_params& params) {
    size_t sqBytes = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    size_t cqBytes = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    ring->ringBytes = std::max(sqBytes, cqBytes);
    ring->sqeBytes = params.sq_entries * sizeof(io_uring_sqe);
    void* rings = mmap(nullptr, ring->ringBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                       ring->descriptor, IORING_OFF_SQ_RING);
    if (rings == MAP_FAILED) return false;
    void* sqes = mmap(nullptr, ring->sqeBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      ring->descriptor, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) {
        munmap(rings, ring->ringBytes);
        return false;
    }
    auto* base = static_cast<unsigned char*>(rings);
    ring->ringMemory = rings;
    ring->sqes = static_cast<io_uring_sqe*>(sqes);
    ring->sqTail = reinterpret_cast<unsigned*>(base + params.sq_off.tail);
    ring->sqMask = *reinterpret_cast<unsigned*>(base + params.sq_off.ring_mask);
    ring->sqArray = reinterpret_cast<unsigned*>(base + params.sq_off.array);
    ring->cqHead = reinterpret_cast<unsigned*>(base + params.cq_off.head);
    ring->cqTail = reinterpret_cast<unsigned*>(base + params.cq_off.tail);
    ring->cqMask = *reinterpret_cast<unsigned*>(base + params.cq_off.ring_mask);
    ring->cqes = reinterpret_cast<io_uring_cqe*>(base + params.cq_off.cqes);
    return true;
}

// Sets up the ring, its mapping and its empty slots. The ring belongs to this thread
// alone (6.1 lets the kernel rely on that; an older one is asked again without).
bool OpenRing(DirectRing* ring) {
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    long descriptor = SetUpRing(RingEntries, &params);
    if (descriptor < 0 && errno == EINVAL) {
        params = io_uring_params{};
        descriptor = SetUpRing(RingEntries, &params);
    }
    if (descriptor < 0) return false; // ENOSYS, EPERM: no io_uring for this process
    ring->descriptor = static_cast<int>(descriptor);
    // A slot that a linked open fills is looked up when the read runs, not when it is
    // queued (IORING_FEAT_LINKED_FILE); one mapping holds both rings.
    constexpr unsigned Needed = IORING_FEAT_SINGLE_MMAP | IORING_FEAT_LINKED_FILE;
    if ((params.features & Needed) != Needed || !MapRing(ring, params)) {
        close(ring->descriptor);
        return false;
    }
    io_uring_rsrc_register slots{};
    slots.nr = DirectBatch;
    slots.flags = IORING_RSRC_REGISTER_SPARSE;
    if (RegisterWithRing(ring->descriptor, IORING_REGISTER_FILES2, &slots, sizeof slots) < 0) {
        munmap(ring->sqes, ring->sqeBytes);
        munmap(ring->ringMemory, ring->ringBytes);
        close(ring->descriptor);
        return false;
    }
    // With the ring itself registered, io_uring_enter looks up no descriptor of the
    // shared table either (5.18); without, it takes the descriptor.
    ring->handle = ring->descriptor;
    ring->enterFlags = 0;
    io_uring_rsrc_update self{};
    self.offset = ~0u;
    self.data = static_cast<__u64>(static_cast<unsigned>(ring->descriptor));
    if (RegisterWithRing(ring->descriptor, IORING_REGISTER_RING_FDS, &self, 1) == 1) {
        ring->handle = static_cast<int>(self.offset);
        ring->enterFlags = IORING_ENTER_REGISTERED_RING;
    }
    return true;
}

// The bytes a file's read asks for: its buffer, as far as one entry can take.
uint32_t ReadLength(const DirectFile& file) {
    return static_cast<uint32_t>(std::min<size_t>(file.bufferSize, UINT32_MAX));
}

io_uring_sqe* QueueEntry(DirectRing* ring, unsigned* queued) {
    unsigned index = (*ring->sqTail + *queued) & ring->sqMask;
    ring->sqArray[index] = index;
    io_uring_sqe* entry = &ring->sqes[index];
    memset(entry, 0, sizeof *entry);
    ++*queued;
    return entry;
}

// The three entries of file `slot`. The open's link breaks where it fails, which
// cancels the read and the close; the read's holds at a short read, the usual end of
// a small file, so the close runs after it whatever the read gave. A read that would
// wait for the disk fails instead (RWF_NOWAIT), as the workers' first reads do.
void QueueFile(DirectRing* ring, unsigned* queued, unsigned slot, const DirectFile& file) {
    uint64_t tag = uint64_t{slot} << 2;
    io_uring_sqe* open = QueueEntry(ring, queued);
    open->opcode = IORING_OP_OPENAT;
    open->flags = IOSQE_IO_LINK;
    open->fd = ring->names[slot].base;
    open->addr = reinterpret_cast<uint64_t>(ring->names[slot].path);
    open->open_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK; // a slot is never inherited: no
    open->file_index = slot + 1;                         // O_CLOEXEC, which is refused
    open->user_data = tag | OpenEntry;
    io_uring_sqe* read = QueueEntry(ring, queued);
    read->opcode = IORING_OP_READ;
    read->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    read->fd = static_cast<int>(slot);
    read->addr = reinterpret_cast<uint64_t>(file.buffer);
    read->len = ReadLength(file);
    read->off = 0;
    read->rw_flags = RWF_NOWAIT;
    read->user_data = tag | ReadEntry;
    io_uring_sqe* shut = QueueEntry(ring, queued);
    shut->opcode = IORING_OP_CLOSE;
    shut->file_index = slot + 1;
    shut->user_data = tag | CloseEntry;
}

// What a file's read gave, once its open succeeded. A read that failed, or that would
// have waited for the disk (EAGAIN), leaves the file to the ordinary open, as a worker's
// first read does: a folder shows itself there by EISDIR, a read error in its turn. A
// read that found the end at once, or stopped short where the size of the caller's
// look-up says the file ends, read it whole; any other short read is only a start.
void TakeRead(DirectFile* file, int32_t result) {
    if (result < 0) {
        file->result = DirectRead::NotRead;
        return;
    }
    file->bytes = static_cast<size_t>(result);
    bool whole =
        result == 0 || (file->bytes < ReadLength(*file) && AtKnownEnd(result, file->knownSize));
    file->result = whole ? DirectRead::Whole : DirectRead::Started;
}

// Submits `queued` entries and reaps until each of the `expected` entries has
// completed: a file's slot is free again only after its close. False when
// io_uring_enter itself fails.
bool SubmitAndReap(DirectRing* ring, unsigned queued, unsigned expected, DirectFile* files) {
    __atomic_store_n(ring->sqTail, *ring->sqTail + queued, __ATOMIC_RELEASE);
    unsigned toSubmit = queued;
    unsigned reaped = 0;
    while (reaped < expected) {
        long entered = syscall(__NR_io_uring_enter, ring->handle, toSubmit, 1,
                               ring->enterFlags | IORING_ENTER_GETEVENTS, nullptr, 0);
        if (entered < 0 && errno == EINTR) continue;
        if (entered < 0) return false;
        toSubmit -= std::min(toSubmit, static_cast<unsigned>(entered));
        unsigned head = *ring->cqHead;
        unsigned tail = __atomic_load_n(ring->cqTail, __ATOMIC_ACQUIRE);
        for (; head != tail; ++head, ++reaped) {
            const io_uring_cqe& done = ring->cqes[head & ring->cqMask];
            unsigned slot = static_cast<unsigned>(done.user_data >> 2);
            DirectFile& file = files[slot];
            if ((done.user_data & 3) == OpenEntry && done.res < 0) {
                SetIoErrFromErrno(-done.res);
                file.error = IoErr();
                file.result = DirectRead::Failed;
            } else if ((done.user_data & 3) == ReadEntry && file.result != DirectRead::Failed &&
                       done.res != -ECANCELED) {
                TakeRead(&file, done.res);
            }
        }
        __atomic_store_n(ring->cqHead, head, __ATOMIC_RELEASE);
    }
    return true;
}

} // namespace

bool StartDirectReads() {
    if (ThisThreadRing) return true;
    auto* ring = static_cast<DirectRing*>(calloc(1, sizeof(DirectRing)));
    if (!ring) return false;
    if (!OpenRing(ring)) {
        free(ring);
        return false;
    }
    ThisThreadRing = ring;
    return true;
}

void StopDirectReads() {
    DirectRing* ring = ThisThreadRing;
    if (!ring) return;
    munmap(ring->sqes, ring->sqeBytes);
    munmap(ring->ringMemory, ring->ringBytes);
    close(ring->descriptor); // the ring's registration ends with it
    free(ring);
    ThisThreadRing = nullptr;
}

HostName* DirectNames() { return ThisThreadRing ? ThisThreadRing->names : nullptr; }

bool ReadDirectResolved(std::span<DirectFile> files) {
    DirectRing* ring = ThisThreadRing;
    if (!ring || files.size() > DirectBatch) return false;
    unsigned queued = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        DirectFile& file = files[i];
        file.bytes = 0;
        file.error = 0;
        file.result = DirectRead::NotRead; // until its read completes
        QueueFile(ring, &queued, static_cast<unsigned>(i), file);
    }
    if (queued == 0) return true;
    return SubmitAndReap(ring, queued, queued, files.data());
}

bool ReadDirect(std::span<DirectFile> files) {
    DirectRing* ring = ThisThreadRing;
    if (!ring || files.size() > DirectBatch) return false;
    unsigned queued = 0;
    unsigned expected = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        DirectFile& file = files[i];
        file.bytes = 0;
        file.error = 0;
        file.result = DirectRead::Failed;
        // A name too long for one open is left to the ordinary open, which takes it
        // folder by folder.
        if (!ResolveName(file.name, &ring->names[i])) {
            file.error = IoErr();
            continue;
        }
        if (strlen(ring->names[i].path) >= PATH_MAX) {
            file.result = DirectRead::NotRead;
            continue;
        }
        file.result = DirectRead::NotRead; // until its read completes
        QueueFile(ring, &queued, static_cast<unsigned>(i), file);
        expected += 3;
    }
    if (expected == 0) return true;
    return SubmitAndReap(ring, queued, expected, files.data());
}
