// The process frame: the standard descriptors, the break signal, the signals that a
// failed write would raise, whether the standard streams are terminals, the exit path,
// the pause and the folder that holds the executable (PROGDIR:). SIGINT only raises a
// flag; the stream layer polls it (PollBreak) at its flushes, refills and closes, so a
// break always ends the run between two whole operations.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

int32_t BreakPending = 0; // a lock-free atomic, which a handler may store
char ProgramFolder[PATH_MAX];
bool ProgramFolderLooked = false;
bool OutputIsTerminal = false;
bool ErrorIsTerminal = false;

namespace {

void NoteBreak(int) { __atomic_store_n(&BreakPending, 1, __ATOMIC_RELAXED); }

// Opens `path`, taking an interrupted open as a break point.
int OpenStandardStream(const char* path, int mode) {
    int stream;
    do {
        stream = open(path, mode | O_NOCTTY);
    } while (Interrupted(stream));
    return stream;
}

// Makes `descriptor` usable when the process was started without it: the console
// (CONSOLE:) takes its place, and where there is none, `fallback` (NIL: for the streams
// whose loss costs nothing of the report), as for a tool started without a window.
// Returns false when neither can be had.
bool EnsureDescriptor(int descriptor, int mode, const char* fallback) {
    if (fcntl(descriptor, F_GETFD) != -1) return true;
    int stream = OpenStandardStream("/dev/tty", mode);
    if (stream == -1 && fallback) stream = OpenStandardStream(fallback, mode);
    if (stream == -1) return false;
    if (stream != descriptor) {
        // Lower descriptors are open by now, so open() hands out exactly this one;
        // the dup2 only guards against a surprise.
        if (dup2(stream, descriptor) == -1) return false;
        close(stream);
    }
    return true;
}

void Ignore(int number) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(number, &ignore, nullptr);
}

} // namespace

void SetUpProcess() {
    // The break handler comes first, so that a Ctrl-C as early as can be caught ends
    // the run with code 20 at the first poll; a break before it kills the process by
    // the signal. Nothing has been printed before the first poll. A SIGINT that is
    // ignored at start stays ignored: a script starts its background jobs so, and a
    // Ctrl-C meant for the job in the foreground must not end them.
    struct sigaction atStart = {};
    sigaction(SIGINT, nullptr, &atStart);
    if (atStart.sa_handler != SIG_IGN) {
        struct sigaction onBreak = {};
        onBreak.sa_handler = NoteBreak;
        sigemptyset(&onBreak.sa_mask);
        onBreak.sa_flags = 0; // no SA_RESTART: a blocked read or open returns and polls
        sigaction(SIGINT, &onBreak, nullptr);
    }

    // Standard input is read only where a name asks for it (SYS:dev/stdin), and standard
    // error carries only failure lines, so NIL: may stand in for either; standard output
    // without a console has nowhere for the report.
    constexpr char Nil[] = "/dev/null";
    if (!EnsureDescriptor(0, O_RDONLY, Nil) || !EnsureDescriptor(1, O_WRONLY, nullptr) ||
        !EnsureDescriptor(2, O_WRONLY, Nil))
        _exit(50);
    OutputIsTerminal = isatty(1) == 1;
    ErrorIsTerminal = isatty(2) == 1;

    // A write to a reader that has gone, or past the file size limit, then fails with
    // EPIPE or EFBIG, and the run ends as every failed write does, instead of dying by
    // the signal with the report cut short and nothing said.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
}

bool InputIsRedirected() {
    struct stat status;
    if (fstat(0, &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode) || S_ISSOCK(status.st_mode);
}

void PollBreak() {
    if (OnWorker || __atomic_load_n(&BreakPending, __ATOMIC_RELAXED) == 0)
        return; // a break is the main thread's to take: a worker never reads it
    __atomic_store_n(&BreakPending, 0, __ATOMIC_RELAXED);
    // Nothing more is printed: every print has been flushed already.
    _exit(RETURN_FAIL);
}

bool Interrupted(ssize_t result) {
    if (result >= 0 || errno != EINTR) return false;
    PollBreak();
    return true;
}

// Found once, through /proc. Where that fails (no /proc, or a path longer than
// PATH_MAX) the folder is unknown: the current folder is never taken in its place,
// since LIBS: would then load whatever library was planted in it.
const char* ProgramDirectory() {
    if (!ProgramFolderLooked) {
        ProgramFolderLooked = true;
        ssize_t length = readlink("/proc/self/exe", ProgramFolder, sizeof ProgramFolder);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof ProgramFolder ||
            ProgramFolder[0] != '/') {
            ProgramFolder[0] = '\0';
        } else {
            ProgramFolder[length] = '\0';
            char* slash = strrchr(ProgramFolder, '/');
            if (slash == ProgramFolder)
                slash[1] = '\0'; // the executable sits in "/"
            else
                *slash = '\0';
        }
    }
    return ProgramFolder[0] != '\0' ? ProgramFolder : nullptr;
}

void Exit(int code) {
    FlushOutput();
    // After a load that a fault ended, the exit work (the modules' finalizers, exit
    // handlers) would walk records the fault left half made, or run a refused module's.
    if (ModuleDistrusted) _exit(code);
    StopWorkers(); // the process's memory goes away under std::exit
    std::exit(code);
}

int64_t ClockMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

void DelayUntil(int64_t until) {
    timespec end = {static_cast<time_t>(until / 1'000'000),
                    static_cast<long>((until % 1'000'000) * 1000)};
    int result;
    do {
        result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr);
        errno = result; // it returns its error rather than setting errno
    } while (Interrupted(result == 0 ? 0 : -1));
}

void Delay(int32_t ticks) {
    if (ticks <= 0) return;
    struct timespec pause = {ticks / 50, (ticks % 50) * 20'000'000L};
    // A break cuts the pause short and ends the run there, not after the retries that
    // may follow the pause; after any other signal the rest of the pause follows.
    while (Interrupted(nanosleep(&pause, &pause))) {}
}
