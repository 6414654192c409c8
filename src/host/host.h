// The platform layer: the only part of tally that talks to the operating system.
// Everything above it sees the operations of the original platform under their own
// names (Open, FGets, Lock, ExNext, CurrentDir, OpenLibrary, Delay) and never a
// file descriptor, errno or a system header.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Process frame

// Checks that descriptors 0 to 2 are open (opening CONSOLE: in place of a missing
// one, exit 50 when none can be had), installs the break handler and ignores SIGPIPE.
void SetUpProcess();

// Ends the process through the exit path: standard output is flushed, then the
// process ends with `code`.
[[noreturn]] void Exit(int code);

// Ends the process with code 20 when a break (Ctrl-C) arrived since the last poll;
// clears the break either way. The stream layer calls it at every flush, every refill
// and every close of a counted file.
void PollBreak();

// ---------------------------------------------------------------------------
// Standard output: a small buffer in front of descriptor 1

// Stores one character; writes the buffer out when it is full. Returns the character,
// or -1 when it cannot be written.
int32_t PutChar(int character);

// Writes out what is buffered, then polls the break. Returns 0, or -1 on a write error.
int32_t FlushOutput();

// Formats like printf, writes the text and flushes. Returns the number of bytes
// written, or -1 on a write error.
int32_t Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t VPrintf(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// ---------------------------------------------------------------------------
// Input streams

// AmigaDOS error codes, as IoErr reports them.
enum : int32_t {
    ERROR_NO_FREE_STORE = 103,
    ERROR_LINE_TOO_LONG = 120,
    ERROR_OBJECT_IN_USE = 202,
    ERROR_OBJECT_NOT_FOUND = 205,
    ERROR_OBJECT_WRONG_TYPE = 212,
    ERROR_DEVICE_NOT_MOUNTED = 218,
    ERROR_SEEK_ERROR = 219,
    ERROR_READ_PROTECTED = 224,
    ERROR_NOT_A_DOS_DISK = 225,
    ERROR_NO_MORE_ENTRIES = 232,
};

// The error of the last failed operation of this layer.
int32_t IoErr();

constexpr int32_t MODE_OLDFILE = 1005; // open an existing file for reading

// A buffered input stream. The counting code reads `buffer` from `position` to `end`
// directly and calls Refill when it has used it up.
struct FileHandle {
    int32_t handle;         // the host's descriptor of the open file
    unsigned char* buffer;  // the stream's read buffer
    size_t bufferSize;      // bytes allocated in `buffer`
    size_t position;        // next unread byte in `buffer`
    size_t end;             // one past the last valid byte in `buffer`
    bool exhausted;         // end of file or a read error seen: no further reads
    bool failed;            // a read error ended the stream
};

// Opens an existing file for reading, resolving `name` as an AmigaDOS name from the
// current directory. A directory is not a file: it does not open. Returns NULL on
// failure, with IoErr telling why.
FileHandle* Open(const char* name, int32_t mode);

// Closes the stream, then polls the break.
void Close(FileHandle* file);

// Reads the next bytes of the stream into `buffer` from `position` on, after polling
// the break. Returns the number of bytes now available (`end` - `position`); 0 at the
// end of the file or after a read error, and on every call after that.
size_t Refill(FileHandle* file);

// Reads like the standard fgets: stores bytes until size - 1 are stored, a newline has
// been stored or the stream has no further byte, then a NUL. Returns the number of
// bytes stored before the NUL (a NUL byte of the file is stored like any other byte).
int32_t FGets(FileHandle* file, char* buffer, int32_t size);

// Size of the one read buffer that every stream shares (only one file is read at a
// time). Changing it is for tests that put data across refill boundaries.
constexpr size_t DefaultInputBufferSize = size_t{128} * 1024;
void SetInputBufferSize(size_t size);

// ---------------------------------------------------------------------------
// Time

// Pauses for `ticks` fiftieths of a second.
void Delay(int32_t ticks);

// ---------------------------------------------------------------------------
// Shared libraries

// The head of every library's base; the library's own operations follow it.
struct Library {
    uint16_t lib_Version;     // version of the loaded library
    uint16_t lib_Revision;    // its revision
    const char* lib_IdString; // its identification text
    void* lib_Segment;        // host: the loaded module, for CloseLibrary
};

// Loads LIBS:<name> (the folder `libs` beside the executable) and returns its base,
// or NULL when it is missing, does not load or is older than `version`.
Library* OpenLibrary(const char* name, uint32_t version);

// Unloads a library that OpenLibrary gave. NULL is accepted.
void CloseLibrary(Library* library);

// The exported function through which a module hands its base to OpenLibrary.
extern "C" {
typedef Library* LibraryInitFunction();
}
constexpr const char* LibraryInitSymbol = "LibraryInit";
