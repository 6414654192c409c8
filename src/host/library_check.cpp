// The check of a module before the loader sees it. First its seal (SealedModuleSize): the
// build appends to every module the SHA-256 of its bytes, so a module damaged anywhere,
// in a header the loader trusts or in a byte of its code, is refused whole. Then its
// headers (ModuleAddressSpan), which guard against a module built wrong rather than
// damaged: an ELF shared object of this build's class, byte order and machine, whose size
// covers all that its headers name, whose dynamic table lies in a loaded segment and
// locates its tables there, whose code entries lie in its code, and whose relocations
// write within its writable segments. The loader maps what the headers name and trusts
// them, and asserts some of them with an exit of its own: what this check refuses never
// reaches it.

#include <algorithm>
#include <bit>
#include <cstring>
#include <elf.h>
#include <span>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "internal.h"

namespace {

// This build's ELF: a module of another class, byte order or machine cannot be loaded
// into it. Only once the header has shown the module to be of this build are its
// fields read, as this build's own structures in this build's byte order.
constexpr bool WideElf = sizeof(void*) == 8;
using ElfHeader = std::conditional_t<WideElf, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<WideElf, Elf64_Phdr, Elf32_Phdr>;
using SectionHeader = std::conditional_t<WideElf, Elf64_Shdr, Elf32_Shdr>;
using DynamicEntry = std::conditional_t<WideElf, Elf64_Dyn, Elf32_Dyn>;
using Relocation = std::conditional_t<WideElf, Elf64_Rela, Elf32_Rela>;
using Address = std::conditional_t<WideElf, uint64_t, uint32_t>;

uint32_t RelocationType(const Relocation& record) {
    if constexpr (WideElf) {
        return static_cast<uint32_t>(ELF64_R_TYPE(record.r_info));
    } else {
        return ELF32_R_TYPE(record.r_info);
    }
}
constexpr unsigned char ElfClass = WideElf ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char ElfByteOrder =
    std::endian::native == std::endian::big ? ELFDATA2MSB : ELFDATA2LSB;
// Per processor: its ELF machine; the relocation that adds the load address to its addend,
// which the loader asserts of the first DT_RELACOUNT records; the one whose addend is code
// the loader calls while it relocates; and the alignment of its instructions, where code
// the loader calls starts.
#if defined(__x86_64__)
constexpr uint16_t ElfMachine = EM_X86_64;
constexpr uint32_t RelativeRelocation = R_X86_64_RELATIVE;
constexpr uint32_t IndirectRelocation = R_X86_64_IRELATIVE;
constexpr uint64_t InstructionAlignment = 1;
#elif defined(__aarch64__)
constexpr uint16_t ElfMachine = EM_AARCH64;
constexpr uint32_t RelativeRelocation = R_AARCH64_RELATIVE;
constexpr uint32_t IndirectRelocation = R_AARCH64_IRELATIVE;
constexpr uint64_t InstructionAlignment = 4;
#elif defined(__powerpc__) && !defined(__powerpc64__)
constexpr uint16_t ElfMachine = EM_PPC;
constexpr uint32_t RelativeRelocation = R_PPC_RELATIVE;
constexpr uint32_t IndirectRelocation = R_PPC_IRELATIVE;
constexpr uint64_t InstructionAlignment = 4;
#else
#error "the module check needs this processor's ELF machine (EM_...)"
#endif

constexpr size_t ProgramHeaderBatch = 16; // program headers read at a time

// The value of a lower-case hexadecimal digit, as CMake writes a digest; -1 for any other
// character.
int HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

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
    // The loader never reads the section headers, but SectionsAgree does. A count of 0
    // with a table keeps the true count in the first entry, which is then all that is
    // asked for.
    if (header->e_shoff != 0) {
        uint64_t sections = header->e_shnum != 0 ? uint64_t{header->e_shnum} : uint64_t{1};
        if (header->e_shentsize != sizeof(SectionHeader) ||
            !Holds(size, header->e_shoff, sections * sizeof(SectionHeader)))
            return false;
    }
    return true;
}

// What the loader will take from the module's program headers: the loaded segments, in
// ascending order and apart, as it lays them out, and the dynamic table.
struct LoadedSegment {
    uint64_t address;    // p_vaddr
    uint64_t memorySize; // p_memsz
    uint64_t offset;     // p_offset
    uint64_t fileSize;   // p_filesz: the bytes the file gives, the rest is zero
    bool executable;     // PF_X: code may run there
    bool writable;       // PF_W: relocations may write there
};
constexpr size_t MostLoadedSegments = 16; // a module has two to five
struct ModuleLayout {
    LoadedSegment loads[MostLoadedSegments]; // in the order of the headers
    size_t loadCount = 0;                    // loads in use
    uint64_t dynamicAddress = 0;             // PT_DYNAMIC's p_vaddr
    uint64_t dynamicSize = 0;                // and its p_memsz; 0: none seen
    bool dynamicSeen = false;                // a PT_DYNAMIC header came
    uint64_t relroAddress = 0;               // PT_GNU_RELRO's p_vaddr
    uint64_t relroSize = 0;                  // and its p_memsz; 0: none
};

// Takes one program header into `layout`; false for a header the loader would trip
// over: a range past the file's end, a segment larger in the file than in memory, or
// out of order, or beyond the address space, a second dynamic table.
bool NoteSegment(const ProgramHeader& segment, uint64_t size, ModuleLayout* layout) {
    if (!Holds(size, segment.p_offset, segment.p_filesz)) return false;
    if (segment.p_type == PT_DYNAMIC) {
        if (layout->dynamicSeen) return false;
        layout->dynamicSeen = true;
        layout->dynamicAddress = segment.p_vaddr;
        layout->dynamicSize = segment.p_memsz;
        return true;
    }
    if (segment.p_type == PT_GNU_RELRO) { // made read-only after the relocation
        layout->relroAddress = segment.p_vaddr;
        layout->relroSize = segment.p_memsz;
        return true;
    }
    if (segment.p_type != PT_LOAD) return true;
    if (segment.p_memsz > UINT64_MAX - segment.p_vaddr || segment.p_filesz > segment.p_memsz ||
        layout->loadCount == MostLoadedSegments)
        return false;
    if (layout->loadCount > 0) {
        const LoadedSegment& before = layout->loads[layout->loadCount - 1];
        if (segment.p_vaddr < before.address + before.memorySize) return false;
    }
    layout->loads[layout->loadCount++] = LoadedSegment{segment.p_vaddr,
                                                       segment.p_memsz,
                                                       segment.p_offset,
                                                       segment.p_filesz,
                                                       (segment.p_flags & PF_X) != 0,
                                                       (segment.p_flags & PF_W) != 0};
    return true;
}

// The loaded segment that holds the `length` bytes from `address` on, in memory or, with
// `fromFile`, in the part the file gives; NULL when none does.
const LoadedSegment* SegmentHolding(const ModuleLayout& layout, uint64_t address, uint64_t length,
                                    bool fromFile) {
    for (const LoadedSegment& load : std::span(layout.loads, layout.loadCount)) {
        uint64_t extent = fromFile ? load.fileSize : load.memorySize;
        if (address >= load.address && Holds(extent, address - load.address, length)) return &load;
    }
    return nullptr;
}

// The dynamic table's entries that the loader follows to other tables: where they point,
// and the entry that gives the table's size, if any. DT_NULL ends the list.
struct TableEntry {
    int64_t addressTag; // the entry whose value is the table's address
    int64_t sizeTag;    // the entry whose value is its size in bytes; DT_NULL for none
};
constexpr TableEntry TableEntries[] = {
    {DT_STRTAB, DT_STRSZ},
    {DT_SYMTAB, DT_NULL},
    {DT_HASH, DT_NULL},
    {DT_GNU_HASH, DT_NULL},
    {DT_RELA, DT_RELASZ},
    {DT_JMPREL, DT_PLTRELSZ},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
    {DT_INIT, DT_NULL},
    {DT_FINI, DT_NULL},
    {DT_PLTGOT, DT_NULL},
    {DT_VERSYM, DT_NULL},
    {DT_VERDEF, DT_NULL},
    {DT_VERNEED, DT_NULL},
};
constexpr size_t MostDynamicEntries = 256; // a module has about thirty

// A slot of the init, fini or preinit arrays: code the loader calls by the module's word.
struct CodeSlot {
    uint64_t address; // where the slot lies
    uint64_t target;  // what the loader calls: the word the file gives, or the addend of
                      // the relative relocation that fills the slot
};
constexpr size_t MostCodeSlots = 64;   // a module has two to four
constexpr size_t RelocationBatch = 32; // relocation records read at a time

// What the check reads, off the stack: the check runs on the stack the tool starts with,
// which a stack limit and long arguments may leave short (the load reserves what it needs
// first, in FindLibrary), and one check runs at a time.
struct CheckBuffers {
    ProgramHeader segments[ProgramHeaderBatch]; // program headers read at a time
    SectionHeader sections[ProgramHeaderBatch]; // section headers read at a time
    DynamicEntry entries[MostDynamicEntries];   // the dynamic table
    Address slotWords[MostCodeSlots];           // the words of one init or fini array
    CodeSlot slots[MostCodeSlots];              // every such slot, and its target
    Relocation relocations[RelocationBatch];    // relocation records read at a time
    unsigned char chunk[16 * 1024];             // the module's bytes, for the seal
};
CheckBuffers Buffers;

// The value of the entry `tag` among `entries`; false when there is none.
bool FindEntry(std::span<const DynamicEntry> entries, int64_t tag, uint64_t* value) {
    for (const DynamicEntry& entry : entries) {
        if (entry.d_tag != tag) continue;
        *value = entry.d_un.d_val;
        return true;
    }
    return false;
}

// Whether the entries are what the loader asserts they are: the record sizes of this
// build, relocations as RELA records only (what every processor of this build uses; a
// module with REL or RELR records is none this build makes), names within the string
// table, and every table within a loaded segment.
bool EntriesHold(std::span<const DynamicEntry> entries, const ModuleLayout& layout) {
    constexpr struct {
        int64_t tag;
        uint64_t value;
    } RecordSizes[] = {
        {DT_SYMENT, sizeof(std::conditional_t<WideElf, Elf64_Sym, Elf32_Sym>)},
        {DT_RELAENT, sizeof(std::conditional_t<WideElf, Elf64_Rela, Elf32_Rela>)},
    };
    uint64_t value = 0;
    for (const auto& record : RecordSizes)
        if (FindEntry(entries, record.tag, &value) && value != record.value) return false;
    if (FindEntry(entries, DT_PLTREL, &value) && value != DT_RELA) return false;
    for (int64_t tag : {DT_REL, DT_RELSZ, DT_RELR, DT_RELRSZ, DT_TEXTREL})
        if (FindEntry(entries, tag, &value)) return false;
    uint64_t strings = 0;
    if (!FindEntry(entries, DT_STRTAB, &value) || !FindEntry(entries, DT_STRSZ, &strings) ||
        !FindEntry(entries, DT_SYMTAB, &value))
        return false;
    for (const DynamicEntry& entry : entries) {
        bool named = entry.d_tag == DT_NEEDED || entry.d_tag == DT_SONAME ||
                     entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH;
        if (named && entry.d_un.d_val >= strings) return false;
    }
    // A table the loader is told of lies where the file gives its bytes; a table
    // without its size would be passed over, and the module left half relocated.
    for (const TableEntry& table : TableEntries) {
        uint64_t address = 0, length = 1;
        if (!FindEntry(entries, table.addressTag, &address)) continue;
        if (table.sizeTag != DT_NULL && !FindEntry(entries, table.sizeTag, &length)) return false;
        if (length == 0) continue;
        if (!SegmentHolding(layout, address, length, true)) return false;
    }
    if (FindEntry(entries, DT_JMPREL, &value) && !FindEntry(entries, DT_PLTREL, &value))
        return false;
#if defined(__powerpc__) && !defined(__powerpc64__)
    // Without DT_PPC_GOT the loader takes the PLT for one of the old kind and writes
    // branch instructions into it; in a module of the secure kind, which is all this
    // build makes, that is data its calls then jump through. DT_PPC_GOT names the GOT.
    if (FindEntry(entries, DT_JMPREL, &value) &&
        (!FindEntry(entries, DT_PPC_GOT, &value) ||
         !SegmentHolding(layout, value, sizeof(Address), true)))
        return false;
#endif
    // The loader's own records in the module are made read-only within the module only.
    if (layout.relroSize != 0 &&
        !SegmentHolding(layout, layout.relroAddress, layout.relroSize, false))
        return false;
    return true;
}

// Whether the module's allocated sections lie where its loaded segments put them: each
// section with bytes in the file part of a segment, at the file offset the segment gives
// it, and each zero-filled one (.bss) past that part. The loader never reads the section
// table, but the linker wrote both from one layout, so a segment whose file part takes in
// the zero-filled data (which then starts out as whatever the file holds there) or leaves
// data out (which then starts out as zeros) has headers that lie. A module without a
// section table has nothing to compare.
bool SectionsAgree(int descriptor, const ElfHeader& header, const ModuleLayout& layout) {
    if (header.e_shoff == 0 || header.e_shnum == 0) return true;
    SectionHeader(&batch)[ProgramHeaderBatch] = Buffers.sections;
    for (size_t first = 0; first < header.e_shnum; first += ProgramHeaderBatch) {
        size_t count = std::min(ProgramHeaderBatch, size_t{header.e_shnum} - first);
        if (!ReadAt(descriptor, batch, count * sizeof(SectionHeader),
                    uint64_t{header.e_shoff} + first * sizeof(SectionHeader)))
            return false;
        for (const SectionHeader& section : std::span(batch, count)) {
            // Thread-local data is laid out per thread, not where its address says.
            if ((section.sh_flags & SHF_ALLOC) == 0 || (section.sh_flags & SHF_TLS) != 0 ||
                section.sh_size == 0)
                continue;
            bool zeroFilled = section.sh_type == SHT_NOBITS;
            const LoadedSegment* load =
                SegmentHolding(layout, section.sh_addr, section.sh_size, !zeroFilled);
            if (!load) return false;
            uint64_t within = section.sh_addr - load->address;
            if (zeroFilled ? within < load->fileSize : section.sh_offset != load->offset + within)
                return false;
        }
    }
    return true;
}

// Reads the slots of the module's init, fini and preinit arrays into `slots`, `count` in
// all, each with the word the file gives; false for an array outside the file's part of
// a loaded segment, not of whole words, or beyond MostCodeSlots.
bool ReadCodeSlots(int descriptor, std::span<const DynamicEntry> entries,
                   const ModuleLayout& layout, CodeSlot (&slots)[MostCodeSlots], size_t* count) {
    constexpr std::pair<int64_t, int64_t> Arrays[] = {{DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                                                      {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
                                                      {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}};
    *count = 0;
    for (const auto& [arrayTag, sizeTag] : Arrays) {
        uint64_t array = 0, arraySize = 0;
        if (!FindEntry(entries, arrayTag, &array) || !FindEntry(entries, sizeTag, &arraySize))
            continue;
        const LoadedSegment* load = SegmentHolding(layout, array, arraySize, true);
        if (!load || arraySize % sizeof(Address) != 0 ||
            arraySize / sizeof(Address) > MostCodeSlots - *count)
            return false;
        auto words = static_cast<size_t>(arraySize / sizeof(Address));
        Address(&read)[MostCodeSlots] = Buffers.slotWords;
        if (!ReadAt(descriptor, read, words * sizeof(Address),
                    load->offset + (array - load->address)))
            return false;
        for (size_t word = 0; word < words; ++word)
            slots[(*count)++] = CodeSlot{array + word * sizeof(Address), read[word]};
    }
    return true;
}

// Whether `address` lies in an executable loaded segment, where an instruction may start.
bool IsCode(const ModuleLayout& layout, uint64_t address) {
    const LoadedSegment* load = SegmentHolding(layout, address, 1, false);
    return load && load->executable && address % InstructionAlignment == 0;
}

// Whether the relocation `record` writes a word within a writable loaded segment, and,
// of a relative one, makes an address within the module, of an indirect one, calls code.
bool RelocationHolds(const ModuleLayout& layout, const Relocation& record) {
    const LoadedSegment* target = SegmentHolding(layout, record.r_offset, sizeof(Address), false);
    if (!target || !target->writable) return false;
    auto addend = static_cast<uint64_t>(record.r_addend);
    const LoadedSegment& lowest = layout.loads[0];
    const LoadedSegment& highest = layout.loads[layout.loadCount - 1];
    switch (RelocationType(record)) {
    case RelativeRelocation: // may point just past the end, as past an array
        return addend >= lowest.address && addend <= highest.address + highest.memorySize;
    case IndirectRelocation:
        return IsCode(layout, addend);
    default:
        return true;
    }
}

// Reads the `size` bytes of RELA records at `address` once, in batches: false when they
// lie outside the file's part of a loaded segment, one of them does not hold
// (RelocationHolds), or one of the first `relativeCount` (DT_RELACOUNT) is no relative
// relocation. A relative record that fills one of `slots` gives that slot its target.
bool RelocationsHold(int descriptor, const ModuleLayout& layout, uint64_t address, uint64_t size,
                     uint64_t relativeCount, std::span<CodeSlot> slots) {
    const LoadedSegment* load = SegmentHolding(layout, address, size, true);
    if (!load || size % sizeof(Relocation) != 0) return false;
    uint64_t offset = load->offset + (address - load->address);
    uint64_t records = size / sizeof(Relocation);
    Relocation(&batch)[RelocationBatch] = Buffers.relocations;
    for (uint64_t first = 0; first < records; first += RelocationBatch) {
        auto count = static_cast<size_t>(std::min<uint64_t>(RelocationBatch, records - first));
        if (!ReadAt(descriptor, batch, count * sizeof(Relocation),
                    offset + first * sizeof(Relocation)))
            return false;
        for (size_t index = 0; index < count; ++index) {
            const Relocation& record = batch[index];
            bool relative = RelocationType(record) == RelativeRelocation;
            if (!RelocationHolds(layout, record)) return false;
            if (first + index < relativeCount && !relative) return false;
            if (!relative) continue;
            for (CodeSlot& slot : slots)
                if (slot.address == record.r_offset)
                    slot.target = static_cast<uint64_t>(record.r_addend);
        }
    }
    return true;
}

// Whether the code the loader calls by the module's word (DT_INIT, DT_FINI, each slot of
// the init and fini arrays) lies in an executable loaded segment, at an address an
// instruction may start at, the records the loader takes as relative relocations
// (DT_RELACOUNT) are such, and every relocation, of the data or of the procedure table,
// holds.
bool CodeEntriesHold(int descriptor, std::span<const DynamicEntry> entries,
                     const ModuleLayout& layout) {
    uint64_t relocations = 0, relocationsSize = 0, relativeCount = 0, value = 0;
    bool relocated = FindEntry(entries, DT_RELA, &relocations) &&
                     FindEntry(entries, DT_RELASZ, &relocationsSize);
    bool counted = FindEntry(entries, DT_RELACOUNT, &relativeCount);
    if (counted && (!relocated || relativeCount > relocationsSize / sizeof(Relocation)))
        return false;
    for (int64_t tag : {DT_INIT, DT_FINI})
        if (FindEntry(entries, tag, &value) && !IsCode(layout, value)) return false;
    CodeSlot(&slots)[MostCodeSlots] = Buffers.slots;
    size_t slotCount = 0;
    if (!ReadCodeSlots(descriptor, entries, layout, slots, &slotCount)) return false;
    if (relocated && !RelocationsHold(descriptor, layout, relocations, relocationsSize,
                                      counted ? relativeCount : 0, std::span(slots, slotCount)))
        return false;
    uint64_t procedures = 0, proceduresSize = 0;
    if (FindEntry(entries, DT_JMPREL, &procedures) &&
        (!FindEntry(entries, DT_PLTRELSZ, &proceduresSize) ||
         !RelocationsHold(descriptor, layout, procedures, proceduresSize, 0, {})))
        return false;
    for (const CodeSlot& slot : std::span(slots, slotCount))
        if (!IsCode(layout, slot.target)) return false;
    return true;
}

// Whether the module's dynamic table lies in the part of a loaded segment that the file
// gives, ends with DT_NULL there, and locates the other tables within loaded segments.
bool DynamicTableHolds(int descriptor, const ModuleLayout& layout) {
    if (!layout.dynamicSeen || layout.dynamicSize < sizeof(DynamicEntry)) return false;
    const LoadedSegment* load =
        SegmentHolding(layout, layout.dynamicAddress, layout.dynamicSize, true);
    if (!load) return false;
    uint64_t offset = load->offset + (layout.dynamicAddress - load->address);
    auto count = static_cast<size_t>(
        std::min<uint64_t>(layout.dynamicSize / sizeof(DynamicEntry), MostDynamicEntries));
    DynamicEntry(&entries)[MostDynamicEntries] = Buffers.entries;
    if (!ReadAt(descriptor, entries, count * sizeof(DynamicEntry), offset)) return false;
    for (size_t used = 0; used < count; ++used)
        if (entries[used].d_tag == DT_NULL)
            return EntriesHold(std::span(entries, used), layout) &&
                   CodeEntriesHold(descriptor, std::span(entries, used), layout);
    return false;
}

} // namespace

uint64_t SealedModuleSize(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    auto size = static_cast<uint64_t>(status.st_size);
    if (size <= SealSize) return 0;
    uint64_t body = size - SealSize;
    char seal[SealSize];
    if (!ReadAt(descriptor, seal, SealSize, body)) return 0;
    constexpr size_t PrefixLength = sizeof SealPrefix - 1;
    if (memcmp(seal, SealPrefix, PrefixLength) != 0 || seal[SealSize - 1] != '\n') return 0;
    unsigned char sealed[DigestSize];
    for (size_t i = 0; i < DigestSize; ++i) {
        int high = HexDigit(seal[PrefixLength + 2 * i]);
        int low = HexDigit(seal[PrefixLength + 2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        sealed[i] = static_cast<unsigned char>(high << 4 | low);
    }

    unsigned char(&chunk)[sizeof Buffers.chunk] = Buffers.chunk;
    Digest digest;
    StartDigest(&digest);
    for (uint64_t done = 0; done < body;) {
        auto part = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, body - done));
        if (!ReadAt(descriptor, chunk, part, done)) return 0;
        AddToDigest(&digest, chunk, part);
        done += part;
    }
    unsigned char found[DigestSize];
    FinishDigest(&digest, found);
    return memcmp(found, sealed, DigestSize) == 0 ? body : 0;
}

size_t ModuleAddressSpan(int descriptor, uint64_t size) {
    ElfHeader header;
    if (!ReadModuleHeader(descriptor, size, &header)) return 0;

    ModuleLayout layout;
    ProgramHeader(&batch)[ProgramHeaderBatch] = Buffers.segments;
    for (size_t first = 0; first < header.e_phnum; first += ProgramHeaderBatch) {
        size_t count = std::min(ProgramHeaderBatch, size_t{header.e_phnum} - first);
        if (!ReadAt(descriptor, batch, count * sizeof(ProgramHeader),
                    uint64_t{header.e_phoff} + first * sizeof(ProgramHeader)))
            return 0;
        for (const ProgramHeader& segment : std::span(batch, count))
            if (!NoteSegment(segment, size, &layout)) return 0;
    }
    // A module without loadable segments, or with more of them than an address space
    // holds, is refused by the loader anyway.
    if (layout.loadCount == 0) return 0;
    const LoadedSegment& lowest = layout.loads[0];
    const LoadedSegment& highest = layout.loads[layout.loadCount - 1];
    uint64_t span = highest.address + highest.memorySize - lowest.address;
    if (span == 0 || span > SIZE_MAX / 2) return 0;
    if (!DynamicTableHolds(descriptor, layout) || !SectionsAgree(descriptor, header, layout))
        return 0;
    return static_cast<size_t>(span);
}
