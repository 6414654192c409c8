// quarnel.library that does not open: a copy of the real executable with something
// other than a good module, or nothing, at libs/quarnel.library beside it. Standard
// output holds the library's message and nothing else, standard error one line with
// the module tried and the reason, and the run ends with 20: never by a signal, and
// never by waiting (every run here is bounded by `timeout`, whose 124 would show it).

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tally_run.h"
#include "tally_version.h"

namespace {

const std::string NotFound = "Datei oder Verzeichnis nicht gefunden";
const std::string NotAModule = "Kein ladbares Modul";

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

} // namespace
