// quarnel.library that does not open: a copy of the real executable with something
// other than a good module, or nothing, at libs/quarnel.library beside it. Standard
// output holds the library's message and nothing else, standard error one line with
// the module tried and the reason, and the run ends with 20: never by a signal, and
// never by waiting (every run here is bounded by `timeout`, whose 124 would show it).

#include <bit>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tally_run.h"
#include "tally_version.h"

namespace {

const std::string NotFound = "Datei oder Verzeichnis nicht gefunden";
const std::string NotAModule = "Kein ladbares Modul";

constexpr bool WideElf = sizeof(void*) == 8;
using ElfHeader = std::conditional_t<WideElf, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<WideElf, Elf64_Phdr, Elf32_Phdr>;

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
        PlantModule(std::string::npos, patch.offset, patch.bytes);
        ExpectRefused(NotAModule);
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

// The real module with the header of its dynamic segment changed by `change`.
template <typename Change>
std::string WithDynamicHeader(Change change) {
    std::string bytes = tooltest::ReadFile(LIBRARY_PATH);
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
    return bytes;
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

TEST_F(LibraryTest, RandomMutantsOfTheModuleNeverEndTheRunBySignal) {
    // Bytes of the ELF header, the program headers and the dynamic table, the parts the
    // loader trusts, set to random values, one to three in each mutant, drawn with a fixed
    // seed. Each run loads the module or ends with the library's failure, never by a
    // signal and never by waiting.
    // The same 600 under an emulator, though each run there starts one: the module is of
    // another class and byte order there, and its faults lie elsewhere.
    constexpr int Mutants = 600;
    const std::string original = tooltest::ReadFile(LIBRARY_PATH);
    ElfHeader header;
    memcpy(&header, original.data(), sizeof header);
    const size_t headersEnd = header.e_phoff + header.e_phnum * sizeof(ProgramHeader);
    size_t dynamicStart = 0, dynamicSize = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment;
        memcpy(&segment, original.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_DYNAMIC) {
            dynamicStart = segment.p_offset;
            dynamicSize = segment.p_filesz;
        }
    }
    ASSERT_GT(dynamicSize, 0u);

    std::mt19937 draw(25); // the engine's sequence is the same on every platform
    std::vector<std::string> failures;
    int refused = 0;
    for (int mutant = 0; mutant < Mutants; ++mutant) {
        std::string bytes = original;
        std::string changes;
        for (size_t change = 0, count = 1 + draw() % 3; change < count; ++change) {
            size_t at = draw() % 2 == 0 ? draw() % headersEnd : dynamicStart + draw() % dynamicSize;
            bytes[at] = static_cast<char>(draw() & 0xff);
            changes += " " + std::to_string(at);
        }
        WriteFile(Module(), bytes);
        RunResult run = RunCopy();
        // Loaded; refused with the library message; or loaded, and faulted when it was
        // unloaded after the report, which ends the run with 20 and the module's line.
        bool loaded = run.exitCode == 0 && run.output.starts_with(Banner);
        bool refusedWell = run.exitCode == 20 && run.output == LibraryMessage;
        bool faultedAtClose = run.exitCode == 20 && run.output.starts_with(Banner) &&
                              run.errors == "tally: " + LibraryBeside(folder.path) +
                                                ": Bibliothek nicht geschlossen: " + NotAModule +
                                                "\n";
        if (refusedWell) ++refused;
        if (!loaded && !refusedWell && !faultedAtClose)
            failures.push_back("mutant " + std::to_string(mutant) + " (bytes" + changes +
                               "): exit " + std::to_string(run.exitCode) + " " +
                               run.errors.substr(0, 160));
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << Mutants << ", first "
                                  << (failures.empty() ? "" : failures.front());
    EXPECT_GT(refused, 0); // the mutants do reach the check
}

} // namespace
