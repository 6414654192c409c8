// Standard output: a buffer in front of descriptor 1. Every print ends in a flush,
// and every flush polls the break, before it writes (a break that has arrived lets
// nothing more out) and after (a break that arrived while it wrote ends the run there).
// The first write that fails ends the run as a break does, with code 20: every later
// print would go missing too, and the report must not end as if it were whole. Names
// reach the buffer through PutName, which keeps their controls off a terminal and
// pads them in the columns a terminal gives them.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "internal.h"
#include "terminal_columns.h"

unsigned char OutputBuffer[OutputBufferSize];
size_t OutputUsed = 0;

namespace {

// Ends the run after standard output failed with the host's `error`. A reader that
// has gone (EPIPE, with SIGPIPE ignored) has been told enough; any other failure is
// named. Nothing more is written to standard output, so nothing is flushed.
[[noreturn]] void EndAfterFailedWrite(int error) {
    if (error != EPIPE) {
        SetIoErrFromErrno(error);
        PrintFailure(nullptr, "Schreibfehler", IoErr());
    }
    _exit(RETURN_FAIL);
}

// Waits until a descriptor that is set not to block can take bytes again.
void AwaitWritable(int descriptor) {
    pollfd writable = {descriptor, POLLOUT, 0};
    // An interrupted wait only polls the break: the caller tries the write again anyway.
    Interrupted(poll(&writable, 1, -1));
}

// Writes all of `length` bytes to descriptor 1, or ends the run.
void WriteAll(const unsigned char* bytes, size_t length) {
    iovec part = {const_cast<unsigned char*>(bytes), length};
    if (!WriteParts(1, &part, 1)) EndAfterFailedWrite(errno);
}

// Writes the buffer out.
void DrainOutput() {
    PollBreak();
    WriteAll(OutputBuffer, OutputUsed);
    OutputUsed = 0;
}

// Stores `length` bytes of a name, shown as standard output shows names, writing the
// buffer out whenever it is full: a name may be longer than the buffer.
void StoreName(const char* name, size_t length) {
    while (length > 0) {
        if (OutputUsed == OutputBufferSize ||
            (OutputIsTerminal && OutputBufferSize - OutputUsed < LongestCharacter))
            DrainOutput();
        size_t room = OutputBufferSize - OutputUsed;
        size_t take = length < room ? length : room;
        size_t written = take;
        if (OutputIsTerminal)
            take = ShowControls(name, length, OutputBuffer + OutputUsed, room, &written);
        else
            memcpy(OutputBuffer + OutputUsed, name, take);
        OutputUsed += written;
        name += take;
        length -= take;
    }
}

} // namespace

size_t ShowControls(const char* name, size_t length, unsigned char* shown, size_t room,
                    size_t* written) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    size_t taken = 0, used = 0;
    while (taken < length) {
        Utf8Character character = DecodeUtf8(bytes + taken, length - taken);
        if (used + character.length > room) break;
        if (IsTerminalControl(character, bytes[taken])) {
            shown[used++] = '?';
        } else {
            memcpy(shown + used, bytes + taken, character.length);
            used += character.length;
        }
        taken += character.length;
    }
    *written = used;
    return taken;
}

bool WriteParts(int descriptor, iovec* parts, int count) {
    while (count > 0) {
        if (parts->iov_len == 0) { // nothing to write: no system call for it
            ++parts;
            --count;
            continue;
        }
        ssize_t written;
        do {
            written = writev(descriptor, parts, count);
        } while (Interrupted(written));
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                AwaitWritable(descriptor);
                continue;
            }
            return false;
        }
        // Skip the parts written whole, and go on inside the one written in part.
        auto left = static_cast<size_t>(written);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<unsigned char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

int32_t PutChar(int character) {
    if (OutputUsed == OutputBufferSize) {
        DrainOutput();
        PollBreak();
    }
    OutputBuffer[OutputUsed++] = static_cast<unsigned char>(character);
    return static_cast<unsigned char>(character);
}

int32_t PutName(const char* name, int32_t width) {
    size_t columns = width > 0 ? static_cast<size_t>(width) : 0;
    size_t shown = NameColumns(name);
    StoreName(name, strlen(name));
    for (size_t filled = shown; filled < columns; ++filled) PutChar(' ');
    return static_cast<int32_t>(shown > columns ? shown : columns);
}

int32_t FlushOutput() {
    DrainOutput();
    PollBreak();
    return 0;
}

int32_t Printf(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    char* longText = nullptr; // only for texts beyond the stack buffer
    if (length >= 0 && static_cast<size_t>(length) >= sizeof text) {
        longText = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (!longText) EndAfterFailedWrite(ENOMEM);
        va_start(arguments, format); // the arguments once more, for the longer text
        length = vsnprintf(longText, static_cast<size_t>(length) + 1, format, arguments);
        va_end(arguments);
    }
    // A text that cannot be formatted is a print that goes missing, like a failed write.
    if (length < 0) EndAfterFailedWrite(errno);

    // What is buffered (a name that PutName stored) goes out with the text in one write.
    PollBreak();
    iovec parts[2] = {{OutputBuffer, OutputUsed},
                      {longText ? longText : text, static_cast<size_t>(length)}};
    if (!WriteParts(1, parts, 2)) EndAfterFailedWrite(errno);
    OutputUsed = 0;
    free(longText);
    PollBreak();
    return length;
}
