// A test-only shim, preloaded into the real executable, that stands between the host
// stream layer and the system's opens, reads and waits for one file (read(), pread(), the
// read ahead that Open makes with preadv2, and the wait for a FIFO's writer), to make
// faults happen on cue:
//   SHIM_FILE=text         the file to act on: the first one whose path contains text
//   SHIM_FAIL_AFTER=n      deliver n bytes of it, then fail every read with EIO; n is a
//                          multiple of 4096, as a disk fails a page at a time, and a read
//                          of a file stops short only at its end or at a page
//   SHIM_BAD_PAGE=n        fail every read of it that starts in the 4096 bytes from offset n
//                          with EIO, and cut a read that reaches them short: a bad sector,
//                          whichever thread reads there, at a multiple of 4096; elsewhere,
//                          a file system that hands out less than asked and then fails
//   SHIM_TRUNCATE_TO=n     after the first read of it, cut the file to n bytes
//   SHIM_APPEND=text       after the first read of it, append text to the file
//   SHIM_ACT_FROM=n        truncate or append only after the first read of it that starts
//                          at offset n or later, rather than after its very first read
//   SHIM_SLOW=text         let every read of a file whose path contains text wait 20 ms
//                          first, as a slow disk does, so that a test can act while the
//                          file is still being read
//   SHIM_REFUSE=text       fail every open of a path that contains text, with the errno
//                          value SHIM_REFUSE_ERROR (EBUSY, as for a file in use, when it is
//                          not set), and append the path as one line to the file named by
//                          SHIM_REFUSE_LOG, when set, so that a test counts the tries;
//                          with SHIM_REFUSE_FIRST=n only the first n such opens fail
//   SHIM_BREAK_AT_WAIT=1   raise SIGINT just before each wait for a FIFO's writer (ppoll),
//                          as a Ctrl-C that comes between the last look for a break and
//                          the wait
//   SHIM_PROCESSORS=n      report the processors 0 to n-1 as the process's affinity, so
//                          that the tool runs on n threads on any machine; the processors
//                          it really runs on stay as they were
//   SHIM_STAT=text         let a look-up by name (fstatat) whose path contains text
//   SHIM_STAT_SIZE=n       report n bytes as its size, as if the file had changed its size
//                          between the look-up and the read that follows it
//   SHIM_RING=refuse       refuse the tool every io_uring ring (io_uring_setup fails with
//                          ENOSYS, as on a kernel without io_uring), so that its workers
//                          open and read every file themselves. The opens and reads of a
//                          ring are the kernel's, which the shim never sees: while
//                          SHIM_FILE or SHIM_REFUSE is set, every ring is refused as well.
//                          SHIM_SLOW slows no read of a ring: a file larger than a ring's
//                          read buffer (16 KiB) is read the ordinary way, and slowed
//   SHIM_RING_LOG=file     append "ring" or "refused" to the file for each ring that the
//                          tool asks for, so that a test sees which way its workers read

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using ReadFunction = ssize_t(int, void*, size_t);

// Both are changed by whichever thread reads the file, atomically.
size_t Delivered = 0; // bytes of the file handed out so far
bool ActedOnFirstRead = false;

// Whether the descriptor's file has `wanted` in its path. Asked at every read: a
// descriptor number comes free at a close and may be handed to the next file.
bool PathContains(int descriptor, const char* wanted) {
    if (!wanted) return false;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return strstr(path, wanted) != nullptr;
}

bool IsTheFile(int descriptor) { return PathContains(descriptor, getenv("SHIM_FILE")); }

void WaitWhereSlow(int descriptor) {
    if (PathContains(descriptor, getenv("SHIM_SLOW"))) usleep(20'000);
}

// A second descriptor of the file, opened for writing through its /proc link.
int OpenForWriting(int descriptor, int flags) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    return open(link, O_WRONLY | flags);
}

// After a read of the file that started at `offset`.
void ActAfterFirstRead(int descriptor, off64_t offset) {
    const char* from = getenv("SHIM_ACT_FROM");
    if (from && offset < static_cast<off64_t>(strtoll(from, nullptr, 10))) return;
    if (__atomic_exchange_n(&ActedOnFirstRead, true, __ATOMIC_ACQ_REL)) return;
    if (const char* size = getenv("SHIM_TRUNCATE_TO")) {
        int writer = OpenForWriting(descriptor, 0);
        if (writer < 0 || ftruncate(writer, strtoll(size, nullptr, 10)) != 0) _exit(99);
        close(writer);
    }
    if (const char* text = getenv("SHIM_APPEND")) {
        int writer = OpenForWriting(descriptor, O_APPEND);
        if (writer < 0 || write(writer, text, strlen(text)) != static_cast<ssize_t>(strlen(text)))
            _exit(99);
        close(writer);
    }
}

// One read of the file, from its position (offset -1) or at `offset`, with the faults
// the settings ask for.
ssize_t ServeRead(int descriptor, void* buffer, size_t size, off64_t offset) {
    using ReadAtFunction = ssize_t(int, void*, size_t, off64_t);
    static auto* systemRead = reinterpret_cast<ReadFunction*>(dlsym(RTLD_NEXT, "read"));
    static auto* systemReadAt = reinterpret_cast<ReadAtFunction*>(dlsym(RTLD_NEXT, "pread64"));
    if (const char* limit = getenv("SHIM_FAIL_AFTER")) {
        auto allowed = static_cast<size_t>(strtoull(limit, nullptr, 10));
        size_t delivered = __atomic_load_n(&Delivered, __ATOMIC_ACQUIRE);
        if (delivered >= allowed) {
            errno = EIO;
            return -1;
        }
        if (size > allowed - delivered) size = allowed - delivered;
    }
    if (const char* bad = getenv("SHIM_BAD_PAGE")) {
        auto page = static_cast<off64_t>(strtoll(bad, nullptr, 10));
        off64_t at = offset < 0 ? lseek64(descriptor, 0, SEEK_CUR) : offset;
        if (at >= page && at < page + 4096) {
            errno = EIO;
            return -1;
        }
        bool reachesIt = at<page&& static_cast<off64_t>(size)> page - at;
        if (reachesIt) size = static_cast<size_t>(page - at);
    }
    off64_t startedAt = offset < 0 ? lseek64(descriptor, 0, SEEK_CUR) : offset;
    ssize_t got = offset < 0 ? systemRead(descriptor, buffer, size)
                             : systemReadAt(descriptor, buffer, size, offset);
    if (got > 0) __atomic_fetch_add(&Delivered, static_cast<size_t>(got), __ATOMIC_ACQ_REL);
    ActAfterFirstRead(descriptor, startedAt);
    return got;
}

} // namespace

extern "C" ssize_t read(int descriptor, void* buffer, size_t size) {
    static auto* systemRead = reinterpret_cast<ReadFunction*>(dlsym(RTLD_NEXT, "read"));
    WaitWhereSlow(descriptor);
    if (!IsTheFile(descriptor)) return systemRead(descriptor, buffer, size);
    return ServeRead(descriptor, buffer, size, -1);
}

// The reads of a file at an offset. (The build reads with 64-bit offsets, under which
// pread is pread64.)
extern "C" ssize_t pread64(int descriptor, void* buffer, size_t size, off64_t offset) {
    using ReadAtFunction = ssize_t(int, void*, size_t, off64_t);
    static auto* systemReadAt = reinterpret_cast<ReadAtFunction*>(dlsym(RTLD_NEXT, "pread64"));
    WaitWhereSlow(descriptor);
    if (!IsTheFile(descriptor)) return systemReadAt(descriptor, buffer, size, offset);
    return ServeRead(descriptor, buffer, size, offset);
}

// Open's read ahead, a read of one part at offset 0 or from the file's position that
// never waits: for the file it is served as the other reads are, so that every byte
// passes through the shim. (Under 64-bit offsets preadv2 is preadv64v2.)
extern "C" ssize_t preadv64v2(int descriptor, const iovec* parts, int count, off64_t offset,
                              int flags) {
    using ReadPartsFunction = ssize_t(int, const iovec*, int, off64_t, int);
    static auto* systemRead = reinterpret_cast<ReadPartsFunction*>(dlsym(RTLD_NEXT, "preadv64v2"));
    WaitWhereSlow(descriptor);
    if (!IsTheFile(descriptor) || count != 1)
        return systemRead(descriptor, parts, count, offset, flags);
    return ServeRead(descriptor, parts[0].iov_base, parts[0].iov_len, offset);
}

// The tool's opens (openat64, as the build has 64-bit offsets) of a name, which
// SHIM_REFUSE may make fail.
extern "C" int openat64(int base, const char* path, int flags, ...) {
    using OpenFunction = int(int, const char*, int, ...);
    static auto* systemOpen = reinterpret_cast<OpenFunction*>(dlsym(RTLD_NEXT, "openat64"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    const char* refused = getenv("SHIM_REFUSE");
    if (!refused || !strstr(path, refused)) return systemOpen(base, path, flags, mode);
    static size_t Refusals = 0; // by every thread, atomically
    const char* first = getenv("SHIM_REFUSE_FIRST");
    if (first && __atomic_fetch_add(&Refusals, 1, __ATOMIC_ACQ_REL) >=
                     static_cast<size_t>(strtoull(first, nullptr, 10)))
        return systemOpen(base, path, flags, mode);

    if (const char* logName = getenv("SHIM_REFUSE_LOG")) {
        int log = open(logName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        std::string line = std::string(path) + "\n";
        if (log < 0 || write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(99);
        close(log);
    }
    const char* error = getenv("SHIM_REFUSE_ERROR");
    errno = error ? static_cast<int>(strtol(error, nullptr, 10)) : EBUSY;
    return -1;
}

// The wait for a FIFO's writer. The signal is raised in the calling thread, so it is
// taken before the wait unless the caller holds SIGINT off until the wait lets it in.
// (Where time_t is 64 bits on a 32-bit processor, the build's ppoll is __ppoll64.)
extern "C" int ppoll(pollfd* descriptors, nfds_t count, const timespec* timeout,
                     const sigset_t* mask) {
    using WaitFunction = int(pollfd*, nfds_t, const timespec*, const sigset_t*);
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
    static auto* systemWait = reinterpret_cast<WaitFunction*>(dlsym(RTLD_NEXT, "__ppoll64"));
#else
    static auto* systemWait = reinterpret_cast<WaitFunction*>(dlsym(RTLD_NEXT, "ppoll"));
#endif
    if (getenv("SHIM_BREAK_AT_WAIT")) raise(SIGINT);
    return systemWait(descriptors, count, timeout, mask);
}

// The processors the process may run on, as the tool asks for them.
extern "C" int sched_getaffinity(pid_t process, size_t size, cpu_set_t* set) {
    using AffinityFunction = int(pid_t, size_t, cpu_set_t*);
    static auto* systemAffinity =
        reinterpret_cast<AffinityFunction*>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    int result = systemAffinity(process, size, set);
    const char* processors = getenv("SHIM_PROCESSORS");
    if (result != 0 || !processors) return result;
    CPU_ZERO_S(size, set);
    long count = strtol(processors, nullptr, 10);
    for (long cpu = 0; cpu < count && static_cast<size_t>(cpu) < size * 8; ++cpu)
        CPU_SET_S(static_cast<size_t>(cpu), size, set);
    return 0;
}

// The look-ups by name. (Where time_t is 64 bits on a 32-bit processor, the build's
// fstatat is __fstatat64_time64.)
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define SHIM_LOOKUP __fstatat64_time64
using LookUpStatus = struct stat;
#else
#define SHIM_LOOKUP fstatat64
using LookUpStatus = struct stat64;
#endif
#define SHIM_NAME(name) SHIM_TEXT(name)
#define SHIM_TEXT(name) #name

extern "C" int SHIM_LOOKUP(int base, const char* path, LookUpStatus* status, int flags) {
    using LookUpFunction = int(int, const char*, LookUpStatus*, int);
    static auto* systemLookUp =
        reinterpret_cast<LookUpFunction*>(dlsym(RTLD_NEXT, SHIM_NAME(SHIM_LOOKUP)));
    int result = systemLookUp(base, path, status, flags);
    const char* changed = getenv("SHIM_STAT");
    const char* size = getenv("SHIM_STAT_SIZE");
    if (result == 0 && changed && size && strstr(path, changed))
        status->st_size = static_cast<off_t>(strtoll(size, nullptr, 10));
    return result;
}

// The raw system calls, of which the tool makes io_uring_setup, io_uring_register and
// io_uring_enter. The arguments are passed on as the C library's syscall takes them: six
// words, whether the call uses them or not.
// The C library's own is looked up without a guarded static: the C++ runtime's guard
// waits through syscall (a futex) where two threads meet in it, which would come back here.
extern "C" long syscall(long number, ...) {
    using SystemCall = long(long, ...);
    static SystemCall* next = nullptr; // constant-initialised: no guard
    auto* systemCall = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    if (!systemCall) {
        systemCall = reinterpret_cast<SystemCall*>(dlsym(RTLD_NEXT, "syscall"));
        __atomic_store_n(&next, systemCall, __ATOMIC_RELEASE);
    }
    va_list arguments;
    va_start(arguments, number);
    long word[6];
    for (long& argument : word) argument = va_arg(arguments, long);
    va_end(arguments);
    if (number != __NR_io_uring_setup)
        return systemCall(number, word[0], word[1], word[2], word[3], word[4], word[5]);
    const char* ring = getenv("SHIM_RING");
    bool refuse =
        (ring && strcmp(ring, "refuse") == 0) || getenv("SHIM_FILE") || getenv("SHIM_REFUSE");
    long result = -1;
    int error = ENOSYS;
    if (!refuse) {
        result = systemCall(number, word[0], word[1], word[2], word[3], word[4], word[5]);
        error = errno;
    }
    // Asked again without flags where the kernel does not know them: the last answer counts,
    // so only a ring that came, or a refusal other than EINVAL, is logged.
    if (const char* logName = getenv("SHIM_RING_LOG");
        logName && !(result < 0 && error == EINVAL)) {
        int log = open(logName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        const char* line = result >= 0 ? "ring\n" : "refused\n";
        if (log < 0 || write(log, line, strlen(line)) != static_cast<ssize_t>(strlen(line)))
            _exit(99);
        close(log);
    }
    errno = error;
    return result;
}
