// The hint for a Unix path. Names are AmigaDOS names, in which a leading '/' is the
// parent folder, but a user's first try is often a Unix path (from tab completion,
// find or xargs), and a `???` row or an empty report alone does not tell why. So when
// a name typed with a leading '/' does not open, or a pattern typed so lists nothing,
// and the same text read as a Unix path would name something to count, one line on
// standard error says how it was read and how to write that path: once per run, for
// the first such argument.

#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "expand.h"
#include "rooted_name.h"

namespace {

bool UnixPathHinted = false; // the run has told how a Unix path is written

constexpr char HintFailure[] = "Als AmigaDOS-Name gelesen";
constexpr char HintReason[] =
    "ein führendes / ist das übergeordnete Verzeichnis, den Unix-Pfad schreibt man ";

// Whether `name` is one of the typed names that are not patterns. A name that a
// pattern listed was found in the AmigaDOS reading, so it was not meant as a Unix path.
bool TypedAsItStands(const char* name, char* const* typedNames) {
    for (char* const* typed = typedNames; *typed; ++typed)
        if (!IsPattern(*typed) && strcmp(*typed, name) == 0) return true;
    return false;
}

// Whether the object `amigaName` names would open for counting: a folder would not, and
// the hint would only lead to another `???` row.
bool WouldOpen(const char* amigaName) {
    FileHandle* file = Open(amigaName, MODE_OLDFILE);
    if (!file) return false;
    Close(file);
    return true;
}

// The hint line for the argument `typed`, whose Unix path is written `written`.
void Hint(const char* typed, const char* written) {
    UnixPathHinted = true;
    size_t fixed = sizeof HintReason - 1, added = strlen(written);
    auto* reason = static_cast<char*>(malloc(fixed + added + 1));
    if (!reason) return; // a help, not a failure of the run: without memory it is left out
    memcpy(reason, HintReason, fixed);
    memcpy(reason + fixed, written, added + 1);
    PrintFailureLine(typed, nullptr, HintFailure, reason);
    free(reason);
}

// The Unix reading of a pattern that begins with '/', spelled as AmigaNameOfHostPath
// spells a path: "/usr//include/#?.h" gives "SYS:usr/include/#?.h". NULL without memory.
char* UnixReadingOf(const char* pattern) {
    size_t room = RootDeviceLength + strlen(pattern) + 1;
    auto* reading = static_cast<char*>(malloc(room));
    if (reading) SpellFromRoot(pattern, reading, room);
    return reading;
}

} // namespace

void HintAtUnixPath(const char* name, char* const* typedNames) {
    if (UnixPathHinted || name[0] != '/' || !TypedAsItStands(name, typedNames)) return;
    const char* amigaName = AmigaNameOfHostPath(name);
    if (amigaName && WouldOpen(amigaName)) Hint(name, amigaName);
}

void HintAtUnixPattern(char* const* typedNames) {
    for (int32_t index = 0; typedNames[index] && !UnixPathHinted; ++index) {
        const char* pattern = typedNames[index];
        if (pattern[0] != '/' || !IsPattern(pattern) || NamesPerArgument[index] > 0) continue;
        char* reading = UnixReadingOf(pattern);
        if (reading && PatternNamesAny(reading)) Hint(pattern, reading);
        free(reading);
    }
}
