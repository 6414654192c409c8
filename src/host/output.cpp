// Standard output: a buffer in front of descriptor 1. Every print ends in a flush,
// and every flush polls the break, before it writes (a break that has arrived lets
// nothing more out) and after (a break that arrived while it wrote ends the run there). Write
// errors (a closed pipe, a full disk) are reported to the caller and otherwise dropped: the run
// goes on.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "host.h"

namespace {

constexpr size_t OutputBufferSize = 4096;
unsigned char OutputBuffer[OutputBufferSize]; // bytes not yet written to descriptor 1
size_t OutputUsed = 0;                        // how many of them

// Writes all of `length` bytes to descriptor 1. Returns false on a write error.
bool WriteAll(const unsigned char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(1, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                PollBreak();
                continue;
            }
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Writes the buffer out. A failed write drops what was buffered: it cannot go anywhere.
bool DrainOutput() {
    PollBreak();
    bool written = WriteAll(OutputBuffer, OutputUsed);
    OutputUsed = 0;
    return written;
}

} // namespace

int32_t PutChar(int character) {
    if (OutputUsed == OutputBufferSize) {
        bool written = DrainOutput();
        PollBreak();
        if (!written) return -1;
    }
    OutputBuffer[OutputUsed++] = static_cast<unsigned char>(character);
    return static_cast<unsigned char>(character);
}

int32_t FlushOutput() {
    bool written = DrainOutput();
    PollBreak();
    return written ? 0 : -1;
}

int32_t VPrintf(const char* format, va_list arguments) {
    char text[512];
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(text, sizeof text, format, arguments);
    const unsigned char* bytes = reinterpret_cast<unsigned char*>(text);
    std::vector<unsigned char> longText; // only for texts beyond the stack buffer
    if (length >= 0 && static_cast<size_t>(length) >= sizeof text) {
        longText.resize(static_cast<size_t>(length) + 1);
        length =
            vsnprintf(reinterpret_cast<char*>(longText.data()), longText.size(), format, again);
        bytes = longText.data();
    }
    va_end(again);
    if (length < 0) return -1;

    bool written = DrainOutput() && WriteAll(bytes, static_cast<size_t>(length)); // polls first
    PollBreak();
    return written ? length : -1;
}

int32_t Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t written = VPrintf(format, arguments);
    va_end(arguments);
    return written;
}
