// Shared libraries: a library is a loadable module in LIBS:, the folder `libs` beside
// the executable. The module hands over its base through one exported function. This
// file owns the load: the open, the sealed copy, the loader's call and the guard around
// it; the check of the module's headers is library_check.cpp's.
//
// The loader maps the file ranges that a module's program headers name and reads them
// in place, and trusts what its headers say. So the module is opened once, without
// blocking (a FIFO in its place must not hold up the start), and copied into a sealed
// anonymous file: nothing done to the module afterwards (a cp over it rewrites it in
// place, which would end the run by SIGBUS at its next call) reaches the run. That copy
// is checked (ModuleAddressSpan), and the loader gets it through /proc/self/fd. Where no
// sealed file can be had, the checked module itself goes to the loader that way; only
// without /proc, or without a descriptor to spare, does it get the name (LoadModule). A
// module that faults the loader all the same ends in the library's failure, never by
// the signal (LoadGuarded).

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

char LibraryTried[PATH_MAX] = "";
const char* LibraryFault = "";
char LibraryVersionFault[LibraryVersionFaultSize] = "";
bool ModuleDistrusted = false;

namespace {

// Opens the module at `path`. Returns its descriptor, or -1 with IoErr telling why it is
// not there or no regular file.
int OpenModule(const char* path) {
    int descriptor;
    do {
        // Without blocking: a FIFO in the module's place must not hold up the start.
        descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (Interrupted(descriptor));
    if (descriptor < 0) {
        // A socket or a device without a driver is there, but no module.
        if (errno == ENXIO || errno == ENODEV || errno == EOPNOTSUPP)
            SetIoErr(ERROR_FILE_NOT_OBJECT);
        else
            SetIoErrFromErrno(errno);
        return -1;
    }
    // Only a regular file is copied and checked: a device could give bytes without end.
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        SetIoErr(ERROR_FILE_NOT_OBJECT);
        return -1;
    }
    return descriptor;
}

// The address space that the module `descriptor` spans once its seal and its headers have
// been checked; 0 for a module that fails either.
size_t CheckedSpan(int descriptor) {
    uint64_t size = SealedModuleSize(descriptor);
    return size != 0 ? ModuleAddressSpan(descriptor, size) : 0;
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether `span` bytes of address space, and a little for the loader's own records,
// could be had now: after the loader failed, a refusal here tells that memory ran out.
bool AddressSpaceLeft(size_t span) {
    constexpr size_t LoaderRecords = size_t{256} * 1024;
    if (span > SIZE_MAX - LoaderRecords) return false;
    void* reserved = mmap(nullptr, span + LoaderRecords, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    munmap(reserved, span + LoaderRecords);
    return true;
}

// The name through which the loader reaches the open file `descriptor` itself, in
// `opened`: /proc/self/fd/N, if /proc is there to lead to it.
bool NameOfDescriptor(int descriptor, char (&opened)[sizeof "/proc/self/fd/" + 3 * sizeof(int)]) {
    (void)snprintf(opened, sizeof opened, "/proc/self/fd/%d", descriptor); // sized to fit
    struct stat checked, named;
    return fstat(descriptor, &checked) == 0 && stat(opened, &named) == 0 &&
           SameFile(named, checked);
}

// Loads the module that was opened and checked as `descriptor`, and closes the
// descriptor. The loader opens it by name, so it is named through /proc/self/fd, which
// leads to the checked file whatever has become of `path` since. A sealed copy has no
// other name (`path` NULL). Where the loader finds no descriptor for a file while the
// checked one is held (one free descriptor is enough for the tool otherwise), or /proc
// is not there, the checked one is closed and `path` loaded while it still names the
// checked file (a swap between that look and the load stays possible there). Returns
// NULL with IoErr telling why.
void* LoadModule(int descriptor, const char* path, size_t span) {
    char opened[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
    struct stat checked, named;
    if (fstat(descriptor, &checked) != 0) {
        SetIoErrFromErrno(errno);
        close(descriptor);
        return nullptr;
    }
    void* module = nullptr;
    if (NameOfDescriptor(descriptor, opened)) module = dlopen(opened, RTLD_NOW | RTLD_LOCAL);
    close(descriptor); // the loader has mapped what it needs
    if (module) return module;
    if (path && (stat(path, &named) != 0 || !SameFile(named, checked))) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND); // gone or replaced since it was checked
        return nullptr;
    }
    // The loader's errno is no guide to why it failed (it is 0 after a segment that did
    // not fit), so the address space is asked itself.
    if (path) module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) SetIoErr(AddressSpaceLeft(span) ? ERROR_FILE_NOT_OBJECT : ERROR_NO_FREE_STORE);
    return module;
}

// A sealed anonymous copy of the open module `descriptor`, which no one can change any
// more; -1 where the system gives none (no memfd, no sealing, no memory for the copy),
// and the module is then loaded from its file. The copy is made to the end of what the
// file holds at that moment, and only the copy is checked.
int SealedCopy(int descriptor) {
    int copy = memfd_create("quarnel.library", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) return -1;
    static unsigned char chunk[64 * 1024]; // off the stack; one load at a time
    uint64_t offset = 0;
    for (;;) {
        ssize_t got;
        do {
            got = pread(descriptor, chunk, sizeof chunk, static_cast<off_t>(offset));
        } while (Interrupted(got));
        if (got == 0) break;
        iovec part = {chunk, static_cast<size_t>(got)};
        if (got < 0 || !WriteParts(copy, &part, 1)) {
            close(copy);
            return -1;
        }
        offset += static_cast<uint64_t>(got);
    }
    constexpr int Seals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if (fcntl(copy, F_ADD_SEALS, Seals) != 0) {
        close(copy);
        return -1;
    }
    return copy;
}

// The guard of the module's code and of the loader's work on it. From OpenLibrary to
// CloseLibrary the fault signals go to OnModuleFault, on the main thread's alternate
// stack: a module that has run the stack out, or pointed it astray, leaves none for the
// handler. A fault while InModule is set comes from the loader or the module and jumps
// back to ModuleFault; any other is the tool's own and goes to the handler that was there
// before, as if the guard were not. So a call into the module costs no system call: the
// jump buffer is set without the signal mask (sigsetjmp(..., 0)), and the run ends after
// such a fault anyway. Only the load and the close, once each, keep the mask.
sigjmp_buf ModuleFault;
thread_local volatile sig_atomic_t InModule = 0; // this thread runs the loader or the module
// The signals a module that lies raises: a bad address, a page past the file's end, an
// instruction that is none or a breakpoint, a division, the loader's own abort.
constexpr int ModuleFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE, SIGABRT};
constexpr size_t ModuleFaultSignalCount = std::size(ModuleFaultSignals);
struct sigaction CallerHandlers[ModuleFaultSignalCount]; // the handlers before the guard
stack_t CallerSignalStack;                               // and the alternate stack
bool Guarding = false;                                   // the guard is in place

void OnModuleFault(int signal, siginfo_t* info, void*) {
    if (InModule) siglongjmp(ModuleFault, 1);
    for (size_t i = 0; i < ModuleFaultSignalCount; ++i)
        if (ModuleFaultSignals[i] == signal) sigaction(signal, &CallerHandlers[i], nullptr);
    // A fault of an instruction comes again when the handler returns, to the handler
    // before; a signal that was sent, or a breakpoint, which is passed, is sent again.
    if (info->si_code <= 0 || signal == SIGTRAP) (void)raise(signal);
}

// Puts the guard in place unless it is there.
void GuardModule() {
    if (Guarding) return;
    stack_t guardStack = {};
    guardStack.ss_sp = SignalStack;
    guardStack.ss_size = sizeof SignalStack;
    sigaltstack(&guardStack, &CallerSignalStack);
    struct sigaction onFault = {};
    onFault.sa_sigaction = OnModuleFault;
    onFault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&onFault.sa_mask);
    for (size_t i = 0; i < ModuleFaultSignalCount; ++i)
        sigaction(ModuleFaultSignals[i], &onFault, &CallerHandlers[i]);
    Guarding = true;
}

// Gives back the handlers and the alternate stack that were there before the guard.
void ReleaseModule() {
    if (!Guarding) return;
    for (size_t i = 0; i < ModuleFaultSignalCount; ++i)
        sigaction(ModuleFaultSignals[i], &CallerHandlers[i], nullptr);
    sigaltstack(&CallerSignalStack, nullptr);
    Guarding = false;
}

// Ends the run after a fault in a call into the module: the counts it formatted, and the
// process's state, are in doubt.
[[noreturn]] void EndAfterFaultedCall() {
    InModule = 0;
    ModuleDistrusted = true;
    PrintFailure(LibraryTried, "Bibliotheksaufruf fehlgeschlagen", ERROR_FILE_NOT_OBJECT);
    Exit(RETURN_FAIL);
}

// Hands the base of a loaded module over, or gives NULL when it has none (IoErr set)
// or is older than `version` (LibraryVersionFault filled).
Library* TakeBase(void* module, uint32_t version) {
    auto* init = reinterpret_cast<LibraryInitFunction*>(dlsym(module, LibraryInitSymbol));
    Library* base = init ? init() : nullptr;
    if (!base) {
        SetIoErr(ERROR_FILE_NOT_OBJECT);
        return nullptr;
    }
    if (base->lib_Version < version) {
        // A 16-bit and a 32-bit number: the text takes at most 40 bytes.
        (void)snprintf(LibraryVersionFault, sizeof LibraryVersionFault,
                       "Version %u ist älter als %u", static_cast<unsigned>(base->lib_Version),
                       static_cast<unsigned>(version));
        return nullptr;
    }
    base->lib_Segment = module;
    return base;
}

// Loads the checked module `descriptor` (a sealed copy where `path` is NULL, else the
// file at `path`) and takes its base, with a fault inside turned into a failure: the
// process's state is then unknown, so the run must end without the loader's exit work,
// which Exit then leaves out. The guard stays for an open module, and goes otherwise.
Library* LoadGuarded(int descriptor, const char* path, size_t span, uint32_t version) {
    GuardModule();
    // A fault comes back here with 1, its signal mask restored.
    Library* base = nullptr;
    if (sigsetjmp(ModuleFault, 1) == 0) {
        InModule = 1;
        void* module = LoadModule(descriptor, path, span);
        if (module) {
            base = TakeBase(module, version);
            // A module refused once it ran its initializers may have left exit work
            // behind in it (an exit handler its damaged data keeps from being undone).
            if (!base) {
                ModuleDistrusted = true;
                dlclose(module);
            }
        }
    } else {
        base = nullptr; // whatever the jump left of it
        ModuleDistrusted = true;
        SetIoErr(ERROR_FILE_NOT_OBJECT);
    }
    InModule = 0;
    if (!base) ReleaseModule(); // the guard stays for the calls into an open module only
    return base;
}

// The stack that the check, the loader and the module's initializers take at most: about
// 5 KiB with glibc 2.36 on x86-64, measured, and room besides.
constexpr size_t ModuleLoadStack = size_t{8} * 1024;

// OpenLibrary's work: NULL with IoErr set, or LibraryVersionFault filled, and
// LibraryTried naming the module as far as it was found.
Library* FindLibrary(const char* name, uint32_t version) {
    // Until the module has a host path, the failure line names it as it was asked for.
    if (snprintf(LibraryTried, sizeof LibraryTried, "LIBS:%s", name) >=
        static_cast<int>(sizeof LibraryTried)) {
        SetIoErr(ERROR_LINE_TOO_LONG);
        return nullptr;
    }
    if (!ResolveName(LibraryTried, &ResolvedName)) return nullptr;
    // LIBS: is an absolute folder, so the resolved path stands on its own.
    size_t triedLength = strlen(ResolvedName.path);
    if (triedLength >= sizeof LibraryTried) {
        SetIoErr(ERROR_LINE_TOO_LONG);
        return nullptr;
    }
    memcpy(LibraryTried, ResolvedName.path, triedLength + 1);

    // The check and the load run within stack reached first: under a tight stack limit
    // and long arguments the system would refuse a page on the way, a signal where no
    // handler has stack left to run on.
    if (!ReachStack(ModuleLoadStack)) return nullptr;

    int descriptor = OpenModule(LibraryTried);
    if (descriptor < 0) return nullptr;
    // A copy reaches the loader only by /proc; without it, the file goes by its name.
    char opened[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
    int copy = SealedCopy(descriptor);
    if (copy >= 0 && !NameOfDescriptor(copy, opened)) {
        close(copy);
        copy = -1;
    }
    if (copy >= 0) {
        // The copy is what loads, so it is what is checked; the file is done with.
        close(descriptor);
        descriptor = copy;
    }
    size_t span = CheckedSpan(descriptor);
    if (span == 0) {
        close(descriptor);
        SetIoErr(ERROR_FILE_NOT_OBJECT);
        return nullptr;
    }
    return LoadGuarded(descriptor, copy >= 0 ? nullptr : LibraryTried, span, version);
}

} // namespace

Library* OpenLibrary(const char* name, uint32_t version) {
    LibraryVersionFault[0] = '\0';
    Library* base = FindLibrary(name, version);
    if (!base) LibraryFault = LibraryVersionFault[0] ? LibraryVersionFault : FaultText(IoErr());
    return base;
}

void CloseLibrary(Library* library) {
    if (!library || !library->lib_Segment) return;
    // The module's finalizers run here, at the word of its headers, which no check can
    // hold to the start of a function: one that faults ends the run as a failed load
    // does, since the counts it formatted are in doubt too.
    if (sigsetjmp(ModuleFault, 1) == 0) {
        InModule = 1;
        dlclose(library->lib_Segment);
        InModule = 0;
        ReleaseModule();
        return;
    }
    InModule = 0;
    ModuleDistrusted = true;
    ReleaseModule();
    PrintFailure(LibraryTried, "Bibliothek nicht geschlossen", ERROR_FILE_NOT_OBJECT);
    Exit(RETURN_FAIL);
}

void PrintLibraryFailure(const char* failure) {
    PrintFailureLine(LibraryTried, nullptr, failure, LibraryFault);
}

char* CallLibrary(char* (*operation)(char*, uint64_t), char* scratch, uint64_t count) {
    if (sigsetjmp(ModuleFault, 0) != 0) EndAfterFaultedCall();
    InModule = 1;
    char* text = operation(scratch, count);
    InModule = 0;
    return text;
}

char* CallLibrary(char* (*operation)(const char*), const char* text) {
    if (sigsetjmp(ModuleFault, 0) != 0) EndAfterFaultedCall();
    InModule = 1;
    char* copy = operation(text);
    InModule = 0;
    return copy;
}
