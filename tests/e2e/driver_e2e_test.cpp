// The real executable, run as a user runs it: whole output and exit code compared.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "build_info.h"
#include "tally_run.h"
#include "tally_version.h"

namespace {

// The name column is 10 wide even when there is no name to fit into it.
TEST(DriverE2eTest, NoArgumentsGivesTheBannerAndAZeroFooter) {
    TempFolder folder;
    auto run = RunShell(folder.path, Tally);
    EXPECT_EQ(run.output, Banner + Footer(10, "0", "0", "0"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
}

// A file named twice is counted twice: 14 + 1001 + 14 = 1029 characters, 3 + 5 + 3 = 11 words, 2 +
// 5 + 2 = 9 lines. The 1000 x's are too long for one chunk, so that single line counts as 5 words
// and 5 lines.
TEST(DriverE2eTest, CountsFilesInRowsAndAddsThemUp) {
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "one two\nthree\n");
    WriteFile(folder.path / "b.txt", std::string(1000, 'x') + "\n");
    auto run = RunShell(folder.path, Tally + " a.txt b.txt a.txt");
    EXPECT_EQ(run.output, Banner +
                              "a.txt                 14             3             2\n"
                              "b.txt              1.001             5             5\n"
                              "a.txt                 14             3             2\n" +
                              Footer(10, "1.029", "11", "9"));
    EXPECT_EQ(run.exitCode, 0);
}

// The short name comes first and its row is already 25 wide, so the width must be settled from all
// the names before the first row is printed. The file "x" also shows that an empty line counts as
// one word: two newlines give 2 words.
TEST(DriverE2eTest, ALongNameWidensEveryRowAndBothFooterLines) {
    TempFolder folder;
    const std::string longName = "name-of-twenty-five-bytes"; // 25 bytes
    ASSERT_EQ(longName.size(), 25u);
    WriteFile(folder.path / longName, "abc\n");
    WriteFile(folder.path / "x", "\n\n");
    auto run = RunShell(folder.path, Tally + " x " + longName);
    EXPECT_EQ(run.output,
              Banner +
                  "x                                     2             2             2\n"
                  "name-of-twenty-five-bytes             4             1             1\n" +
                  Footer(25, "6", "3", "3"));
}

TEST(DriverE2eTest, NamesThatDoNotOpenGetALineOfTheirOwnAndStillWidenTheColumn) {
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "abc\n");
    std::filesystem::create_directory(folder.path / "a-folder-name-longer-than-ten");
    auto run = RunShell(folder.path, Tally + " a.txt missing a-folder-name-longer-than-ten");
    EXPECT_EQ(run.output,
              Banner +
                  "a.txt                                     4             1             1\n"
                  "missing ???\n"
                  "a-folder-name-longer-than-ten ???\n" +
                  Footer(29, "4", "1", "1"));
    EXPECT_EQ(run.exitCode, 0);
}

// A socket and a device file without its device (SYS:dev/tty, where the run has no
// terminal: setsid) are there but do not open, each for a reason of its own.
TEST(DriverE2eTest, ASocketAndATerminalThatIsNotThereGetTheirOwnReasons) {
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "abc\n");
    const std::string path = (folder.path / "sock").string();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(listening);

    auto run = RunShell(folder.path, "setsid " + Tally + " sock SYS:dev/tty a.txt");
    EXPECT_EQ(run.output, Banner + "sock ???\nSYS:dev/tty ???\n" + Row("a.txt", 11, "4", "1", "1") +
                              Footer(11, "4", "1", "1"));
    EXPECT_EQ(run.errors, "tally: sock: Öffnen fehlgeschlagen: Ein Socket ist keine Datei\n"
                          "tally: SYS:dev/tty: Öffnen fehlgeschlagen: Das Gerät ist nicht "
                          "vorhanden\n");
    EXPECT_EQ(run.exitCode, 0);
}

std::string VersionScreen() {
    std::string screen = "\nVersionsinformation\t\t(Hilfe mit -?)\n\n"
                         "Ein Werkzeug der Quarnel-Suite: Zeichen, Worte und Zeilen zählen\n\n"
                         " Version$: tally " TALLY_VERSION_TEXT
                         "-PPC+PowerUP (6.9.99), geschrieben von den tally-Entwicklern\n";
    screen += "Bedeutung: Version " + std::to_string(TallyVersion) + ", Revision " +
              std::to_string(TallyRevision) + " und Build " + std::to_string(TallyBuild) + "\n";
    screen += " Erstellt: 6.9.99 um 7:43:48 Uhr\n";
    screen +=
        "Vers.info: Compiled für CPU=PPC, FPU=PowerUP! Version (kurz): V" TALLY_VERSION_TEXT "\n";
    // Eleven blanks, as wide as a label such as " Hardware: ", so that further entries line up
    // below the first.
    const std::string more = "           ";
    screen += std::string(" Compiler: ") + BuildCompiler + "\n";
    screen += std::string("Assembler: ") + BuildAssembler + "\n";
    screen += std::string("   Linker: ") + BuildLinker + "\n";
    screen += std::string("   Editor: ") + BuildEditor + "\n";
    screen += std::string("    Tools: ") + BuildTools[0] + "\n" + more + BuildTools[1] + "\n";
    screen += std::string(" Hardware: ") + BuildHardware[0] + "\n";
    for (int i = 1; i < 5; ++i) screen += more + BuildHardware[i] + "\n";
    screen += std::string(" Amiga-OS: ") + BuildSystem + "\n";
    return screen;
}

// Each argument is tried twice: with the tool in its own place, then with a copy in a folder that
// has no library. The same screen from both means that it is shown before a missing library can
// stop the run. The quotes keep the shell from expanding the question mark as a pattern.
TEST(DriverE2eTest, AQuestionMarkAloneShowsTheVersionScreenEvenWithoutTheLibrary) {
    TempFolder folder;
    for (const char* command : {" '?'", " '?x'"}) {
        auto run = RunShell(folder.path, Tally + command);
        EXPECT_EQ(run.output, VersionScreen()) << command;
        EXPECT_EQ(run.exitCode, 0) << command;

        auto alone = RunShell(folder.path, "cp " + Tally + " ./tally && ./tally" + command);
        EXPECT_EQ(alone.output, VersionScreen()) << command;
        EXPECT_EQ(alone.exitCode, 0) << command;
    }
}

// The version screen needs a single argument that begins with the question mark. A character
// before it or a second argument gives a normal run with the banner.
TEST(DriverE2eTest, OtherArgumentsWithAQuestionMarkDoNotShowTheVersionScreen) {
    TempFolder folder;
    for (const char* command : {" -?", " '?' x"}) {
        auto run = RunShell(folder.path, Tally + command);
        EXPECT_TRUE(run.output.starts_with(Banner)) << command;
        EXPECT_EQ(run.output.find("Versionsinformation"), std::string::npos) << command;
        EXPECT_EQ(run.exitCode, 0) << command;
    }
}

// Both cases stop before the banner and before a.txt is counted. The message is the same for a
// library that is absent and for one that is too old; it names the version the tool asks for.
TEST(DriverE2eTest, AMissingOrOldLibraryStopsTheRunWithItsMessage) {
    TempFolder folder;
    WriteFile(folder.path / "a.txt", "abc\n");
    const std::string message =
        "\nquarnel.library V " + std::to_string(QuarnelVersion) + " nicht gestartet!\n";

    auto missing = RunShell(folder.path, "cp " + Tally + " ./tally && ./tally a.txt");
    EXPECT_EQ(missing.output, message);
    EXPECT_EQ(missing.exitCode, 20);
    EXPECT_EQ(missing.errors,
              LibraryFailure(LibraryBeside(folder.path), "Datei oder Verzeichnis nicht gefunden"));

    // This run uses the copy of the tool that the first run left in the folder, so the order of
    // the two matters.
    auto old = RunShell(folder.path, "mkdir -p libs && cp " + Quoted(OLD_LIBRARY_PATH) +
                                         " libs/quarnel.library && ./tally a.txt");
    EXPECT_EQ(old.output, message);
    EXPECT_EQ(old.exitCode, 20);
}

// Wall-clock seconds since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock does not jump when the system time is set, so the limits below hold.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DriverE2eTest, ABreakWhileAFileIsReadEndsTheRunAtOnce) {
    TempFolder folder;
    // The writer keeps the FIFO open and silent for 20 s, so the tool waits in its read;
    // a read that went on waiting after the break would end only with the file.
    const std::string writer = "mkfifo pipe; sleep 20 > pipe & writer=$!; ";
    auto start = std::chrono::steady_clock::now();
    // Without job control a shell starts background commands with SIGINT ignored, and the kill
    // would have no effect. The code of the tool is saved before the writer is killed, since that
    // command would overwrite $?.
    auto run = RunShell(folder.path, WithJobControl + writer + Tally +
                                         " pipe & tool=$!; sleep 1; kill -INT $tool; wait $tool; "
                                         "code=$?; kill $writer; exit $code");
    double seconds = SecondsSince(start);
    // The name, padded to 10 and followed by a blank, is written before the file is read. The
    // break comes during the read, so neither counts nor footer follow.
    EXPECT_EQ(run.output, Banner + "pipe       ");
    EXPECT_EQ(run.exitCode, 20);
    // The limit lies between the break after 1 s and the end of the writer after 20 s.
    EXPECT_LT(seconds, 10.0) << "the run ended with the file, not at the break";
}

// ---------------------------------------------------------------------------
// Names that do not open: the pause after every failed open, and the tries of a busy file

TEST(DriverE2eTest, ANameThatDoesNotExistCostsOnePause) {
    TempFolder folder;
    auto start = std::chrono::steady_clock::now();
    auto run = RunShell(folder.path, Tally + " missing");
    double seconds = SecondsSince(start);
    EXPECT_EQ(run.output, Banner + "missing ???\n" + Footer(10, "0", "0", "0"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_GE(seconds, 0.5) << "no pause after the failed open";
    // Ten tries with half a second after each would take at least 5 s, so a run below 4.5 s cannot
    // have made them all.
    EXPECT_LT(seconds, 4.5) << "a missing name was tried again";
}

// Every open of busy.txt finds it in use; the shim writes one line for each try.
TEST(DriverE2eTest, ABusyFileIsTriedTenTimesHalfASecondApart) {
    TempFolder folder;
    WriteFile(folder.path / "busy.txt", "abc\n");
    WriteFile(folder.path / "free.txt", "one two\n");
    auto start = std::chrono::steady_clock::now();
    // On one processor: a worker that counts ahead would look at the busy file once more,
    // and leave it to its turn untried (ThreadsE2eTest).
    auto run =
        RunShell(folder.path,
                 "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + Quoted(STREAM_SHIM_PATH) +
                     " SHIM_PROCESSORS=1 SHIM_REFUSE=busy.txt SHIM_REFUSE_LOG=tries " + Tally +
                     " busy.txt free.txt");
    double seconds = SecondsSince(start);
    EXPECT_EQ(run.output, Banner + "busy.txt ???\n" + Row("free.txt", 10, "8", "2", "1") +
                              Footer(10, "8", "2", "1"));
    EXPECT_EQ(run.errors, "tally: busy.txt: Öffnen fehlgeschlagen: Das Objekt ist belegt\n");
    EXPECT_EQ(run.exitCode, 0);
    std::string tenTries;
    for (int i = 0; i < 10; ++i) tenTries += "busy.txt\n";
    EXPECT_EQ(tooltest::ReadFile(folder.path / "tries"), tenTries);
    EXPECT_GE(seconds, 5.0) << "fewer than ten pauses, the one after the last try included";
}

// How often an open is made for each cause of its failure: ten times, half a second
// apart, where the cause may pass (the object in use, descriptors or memory that other
// processes hold), once where it would not. Without memory for reading the run ends
// after the tries. (An interrupted open is made again by the host at once, so EINTR
// never reaches the tries.) Each cause is a test of its own, so that the five seconds
// of the retried ones pass side by side.
struct OpenCause {
    const char* title;
    int error;          // of every open of held.txt
    int tries;          // opens made of it
    const char* reason; // of its failure line; "" for none
};

// Names the cause in the test's listing, in place of its bytes.
void PrintTo(const OpenCause& cause, std::ostream* out) { *out << cause.title; }

class OpenRetryTest : public testing::TestWithParam<OpenCause> {};

TEST_P(OpenRetryTest, AFailedOpenIsTriedAgainOnlyWhereItsCauseMayPass) {
    const OpenCause& cause = GetParam();
    TempFolder folder;
    WriteFile(folder.path / "held.txt", "abc\n");
    WriteFile(folder.path / "free.txt", "one two\n");
    // On one processor, as in the test above: a worker would look once more.
    auto run =
        RunShell(folder.path,
                 "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + Quoted(STREAM_SHIM_PATH) +
                     " SHIM_PROCESSORS=1 SHIM_REFUSE=held.txt SHIM_REFUSE_LOG=tries"
                     " SHIM_REFUSE_ERROR=" +
                     std::to_string(cause.error) + " " + Tally + " held.txt free.txt");
    std::string tries;
    for (int i = 0; i < cause.tries; ++i) tries += "held.txt\n";
    EXPECT_EQ(tooltest::ReadFile(folder.path / "tries"), tries);
    std::string line;
    if (*cause.reason != '\0')
        line = "tally: held.txt: Öffnen fehlgeschlagen: " + std::string(cause.reason) + "\n";
    EXPECT_EQ(run.errors, line);
    if (cause.error == ENOMEM) {
        EXPECT_EQ(run.output, Banner);
        EXPECT_EQ(run.exitCode, 20);
    } else {
        EXPECT_EQ(run.output, Banner + "held.txt ???\n" + Row("free.txt", 10, "8", "2", "1") +
                                  Footer(10, "8", "2", "1"));
        EXPECT_EQ(run.exitCode, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCause, OpenRetryTest,
    testing::Values(OpenCause{"Busy", EBUSY, 10, "Das Objekt ist belegt"},
                    OpenCause{"TextBusy", ETXTBSY, 10, "Das Objekt ist belegt"},
                    OpenCause{"WouldBlock", EAGAIN, 10, "Das Objekt ist belegt"},
                    OpenCause{"NoDescriptor", EMFILE, 10, "Zu viele offene Dateien"},
                    OpenCause{"NoDescriptorInTheSystem", ENFILE, 10, "Zu viele offene Dateien"},
                    OpenCause{"NoMemory", ENOMEM, 10, "Nicht genügend Speicher verfügbar"},
                    OpenCause{"NotThere", ENOENT, 1, ""},
                    OpenCause{"NotAFolderOnTheWay", ENOTDIR, 1, ""},
                    OpenCause{"LinkLoop", ELOOP, 1, ""},
                    OpenCause{"AccessDenied", EACCES, 1, "Keine Berechtigung"},
                    OpenCause{"NotPermitted", EPERM, 1, "Keine Berechtigung"},
                    OpenCause{"AFolder", EISDIR, 1, "Falscher Objekttyp"},
                    OpenCause{"NameTooLong", ENAMETOOLONG, 1, "Der Name ist zu lang"},
                    OpenCause{"InputOutput", EIO, 1, "Eingabe-/Ausgabefehler"},
                    OpenCause{"NoDevice", ENXIO, 1, "Das Gerät ist nicht vorhanden"},
                    OpenCause{"Unknown", EOVERFLOW, 1, "Unbekannter Fehler des Systems"}),
    [](const testing::TestParamInfo<OpenCause>& cause) { return std::string(cause.param.title); });

TEST(DriverE2eTest, APipeClosedEarlyEndsTheRunWith20AndNoMessage) {
    TempFolder folder;
    std::string names;
    // More rows than a pipe holds: the tool is still writing when the reader goes.
    for (int i = 0; i < 3000; ++i) {
        WriteFile(folder.path / ("f" + std::to_string(i)), "x\n");
        names += " f" + std::to_string(i);
    }
    // PIPESTATUS[0] is the exit code of the tool; $? would give that of head. Each row has 53
    // bytes, so 3000 rows make 159,000, while a Linux pipe holds 65,536 by default.
    auto run =
        RunShell(folder.path, Tally + names + " | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(run.exitCode, 20);
    EXPECT_EQ(run.errors, "");
}

TEST(DriverE2eTest, NoStandardOutputAndNoTerminalToOpenExitsWith50) {
    TempFolder folder;
    // setsid starts the tool in a session without a controlling terminal, so there is none to open
    // in place of the closed output. With -w it waits and hands on the exit code.
    auto run = RunShell(folder.path, "setsid -w " + Tally + " >&-");
    EXPECT_EQ(run.exitCode, 50);
    EXPECT_EQ(run.errors, "");
}

TEST(DriverE2eTest, AFileOfMoreThanFourGibibytesOpensAndIsCounted) {
    TempFolder folder;
    // Sparse: one line, then zeros up to 5 GiB; the chunk that begins with the first
    // zero ends the count. A build with 32-bit file offsets cannot open it at all.
    WriteFile(folder.path / "big", "one two\n");
    // The shift is done in uintmax_t because 5 << 30 does not fit a 32-bit int.
    std::filesystem::resize_file(folder.path / "big", uintmax_t{5} << 30);
    auto run = RunShell(folder.path, Tally + " big");
    EXPECT_EQ(run.output, Banner + "big                    8             2             1\n" +
                              Footer(10, "8", "2", "1"));
    EXPECT_EQ(run.exitCode, 0);
}

} // namespace
