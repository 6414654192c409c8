// The hint for a Unix path. Names are AmigaDOS names, in which a leading '/' is the
// parent folder, but a user's first try is often a Unix path (from tab completion,
// find or xargs), and its `???` row alone does not tell why it failed. So when a name
// typed as it stands, with a leading '/', does not open and its text names an existing
// object as a Unix path, one line on standard error says how it was read and how to
// write that path: once per run, for the first such name.

#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "expand.h"

bool UnixPathHinted = false;

namespace {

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

} // namespace

void HintAtUnixPath(const char* name, char* const* typedNames) {
    if (UnixPathHinted || name[0] != '/' || !TypedAsItStands(name, typedNames)) return;
    const char* amigaName = AmigaNameOfHostPath(name);
    if (!amigaName) return;
    UnixPathHinted = true;
    size_t fixed = sizeof HintReason - 1, added = strlen(amigaName);
    auto* reason = static_cast<char*>(malloc(fixed + added + 1));
    if (!reason) return; // a help, not a failure of the run: without memory it is left out
    memcpy(reason, HintReason, fixed);
    memcpy(reason + fixed, amigaName, added + 1);
    PrintFailureReason(name, HintFailure, reason);
    free(reason);
}
