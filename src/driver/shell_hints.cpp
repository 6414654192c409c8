// The hints at two habits of a Unix shell, each once per run and without a change of
// the exit code. A `*` is no wildcard in an AmigaDOS pattern, so `tally '*.txt'` gives a
// `???` row or an empty report and no word of why; and `printf ... | tally` gives an empty
// report, since the tool never reads standard input. A line on standard error says how
// to write what was meant.

#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "expand.h"

namespace {

constexpr char StarFailure[] = "Als AmigaDOS-Name gelesen";
constexpr char StarReason[] = "* ist kein Platzhalter, beliebig viele Zeichen schreibt man #?";
constexpr char StarSpelling[] = ", also ";
constexpr char InputFailure[] = "Standardeingabe nicht gelesen";
constexpr char InputReason[] = "sie wird nur als Name gezählt: tally SYS:dev/stdin";

// Whether the typed argument at `index` holds a `*` and names nothing: a plain name that
// is not there, or a pattern that listed nothing.
bool StarNamesNothing(const char* typed, int32_t index) {
    if (!strchr(typed, '*')) return false;
    if (IsPattern(typed)) return NamesPerArgument[index] == 0;
    return LookUpName(typed) == NameLookup::Missing;
}

// `typed` with every `*` that no quote takes as a character written `#?`. NULL without
// memory.
char* HashSpelling(const char* typed) {
    size_t stars = 0;
    for (const char* c = typed; *c; ++c) stars += *c == '*' ? 1 : 0;
    auto* spelled = static_cast<char*>(malloc(strlen(typed) + stars + 1));
    if (!spelled) return nullptr;
    char* out = spelled;
    for (const char* c = typed; *c; ++c) {
        if (*c == '*' && !(c > typed && c[-1] == '\'')) {
            *out++ = '#';
            *out++ = '?';
        } else {
            *out++ = *c;
        }
    }
    *out = '\0';
    return spelled;
}

// The line for `typed`: the wildcard, and its spelling where that spelling lists a name.
void HintAtStar(const char* typed) {
    char* spelled = HashSpelling(typed);
    bool lists = spelled && PatternNamesAny(spelled);
    size_t fixed = sizeof StarReason - 1, joint = sizeof StarSpelling - 1;
    size_t added = lists ? strlen(spelled) : 0;
    auto* reason = static_cast<char*>(malloc(fixed + joint + added + 1));
    if (reason) { // a help, not a failure of the run: without memory it is left out
        memcpy(reason, StarReason, fixed + 1);
        if (lists) {
            memcpy(reason + fixed, StarSpelling, joint);
            memcpy(reason + fixed + joint, spelled, added + 1);
        }
        PrintFailureLine(typed, nullptr, StarFailure, reason);
    }
    free(reason);
    free(spelled);
}

} // namespace

void HintAtShellHabits(char* const* typedNames) {
    if (!typedNames[0]) {
        if (InputIsRedirected()) PrintFailureLine(nullptr, nullptr, InputFailure, InputReason);
        return;
    }
    for (int32_t index = 0; typedNames[index]; ++index) {
        if (StarNamesNothing(typedNames[index], index)) {
            HintAtStar(typedNames[index]);
            return;
        }
    }
}
