// The version: one string, stored once as the text of the "$VER: " tag that version
// tools look for in the program image, and the version screen that shows it.

#include <cstdio>

#include "build_info.h"
#include "driver.h"
#include "tally_version.h"

// The facts of the build that the tag and the screen both show. Macros, so that the tag
// is one literal joined at compile time.
#define TALLY_PROCESSOR "PPC"
#define TALLY_KERNEL "PowerUP"
#define TALLY_BUILD_DATE "6.9.99"

namespace {

// Kept in the image even where nothing else would reference it.
[[gnu::used]] const char VersionTag[] =
    "$VER: tally " TALLY_VERSION_TEXT "-" TALLY_PROCESSOR "+" TALLY_KERNEL " (" TALLY_BUILD_DATE
    "), geschrieben von den tally-Entwicklern";
constexpr int MarkerLength = 6; // "$VER: "

constexpr const char* BuildDate = TALLY_BUILD_DATE;
constexpr const char* BuildTime = "7:43:48";
constexpr const char* Processor = TALLY_PROCESSOR;
constexpr const char* Kernel = TALLY_KERNEL;
constexpr const char* ShortVersion = "V" TALLY_VERSION_TEXT;

// The unformatted print of the screen: the text character by character, then a flush.
// Returns the number of characters written; a character that cannot be written ends
// the run in PutChar, as every failed write to standard output does.
int32_t PrintText(const char* text) {
    int32_t written = 0;
    for (const char* cursor = text; *cursor != '\0'; ++cursor) {
        PutChar(static_cast<unsigned char>(*cursor));
        ++written;
    }
    FlushOutput();
    return written;
}

// One line of the build-environment block: the label right-aligned in 10 columns on
// the first line of a label, 11 blanks in front of each further line.
void PrintBuildLine(const char* label, const char* value) {
    char line[512];
    // The precision keeps the line end in the buffer, whatever the build machine reported.
    (void)snprintf(line, sizeof line, "%10s %.400s\n", label, value);
    PrintText(line);
}

} // namespace

const char* VersionString() { return VersionTag + MarkerLength; }

void ShowVersion() {
    PrintText("\nVersionsinformation\t\t(Hilfe mit -?)\n\n"
              "Ein Werkzeug der Quarnel-Suite: Zeichen, Worte und Zeilen zählen"
              "\n\n");
    Printf(" Version$: %s\n", VersionString());
    Printf("Bedeutung: Version %d, Revision %d und Build %d\n", TallyVersion, TallyRevision,
           TallyBuild);
    Printf(" Erstellt: %s um %s Uhr\n", BuildDate, BuildTime);
    Printf("Vers.info: Compiled für CPU=%s, FPU=%s! Version (kurz): %s\n", Processor, Kernel,
           ShortVersion);

    PrintBuildLine("Compiler:", BuildCompiler);
    PrintBuildLine("Assembler:", BuildAssembler);
    PrintBuildLine("Linker:", BuildLinker);
    PrintBuildLine("Editor:", BuildEditor);
    PrintBuildLine("Tools:", BuildTools[0]);
    PrintBuildLine("", BuildTools[1]);
    PrintBuildLine("Hardware:", BuildHardware[0]);
    for (int i = 1; i < 5; ++i) PrintBuildLine("", BuildHardware[i]);
    PrintBuildLine("Amiga-OS:", BuildSystem);
}
