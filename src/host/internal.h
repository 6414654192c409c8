// What the files of the platform layer share among themselves; above the layer only its own
// tests and the names fuzz target include it.
#pragma once

#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <sys/uio.h>

#include "host.h"

// Every build has 64-bit file offsets (the build sets _FILE_OFFSET_BITS=64): on a 32-bit
// processor without them, readdir and open fail with EOVERFLOW on this host's
// directories and on files of 2 GiB and more.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits wide: build with _FILE_OFFSET_BITS=64");
#ifdef _TIME_BITS
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits wide with _TIME_BITS=64");
#endif

// Room for the host path of any name the walker lists (4095 bytes, each of whose
// characters may become three, as a leading '/' becomes "../") behind a device folder
// of up to PATH_MAX bytes (PROGDIR:). OpenHostName opens such a path in steps shorter
// than the host's limit.
constexpr size_t HostPathSize = size_t{4} * PATH_MAX;

// A name resolved for the host: OpenHostName(base, path) reaches the object it names.
struct HostName {
    int base;                // descriptor to resolve from, or AT_FDCWD
    char path[HostPathSize]; // host path, relative to `base` unless it is absolute
};

// ---------------------------------------------------------------------------
// Process-wide state of the platform layer: all that it keeps from one call to the next,
// each variable defined in the file whose operations own it.

// Errors (faults.cpp).
extern thread_local int32_t LastError; // what IoErr reports: the code of the last failed operation

// Locks and the current directory (locks.cpp).
extern FileLock* CurrentLock; // the current directory; NULL: where the tool started

// Names (names.cpp). One resolution buffer serves Lock, Open and OpenLibrary: each hands
// the resolved name to the system at once and is done with it before anything resolves
// another name, and its 4 KiB stay off the stack of every caller.
constexpr size_t LibrariesFolderSize = PATH_MAX + sizeof "/libs";
extern HostName ResolvedName;                       // the name Lock, Open or OpenLibrary resolved
extern char LibrariesFolder[LibrariesFolderSize];   // LIBS: as a host folder; "" until first asked
extern char HostPathName[sizeof "SYS:" + PATH_MAX]; // what AmigaNameOfHostPath gave last

// Libraries (library.cpp): what the last OpenLibrary that failed tried, for its failure line.
constexpr size_t LibraryVersionFaultSize = 64;
extern char LibraryTried[PATH_MAX]; // the module's host path, or LIBS:<name> before it has one
extern const char* LibraryFault;    // why it did not open, in German
extern char LibraryVersionFault[LibraryVersionFaultSize]; // the reason for a module older than
                                                          // asked; "" for every other reason
extern bool ModuleDistrusted; // a load ended by a fault, or a module was refused once
                              // loaded: the exit work may run what it left behind

// Input streams (input.cpp).
extern size_t InputBufferSize;      // size of every stream's and worker's buffer; only the
                                    // tests change it (SetInputBufferSize, tests/support)
extern unsigned char* SharedBuffer; // the one buffer, once allocated
extern FileHandle SharedStream;     // the one record, reading through it
extern bool SharedBufferInUse;      // an open stream is SharedStream

// Workers (workers.cpp).
extern thread_local bool OnWorker; // this thread is a worker: it never prints nor ends the run
extern unsigned char* WorkerBuffers[MaximumWorkers]; // each worker's read buffer, once allocated
extern int32_t WorkersRunning;                       // started and not yet stopped

// Standard output (output.cpp).
constexpr size_t OutputBufferSize = 4096;
extern unsigned char OutputBuffer[OutputBufferSize]; // bytes not yet written to descriptor 1
extern size_t OutputUsed;                            // how many of them

// The stack reserve (stack.cpp).
extern volatile uintptr_t StackReached; // lowest stack address reached; the probe follows it
extern sigjmp_buf ProbeFault;           // where a page the system refuses ends the probe
// The main thread's alternate signal stack, where the handlers of the stack probe and of the
// module guard (library.cpp) run: the stack that has just refused to grow, or that a
// module's code left unusable, cannot take their frames. A static buffer, so that they need
// no memory that could be missing.
constexpr size_t SignalStackSize = size_t{64} * 1024;
extern char SignalStack[SignalStackSize];

// The process frame (process.cpp).
extern int32_t BreakPending;         // atomic: set by the SIGINT handler, cleared by PollBreak
extern char ProgramFolder[PATH_MAX]; // what ProgramDirectory found; "" when it is unknown
extern bool ProgramFolderLooked;     // ProgramDirectory has looked for it
extern bool OutputIsTerminal;        // descriptor 1 is a terminal: names show no controls there
extern bool ErrorIsTerminal;         // descriptor 2 is a terminal, likewise

// ---------------------------------------------------------------------------
// Operations the files of the layer share

// Reaches `bytes` of stack below the caller's frame (stack.cpp), so that the calls it makes
// that go no deeper run within stack the system has given; false, with IoErr
// ERROR_NO_FREE_STORE, where the system refuses it. The pattern engine's floor stays.
bool ReachStack(size_t bytes);

// Resolves an AmigaDOS name from the current directory: a device part (DevicePartLength)
// names a device or the root, an empty component before '/' the parent. Returns
// false, with IoErr set, when the name names nothing or does not fit.
bool ResolveName(const char* name, HostName* resolved);

// Opens the object that `name` resolved to, as openat(name.base, name.path, flags)
// would if the host took paths of any length: a path of PATH_MAX bytes or more is
// opened folder by folder, each step shorter than the limit, from a descriptor on the
// folder reached so far. An interrupted open is made again. Returns the descriptor, or
// -1 with errno telling why: EOPNOTSUPP for a socket, which the host's open refuses with
// the ENXIO of a device file without its device.
int OpenHostName(const HostName& name, int flags);

// The seal of a module (library_check.cpp): the build appends to every module one line,
// SealPrefix and the SHA-256 of all the module's bytes before that line in lower-case
// hexadecimal, and the tool loads no module whose seal does not hold. The digest guards
// against damage, not against intent: whoever can write the module can write its seal.
constexpr char SealPrefix[] = "QUARNEL-SHA256:";
constexpr size_t DigestSize = 32;                           // bytes of a SHA-256 digest
constexpr size_t SealSize = sizeof SealPrefix - 1 + 64 + 1; // the line with its newline

// The size of the open module `descriptor` without its seal; 0 when it is no regular file,
// or has no seal, or one that does not hold for its bytes.
uint64_t SealedModuleSize(int descriptor);

// The bytes of address space that the loadable segments of the open module `descriptor`
// span, of whose file the first `size` bytes are the module (SealedModuleSize); 0 when
// it is not a module this build can load without the loader reading past its end or
// tripping over its headers: not an ELF shared object of this build's class, byte order
// and machine, shorter than a range its headers name, or with tables, code entries or
// relocations outside the segments they belong in.
size_t ModuleAddressSpan(int descriptor, uint64_t size);

// A SHA-256 digest being computed (sha256.cpp): StartDigest, AddToDigest as the bytes
// come, FinishDigest for the value.
struct Digest {
    uint32_t state[8];       // the hash so far
    unsigned char block[64]; // bytes of the block not yet compressed
    size_t used;             // how many of them
    uint64_t length;         // bytes added in all
};
void StartDigest(Digest* digest);
void AddToDigest(Digest* digest, const unsigned char* bytes, size_t size);
void FinishDigest(Digest* digest, unsigned char (&value)[DigestSize]);

// The descriptor that names are resolved from: the current directory's lock, or
// AT_FDCWD while the directory the tool started in is current.
int CurrentDirectoryDescriptor();

// The descriptor of a lock; AT_FDCWD for NULL, the folder the tool started in.
int LockDescriptor(const FileLock* lock);

// The folder that holds the running executable (PROGDIR:), without a trailing '/';
// NULL when it cannot be found, and PROGDIR: and LIBS: then name nothing.
const char* ProgramDirectory();

// Whether a system call that returned `result` was cut short by a signal (-1 with errno
// EINTR), to be made again: the layer's one test of EINTR. The break is polled first, so
// that a Ctrl-C ends the run there and then; errno is left as the call set it. An open,
// read or write that may wait is made as do { ... } while (Interrupted(result)).
bool Interrupted(ssize_t result);

// Allocates the main thread's stream buffer unless it is there (input.cpp). False when
// there is no memory for it. The workers' buffers come after it, so that a memory limit
// takes them and leaves the main thread its own.
bool ReserveSharedBuffer();

// A new stream record of `descriptor` reading through `buffer` (of InputBufferSize
// bytes), which holds the `ahead` bytes of a first read; `whole` when they are the
// whole file (input.cpp). The other fields as FileHandle tells.
FileHandle StreamRecord(unsigned char* buffer, int descriptor, size_t ahead, bool whole,
                        int64_t offset, int64_t knownSize, bool awaitsData);

// Whether a read of a regular file that stopped short of what it asked for, leaving the
// next offset at `offsetAfter`, has read to the file's end as its size `knownSize` (-1
// when unknown) tells (input.cpp). Only the size tells it: a file system may hand out
// less than asked anywhere, and a read error may follow.
bool AtKnownEnd(int64_t offsetAfter, int64_t knownSize);

// Direct reads of names resolved already (uring.cpp): the calling thread's ring holds
// DirectBatch host names, and ReadDirectResolved reads file `i` of its batch by the
// name in slot `i`, each a path shorter than PATH_MAX, as ReadDirect does after it
// resolved them. DirectNames is nullptr where the thread has no ring.
HostName* DirectNames();
bool ReadDirectResolved(std::span<DirectFile> files);

// Records the error of a failed operation for IoErr, from an errno value.
void SetIoErrFromErrno(int error);

// The most bytes one character of a name takes.
constexpr size_t LongestCharacter = 4;

// Copies whole characters of the `length` bytes of a name at `name` into `shown`, which
// holds `room` bytes (at least LongestCharacter), as a terminal is to show them: every
// control character (IsTerminalControl: C0, DEL, C1, the controls of direction) as one
// '?', so that the name neither moves the cursor, nor ends its line, nor turns the row
// around, and keeps the columns NameColumns gives it. A character is told from all the
// bytes that are left, never from a piece. Returns the bytes of `name` taken, and in
// `*written` the bytes written to `shown`, never more.
size_t ShowControls(const char* name, size_t length, unsigned char* shown, size_t room,
                    size_t* written);

// Writes every byte of the `count` parts to `descriptor`, going on after a write that
// took only some of them, after an interruption (polling the break) and after a
// descriptor that would block has become writable. Returns false, with errno telling
// why, when a write fails. The parts are used up as they are written.
bool WriteParts(int descriptor, iovec* parts, int count);
