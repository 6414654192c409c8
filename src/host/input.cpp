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

// The one stream record, with its buffer, allocated at the first Open. NULL when there is
// no memory for the buffer.
FileHandle* TakeStream() {
    if (!SharedBuffer) SharedBuffer = AllocateBuffer(InputBufferSize);
    if (!SharedBuffer) return nullptr;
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
// for its data after its name is on screen, never before. Returns what the read
// returned: the bytes read, 0 at the end of the file, or -1 with errno telling why
// nothing was read, EISDIR only for a directory.
ssize_t ReadAhead(int descriptor, unsigned char* buffer, size_t size) {
    iovec part = {buffer, size};
    return preadv2(descriptor, &part, 1, -1, RWF_NOWAIT);
}

// What Open found, as far as reading it goes.
enum class Found : int8_t {
    NotAFile,  // a directory, or an object whose status cannot be had
    EmptyFifo, // a FIFO with nothing to read yet: its first Refill waits for data
    File,      // anything else, read as it comes
};

// What the object open at `descriptor` is, told by its read ahead where that can tell
// (`readAhead` is what it returned, with errno `error` when it failed) and otherwise by
// its status: a read ahead that delivered bytes needs no fstat.
Found Classify(int descriptor, ssize_t readAhead, int error) {
    if (readAhead > 0) return Found::File;
    if (readAhead < 0 && error == EISDIR) return Found::NotAFile;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) return Found::NotAFile;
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
        got = read(file->handle, file->buffer + file->end, file->bufferSize - file->end);
    } while (Interrupted(got));
    if (got > 0) {
        file->end += static_cast<size_t>(got);
        return;
    }
    // End of file, or a read error: either way nothing more comes from this stream.
    file->exhausted = true;
    file->failed = got < 0;
    if (file->failed) SetIoErrFromErrno(errno);
}

} // namespace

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
    ssize_t readAhead = file ? ReadAhead(descriptor, file->buffer, InputBufferSize) : -1;
    Found found = Classify(descriptor, readAhead, file ? errno : 0);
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
    // From here on the reads wait, as they always did: for a FIFO's writer, a
    // terminal's line, a device. The open was the only call not to wait. It was made
    // with no status flag but O_NONBLOCK, so clearing all of them clears just that one.
    fcntl(descriptor, F_SETFL, 0);
    // An end of file read ahead is read again by the first Refill: a file may have
    // grown, and a FIFO's writer may come in between.
    size_t bytesAhead = readAhead > 0 ? static_cast<size_t>(readAhead) : 0;
    *file = FileHandle{.buffer = file->buffer,
                       .bufferSize = InputBufferSize,
                       .position = 0,
                       .end = 0,
                       .exhausted = false,
                       .failed = false,
                       .handle = descriptor,
                       .readAhead = bytesAhead,
                       .awaitsData = found == Found::EmptyFifo};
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
        } else {
            if (file->awaitsData) AwaitData(file);
            if (!file->exhausted) ReadMore(file);
        }
    }
    return file->end - file->position;
}
