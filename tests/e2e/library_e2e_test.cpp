// quarnel.library that does not open: a copy of the real executable with something
// other than a good module, or nothing, at libs/quarnel.library beside it. Standard
// output holds the library's message and nothing else, standard error one line with
// the module tried and the reason, and the run ends with 20: never by a signal, and
// never by waiting (every run here is bounded by `timeout`, whose 124 would show it).
// A module damaged anywhere fails its seal; one built wrong, damaged and sealed again,
// meets the header checks and the guard of the module's code.

#include <bit>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "tally_run.h"
#include "tally_version.h"

namespace {

const std::string NotFound = "Datei oder Verzeichnis nicht gefunden";
const std::string NotAModule = "Kein ladbares Modul";
const std::string Trap = std::string(
#if defined(__x86_64__)
    "\xcc" // int3
#elif defined(__aarch64__)
    "\x00\x00\x20\xd4", 4 // brk #0
#elif defined(__powerpc__)
    "\x7f\xe0\x00\x08" // trap
#endif
);

constexpr bool WideElf = sizeof(void*) == 8;
using ElfHeader = std::conditional_t<WideElf, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<WideElf, Elf64_Phdr, Elf32_Phdr>;
using DynamicEntry = std::conditional_t<WideElf, Elf64_Dyn, Elf32_Dyn>;

// `body` with the seal the build gives a module: the line of SealPrefix and its SHA-256.
std::string Sealed(const std::string& body) {
    Digest digest;
    StartDigest(&digest);
    AddToDigest(&digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    unsigned char value[DigestSize];
    FinishDigest(&digest, value);
    std::string seal = SealPrefix;
    for (unsigned char byte : value) {
        seal += "0123456789abcdef"[byte >> 4];
        seal += "0123456789abcdef"[byte & 15];
    }
    return body + seal + "\n";
}

// The real module without its seal.
std::string ModuleBody() {
    std::string bytes = tooltest::ReadFile(LIBRARY_PATH);
    return bytes.substr(0, bytes.size() - SealSize);
}

// folder/
//   tally                   a copy of the tool
//   a.txt
//   libs/quarnel.library    what the test puts there
class LibraryTest : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(TALLY_PATH, folder.path / "tally");
        WriteFile(folder.path / "a.txt", "one two\n");
        std::filesystem::create_directory(folder.path / "libs");
    }

    std::filesystem::path Module() const { return folder.path / "libs" / "quarnel.library"; }

    // Puts the first `length` bytes of the real module, with `patch` over the bytes
    // from `offset` on, in the module's place.
    void PlantModule(size_t length, size_t offset = 0, const std::string& patch = "") const {
        std::string bytes = tooltest::ReadFile(LIBRARY_PATH).substr(0, length);
        bytes.replace(offset, patch.size(), patch);
        WriteFile(Module(), bytes);
    }

    RunResult RunCopy() const { return RunShell(folder.path, "timeout 10 ./tally a.txt"); }

    // The run ends as when no library opens, for `reason`.
    void ExpectRefused(const std::string& reason) const {
        RunResult run = RunCopy();
        EXPECT_EQ(run.output, LibraryMessage);
        EXPECT_EQ(run.errors, LibraryFailure(LibraryBeside(folder.path), reason));
        EXPECT_EQ(run.exitCode, 20);
    }

    TempFolder folder;
};

const std::string WholeReport =
    Banner + "a.txt                  8             2             1\n" + Footer(10, "8", "2", "1");

TEST_F(LibraryTest, TheRealModuleAndALinkToItOpen) {
    PlantModule(std::string::npos);
    RunResult run = RunCopy();
    EXPECT_EQ(run.output, WholeReport);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 0);

    std::filesystem::remove(Module());
    std::filesystem::create_symlink(LIBRARY_PATH, Module());
    run = RunCopy();
    EXPECT_EQ(run.output, WholeReport);
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(LibraryTest, AMissingModuleIsNotFound) {
    ExpectRefused(NotFound);

    std::filesystem::remove(folder.path / "libs");
    ExpectRefused(NotFound);

    WriteFile(folder.path / "libs", "a file, not a folder\n");
    ExpectRefused(NotFound);
}

TEST_F(LibraryTest, AModuleCutShortIsNoModuleWhereverItIsCut) {
    // Every cut: within the ELF header, within the program headers, within the
    // segments the loader maps (1,000 to 12,000 bytes ended the run by SIGBUS), and
    // within the section headers at the end.
    const auto size = static_cast<size_t>(std::filesystem::file_size(LIBRARY_PATH));
    std::vector<size_t> cuts = {0, 1, 4, 16, 51, 52, 63, 64, 65, 500, size - 64, size - 1};
    for (size_t cut = 1000; cut < size; cut += 1000) cuts.push_back(cut);
    for (size_t cut : cuts) {
        SCOPED_TRACE("the first " + std::to_string(cut) + " bytes of " + std::to_string(size));
        PlantModule(cut);
        ExpectRefused(NotAModule);
    }
}

TEST_F(LibraryTest, WhatIsNoModuleOfThisBuildIsRefused) {
    // The header's class, byte order, type and machine, each made another's.
    const bool wide = sizeof(void*) == 8;
    const char otherClass = wide ? '\1' : '\2';
    const char otherOrder = std::endian::native == std::endian::little ? '\2' : '\1';
    struct Patch {
        const char* what;
        size_t offset;
        std::string bytes;
    };
    const std::vector<Patch> patches = {
        {"no ELF magic", 0, "\177ELG"},
        {"the other class", 4, std::string(1, otherClass)},
        {"the other byte order", 5, std::string(1, otherOrder)},
        {"an executable, not a shared object", 16, std::string("\2\2", 2)},
        {"another machine", 18, "\377\377"},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.what);
        // Damaged, its seal fails; built so, the header check refuses it.
        PlantModule(std::string::npos, patch.offset, patch.bytes);
        ExpectRefused(NotAModule);
        std::string body = ModuleBody();
        body.replace(patch.offset, patch.bytes.size(), patch.bytes);
        WriteFile(Module(), Sealed(body));
        ExpectRefused(NotAModule);
    }
}

TEST_F(LibraryTest, AModuleWhoseConstructorTrapsIsNoModule) {
    // A breakpoint at the first instruction of the code the loader runs first (DT_INIT),
    // sealed as if built so: SIGTRAP inside the loader's call.
    std::string body = ModuleBody();
    ElfHeader header;
    memcpy(&header, body.data(), sizeof header);
    uint64_t init = 0;
    size_t dynamicOffset = 0;
    std::vector<ProgramHeader> loads;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment;
        memcpy(&segment, body.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD) loads.push_back(segment);
        if (segment.p_type == PT_DYNAMIC) dynamicOffset = static_cast<size_t>(segment.p_offset);
    }
    for (size_t at = dynamicOffset;; at += sizeof(DynamicEntry)) {
        DynamicEntry entry;
        memcpy(&entry, body.data() + at, sizeof entry);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_INIT) init = entry.d_un.d_ptr;
    }
    ASSERT_NE(init, 0u);
    for (const ProgramHeader& load : loads)
        if (init >= load.p_vaddr && init < load.p_vaddr + load.p_filesz)
            body.replace(static_cast<size_t>(load.p_offset + (init - load.p_vaddr)), Trap.size(),
                         Trap);
    WriteFile(Module(), Sealed(body));
    ExpectRefused(NotAModule);
}

TEST_F(LibraryTest, AModuleThatFaultsWhenCalledEndsTheRunWithItsLine) {
    // It opens; the first row's count faults in FormatNumber, at an address never mapped,
    // or once it has run the stack out.
    for (const char* module : {FAULTING_LIBRARY_PATH, OVERFLOWING_LIBRARY_PATH}) {
        SCOPED_TRACE(module);
        std::filesystem::copy_file(module, Module(),
                                   std::filesystem::copy_options::overwrite_existing);
        RunResult run = RunCopy();
        EXPECT_EQ(run.output, Banner + "a.txt      "); // the name column, then the fault
        EXPECT_EQ(run.errors, "tally: " + LibraryBeside(folder.path) +
                                  ": Bibliotheksaufruf fehlgeschlagen: " + NotAModule + "\n");
        EXPECT_EQ(run.exitCode, 20);
    }
}

TEST_F(LibraryTest, AnotherObjectInTheModulesPlaceIsNoModule) {
    struct Stand {
        const char* what;
        const char* command; // makes it at libs/quarnel.library
    };
    const std::vector<Stand> stands = {
        {"an empty file", ": > libs/quarnel.library"},
        {"a text file", "printf 'no module\\n' > libs/quarnel.library"},
        {"a folder", "mkdir libs/quarnel.library"},
        {"a FIFO without a writer", "mkfifo libs/quarnel.library"},
        {"a device", "ln -s /dev/zero libs/quarnel.library"},
    };
    for (const Stand& stand : stands) {
        SCOPED_TRACE(stand.what);
        std::filesystem::remove_all(Module());
        ASSERT_EQ(RunShell(folder.path, stand.command).exitCode, 0);
        ExpectRefused(NotAModule);
    }
}

TEST_F(LibraryTest, AModuleWithoutTheLibrarysEntryIsNoModule) {
    std::filesystem::copy_file(NO_ENTRY_LIBRARY_PATH, Module());
    ExpectRefused(NotAModule);
}

TEST_F(LibraryTest, AnOlderVersionIsNamedWithTheVersionAsked) {
    std::filesystem::copy_file(OLD_LIBRARY_PATH, Module());
    ExpectRefused("Version " + std::to_string(QuarnelVersion - 1) + " ist älter als " +
                  std::to_string(QuarnelVersion));
}

// The real module with the header of its dynamic segment changed by `change`, sealed as
// if it were built so.
template <typename Change>
std::string WithDynamicHeader(Change change) {
    std::string bytes = ModuleBody();
    ElfHeader header;
    memcpy(&header, bytes.data(), sizeof header);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        size_t at = header.e_phoff + i * sizeof(ProgramHeader);
        ProgramHeader segment;
        memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type != PT_DYNAMIC) continue;
        change(segment);
        memcpy(bytes.data() + at, &segment, sizeof segment);
    }
    return Sealed(bytes);
}

TEST_F(LibraryTest, ADynamicTableOutsideTheLoadedSegmentsIsNoModule) {
    // Every file range in bounds, but the table the loader reads lies a page further on
    // in memory than any segment reaches: a SIGSEGV inside the loader.
    WriteFile(Module(),
              WithDynamicHeader([](ProgramHeader& dynamic) { dynamic.p_vaddr += 0x1000; }));
    ExpectRefused(NotAModule);
    WriteFile(Module(),
              WithDynamicHeader([](ProgramHeader& dynamic) { dynamic.p_type = PT_NULL; }));
    ExpectRefused(NotAModule);
}

TEST_F(LibraryTest, AModuleRewrittenUnderTheRunDoesNotReachIt) {
    // The run has loaded the module and counted a.txt when the module is cut to nothing
    // and rewritten in place, as cp over it does, while the run waits for the FIFO's
    // data; the row that follows calls the module again.
    PlantModule(std::string::npos);
    const std::string script =
        "mkfifo f; (timeout 20 ./tally a.txt f >out 2>err; echo $? >code) & "
        "for i in $(seq 400); do grep -q '^a.txt ' out 2>/dev/null && break; sleep 0.05; done; "
        ": > libs/quarnel.library; cat " +
        Quoted(OLD_LIBRARY_PATH) +
        " > libs/quarnel.library; "
        "echo 'x y' > f; wait; cat out; cat err >&2; exit $(cat code)";
    RunResult run = RunShell(folder.path, script);
    EXPECT_EQ(run.output, Banner + Row("a.txt", 10, "8", "2", "1") + Row("f", 10, "4", "2", "1") +
                              Footer(10, "12", "4", "2"));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(LibraryTest, UnderATightStackLimitTheLoadEndsWithTheMemoryMessage) {
    // A 16 KiB stack limit, a long pattern and an environment of a growing size, without
    // address randomisation so that each run lays out its stack alike: wherever the
    // system's start of the program (the version screen, which loads no module, with as
    // many bytes of arguments and environment) still gets to main, the module's check and
    // load stay within the stack, and the run ends with the memory message and 20, as
    // with a short pattern: from the library, or from the expansion once it has loaded.
#if defined(TALLY_EMULATED) || defined(TALLY_SANITIZE_BUILD)
    GTEST_SKIP() << "the emulator and the sanitizers have stacks of their own";
#endif
    if (RunShell(folder.path, "setarch -R true").exitCode != 0)
        GTEST_SKIP() << "setarch -R (no address randomisation) is not allowed here";
    PlantModule(std::string::npos);
    const std::string pattern = std::string(2000, 'x') + "|";
    const std::string noMemory = "Nicht genügend Speicher verfügbar";
    int started = 0;
    for (size_t padding = 0; padding <= 10000; padding += 256) {
        SCOPED_TRACE("an environment of " + std::to_string(padding) + " bytes");
        auto limited = [&](size_t bytes, const std::string& argument) {
            return RunShell(folder.path, "setarch -R env -i PAD=" + std::string(bytes, 'p') +
                                             " prlimit --stack=16384 ./tally " + Quoted(argument));
        };
        if (limited(padding + pattern.size() - 1, "?").exitCode != 0) continue;
        ++started;
        RunResult run = limited(padding, pattern);
        bool fromLibrary = run.output == LibraryMessage &&
                           run.errors == LibraryFailure(LibraryBeside(folder.path), noMemory);
        bool fromExpansion =
            run.output == Banner &&
            run.errors == "tally: Die Argumente konnten nicht erweitert werden: " + noMemory + "\n";
        EXPECT_TRUE(fromLibrary || fromExpansion) << run.output << run.errors;
        EXPECT_EQ(run.exitCode, 20);
    }
    EXPECT_GT(started, 0);
}

// The parts of the real module (without its seal) that mutants change: file ranges of
// each kind, and whether a mutant of the kind is also sealed again, as if built so.
struct MutantKind {
    const char* name;
    std::vector<std::pair<size_t, size_t>> ranges; // offset and length of each range
    bool resealed;                                 // some of its mutants are sealed again
};

// The file offset of the address `address` of the module `body`; 0 where none holds it.
size_t FileOffsetOf(const std::string& body, const ElfHeader& header, uint64_t address) {
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment;
        memcpy(&segment, body.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address < segment.p_vaddr + segment.p_filesz)
            return static_cast<size_t>(segment.p_offset + (address - segment.p_vaddr));
    }
    return 0;
}

std::vector<MutantKind> MutantKinds(const std::string& body, size_t sealedSize) {
    ElfHeader header;
    memcpy(&header, body.data(), sizeof header);
    std::vector<MutantKind> kinds = {
        {"random bytes", {{0, sealedSize}}, false},
        {"the ELF header", {{0, sizeof header}}, true},
        {"program headers", {{header.e_phoff, header.e_phnum * sizeof(ProgramHeader)}}, true},
        {"section headers", {{header.e_shoff, header.e_shnum * size_t{header.e_shentsize}}}, true},
        {"the dynamic table", {}, true},
        {"relocations", {}, true},
        {"code bytes", {}, false},
    };
    size_t dynamicOffset = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment;
        memcpy(&segment, body.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_DYNAMIC) {
            dynamicOffset = segment.p_offset;
            kinds[4].ranges.push_back({segment.p_offset, segment.p_filesz});
        }
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
            kinds[6].ranges.push_back({segment.p_offset, segment.p_filesz});
    }
    uint64_t rela = 0, relaSize = 0, plt = 0, pltSize = 0;
    for (size_t at = dynamicOffset;; at += sizeof(DynamicEntry)) {
        DynamicEntry entry;
        memcpy(&entry, body.data() + at, sizeof entry);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_RELA) rela = entry.d_un.d_ptr;
        if (entry.d_tag == DT_RELASZ) relaSize = entry.d_un.d_val;
        if (entry.d_tag == DT_JMPREL) plt = entry.d_un.d_ptr;
        if (entry.d_tag == DT_PLTRELSZ) pltSize = entry.d_un.d_val;
    }
    if (relaSize != 0)
        kinds[5].ranges.push_back(
            {FileOffsetOf(body, header, rela), static_cast<size_t>(relaSize)});
    if (pltSize != 0)
        kinds[5].ranges.push_back({FileOffsetOf(body, header, plt), static_cast<size_t>(pltSize)});
    return kinds;
}

TEST_F(LibraryTest, DamagedOrBuiltWrongMutantsNeverEndTheRunBySignal) {
    // Mutants of the real module drawn with a fixed seed: one to three bytes set to random
    // values in one kind of part (any byte, the ELF header, the program or section
    // headers, the dynamic table, the relocations, the code). Damaged, with the build's
    // seal, each must be refused whole. Of the kinds that the header checks guard, half
    // are sealed again, as a module built so would be: each of those runs, or is refused,
    // or ends with the module's failure line when it is called or unloaded, never by a
    // signal, by the loader's own exit 127 or by waiting. TALLY_MODULE_MUTANTS sets the
    // count (1500 make the full sweep); under an emulator each run starts one.
    int mutants = 150;
    if (const char* count = getenv("TALLY_MODULE_MUTANTS")) mutants = atoi(count);
    const std::string sealed = tooltest::ReadFile(LIBRARY_PATH);
    const std::string body = ModuleBody();
    const std::vector<MutantKind> kinds = MutantKinds(body, sealed.size());
    for (const MutantKind& kind : kinds) ASSERT_FALSE(kind.ranges.empty()) << kind.name;

    const std::string line = "tally: " + LibraryBeside(folder.path) + ": ";
    std::mt19937 draw(32); // the engine's sequence is the same on every platform
    std::vector<std::string> failures;
    int refused = 0, resealedRefused = 0, resealedRan = 0, resealedFaulted = 0;
    int signals = 0, loaderExits = 0, hangs = 0;
    for (int mutant = 0; mutant < mutants; ++mutant) {
        const MutantKind& kind = kinds[draw() % kinds.size()];
        bool resealed = kind.resealed && draw() % 2 == 0;
        std::string bytes = resealed ? body : sealed;
        std::string changes;
        for (size_t change = 0, count = 1 + draw() % 3; change < count; ++change) {
            const auto& [start, length] = kind.ranges[draw() % kind.ranges.size()];
            size_t at = start + draw() % length;
            bytes[at] = static_cast<char>(draw() & 0xff);
            changes += " " + std::to_string(at);
        }
        if (resealed) bytes = Sealed(bytes);
        if (bytes == sealed) continue; // every byte drawn was the one there
        WriteFile(Module(), bytes);
        RunResult run = RunCopy();
        bool ran = run.exitCode == 0 && run.output.starts_with(Banner);
        bool refusedWell = run.exitCode == 20 && run.output == LibraryMessage &&
                           run.errors.starts_with(line + "Bibliothek nicht geöffnet: ");
        bool faultedInUse =
            run.exitCode == 20 && run.output.starts_with(Banner) &&
            (run.errors == line + "Bibliothek nicht geschlossen: " + NotAModule + "\n" ||
             run.errors == line + "Bibliotheksaufruf fehlgeschlagen: " + NotAModule + "\n");
        refused += refusedWell ? 1 : 0;
        resealedRefused += resealed && refusedWell ? 1 : 0;
        resealedRan += resealed && ran ? 1 : 0;
        resealedFaulted += resealed && faultedInUse ? 1 : 0;
        signals += run.exitCode > 128 ? 1 : 0; // as the shell reports a signal
        loaderExits += run.exitCode == 127 ? 1 : 0;
        hangs += run.exitCode == 124 ? 1 : 0; // timeout's
#ifdef TALLY_SANITIZE_BUILD
        // The sanitizers' module checks its own code: what it computes from relocations
        // built wrong may be a report of its own, from its code, and their exit code.
        faultedInUse = faultedInUse || (run.exitCode == 1 &&
                                        run.errors.find("runtime error:") != std::string::npos &&
                                        run.errors.find("#0 0x") != std::string::npos &&
                                        run.errors.find("(/proc/self/fd/") != std::string::npos);
#endif
        // Damage is refused whole, by the seal; built wrong, it may run.
        bool fine = resealed
                        ? ran || refusedWell || faultedInUse
                        : refusedWell &&
                              run.errors == LibraryFailure(LibraryBeside(folder.path), NotAModule);
        if (!fine)
            failures.push_back("mutant " + std::to_string(mutant) + " (" + kind.name +
                               (resealed ? ", sealed again" : "") + ", bytes" + changes +
                               "): exit " + std::to_string(run.exitCode) + " " +
                               run.errors.substr(0, 160));
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << mutants << ", first "
                                  << (failures.empty() ? "" : failures.front());
    // The sweep reaches the checks and the guard: the mutants sealed again are refused and
    // run too, and not all of them by their seal alone.
    EXPECT_GT(refused, 0);
    EXPECT_GT(resealedRefused, 0);
    EXPECT_GT(resealedRan, 0);
    std::cout << mutants << " mutants: " << refused << " refused; of those sealed again "
              << resealedRefused << " refused, " << resealedRan << " ran, " << resealedFaulted
              << " faulted in a call or the close; " << signals << " signals, " << loaderExits
              << " exits 127, " << hangs << " hangs\n";
}

} // namespace
