// The platform layer: the only part of tally that talks to the operating system.
// Everything above it sees the operations of the original platform under their own
// names (Open, Lock, ExNext, CurrentDir, OpenLibrary, Delay) and never errno or
// a system header. The records it hands out keep the host's handles (a descriptor, a
// directory stream, a loaded module) and its bookkeeping in the fields that follow the
// line "The layer's own" in each record: nothing above the layer reads or writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "thread_safety.h"

// ---------------------------------------------------------------------------
// Process frame

// The codes a run ends with, under their AmigaDOS names.
constexpr int RETURN_OK = 0;     // a normal end
constexpr int RETURN_ERROR = 10; // the report is complete as far as it goes, but a file could
                                 // not be read whole or the expansion told of something it
                                 // could not look at
constexpr int RETURN_FAIL = 20;  // the run could not be done: no library, a break, a failed write

// Installs the break handler first (unless SIGINT is ignored at start, when it stays
// ignored), then checks that descriptors 0 to 2 are open (opening CONSOLE: in place of
// a missing one, then NIL: for standard input and error; exit 50 when standard output
// has neither), notes whether standard output and
// standard error are terminals, and ignores SIGPIPE and SIGXFSZ, so that a write to a
// reader that has gone or past the file size limit fails instead.
void SetUpProcess();

// Whether standard input holds what someone meant to hand the tool: a pipe, a FIFO, a
// file or a socket, rather than a terminal or a device such as NIL:. Standard input is
// never read; this is for the hint that says so.
bool InputIsRedirected();

// Ends the process through the exit path: standard output is flushed, then the
// process ends with `code`.
[[noreturn]] void Exit(int code);

// Ends the process with code 20 when a break (Ctrl-C) arrived since the last poll;
// clears the break either way. The stream layer calls it at every flush, every refill
// and every close of a counted file.
void PollBreak();

// ---------------------------------------------------------------------------
// Standard output: a small buffer in front of descriptor 1
//
// The first write to standard output that fails ends the process at once with code 20,
// printing nothing more: a report with a gap must not end as if it were whole. A reader
// that has gone (a closed pipe) ends it silently; any other failure is named in a
// failure line on standard error. So the prints below return only when they succeeded.

// Stores one character; writes the buffer out when it is full. Returns the character.
int32_t PutChar(int character);

// Stores `name` as standard output is to show it, then blanks up to `width` columns as
// NameColumns counts them (a wide character two, a combining mark none); the next print
// writes it out. On a terminal every control character of the name (C0 0x00 to 0x1F and
// 0x7F; C1 U+0080 to U+009F, and bytes 0x80 to 0x9F that are part of no character; the
// controls of direction U+202A to U+202E and U+2066 to U+2069) shows as one '?', so that
// a name can neither move the cursor, nor split its row, nor turn it around; a file or a
// pipe gets the bytes as they are, padded alike. Every name on standard output
// goes through here. Returns the columns it filled.
int32_t PutName(const char* name, int32_t width);

// Writes out what is buffered, then polls the break. Returns 0.
int32_t FlushOutput();

// Formats like printf, writes the text and flushes. Returns the number of bytes
// written.
int32_t Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Errors and failure lines

// AmigaDOS error codes, as IoErr reports them, and two of the host's own for reasons
// that AmigaDOS has no code for.
enum : int32_t {
    ERROR_NO_FREE_STORE = 103,
    ERROR_LINE_TOO_LONG = 120,
    ERROR_FILE_NOT_OBJECT = 121, // not a module that can be loaded
    ERROR_OBJECT_IN_USE = 202,
    ERROR_OBJECT_NOT_FOUND = 205,
    ERROR_OBJECT_WRONG_TYPE = 212,
    ERROR_INVALID_COMPONENT_NAME = 210, // a listed name would read as a device
    ERROR_DEVICE_NOT_MOUNTED = 218,     // no device behind a device file: SYS:dev/tty without a
                                        // terminal
    ERROR_SEEK_ERROR = 219,
    ERROR_DISK_FULL = 221,
    ERROR_READ_PROTECTED = 224,
    ERROR_HOST_UNKNOWN = 225, // host: a failure of the system that no other code stands for,
                              // under the number AmigaDOS gives a disk it cannot read
    ERROR_NO_MORE_ENTRIES = 232,
    ERROR_TOO_MANY_OPEN_FILES = 401, // host: the process or the system has no descriptor left
    ERROR_INPUT_OUTPUT = 402,        // host: the device reported an input/output error
    ERROR_NO_PROGRAM_FOLDER = 403,   // host: the folder of the executable cannot be found
    ERROR_FILE_TOO_LARGE = 404,      // host: a write would pass the file size limit
    ERROR_OBJECT_IS_SOCKET = 405,    // host: a socket, which does not open as a file
    ERROR_MATCH_TOO_COSTLY = 410,    // host: the matcher's work limit ended a match
    ERROR_MATCH_TOO_DEEP = 411,      // host: a match lies deeper than the depth guard allows
};

// The error of the last failed operation of this layer.
int32_t IoErr();

// Records `error` for IoErr: the layers above use it when they fail for a reason of
// their own, such as a list that cannot grow.
void SetIoErr(int32_t error);

// The reason an IoErr code stands for, in German words.
const char* FaultText(int32_t error);

// Writes one failure line to standard error: "tally: ", the subject and ": " unless it
// is NULL, then `failure`, ": ", `reason` and a line end. The subject comes in two parts,
// `folder` directly followed by `name`, either of them NULL: the walker names an entry
// by the path of its folder and its own name, which need not fit one buffer together.
// Standard error carries nothing but these lines. The subject and the reason may hold
// names, and are shown as PutName shows names, with their controls as '?' when
// standard error is a terminal.
void PrintFailureLine(const char* folder, const char* name, const char* failure,
                      const char* reason);

// The same line for one subject, with the FaultText of `error` as its reason: the line
// of every failure that an IoErr code tells.
void PrintFailure(const char* subject, const char* failure, int32_t error);

// ---------------------------------------------------------------------------
// Input streams

constexpr int32_t MODE_OLDFILE = 1005; // open an existing file for reading

// A buffered input stream. The counting code reads `buffer` from `position` to `end`
// directly and calls Refill when it has used it up.
struct FileHandle {
    unsigned char* buffer; // the stream's read buffer
    size_t bufferSize;     // bytes allocated in `buffer`
    size_t position;       // next unread byte in `buffer`
    size_t end;            // one past the last valid byte in `buffer`
    bool exhausted;        // end of file or a read error seen: no further reads
    bool failed;           // a read error ended the stream; IoErr tells why
    bool wholeAhead;       // Open has read the whole file: counting it waits for nothing,
                           // and the first Refill delivers the last of its bytes
    // The layer's own:
    int32_t handle;    // the host's descriptor of the open file
    size_t readAhead;  // bytes that Open read into `buffer` and the first Refill delivers;
                       // 0 when Open read none
    int64_t offset;    // where the next read of a regular file or a disk reads from; -1 for
                       // an object read from its position (a FIFO, a terminal, a device)
    int64_t knownSize; // the size of a regular file as Open found it by its status; -1 when
                       // Open did not ask, or for anything else
    bool awaitsData;   // a FIFO that had nothing to read at Open: the first Refill waits
                       // until it has, since a read finds the end while no writer came
};

// Opens an existing file for reading, resolving `name` as an AmigaDOS name from the
// current directory. A directory is not a file: it does not open. Never waits: a FIFO
// without a writer opens at once, and its first Refill waits for the writer's data.
// One stream is open at a time: while it is, Open fails with ERROR_TOO_MANY_OPEN_FILES.
// Returns NULL on failure, with IoErr telling why.
FileHandle* Open(const char* name, int32_t mode);

// Closes the stream, then polls the break.
void Close(FileHandle* file);

// Reads the next bytes of the stream into `buffer` from `position` on, after polling
// the break; waits for them where the file has them not yet (a FIFO, a terminal), and
// a break ends the wait. Returns the number of bytes now available (`end` -
// `position`); 0 at the end of the file or after a read error, and on every call after
// that.
size_t Refill(FileHandle* file);

// Size of the one read buffer that every stream shares (only one file is read at a
// time). Changing it is for tests that put data across refill boundaries.
constexpr size_t DefaultInputBufferSize = size_t{128} * 1024;
constexpr size_t InputBufferAlignment = 4096; // every stream's buffer starts on a page

// Ranges of one regular file, read apart from its stream by several threads at once.

// The size of the regular file that `file` reads at offsets, as the system gives it now;
// -1 for anything else (a FIFO, a terminal, a device, a file of /proc).
int64_t RegularFileSize(const FileHandle* file);

// Reads up to `size` bytes of the regular file that `file` reads, at `offset`, into
// `buffer`, leaving the stream as it is. Returns the bytes read: fewer than asked only at
// the file's end or at a page that fails; 0 at the end; -1 after a read error, with IoErr
// (the calling thread's) telling why. On the main thread a break ends the run there.
int64_t ReadRange(const FileHandle* file, unsigned char* buffer, size_t size, int64_t offset);

// ---------------------------------------------------------------------------
// Workers: threads that count regular files ahead of the main thread
//
// The main thread prints every row; a worker only opens and counts. They share their
// rows under one lock: a worker waits for work, the main thread for rows, and each wakes
// the other. IoErr is each thread's own.

// Threads that count, the main thread among them. Measured over 100,000 cached small
// files in 100 folders ('#?/#?', medians of 7 alternated runs): 0.75 s on 1 thread,
// 0.37 s on 4, 0.25 s on 8, and no faster on 10, 12 or 15 (0.23 to 0.25 s).
constexpr int32_t MaximumThreads = 8;
constexpr int32_t MaximumWorkers = MaximumThreads - 1;

// How many processors the process may run on (its CPU affinity); at least 1.
int32_t ProcessorCount();

// What a worker runs, on a thread of its own, with its number from 0.
typedef void WorkerEntry(int32_t worker);

// Starts up to `count` workers (at most MaximumWorkers, and no more than descriptors are
// left for, one kept for the main thread), each with a read buffer of its own. Returns
// how many started; 0 when none could, and the main thread then counts alone.
int32_t StartWorkers(int32_t count, WorkerEntry* entry);

// Asks every worker to stop, ends their streams at their next Refill, and waits until
// each has returned from its entry. Exit calls it; without workers it does nothing.
void StopWorkers();

// Whether StopWorkers has asked the workers to stop.
bool WorkersStopping();

// The flag that a count on the calling thread hands the counting core to stop it early
// (CountRange), read with an atomic load: on the main thread the break, which PollBreak
// then takes, on a worker the stop that StopWorkers asks for.
const int32_t* CountStopFlag();

// The lock over the rows that the workers share with the main thread. Its mutex is the
// layer's own (workers.cpp); the state it guards names it (GUARDED_BY).
struct CAPABILITY("mutex") RowsMutex;
extern RowsMutex RowsLock;

// The lock and its waits: AwaitWork (a worker) and AwaitRows (the main thread) are
// called holding it, release it while they wait and hold it again when they return.
// AwaitRows returns after a wake, or after 20 ms at the latest, and polls the break
// before it returns.
void TakeRowsLock() ACQUIRE(RowsLock);
void ReleaseRowsLock() RELEASE(RowsLock);
void AwaitWork() REQUIRES(RowsLock);
void WakeWorkers() REQUIRES(RowsLock);
void AwaitRows() REQUIRES(RowsLock);
void WakeMain() REQUIRES(RowsLock);

// Watches `flag` without a lock for up to `microseconds` while it is below `limit`,
// without sleeping: for a wait shorter than a sleep and a wake. Another thread writes the
// flag with a release store. Returns whether it reached the limit.
bool WatchWhileBelow(const int8_t* flag, int8_t limit, int32_t microseconds);

// What OpenAhead did with a name.
enum class AheadOpen : int8_t {
    Opened,      // a regular file, open for worker `worker`'s reads
    Failed,      // it did not open at this try, as Open would not have: not there, a
                 // folder, no permission, busy, no descriptor...; IoErr tells why
    NotForAhead, // anything else, left to its turn untried: not a regular file of the page
                 // cache (a FIFO, a device), a path the main thread opens in steps, or no
                 // name
};

// Opens `name` for a worker, into `file` with the worker's own buffer, when it is a
// regular file of at most `largest` bytes that the page cache serves; never waits for
// anything but the disk, and never opens what may wait or act when opened (a FIFO, a
// device). The stream reads with Refill and ends with CloseAhead.
AheadOpen OpenAhead(const char* name, int32_t worker, int64_t largest, FileHandle* file);

// Closes a stream that OpenAhead opened.
void CloseAhead(FileHandle* file);

// The read buffer of worker `worker`, of InputBufferSize bytes.
unsigned char* WorkerBuffer(int32_t worker);

// Batches of names for a worker: where the kernel gives the worker a ring of direct reads
// (below), it looks up DirectBatch names at a time as OpenAhead does, and reads the small
// regular files among them in one submission, without a descriptor of the process's
// table: workers that open files side by side then do not queue on that table's lock.

// The buffer of each file of a batch. Small files are the batches' case, and one of this
// size or more is read the ordinary way, so a buffer holds far less than a stream's: the
// buffers of a worker's batches take 16 x 16 KiB, not 16 x 128 KiB. With 128 KiB, 3,000
// cached files of 20 to 120 KiB took 1.44 times as long on 15 processors as without
// batches, at a peak of 8.4 MiB against 3.0 MiB.
constexpr size_t DirectBufferSize = size_t{16} * 1024;

// What OpenAheadBatch did with a name.
struct AheadFile {
    AheadOpen opened;  // as OpenAhead's; Opened: `stream` holds the whole file
    bool again;        // not settled by the batch (larger than a direct read's buffer, a
                       // file that grew or whose read would wait): OpenAhead opens it
    int32_t error;     // Failed: the IoErr code
    FileHandle stream; // Opened: the file read whole, counted through Refill and ended
                       // with CloseAhead, as a stream of OpenAhead is
};

// Sets up the calling worker's ring and the buffers of its batches. False where
// StartWorkers left no descriptor for a ring, the kernel gives none (no io_uring, refused
// to the process, before Linux 5.19) or memory is short: the worker then takes its names
// one at a time with OpenAhead.
bool StartAheadBatches();

// Gives back what StartAheadBatches set up; without it does nothing.
void StopAheadBatches();

// Looks up `count` names (at most DirectBatch) for the calling worker, as OpenAhead does,
// and reads the regular files among them that fit a direct read's buffer through its ring,
// all at once. Every file read whole stays in its own buffer until the next batch.
// False where the ring failed: the batch's files not settled are then marked `again`, and
// the worker takes its names one at a time from then on.
bool OpenAheadBatch(char* const* names, int32_t count, int64_t largest, AheadFile* files);

// ---------------------------------------------------------------------------
// Direct reads: small files opened, read and closed through a ring of the calling
// thread, without a descriptor of the process's shared table
//
// A thread starts its ring once, hands it batches of names, and stops it before it ends;
// the ring serves only the thread that started it.

constexpr size_t DirectBatch = 16; // the files one ReadDirect serves at most

// What ReadDirect did with a file.
enum class DirectRead : int8_t {
    Whole,   // read to its end: `bytes` hold all of it
    Started, // `bytes` hold its first part, and it may go on: read the rest the ordinary way
    NotRead, // nothing read: a page not in the page cache, a read that failed (a folder),
             // or a name only the ordinary open takes; left to the ordinary open
    Failed,  // did not open; `error` tells why
};

// One file of a batch: the caller fills the first four fields, ReadDirect the rest.
struct DirectFile {
    const char* name;      // the file's AmigaDOS name
    unsigned char* buffer; // where its bytes go
    size_t bufferSize;     // the bytes `buffer` holds
    int64_t knownSize;     // its size as the caller's look-up found it; -1 when unknown. A
                           // read that stops short is the file's end only where it reaches
                           // this size, as a stream's is
    size_t bytes;          // the bytes read into `buffer`
    DirectRead result;     // what became of the file
    int32_t error;         // the IoErr code when `result` is Failed, else 0
};

// Sets up the calling thread's ring. False where the kernel has no io_uring, refuses it
// to this process (io_uring_disabled, a filter of system calls) or lacks what direct
// reads need (before Linux 5.19): the thread then opens its files the ordinary way.
// True at once when the thread's ring is set up already.
bool StartDirectReads();

// Gives the calling thread's ring back; without one it does nothing.
void StopDirectReads();

// Opens, reads from the start and closes each of `files` (at most DirectBatch), all in
// one submission to the calling thread's ring, and fills in what became of each. For
// names of regular files: a FIFO without a writer would read as empty. A read never
// waits for the disk. False when the thread has no ring, the batch is too large or the
// ring itself failed; the thread then stops its ring and reads the ordinary way.
bool ReadDirect(std::span<DirectFile> files);

// ---------------------------------------------------------------------------
// AmigaDOS names

// The length of the device part that begins `name`, its ':' included: "SYS:", "ram:",
// ":" (the root), any case. 0 when the name begins with no device part; every ':'
// past the device part, and every ':' of a name without one, is an ordinary
// character of a name ("foo:bar", "a/sys:x", "SYS:Dpkg::Vendor.3perl.gz").
size_t DevicePartLength(const char* name);

// The AmigaDOS name of the object that `hostPath`, an absolute host path, names, when
// there is one: SYS: and the path's components, one '/' between each two, so that
// "/etc//passwd" gives "SYS:etc/passwd". NULL when the path names nothing or is not
// absolute. The name stays valid until the next call.
const char* AmigaNameOfHostPath(const char* hostPath);

// ---------------------------------------------------------------------------
// Locks, directories and the current directory

constexpr int32_t DOSTRUE = -1; // success of Examine and ExNext
constexpr int32_t DOSFALSE = 0; // their failure

// A hold on one file or directory, found by name and kept until UnLock. Every lock is
// shared: any number of them may hold one object at once.
struct FileLock {
    // The layer's own:
    int fl_Descriptor; // O_PATH descriptor that reaches the object
};

// Locks the object that `name` names, resolved as an AmigaDOS name from the current
// directory. The empty name locks the current object again, also when that is a
// file. Returns NULL, with IoErr telling why, when nothing of that name can be locked.
FileLock* Lock(const char* name);

// Locks the entry `name` of the current directory, the name taken as the directory
// spells it: no device part or parent is read in it, so an entry "sys:x" or ":x" is
// that entry. The walker enters entries, and the components after the start of a
// pattern, this way. Fails like Lock; a name with '/' names no entry.
FileLock* LockEntry(const char* name);

// What a look-up of a name found.
enum class NameLookup : int8_t {
    Found,   // the name is there: an object a lock can be taken on, a link (one that leads
             // nowhere too), or an entry of a folder that may be listed but not searched
    Missing, // nothing has that name
    Failed,  // the look-up could not be made (no descriptor, no memory, an input/output
             // error); IoErr tells why
};

// Whether `name`, resolved as Lock and Open resolve it, is the name of something that is
// there. The host's shell hands over the names it expanded, so a name it listed counts as
// there although it may not open: a link that leads nowhere is a name, and so is an
// entry whose look-up the folder denies, since a shell may list a folder it cannot search.
// One look-up, no descriptor kept.
NameLookup LookUpName(const char* name);

// Gives a lock back; it must not be the current directory at the time. NULL is
// accepted and does nothing.
void UnLock(FileLock* lock);

// Makes `lock` the current directory (it may lock a file; NULL stands for the folder
// the tool started in) and returns the one that was current. Never fails. The
// process's own working directory is never changed.
FileLock* CurrentDir(FileLock* lock);

constexpr int32_t ST_USERDIR = 2; // fib_DirEntryType of a directory
constexpr int32_t ST_FILE = -3;   // fib_DirEntryType of anything else

// How far the enumeration of a FileInfoBlock has come.
enum class Enumeration : int8_t {
    Unprepared, // not examined yet: ExNext delivers nothing
    Prepared,   // examined: the first ExNext opens the directory stream
    Running,    // the stream is open
    Finished,   // every entry delivered, or an error: ExNext delivers nothing more
};

// What Examine and ExNext report of one object.
struct FileInfoBlock {
    int32_t fib_DirEntryType; // positive for a directory, negative for a file
    char fib_FileName[1025];  // its name, NUL-terminated: up to 1024 bytes, as FUSE allows
                              // (255 UTF-16 units of NTFS are up to 765 bytes of UTF-8);
                              // "" after Examine, whose object the walker knows by its lock
    // The layer's own:
    Enumeration fib_State;  // progress of the enumeration
    void* fib_Stream;       // the directory stream while Running, else NULL
    bool fib_LeadsToObject; // ExNext's entry is known to lead to an object by its name:
                            // the directory's record tells so (no link), or a lookup found
                            // one (a link)
};

// A zero-filled block, or NULL without memory.
FileInfoBlock* AllocFileInfoBlock();

// Releases the block, closing an enumeration still in progress. NULL is accepted.
void FreeFileInfoBlock(FileInfoBlock* block);

// Fills the block with the type of the locked object itself (NULL: the folder the tool
// started in) and prepares it for ExNext, ending an enumeration that was in progress
// with it.
// DOSTRUE on success, DOSFALSE on failure.
int32_t Examine(FileLock* lock, FileInfoBlock* block);

// Fills the block with the next entry of the locked directory: every entry once, none
// for the directory itself or its parent, in the order the directory keeps them.
// DOSTRUE when an entry was delivered; DOSFALSE at the end (IoErr
// ERROR_NO_MORE_ENTRIES), on an error (ERROR_LINE_TOO_LONG for an entry whose name does
// not fit fib_FileName, which also ends the enumeration), and for a block that was not
// examined. Any
// number of enumerations may be in progress at once, each with its own block.
int32_t ExNext(FileLock* lock, FileInfoBlock* block);

// Whether LockEntry(block->fib_FileName) would find something to lock now, for the
// entry that ExNext has just delivered in `block`, from the directory it enumerates,
// which is current: the entry exists, and a link leads to an object. Told without a
// lock or a descriptor, and where the directory's own record tells it, without a lookup
// of the name. The walker asks this of the entries that end a path, which it lists but
// never enters. Fails like LockEntry, with IoErr set.
bool CanLockEntry(FileInfoBlock* block);

// ---------------------------------------------------------------------------
// Stack reserve
//
// The pattern engine recurses as deep as a component nests, and a component is up to 4095
// bytes long. Before it starts, the walker reserves the stack that the recursion may take;
// each recursive function of the engine calls LatchStackExhausted first and ends as out
// of memory when it gives true. So the recursion never needs stack that the system could
// refuse, which would end the process by a signal.

// Makes sure that `bytes` of stack below the caller's frame, and some room below them for
// calls that do not recurse, are there, and sets the floor that LatchStackExhausted tests
// there. Returns false, with IoErr ERROR_NO_FREE_STORE, when the system cannot give them
// (the stack limit or the address-space limit is reached); the floor is then the caller's
// frame, so that no recursion starts.
bool ReserveStack(size_t bytes);

// How many times larger than an optimised build's the frames of this build are: code
// built without optimisation or with a sanitizer keeps every local in its frame, the
// address sanitizer with guard zones between them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr size_t StackFrameFactor = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t StackFrameFactor = 2;
#else
constexpr size_t StackFrameFactor = 1;
#endif
#else
constexpr size_t StackFrameFactor = 1;
#endif

// The lowest frame address the engine's recursion may reach, set by ReserveStack; 0
// while nothing was reserved, and the highest address once a frame has met it. The layer's
// own: it stands here so that the matcher's every activation tests it without a call.
extern uintptr_t StackFloor;

// Latches the reserve as exhausted where the calling frame lies below the floor of the
// last ReserveStack (the floor is raised above every frame), and gives whether it is: a
// recursion that has met the floor winds up at once, and the engine's call from outside
// finds it so once the recursion has returned, until the next ReserveStack. False while nothing was
// reserved.
inline bool LatchStackExhausted() {
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >= StackFloor) return false;
    StackFloor = UINTPTR_MAX; // every frame lies below it now
    return true;
}

// ---------------------------------------------------------------------------
// Time

// Pauses for `ticks` fiftieths of a second.
void Delay(int32_t ticks);

// The time of a clock that only goes forward, in microseconds from some start of its own.
int64_t ClockMicroseconds();

// Pauses until ClockMicroseconds reaches `until`; not at all when it has. A break ends
// the run there, as in Delay.
void DelayUntil(int64_t until);

// ---------------------------------------------------------------------------
// Shared libraries

// The head of every library's base; the library's own operations follow it. Every
// library fills in its revision and identification text for whoever asks; the tool
// itself reads only the version.
struct Library {
    uint16_t lib_Version;     // version of the loaded library
    uint16_t lib_Revision;    // its revision
    const char* lib_IdString; // its identification text
    // The layer's own:
    void* lib_Segment; // the loaded module, for CloseLibrary; NULL in the library's own base
};

// Loads LIBS:<name> (the folder `libs` beside the executable) and returns its base,
// or NULL when it is missing, is not a module that loads or is older than `version`. A
// module whose seal does not hold (damaged or cut short), a FIFO or any other file in its
// place is refused before the loader sees it. From here to CloseLibrary the module's
// faults are guarded (CallLibrary).
Library* OpenLibrary(const char* name, uint32_t version);

// Writes the failure line for the last OpenLibrary that gave NULL: the module it tried
// (its host path, or LIBS:<name> where that has none), `failure`, and why the module
// did not open: not there, not a module, "Version N ist älter als M", the program's
// folder unknown, no memory.
void PrintLibraryFailure(const char* failure);

// Unloads a library that OpenLibrary gave. NULL is accepted. A module that faults while
// it is unloaded ends the run with code 20 and a failure line naming it.
void CloseLibrary(Library* library);

// Calls an operation of an open library, `operation` from its base, guarded as its load
// is: a fault inside ends the run with the library's failure line and code 20, never by
// the signal. The guard costs no system call.
char* CallLibrary(char* (*operation)(char*, uint64_t), char* scratch, uint64_t count);
char* CallLibrary(char* (*operation)(const char*), const char* text);

// The exported function through which a module hands its base to OpenLibrary.
extern "C" {
typedef Library* LibraryInitFunction();
}
constexpr const char* LibraryInitSymbol = "LibraryInit";
