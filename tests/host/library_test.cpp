// The check of a module before the loader sees it: its seal (SealedModuleSize) and the
// SHA-256 behind it on the real quarnel.library and on copies damaged by a byte; then
// ModuleAddressSpan on copies of the real module without its seal, whole, cut short at
// every length, and with one field of its headers made to name a range past the end of
// the file, or to wrap, or to be of another build. Each header is edited as this
// build's own structure, as the check reads it.

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "tool_run.h"

namespace {

using tooltest::TempFolder;

constexpr bool WideElf = sizeof(void*) == 8;
using ElfHeader = std::conditional_t<WideElf, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<WideElf, Elf64_Phdr, Elf32_Phdr>;
using DynamicEntry = std::conditional_t<WideElf, Elf64_Dyn, Elf32_Dyn>;
using Offset = decltype(ProgramHeader{}.p_offset);
constexpr Offset MaximumOffset = ~Offset{0};

// The real module's bytes, and its headers as this build reads them.
struct Module {
    std::string bytes;

    ElfHeader Header() const {
        ElfHeader header;
        memcpy(&header, bytes.data(), sizeof header);
        return header;
    }
    void SetHeader(const ElfHeader& header) { memcpy(bytes.data(), &header, sizeof header); }

    ProgramHeader Segment(size_t index) const {
        ProgramHeader segment;
        memcpy(&segment, bytes.data() + Header().e_phoff + index * sizeof segment, sizeof segment);
        return segment;
    }
    void SetSegment(size_t index, const ProgramHeader& segment) {
        memcpy(bytes.data() + Header().e_phoff + index * sizeof segment, &segment, sizeof segment);
    }

    // The dynamic table's entry of `tag`, found in the file at the dynamic segment's offset;
    // its index, or the count of entries when there is none.
    size_t EntryIndex(int64_t tag) const {
        size_t index = 0;
        for (DynamicEntry entry = Entry(0); entry.d_tag != DT_NULL; entry = Entry(++index))
            if (entry.d_tag == tag) return index;
        return index;
    }
    DynamicEntry Entry(size_t index) const {
        DynamicEntry entry;
        memcpy(&entry, bytes.data() + EntryOffset(index), sizeof entry);
        return entry;
    }
    void SetEntry(size_t index, const DynamicEntry& entry) {
        memcpy(bytes.data() + EntryOffset(index), &entry, sizeof entry);
    }
    size_t EntryOffset(size_t index) const {
        return Segment(First(PT_DYNAMIC)).p_offset + index * sizeof(DynamicEntry);
    }

    // The index of the first segment of `type`, and of the last.
    size_t First(uint32_t type) const {
        for (size_t index = 0; index < Header().e_phnum; ++index)
            if (Segment(index).p_type == type) return index;
        ADD_FAILURE() << "the module has no segment of type " << type;
        return 0;
    }
    size_t Last(uint32_t type) const {
        for (size_t index = Header().e_phnum; index-- > 0;)
            if (Segment(index).p_type == type) return index;
        ADD_FAILURE() << "the module has no segment of type " << type;
        return 0;
    }
};

// The real module as the build sealed it, and without its seal.
std::string SealedModule() { return tooltest::ReadFile(LIBRARY_PATH); }
Module RealModule() {
    std::string bytes = SealedModule();
    return Module{bytes.substr(0, bytes.size() - SealSize)};
}

// ModuleAddressSpan of `bytes`, written as a file of their own.
size_t SpanOf(const TempFolder& folder, const std::string& bytes) {
    const std::string path = (folder.path / "module").string();
    WriteFile(path, bytes);
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    size_t span = ModuleAddressSpan(descriptor, bytes.size());
    close(descriptor);
    return span;
}

// SealedModuleSize of `bytes`, written as a file of their own.
uint64_t SealedSizeOf(const TempFolder& folder, const std::string& bytes) {
    const std::string path = (folder.path / "sealed").string();
    WriteFile(path, bytes);
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    uint64_t size = SealedModuleSize(descriptor);
    close(descriptor);
    return size;
}

// The SHA-256 of `text` in lower-case hexadecimal, added in parts of `part` bytes.
std::string HexDigest(const std::string& text, size_t part) {
    Digest digest;
    StartDigest(&digest);
    for (size_t done = 0; done < text.size(); done += part)
        AddToDigest(&digest, reinterpret_cast<const unsigned char*>(text.data()) + done,
                    std::min(part, text.size() - done));
    unsigned char value[DigestSize];
    FinishDigest(&digest, value);
    std::string hex;
    for (unsigned char byte : value) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

TEST(ModuleSealTest, TheDigestIsSha256InAnyParts) {
    // The test vectors of the standard: one block, two blocks, many, and none.
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& test : cases)
        for (size_t part : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}})
            EXPECT_EQ(HexDigest(test.text, part), test.digest)
                << test.text.size() << " bytes in parts of " << part;
}

TEST(ModuleSealTest, TheBuildsSealHoldsAndADamagedByteBreaksIt) {
    // The build wrote the seal with CMake's SHA-256; the tool's own must agree with it.
    TempFolder folder;
    const std::string sealed = SealedModule();
    const size_t body = sealed.size() - SealSize;
    EXPECT_EQ(SealedSizeOf(folder, sealed), body);
    EXPECT_EQ(sealed.substr(body),
              std::string(SealPrefix) + HexDigest(sealed.substr(0, body), 4096) + "\n");

    // One bit of the module or of its seal changed, wherever it lies.
    for (size_t at : {size_t{0}, size_t{5}, size_t{100}, body / 2, body - 1, body,
                      body + sizeof SealPrefix, sealed.size() - 2, sealed.size() - 1}) {
        std::string damaged = sealed;
        damaged[at] = static_cast<char>(damaged[at] ^ 1);
        EXPECT_EQ(SealedSizeOf(folder, damaged), 0u) << "byte " << at;
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string upper = sealed;
    for (size_t at = body + sizeof SealPrefix - 1; at < sealed.size() - 1; ++at)
        upper[at] = static_cast<char>(toupper(static_cast<unsigned char>(upper[at])));
    const Case cases[] = {
        {"no seal", sealed.substr(0, body)},
        {"the seal without its newline", sealed.substr(0, sealed.size() - 1)},
        {"a seal alone", sealed.substr(body)},
        {"a byte more after the seal", sealed + "\n"},
        {"the seal twice", sealed + sealed.substr(body)},
        {"the digest in capitals", upper},
        {"nothing", ""},
    };
    for (const Case& test : cases) EXPECT_EQ(SealedSizeOf(folder, test.bytes), 0u) << test.what;
}

// ModuleAddressSpan of the real module with `header` as its ELF header.
size_t SpanWithHeader(const TempFolder& folder, const ElfHeader& header) {
    Module module = RealModule();
    module.SetHeader(header);
    return SpanOf(folder, module.bytes);
}

TEST(ModuleCheckTest, TheRealModuleSpansItsLoadableSegments) {
    TempFolder folder;
    Module module = RealModule();
    // The loadable segments, from the lowest address to the end of the highest.
    uint64_t lowest = UINT64_MAX, highest = 0;
    for (size_t index = 0; index < module.Header().e_phnum; ++index) {
        ProgramHeader segment = module.Segment(index);
        if (segment.p_type != PT_LOAD) continue;
        lowest = std::min<uint64_t>(lowest, segment.p_vaddr);
        highest = std::max<uint64_t>(highest, uint64_t{segment.p_vaddr} + segment.p_memsz);
    }
    ASSERT_LT(lowest, highest);
    EXPECT_EQ(SpanOf(folder, module.bytes), highest - lowest);
}

TEST(ModuleCheckTest, AModuleCutShortAnywhereIsRefused) {
    TempFolder folder;
    const std::string path = (folder.path / "module").string();
    const std::string whole = RealModule().bytes;
    WriteFile(path, whole);
    // Cut by one byte more each time, from the last byte to the first.
    int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    for (size_t length = whole.size(); length-- > 0;) {
        ASSERT_EQ(ftruncate(descriptor, static_cast<off_t>(length)), 0);
        ASSERT_EQ(ModuleAddressSpan(descriptor, length), 0u) << "cut at " << length;
    }
    close(descriptor);
}

TEST(ModuleCheckTest, AHeaderOfAnotherBuildIsRefused) {
    TempFolder folder;
    struct Case {
        const char* what;
        size_t at;           // the byte of e_ident changed
        unsigned char value; // what it becomes
    };
    const Case cases[] = {
        {"no ELF magic", EI_MAG3, 'G'},
        {"the other class", EI_CLASS, WideElf ? ELFCLASS32 : ELFCLASS64},
        {"the other byte order", EI_DATA,
         std::endian::native == std::endian::little ? ELFDATA2MSB : ELFDATA2LSB},
        {"another ELF version", EI_VERSION, EV_CURRENT + 1},
    };
    for (const Case& test : cases) {
        Module module = RealModule();
        module.bytes[test.at] = static_cast<char>(test.value);
        EXPECT_EQ(SpanOf(folder, module.bytes), 0u) << test.what;
    }

    ElfHeader executable = RealModule().Header();
    executable.e_type = ET_EXEC;
    EXPECT_EQ(SpanWithHeader(folder, executable), 0u) << "an executable";

    ElfHeader foreign = RealModule().Header();
    foreign.e_machine = foreign.e_machine == EM_PPC ? EM_X86_64 : EM_PPC;
    EXPECT_EQ(SpanWithHeader(folder, foreign), 0u) << "another machine";
}

TEST(ModuleCheckTest, HeaderTablesPastTheEndOrOfAnotherShapeAreRefused) {
    TempFolder folder;
    const Offset size = static_cast<Offset>(RealModule().bytes.size());
    struct Case {
        const char* what;
        Offset phoff, shoff;       // 0: as they are
        uint16_t phnum, phentsize; // 0: as they are
        uint16_t shentsize;        // 0: as it is
    };
    const Case cases[] = {
        {"program headers from the end on", size, 0, 0, 0, 0},
        {"program headers at the largest offset", MaximumOffset, 0, 0, 0, 0},
        {"more program headers than the file holds", 0, 0, 0xfffe, 0, 0},
        {"program headers of another size", 0, 0, 0, sizeof(ProgramHeader) + 8, 0},
        {"section headers from the end on", 0, size, 0, 0, 0},
        {"section headers at the largest offset", 0, MaximumOffset, 0, 0, 0},
        {"section headers of another size", 0, 0, 0, 0, 1},
    };
    for (const Case& test : cases) {
        ElfHeader header = RealModule().Header();
        if (test.phoff) header.e_phoff = test.phoff;
        if (test.shoff) header.e_shoff = test.shoff;
        if (test.phnum) header.e_phnum = test.phnum;
        if (test.phentsize) header.e_phentsize = test.phentsize;
        if (test.shentsize) header.e_shentsize = test.shentsize;
        EXPECT_EQ(SpanWithHeader(folder, header), 0u) << test.what;
    }

    ElfHeader none = RealModule().Header();
    none.e_phnum = 0;
    EXPECT_EQ(SpanWithHeader(folder, none), 0u) << "no program headers";
}

TEST(ModuleCheckTest, ASegmentPastTheEndOrWrappingIsRefused) {
    TempFolder folder;
    const Offset size = static_cast<Offset>(RealModule().bytes.size());
    struct Case {
        const char* what;
        uint32_t type;         // the first segment of this type is changed
        Offset offset, length; // its file range
    };
    const Case cases[] = {
        {"a loadable segment one byte past the end", PT_LOAD, 0, size + 1},
        {"a loadable segment from the end on", PT_LOAD, size, 1},
        {"a loadable segment longer than the file", PT_LOAD, 2, MaximumOffset},
        {"a loadable segment whose end wraps", PT_LOAD, MaximumOffset, 2},
        {"the dynamic segment past the end", PT_DYNAMIC, size - 8, 16},
        {"the dynamic segment whose end wraps", PT_DYNAMIC, MaximumOffset, 2},
    };
    for (const Case& test : cases) {
        Module module = RealModule();
        size_t index = module.First(test.type);
        ProgramHeader segment = module.Segment(index);
        segment.p_offset = test.offset;
        segment.p_filesz = test.length;
        module.SetSegment(index, segment);
        EXPECT_EQ(SpanOf(folder, module.bytes), 0u) << test.what;
    }

    // The file's range exactly to its end is all there: the last loaded segment's, which
    // may grow in memory as far as it likes, where an earlier one would reach the next.
    // Without a section table, as the sections would no longer lie where it says.
    Module last = RealModule();
    size_t index = last.Last(PT_LOAD);
    ProgramHeader segment = last.Segment(index);
    segment.p_filesz = size - segment.p_offset;
    segment.p_memsz = std::max(segment.p_memsz, segment.p_filesz);
    last.SetSegment(index, segment);
    ElfHeader header = last.Header();
    header.e_shoff = 0;
    header.e_shnum = 0;
    last.SetHeader(header);
    EXPECT_GT(SpanOf(folder, last.bytes), 0u) << "a segment to the end of the file";
}

TEST(ModuleCheckTest, ASegmentThatDisagreesWithItsSectionsIsRefused) {
    // The writable segment's file part taking in the zero-filled .bss, which would start
    // out as the bytes after it in the file, or ending short of its data, which would
    // start out as zeros; or the segment moved in the file under its sections.
    TempFolder folder;
    struct Case {
        const char* what;
        void (*change)(ProgramHeader&);
    };
    const Case cases[] = {
        {"the file part over the zero-filled data",
         [](ProgramHeader& s) { s.p_filesz = s.p_memsz; }},
        {"the file part short of the data", [](ProgramHeader& s) { s.p_filesz -= 4; }},
        {"the segment a page further in the file", [](ProgramHeader& s) { s.p_offset -= 0x1000; }},
    };
    ASSERT_GT(RealModule().Segment(RealModule().Last(PT_LOAD)).p_memsz,
              RealModule().Segment(RealModule().Last(PT_LOAD)).p_filesz)
        << "the real module has zero-filled data";
    for (const Case& test : cases) {
        Module module = RealModule();
        size_t index = module.Last(PT_LOAD);
        ProgramHeader segment = module.Segment(index);
        test.change(segment);
        module.SetSegment(index, segment);
        EXPECT_EQ(SpanOf(folder, module.bytes), 0u) << test.what;
    }
    // The same change without a section table is not seen: nothing tells it.
    Module bare = RealModule();
    ElfHeader header = bare.Header();
    header.e_shoff = 0;
    header.e_shnum = 0;
    bare.SetHeader(header);
    EXPECT_GT(SpanOf(folder, bare.bytes), 0u);
}

TEST(ModuleCheckTest, AModuleWithoutLoadableSegmentsOrWithAWrappingOneIsRefused) {
    TempFolder folder;
    Module none = RealModule();
    for (size_t index = 0; index < none.Header().e_phnum; ++index) {
        ProgramHeader segment = none.Segment(index);
        if (segment.p_type == PT_LOAD) segment.p_type = PT_NOTE;
        none.SetSegment(index, segment);
    }
    EXPECT_EQ(SpanOf(folder, none.bytes), 0u) << "no loadable segment";

    Module wrapping = RealModule();
    size_t index = wrapping.First(PT_LOAD);
    ProgramHeader segment = wrapping.Segment(index);
    segment.p_vaddr = static_cast<decltype(segment.p_vaddr)>(MaximumOffset - 4);
    segment.p_memsz = 16;
    wrapping.SetSegment(index, segment);
    EXPECT_EQ(SpanOf(folder, wrapping.bytes), 0u) << "addresses that wrap";
}

TEST(ModuleCheckTest, SegmentsTheLoaderWouldTripOverAreRefused) {
    TempFolder folder;
    struct Case {
        const char* what;
        uint32_t type; // the first segment of this type is changed
        void (*change)(ProgramHeader&);
    };
    const Case cases[] = {
        {"the dynamic table a page past every segment", PT_DYNAMIC,
         [](ProgramHeader& s) { s.p_vaddr += 0x100000; }},
        {"no dynamic table", PT_DYNAMIC, [](ProgramHeader& s) { s.p_type = PT_NULL; }},
        {"a loaded segment larger in the file than in memory", PT_LOAD,
         [](ProgramHeader& s) { s.p_memsz = s.p_filesz - 1; }},
        {"the first loaded segment over the next", PT_LOAD,
         [](ProgramHeader& s) { s.p_memsz += 0x100000; }},
        {"read-only relocations past the loaded segments", PT_GNU_RELRO,
         [](ProgramHeader& s) { s.p_memsz += 0x100000; }},
    };
    for (const Case& test : cases) {
        Module module = RealModule();
        size_t index = module.First(test.type);
        ProgramHeader segment = module.Segment(index);
        test.change(segment);
        module.SetSegment(index, segment);
        EXPECT_EQ(SpanOf(folder, module.bytes), 0u) << test.what;
    }
}

TEST(ModuleCheckTest, ADynamicTableThatPointsAstrayIsRefused) {
    // Each an entry of the real module's dynamic table given another value, or another tag.
    TempFolder folder;
    struct Case {
        const char* what;
        int64_t tag;          // the entry changed
        int64_t newTag;       // its new tag
        uint64_t valueChange; // added to its value
    };
    const Case cases[] = {
        {"the string table past the segments", DT_STRTAB, DT_STRTAB, 0x100000},
        {"the symbol table past the segments", DT_SYMTAB, DT_SYMTAB, 0x100000},
        {"relocations past the segments", DT_RELASZ, DT_RELASZ, 0x100000},
        {"a library name past the string table", DT_NEEDED, DT_NEEDED, 0x100000},
        {"symbols of another size", DT_SYMENT, DT_SYMENT, 1},
        {"more relative relocations than there are", DT_RELACOUNT, DT_RELACOUNT, 1000},
        {"relative relocations that are not", DT_RELACOUNT, DT_RELACOUNT, 1},
        {"the finalizers' array one slot longer", DT_FINI_ARRAYSZ, DT_FINI_ARRAYSZ, sizeof(void*)},
        {"a string table without its size", DT_STRSZ, DT_DEBUG, 0},
        {"a procedure table of no known kind", DT_PLTREL, DT_DEBUG, 0},
#if !defined(__x86_64__) // where instructions are 4 bytes apart
        {"an initializer that starts within an instruction", DT_INIT, DT_INIT, 1},
#endif
#if defined(__powerpc__) && !defined(__powerpc64__)
        {"a procedure table of the old kind", DT_PPC_GOT, DT_DEBUG, 0},
#endif
    };
    for (const Case& test : cases) {
        Module module = RealModule();
        size_t index = module.EntryIndex(test.tag);
        DynamicEntry entry = module.Entry(index);
        ASSERT_EQ(entry.d_tag, test.tag) << test.what;
        entry.d_tag = static_cast<decltype(entry.d_tag)>(test.newTag);
        entry.d_un.d_val += static_cast<decltype(entry.d_un.d_val)>(test.valueChange);
        module.SetEntry(index, entry);
        EXPECT_EQ(SpanOf(folder, module.bytes), 0u) << test.what;
    }
    // The same table unchanged is a module.
    EXPECT_GT(SpanOf(folder, RealModule().bytes), 0u);
}

TEST(ModuleCheckTest, RelocationsThatWriteOutsideTheWritableSegmentsAreRefused) {
    // The first record of the data's relocations, or of the procedure table's, changed.
    using Relocation = std::conditional_t<WideElf, Elf64_Rela, Elf32_Rela>;
    TempFolder folder;
    struct Case {
        const char* what;
        int64_t table;        // DT_RELA or DT_JMPREL
        uint64_t targetShift; // added to r_offset
        uint64_t addendShift; // added to r_addend
    };
    const Case cases[] = {
        {"a relocation of the data into the code's first page", DT_RELA, 0, 0},
        {"a relocation of the data past the segments", DT_RELA, 0x100000, 0},
        {"a relative address past the segments", DT_RELA, 0, 0x100000},
        {"a relocation of the procedure table past the segments", DT_JMPREL, 0x100000, 0},
    };
    for (const Case& test : cases) {
        Module module = RealModule();
        uint64_t table = module.Entry(module.EntryIndex(test.table)).d_un.d_ptr;
        // The table lies in the first loaded segment, whose addresses are its offsets.
        ProgramHeader first = module.Segment(module.First(PT_LOAD));
        ASSERT_EQ(first.p_vaddr, first.p_offset);
        Relocation record;
        memcpy(&record, module.bytes.data() + table, sizeof record);
        record.r_offset =
            test.targetShift == 0 && test.addendShift == 0
                ? static_cast<decltype(record.r_offset)>(sizeof(ElfHeader))
                : record.r_offset + static_cast<decltype(record.r_offset)>(test.targetShift);
        record.r_addend += static_cast<decltype(record.r_addend)>(test.addendShift);
        memcpy(module.bytes.data() + table, &record, sizeof record);
        EXPECT_EQ(SpanOf(folder, module.bytes), 0u) << test.what;
    }
    // Relocations of a kind this build never makes, in the first of the spare entries that
    // the linker leaves at the table's end.
    for (int64_t tag : {DT_REL, DT_RELR, DT_TEXTREL}) {
        Module module = RealModule();
        size_t index = module.EntryIndex(DT_NULL);
        ASSERT_LT((index + 2) * sizeof(DynamicEntry),
                  module.Segment(module.First(PT_DYNAMIC)).p_filesz);
        DynamicEntry entry = module.Entry(index);
        entry.d_tag = static_cast<decltype(entry.d_tag)>(tag);
        module.SetEntry(index, entry);
        EXPECT_EQ(SpanOf(folder, module.bytes), 0u) << "tag " << tag;
    }
}

TEST(ModuleSealTest, OnlyARegularFileIsAModule) {
    TempFolder folder;
    const std::string fifo = (folder.path / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, folder.path.string(), std::string("/dev/zero")}) {
        int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(descriptor, 0) << path;
        EXPECT_EQ(SealedModuleSize(descriptor), 0u) << path;
        close(descriptor);
    }
}

} // namespace
