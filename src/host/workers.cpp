// Workers: the threads that count files ahead of the main thread, the one lock and the
// two wakes under which they share their rows with it, and the streams they read
// through. A worker never prints and never ends the process: SIGINT is held off its
// thread, a break is the main thread's to take, and Exit stops every worker first.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

thread_local bool OnWorker = false;
unsigned char* WorkerBuffers[MaximumWorkers];
int32_t WorkersRunning = 0;
// Whether the descriptors left allow each worker a ring beside the file it reads: written
// by StartWorkers before the workers start, read by them.
bool WorkerRings = false;

struct CAPABILITY("mutex") RowsMutex {
    pthread_mutex_t mutex;
};

// What the workers share with the main thread in this layer: the lock, its two wakes and
// the stop. The rows and ranges that the lock guards are the driver's (count_ahead.cpp).
RowsMutex RowsLock = {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP};

namespace {

pthread_cond_t WorkWake = PTHREAD_COND_INITIALIZER; // the workers wait on it, under RowsLock
pthread_cond_t MainWake = PTHREAD_COND_INITIALIZER; // the main thread waits on it, under RowsLock
int32_t Stopping = 0; // atomic: set under RowsLock by StopWorkers, read without it by workers

// The main thread's alone, written before the workers start and after they have ended.
pthread_t WorkerThreads[MaximumWorkers];
int32_t WorkerNumbers[MaximumWorkers]; // what each worker's thread is handed: its number
WorkerEntry* Entry = nullptr;

constexpr size_t WorkerStackSize = size_t{256} * 1024; // counting recurses nowhere

void* RunWorker(void* number) {
    OnWorker = true;
    Entry(*static_cast<const int32_t*>(number));
    return nullptr;
}

// The descriptors a worker may hold at once: the file it reads, and its ring of direct
// reads (whose files take none).
constexpr int32_t DescriptorsPerWorker = 2;

// How many more descriptors the process may open, up to two for every worker and one
// more: each worker holds one while it reads and one for its ring, and the main thread
// must still have one for the file whose turn it is. They are counted by taking them,
// since the free numbers below the limit may lie anywhere between open ones: the lowest
// free number tells nothing of those above it.
int32_t FreeDescriptors() {
    int taken[DescriptorsPerWorker * MaximumWorkers + 1];
    int32_t count = 0;
    while (count < DescriptorsPerWorker * MaximumWorkers + 1) {
        int descriptor = fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) break;
        taken[count++] = descriptor;
    }
    for (int32_t i = 0; i < count; ++i) close(taken[i]);
    return count;
}

} // namespace

int32_t ProcessorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    int count = CPU_COUNT(&allowed);
    return count > 0 ? count : 1;
}

int32_t StartWorkers(int32_t count, WorkerEntry* entry) {
    // One descriptor stays for the main thread's own file. Where there are too few for a
    // ring beside each worker's file, no worker takes one.
    int32_t room = FreeDescriptors() - 1;
    if (count > room) count = room;
    if (count > MaximumWorkers) count = MaximumWorkers;
    if (count <= 0 || !ReserveSharedBuffer()) return 0;
    WorkerRings = room >= DescriptorsPerWorker * count;

    // A name's resolution fills the device folders once; done here, the workers' own
    // resolutions only read them.
    int32_t error = IoErr();
    HostName scratch;
    ResolveName("LIBS:", &scratch);
    SetIoErr(error);

    Entry = entry;
    __atomic_store_n(&Stopping, 0, __ATOMIC_RELAXED); // no worker runs yet
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WorkerStackSize);
    sigset_t breakOnly, outside;
    sigemptyset(&breakOnly);
    sigaddset(&breakOnly, SIGINT);
    pthread_sigmask(SIG_BLOCK, &breakOnly, &outside); // inherited by every worker
    int32_t started = 0;
    for (; started < count; ++started) {
        void* buffer = nullptr;
        if (!WorkerBuffers[started] &&
            posix_memalign(&buffer, InputBufferAlignment, InputBufferSize) == 0)
            WorkerBuffers[started] = static_cast<unsigned char*>(buffer);
        if (!WorkerBuffers[started]) break;
        WorkerNumbers[started] = started;
        if (pthread_create(&WorkerThreads[started], &attributes, RunWorker,
                           &WorkerNumbers[started]) != 0)
            break;
    }
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    pthread_attr_destroy(&attributes);
    WorkersRunning = started;
    return started;
}

void StopWorkers() {
    if (WorkersRunning == 0) return;
    pthread_mutex_lock(&RowsLock.mutex);
    __atomic_store_n(&Stopping, 1, __ATOMIC_RELAXED);
    pthread_cond_broadcast(&WorkWake);
    pthread_mutex_unlock(&RowsLock.mutex);
    for (int32_t i = 0; i < WorkersRunning; ++i) pthread_join(WorkerThreads[i], nullptr);
    WorkersRunning = 0;
}

bool WorkersStopping() { return __atomic_load_n(&Stopping, __ATOMIC_RELAXED) != 0; }

const int32_t* CountStopFlag() { return OnWorker ? &Stopping : &BreakPending; }

// The lock's own operations: the analysis takes their annotations for what they do.
void TakeRowsLock() NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_lock(&RowsLock.mutex); }

void ReleaseRowsLock() NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_unlock(&RowsLock.mutex); }

void AwaitWork() { pthread_cond_wait(&WorkWake, &RowsLock.mutex); }

void WakeWorkers() { pthread_cond_broadcast(&WorkWake); }

void AwaitRows() {
    // A break is not a wake: the wait ends after a while at the latest, and the break is
    // polled then, well within half a second of the Ctrl-C.
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 20'000'000L;
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000L;
    }
    pthread_cond_timedwait(&MainWake, &RowsLock.mutex, &until);
    PollBreak();
}

void WakeMain() { pthread_cond_signal(&MainWake); }

bool WatchWhileBelow(const int8_t* flag, int8_t limit, int32_t microseconds) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t until = now.tv_sec * 1'000'000'000LL + now.tv_nsec + microseconds * 1000LL;
    for (;;) {
        for (int i = 0; i < 64; ++i)
            if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) >= limit) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec * 1'000'000'000LL + now.tv_nsec >= until) return false;
    }
}

namespace {

// The worker's end of a look-up or open that failed with `error`: the main thread's open
// is the same call on the same name, and fails alike, except for a path too long for one
// call, which the main thread opens in steps.
AheadOpen FailedAhead(int error) {
    if (error == ENAMETOOLONG) return AheadOpen::NotForAhead;
    SetIoErrFromErrno(error);
    return AheadOpen::Failed;
}

// Opens `name`, a folder, as Open would, and closes it again: a folder that opens is no
// file, one that does not tells why. An object no longer a folder is left to its turn.
AheadOpen OpenFolderAhead(const HostName& name) {
    int folder;
    do {
        folder = openat(name.base, name.path,
                        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_DIRECTORY);
    } while (folder < 0 && errno == EINTR);
    if (folder < 0) return errno == ENOTDIR ? AheadOpen::NotForAhead : FailedAhead(errno);
    close(folder);
    SetIoErr(ERROR_OBJECT_WRONG_TYPE);
    return AheadOpen::Failed;
}

// The look-up of `name` for a worker: Opened where it is a regular file of at most
// `largest` bytes, with `status` holding what the system told. Only a regular file or a
// folder: a FIFO, a device or a terminal is opened in its turn, where it may wait, and
// where opening it may do something. /proc's files are regular files without a size,
// and read no way that cannot wait: the read ahead leaves them to their turn as well.
AheadOpen LookUpAhead(const HostName& name, int64_t largest, struct stat* status) {
    if (fstatat(name.base, name.path, status, 0) != 0) return FailedAhead(errno);
    if (S_ISDIR(status->st_mode)) return OpenFolderAhead(name);
    if (!S_ISREG(status->st_mode) || status->st_size > largest) return AheadOpen::NotForAhead;
    return AheadOpen::Opened;
}

// Each file of a batch reads into a buffer of its own, of DirectBufferSize bytes, or of a
// stream's where a test makes that smaller.
size_t BatchBufferSize() {
    return InputBufferSize < DirectBufferSize ? InputBufferSize : DirectBufferSize;
}

thread_local unsigned char* BatchBuffers = nullptr; // DirectBatch of BatchBufferSize, in one

} // namespace

AheadOpen OpenAhead(const char* name, int32_t worker, int64_t largest, FileHandle* file) {
    HostName resolved;
    if (!ResolveName(name, &resolved)) return AheadOpen::NotForAhead;
    struct stat status;
    AheadOpen found = LookUpAhead(resolved, largest, &status);
    if (found != AheadOpen::Opened) return found;
    int descriptor;
    do {
        descriptor =
            openat(resolved.base, resolved.path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return FailedAhead(errno);
    unsigned char* buffer = WorkerBuffers[worker];
    iovec part = {buffer, InputBufferSize};
    ssize_t got = preadv2(descriptor, &part, 1, 0, RWF_NOWAIT);
    if (got < 0 && errno != EAGAIN) { // not read through the page cache, or not a file
        close(descriptor);
        return AheadOpen::NotForAhead;
    }
    size_t ahead = got > 0 ? static_cast<size_t>(got) : 0;
    bool whole = got == 0 || (got > 0 && static_cast<size_t>(got) < InputBufferSize &&
                              AtKnownEnd(got, status.st_size));
    *file = StreamRecord(buffer, descriptor, ahead, whole, static_cast<off_t>(ahead),
                         status.st_size, false);
    return AheadOpen::Opened;
}

bool StartAheadBatches() {
    if (!WorkerRings || BatchBuffers) return BatchBuffers != nullptr;
    void* buffers = nullptr;
    if (posix_memalign(&buffers, InputBufferAlignment, DirectBatch * BatchBufferSize()) != 0)
        return false;
    if (!StartDirectReads()) {
        free(buffers);
        return false;
    }
    BatchBuffers = static_cast<unsigned char*>(buffers);
    return true;
}

void StopAheadBatches() {
    StopDirectReads();
    free(BatchBuffers);
    BatchBuffers = nullptr;
}

bool OpenAheadBatch(char* const* names, int32_t count, int64_t largest, AheadFile* files) {
    HostName* resolved = DirectNames();
    if (!resolved || !BatchBuffers || count > static_cast<int32_t>(DirectBatch)) {
        for (int32_t i = 0; i < count; ++i)
            files[i] = AheadFile{AheadOpen::NotForAhead, true, 0, {}};
        return false;
    }
    const size_t room = BatchBufferSize();
    DirectFile direct[DirectBatch];
    int32_t fileOfRead[DirectBatch] = {}; // which of `files` each direct read is
    size_t reads = 0;
    for (int32_t i = 0; i < count; ++i) {
        AheadFile* file = &files[i];
        *file = AheadFile{AheadOpen::NotForAhead, false, 0, {}};
        // Resolved into the slot of the next direct read, which the ring reads it from.
        HostName* name = &resolved[reads];
        if (!ResolveName(names[i], name)) continue;
        struct stat status;
        file->opened = LookUpAhead(*name, largest, &status);
        if (file->opened == AheadOpen::Failed) file->error = IoErr();
        if (file->opened != AheadOpen::Opened) continue;
        // A file that fills the buffer, or a path only the steps of OpenAhead take, is
        // OpenAhead's.
        if (status.st_size >= static_cast<off_t>(room) || strlen(name->path) >= PATH_MAX) {
            file->again = true;
            continue;
        }
        direct[reads] = DirectFile{names[i], BatchBuffers + reads * room, room, status.st_size,
                                   0,        DirectRead::NotRead,         0};
        fileOfRead[reads++] = i;
    }
    bool ringWorks = reads == 0 || ReadDirectResolved(std::span(direct, reads));
    for (size_t k = 0; k < reads; ++k) {
        AheadFile* file = &files[fileOfRead[k]];
        const DirectFile& read = direct[k];
        if (ringWorks && read.result == DirectRead::Whole) {
            file->stream = StreamRecord(read.buffer, -1, read.bytes, true,
                                        static_cast<off_t>(read.bytes), read.knownSize, false);
            file->stream.bufferSize = room;
        } else if (ringWorks && read.result == DirectRead::Failed &&
                   read.error != ERROR_LINE_TOO_LONG) {
            // As OpenAhead's own open fails: the same call on the same name.
            file->opened = AheadOpen::Failed;
            file->error = read.error;
        } else {
            file->again = true; // read on, or opened again, the ordinary way
        }
    }
    if (!ringWorks) {
        // The kernel may still hold what it was handed: the ring goes, its buffers stay.
        StopDirectReads();
        BatchBuffers = nullptr;
    }
    return ringWorks;
}

void CloseAhead(FileHandle* file) {
    if (file->handle >= 0) close(file->handle); // a batch's file read whole holds none
}

unsigned char* WorkerBuffer(int32_t worker) { return WorkerBuffers[worker]; }
