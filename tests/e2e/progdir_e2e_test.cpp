// PROGDIR: is the folder of the executable, found through /proc, and never the current
// folder in its place: where /proc is not mounted, LIBS: names nothing and a library
// planted in the current folder's libs/ is not loaded. Runs of the real executable in
// a mount namespace of their own, whole output compared.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tally_run.h"

namespace {

const std::string PlantedText = "planted quarnel.library loaded\n";

// The command prefix that runs a shell in a mount namespace of its own, in which /proc
// can be covered by an empty folder; empty where this machine allows neither form.
std::string MountNamespace() {
    for (const char* unshare : {"unshare -m", "unshare -r -m"}) {
        std::string probe =
            std::string(unshare) + " sh -c 'mount -t tmpfs none /proc && test ! -e /proc/self/exe'";
        if (RunShell("/", probe + " 2>/dev/null").exitCode == 0) return unshare;
    }
    return "";
}

// folder/
//   a.txt
//   libs/quarnel.library      the planted module
class ProgramFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.path / "libs");
        std::filesystem::copy_file(PLANTED_LIBRARY_PATH, folder.path / "libs" / "quarnel.library");
        WriteFile(folder.path / "a.txt", "one two\n");
    }
    TempFolder folder;
};

TEST_F(ProgramFolderTest, ThePlantedLibraryRunsWhenItSitsBesideTheExecutable) {
    // The probe itself: a copy of the tool beside libs/ loads the planted module.
    std::filesystem::copy_file(TALLY_PATH, folder.path / "tally");
    RunResult run = RunShell(folder.path, "./tally a.txt");
    EXPECT_EQ(run.output, PlantedText);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 3);
}

TEST_F(ProgramFolderTest, TheCurrentFolderIsNotTheProgramFolder) {
    RunResult run = RunShell(folder.path, Tally + " a.txt");
    EXPECT_EQ(run.output, Banner + "a.txt                  8             2             1\n" +
                              Footer(10, "8", "2", "1"));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ProgramFolderTest, WithoutProcTheLibraryDoesNotOpenAndNothingFromHereIsLoaded) {
#ifdef TALLY_SANITIZE_BUILD
    GTEST_SKIP() << "the sanitizers' run time needs /proc to start and end a process";
#endif
#ifdef TALLY_EMULATED
    // qemu-user answers readlink("/proc/self/exe") itself, from the program it loaded, so
    // covering /proc does not hide the program's folder from the tool there.
    GTEST_SKIP() << "under qemu-user the emulator, not /proc, names the executable";
#endif
    const std::string unshare = MountNamespace();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace with /proc covered on this machine";
    // PROGDIR: names nothing, so neither does LIBS: and the library does not open; the
    // line names the module as it was asked for, since it has no host path.
    std::string inside = "mount -t tmpfs none /proc && exec " + Tally + " a.txt";
    RunResult run = RunShell(folder.path, unshare + " sh -c " + Quoted(inside));
    EXPECT_EQ(run.output, LibraryMessage);
    EXPECT_EQ(run.errors,
              LibraryFailure("LIBS:quarnel.library", "Der Ordner des Programms ist unbekannt"));
    EXPECT_EQ(run.exitCode, 20);
}

} // namespace
