// Shared libraries: a library is a loadable module in LIBS:, the folder `libs` beside
// the executable. The module hands over its base through one exported function.
//
// The loader maps the file ranges that a module's program headers name and reads them
// in place, so a module cut short ends the process by SIGBUS inside dlopen, and a FIFO
// in its place blocks the start. So the module is opened once, without blocking, and
// checked: a regular file, an ELF shared object of this build's class, byte order and
// machine, whose size covers all that its headers name. The loader then gets that same
// open file, through /proc/self/fd, and not a name that may lead elsewhere by now; only
// without /proc, or without a descriptor to spare, does it get the name (LoadModule).

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "internal.h"

char LibraryTried[PATH_MAX] = "";
const char* LibraryFault = "";
char LibraryVersionFault[LibraryVersionFaultSize] = "";

namespace {

// This build's ELF: a module of another class, byte order or machine cannot be loaded
// into it. Only once the header has shown the module to be of this build are its
// fields read, as this build's own structures in this build's byte order.
constexpr bool WideElf = sizeof(void*) == 8;
using ElfHeader = std::conditional_t<WideElf, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<WideElf, Elf64_Phdr, Elf32_Phdr>;
using SectionHeader = std::conditional_t<WideElf, Elf64_Shdr, Elf32_Shdr>;
constexpr unsigned char ElfClass = WideElf ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char ElfByteOrder =
    std::endian::native == std::endian::big ? ELFDATA2MSB : ELFDATA2LSB;
#if defined(__x86_64__)
constexpr uint16_t ElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t ElfMachine = EM_AARCH64;
#elif defined(__powerpc__) && !defined(__powerpc64__)
constexpr uint16_t ElfMachine = EM_PPC;
#else
#error "the module check needs this processor's ELF machine (EM_...)"
#endif

constexpr size_t ProgramHeaderBatch = 16; // program headers read at a time

// Whether a file of `size` bytes holds the `length` bytes from `offset` on. Offsets
// and lengths come from the file, so the sum is never formed: it may wrap.
bool Holds(uint64_t size, uint64_t offset, uint64_t length) {
    return length <= size && offset <= size - length;
}

// Reads exactly `size` bytes from `offset` on; false when the file ends first or the
// read fails.
bool ReadAt(int descriptor, void* buffer, size_t size, uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t got;
        do {
            got = pread(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
        } while (Interrupted(got));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The header of a module this build can load, read into `header`; false for any
// other file.
bool ReadModuleHeader(int descriptor, uint64_t size, ElfHeader* header) {
    if (!ReadAt(descriptor, header, sizeof *header, 0)) return false;
    const unsigned char* ident = header->e_ident;
    if (memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ElfClass ||
        ident[EI_DATA] != ElfByteOrder || ident[EI_VERSION] != EV_CURRENT)
        return false;
    if (header->e_type != ET_DYN || header->e_machine != ElfMachine ||
        header->e_version != EV_CURRENT)
        return false;
    // PN_XNUM would keep the true count in a section header, which no module needs.
    if (header->e_phentsize != sizeof(ProgramHeader) || header->e_phnum == 0 ||
        header->e_phnum == PN_XNUM ||
        !Holds(size, header->e_phoff, uint64_t{header->e_phnum} * sizeof(ProgramHeader)))
        return false;
    // The loader never reads the section headers, but they end most modules, so a file
    // cut anywhere short of its end is told here too. A count of 0 with a table keeps
    // the true count in the first entry, which is then all that is asked for.
    if (header->e_shoff != 0) {
        uint64_t sections = header->e_shnum != 0 ? uint64_t{header->e_shnum} : uint64_t{1};
        if (header->e_shentsize != sizeof(SectionHeader) ||
            !Holds(size, header->e_shoff, sections * sizeof(SectionHeader)))
            return false;
    }
    return true;
}

} // namespace

size_t ModuleAddressSpan(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    auto size = static_cast<uint64_t>(status.st_size);
    ElfHeader header;
    if (!ReadModuleHeader(descriptor, size, &header)) return 0;

    uint64_t lowest = UINT64_MAX, highest = 0;
    ProgramHeader batch[ProgramHeaderBatch];
    for (size_t first = 0; first < header.e_phnum; first += ProgramHeaderBatch) {
        size_t count = std::min(ProgramHeaderBatch, size_t{header.e_phnum} - first);
        if (!ReadAt(descriptor, batch, count * sizeof(ProgramHeader),
                    uint64_t{header.e_phoff} + first * sizeof(ProgramHeader)))
            return 0;
        for (const ProgramHeader& segment : std::span(batch, count)) {
            if (!Holds(size, segment.p_offset, segment.p_filesz)) return 0;
            if (segment.p_type != PT_LOAD) continue;
            if (segment.p_memsz > UINT64_MAX - segment.p_vaddr) return 0;
            lowest = std::min<uint64_t>(lowest, segment.p_vaddr);
            highest = std::max(highest, uint64_t{segment.p_vaddr} + segment.p_memsz);
        }
    }
    // A module without loadable segments, or with more of them than an address space
    // holds, is refused by the loader anyway.
    if (lowest >= highest || highest - lowest > SIZE_MAX / 2) return 0;
    return static_cast<size_t>(highest - lowest);
}

namespace {

// Opens the module at `path` and checks it. Returns its descriptor and the address
// space its segments span, or -1 with IoErr telling why it is not there or not fit.
int OpenModule(const char* path, size_t* span) {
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
    *span = ModuleAddressSpan(descriptor);
    if (*span == 0) {
        close(descriptor);
        SetIoErr(ERROR_FILE_NOT_OBJECT);
        return -1;
    }
    return descriptor;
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

// Loads the module that was opened and checked as `descriptor`, and closes the
// descriptor. The loader opens it by name, so it is named through /proc/self/fd, which
// leads to the checked file whatever has become of `path` since. Where /proc is not
// there, or the loader finds no descriptor for it while the checked one is held (one
// free descriptor is enough for the tool otherwise), the checked one is closed and
// `path` loaded while it still names the checked file (a swap between that look and the
// load stays possible there). Returns NULL with IoErr telling why.
void* LoadModule(int descriptor, const char* path, size_t span) {
    char opened[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
    (void)snprintf(opened, sizeof opened, "/proc/self/fd/%d", descriptor); // sized to fit
    struct stat checked, named;
    if (fstat(descriptor, &checked) != 0) {
        SetIoErrFromErrno(errno);
        close(descriptor);
        return nullptr;
    }
    void* module = nullptr;
    if (stat(opened, &named) == 0 && SameFile(named, checked))
        module = dlopen(opened, RTLD_NOW | RTLD_LOCAL);
    close(descriptor); // the loader has mapped what it needs
    if (module) return module;
    if (stat(path, &named) != 0 || !SameFile(named, checked)) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND); // gone or replaced since it was checked
        return nullptr;
    }
    // The loader's errno is no guide to why it failed (it is 0 after a segment that did
    // not fit), so the address space is asked itself.
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) SetIoErr(AddressSpaceLeft(span) ? ERROR_FILE_NOT_OBJECT : ERROR_NO_FREE_STORE);
    return module;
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

    size_t span = 0;
    int descriptor = OpenModule(LibraryTried, &span);
    if (descriptor < 0) return nullptr;
    void* module = LoadModule(descriptor, LibraryTried, span);
    if (!module) return nullptr;
    Library* base = TakeBase(module, version);
    if (!base) dlclose(module);
    return base;
}

} // namespace

Library* OpenLibrary(const char* name, uint32_t version) {
    LibraryVersionFault[0] = '\0';
    Library* base = FindLibrary(name, version);
    if (!base) LibraryFault = LibraryVersionFault[0] ? LibraryVersionFault : FaultText(IoErr());
    return base;
}

void CloseLibrary(Library* library) {
    if (library && library->lib_Segment) dlclose(library->lib_Segment);
}

void PrintLibraryFailure(const char* failure) {
    PrintFailureReason(LibraryTried, failure, LibraryFault);
}
