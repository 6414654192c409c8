// Input streams: files opened by AmigaDOS name and read through one large buffer.
// Only one counted file is open at a time, so there is one stream record and one buffer,
// allocated once: counting many files allocates nothing per file, and an Open while the
// stream is open fails.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

size_t InputBufferSize = DefaultInputBufferSize;
unsigned char* SharedBuffer = nullptr;
FileHandle SharedStream;
bool SharedBufferInUse = false;

namespace {

// A read buffer, starting on a page boundary. malloc serves blocks this large by mmap
// and returns page + 16, and on some processors (AMD Zen among them) the kernel's copy
// of a read into a buffer that starts 1 to 31 bytes past a page boundary takes about
// five times as long as into one that starts on it: 0.4 s against 0.08 s of system
// time for 1 GiB. NULL when there is no memory for it; free() gives it back.
unsigned char* AllocateBuffer(size_t size) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, InputBufferAlignment, size) != 0) return nullptr;
    return static_cast<unsigned char*>(buffer);
}

} // namespace

bool ReserveSharedBuffer() {
    if (!SharedBuffer) SharedBuffer = AllocateBuffer(InputBufferSize);
    return SharedBuffer != nullptr;
}

namespace {

// The one stream record, with its buffer, allocated at the first Open. NULL when there is
// no memory for the buffer.
FileHandle* TakeStream() {
    if (!ReserveSharedBuffer()) return nullptr;
    SharedBufferInUse = true;
    SharedStream.buffer = SharedBuffer;
    return &SharedStream;
}

// Opens the resolved name for reading without waiting: a FIFO without a writer would
// hold a blocking open before its name is on screen. The first Refill waits instead
// (AwaitData). An interrupted open is a break point.
int OpenDescriptor(const HostName& resolved) {
    return OpenHostName(resolved, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// The first read of a stream, made at Open, but only where it cannot wait: a file
// whose bytes are in memory. Its bytes go to the buffer for the first Refill, and a
// directory shows itself by EISDIR, which saves the fstat that would tell. Everything
// that might wait (a pipe without data, a terminal, a file not in the cache) or has no
// read that cannot wait fails here, and is read by the first Refill, so a FIFO waits
// for its data after its name is on screen, never before. It reads at offset 0: an
// object that reads so is seekable (a file, a disk), one that is not (a FIFO, a
// terminal, a socket) refuses with ESPIPE before anything is read, and is read ahead
// from its position instead. Returns what the read returned: the bytes read, 0 at the
// end of the file, or -1 with errno telling why nothing was read.
ssize_t ReadAhead(int descriptor, unsigned char* buffer, size_t size, off_t offset) {
    iovec part = {buffer, size};
    return preadv2(descriptor, &part, 1, offset, RWF_NOWAIT);
}

// What Open found, as far as reading it goes.
enum class Found : int8_t {
    NotAFile,  // a directory, or an object whose status cannot be had
    EmptyFifo, // a FIFO with nothing to read yet: its first Refill waits for data
    Regular,   // a regular file: read at offsets, and it never waits for a writer
    File,      // anything else, read as it comes
};

// What the object open at `descriptor` is, told by its read ahead where that can tell
// (`readAhead` is what it returned, with errno `error` when it failed) and otherwise by
// its status, whose size goes to `size`: a read ahead that delivered bytes needs no fstat.
Found Classify(int descriptor, ssize_t readAhead, int error, off_t* size) {
    if (readAhead > 0) return Found::File;
    if (readAhead < 0 && error == EISDIR) return Found::NotAFile;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) return Found::NotAFile;
    *size = status.st_size;
    if (S_ISREG(status.st_mode)) return Found::Regular;
    return S_ISFIFO(status.st_mode) ? Found::EmptyFifo : Found::File;
}

// Waits until a FIFO that had nothing to read at Open has: data, or a writer that has
// come and gone. Its read cannot wait for that itself, since a FIFO without a writer
// reads as its end at once, blocking or not; poll waits for a writer's data or its
// hang-up, also on a FIFO opened without blocking. SIGINT is held off from the last look
// for a break until the wait lets it in, so that a break that comes in between ends the
// wait at once rather than after the writer. A failed wait ends the stream as a read
// error does.
void AwaitData(FileHandle* file) {
    file->awaitsData = false;
    pollfd readable = {file->handle, POLLIN, 0};
    sigset_t breakOnly, outside;
    sigemptyset(&breakOnly);
    sigaddset(&breakOnly, SIGINT);
    sigprocmask(SIG_BLOCK, &breakOnly, &outside);
    PollBreak();
    int ready;
    do {
        ready = ppoll(&readable, 1, nullptr, &outside);
    } while (Interrupted(ready));
    int error = errno;
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    if (ready < 0) {
        file->exhausted = true;
        file->failed = true;
        SetIoErrFromErrno(error);
    }
}

// Reads what the file has next into the room behind `end`, or marks the stream
// exhausted: at the end of the file, and after a read error, which IoErr then tells.
void ReadMore(FileHandle* file) {
    ssize_t got;
    do {
        unsigned char* room = file->buffer + file->end;
        size_t roomSize = file->bufferSize - file->end;
        got = file->offset >= 0 ? pread(file->handle, room, roomSize, file->offset)
                                : read(file->handle, room, roomSize);
    } while (Interrupted(got));
    if (got > 0) {
        file->end += static_cast<size_t>(got);
        if (file->offset < 0) return;
        file->offset += got;
        // A short read is the end only where the file's size says so: one that has
        // reached the size the file had at Open. Anywhere else (a file system that
        // hands out less than asked, a file cut short since) the next read tells the
        // end or the failure. A file that has grown reads on while its reads fill
        // their room.
        size_t asked = file->bufferSize - (file->end - static_cast<size_t>(got));
        if (static_cast<size_t>(got) < asked && AtKnownEnd(file->offset, file->knownSize))
            file->exhausted = true;
        return;
    }
    // End of file, or a read error: either way nothing more comes from this stream.
    file->exhausted = true;
    file->failed = got < 0;
    if (file->failed) SetIoErrFromErrno(errno);
}

} // namespace

bool AtKnownEnd(int64_t offsetAfter, int64_t knownSize) {
    return knownSize >= 0 && offsetAfter >= knownSize;
}

FileHandle StreamRecord(unsigned char* buffer, int descriptor, size_t ahead, bool whole,
                        int64_t offset, int64_t knownSize, bool awaitsData) {
    return FileHandle{.buffer = buffer,
                      .bufferSize = InputBufferSize,
                      .position = 0,
                      .end = 0,
                      .exhausted = false,
                      .failed = false,
                      .wholeAhead = whole,
                      .handle = descriptor,
                      .readAhead = ahead,
                      .offset = offset,
                      .knownSize = knownSize,
                      .awaitsData = awaitsData};
}

FileHandle* Open(const char* name, int32_t mode) {
    if (mode != MODE_OLDFILE) {
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return nullptr;
    }
    if (SharedBufferInUse) { // the tool reads one file at a time
        SetIoErr(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    if (!ResolveName(name, &ResolvedName)) return nullptr;

    int descriptor = OpenDescriptor(ResolvedName);
    if (descriptor < 0) {
        SetIoErrFromErrno(errno);
        return nullptr;
    }
    // A directory is not a file; it is refused before a missing buffer is named.
    FileHandle* file = TakeStream();
    ssize_t readAhead = file ? ReadAhead(descriptor, file->buffer, InputBufferSize, 0) : -1;
    int error = file ? errno : 0;
    // A file of a file system that reads through the page cache reads at an offset
    // without waiting, or tells that it would have to wait (EAGAIN) for a file not in
    // memory: it never waits for a writer, so it needs no switch back to reads that
    // wait, and it ends where its size says. Anything else (a FIFO, a terminal, a file
    // of /proc, whose size tells nothing) is read from its position as it comes.
    bool pageCache = readAhead >= 0 || error == EAGAIN;
    Found found = Found::Regular;
    off_t size = -1;
    if (readAhead < 0) {
        if (file && error == ESPIPE) {
            readAhead = ReadAhead(descriptor, file->buffer, InputBufferSize, -1);
            error = errno;
        }
        found = Classify(descriptor, readAhead, error, &size);
        if (found == Found::Regular && !pageCache) found = Found::File;
    }
    if (found == Found::NotAFile) {
        SharedBufferInUse = false;
        close(descriptor);
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return nullptr;
    }
    if (!file) {
        close(descriptor);
        SetIoErr(ERROR_NO_FREE_STORE);
        return nullptr;
    }
    // From here on the reads of everything but a file wait, as they always did: for a
    // FIFO's writer, a terminal's line, a device. The open was the only call not to
    // wait. It was made with no status flag but O_NONBLOCK, so clearing all of them
    // clears just that one.
    bool atOffsets = found == Found::Regular; // only where the page cache serves it
    if (!atOffsets) fcntl(descriptor, F_SETFL, 0);
    // An end of file read ahead from the position is read again by the first Refill: a
    // file may have grown, and a FIFO's writer may come in between. One read ahead at
    // offset 0 that found the end, or read as many bytes as the file's size says, is the
    // whole file; a read that stopped short of that is followed by the next.
    size_t bytesAhead = readAhead > 0 ? static_cast<size_t>(readAhead) : 0;
    if (atOffsets && bytesAhead > 0 && bytesAhead < InputBufferSize) {
        struct stat status;
        if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) size = status.st_size;
    }
    bool whole = atOffsets && readAhead >= 0 &&
                 (readAhead == 0 || (bytesAhead < InputBufferSize && AtKnownEnd(readAhead, size)));
    *file = StreamRecord(file->buffer, descriptor, bytesAhead, whole,
                         atOffsets ? static_cast<off_t>(bytesAhead) : -1, atOffsets ? size : -1,
                         found == Found::EmptyFifo);
    return file;
}

void Close(FileHandle* file) {
    if (!file) return;
    close(file->handle);
    SharedBufferInUse = false;
    PollBreak();
}

size_t Refill(FileHandle* file) {
    PollBreak();
    if (OnWorker && WorkersStopping()) file->exhausted = true; // the run is ending
    if (file->position > 0) {
        size_t unread = file->end - file->position;
        memmove(file->buffer, file->buffer + file->position, unread);
        file->position = 0;
        file->end = unread;
    }
    if (!file->exhausted && file->end < file->bufferSize) {
        if (file->readAhead > 0) {
            // The bytes that Open read stand at the start of the buffer, where the first
            // Refill, with nothing read yet, would have read them.
            file->end += file->readAhead;
            file->readAhead = 0;
            file->exhausted = file->wholeAhead;
        } else if (file->wholeAhead) {
            file->exhausted = true; // an empty file, read whole at Open
        } else {
            if (file->awaitsData) AwaitData(file);
            if (!file->exhausted) ReadMore(file);
        }
    }
    return file->end - file->position;
}

int64_t RegularFileSize(const FileHandle* file) {
    if (file->offset < 0) return -1; // read from its position: no file of the page cache
    struct stat status;
    if (fstat(file->handle, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return status.st_size;
}

int64_t ReadRange(const FileHandle* file, unsigned char* buffer, size_t size, int64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t got;
        do {
            got = pread(file->handle, buffer + done, size - done,
                        static_cast<off_t>(offset) + static_cast<off_t>(done));
        } while (Interrupted(got));
        if (got < 0) {
            if (done > 0) break; // what came before the failing page is read
            SetIoErrFromErrno(errno);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}
