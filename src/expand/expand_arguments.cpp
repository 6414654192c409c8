// The expanded argument list: the command's name, then, argument by argument and in
// command-line order, either the argument as typed or every path it names as a
// pattern. Every listed name is a persistent copy made by the companion library.
//
// ExpandArguments, in the order of the code below:
//   - set the caller's count to 0
//   - allocate the walker's two work buffers, a list of 8 entries and the table of names
//     per argument; fail when any of them is missing
//   - take the command's name as entry 0, as the caller passed it
//   - list each argument in turn: a plain name as typed, and so an argument with pattern
//     characters that names something as it stands (the host's shell expands names before
//     the tool sees them); any other pattern through the path walker. Note how many names
//     it listed; the first failure ends the expansion
//   - terminate the list, give the work buffers back and hand the list over
// AddExpandedName copies one name into the list's next free slot and grows the list as
// soon as its last slot is taken. PatternNamesAny walks one pattern as a probe, which
// the walker lets list nothing and tell nothing.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "expand.h"
#include "quarnel.h"

// The list and the path buffer are this file's own; the tests reach them through
// expansion_state.h.
NameList ExpandedList = {nullptr, 0, 0};
char* PathBuffer = nullptr; // the path built so far, shared by all walker levels
char* ComponentBuffer = nullptr;
bool ExpansionIncomplete = false;
int32_t* NamesPerArgument = nullptr;
bool Probing = false;
bool ProbeFoundName = false;

namespace {

// The work buffers are needed only while the expansion runs.
void ReleaseWorkBuffers() {
    free(PathBuffer);
    free(ComponentBuffer);
    PathBuffer = nullptr;
    ComponentBuffer = nullptr;
}

} // namespace

int32_t GrownCapacity(int32_t capacity) {
    int32_t step = capacity < DoublingListCapacity ? capacity : capacity / 4;
    return capacity > INT32_MAX - step ? -1 : capacity + step;
}

int32_t ExpansionOutOfMemory() {
    SetIoErr(ERROR_NO_FREE_STORE);
    return -1;
}

bool HoldsPattern(std::string_view text, PatternScope scope) {
    for (char character : text) {
        if (character == '#' || character == '?' || character == '|') return true;
        if (character == '(' && scope == PatternScope::Component) return true;
    }
    return false;
}

int32_t ExpandArguments(char** argv, int32_t* newCount, char*** newVector) {
    // Until the list is handed over at the end, and for good after a failure, the
    // caller sees no names.
    *newCount = 0;
    ExpansionIncomplete = false;

    // A vector whose entry 0 is already its end holds no arguments to look at.
    char** arguments = argv[0] ? argv + 1 : argv;
    size_t argumentCount = 0;
    while (arguments[argumentCount]) ++argumentCount;

    PathBuffer = static_cast<char*>(malloc(WorkBufferSize));
    ComponentBuffer = static_cast<char*>(malloc(WorkBufferSize));
    auto** entries = static_cast<char**>(malloc(InitialListCapacity * sizeof(char*)));
    ExpandedList = NameList{entries, 1, InitialListCapacity};
    // An earlier expansion's table goes; one slot at least, so that a command line
    // without arguments gets a table too.
    free(NamesPerArgument);
    NamesPerArgument = static_cast<int32_t*>(malloc((argumentCount + 1) * sizeof(int32_t)));

    if (!PathBuffer || !ComponentBuffer || !entries || !NamesPerArgument) {
        ReleaseWorkBuffers();
        free(entries);
        ExpandedList = NameList{nullptr, 0, 0};
        return ExpansionOutOfMemory();
    }

    // The command's name is the caller's own pointer: the list neither copies nor owns it.
    entries[0] = argv[0];

    for (size_t index = 0; index < argumentCount; ++index) {
        const char* argument = arguments[index];
        int32_t listedBefore = ExpandedList.count;
        int32_t result = -1;
        switch (IsPattern(argument) ? LookUpName(argument) : NameLookup::Found) {
        case NameLookup::Found:
            result = AddExpandedName(argument);
            break;
        case NameLookup::Missing:
            PathBuffer[0] = '\0';
            result = ExpandPath(PathBuffer, 0, argument, ComponentBuffer);
            break;
        case NameLookup::Failed:
            result = -1;
            break;
        }
        if (result < 0) {
            ReleaseWorkBuffers();
            return -1;
        }
        NamesPerArgument[index] = ExpandedList.count - listedBefore;
    }

    // The terminator goes into the slot that a growth always keeps free.
    ExpandedList.entries[ExpandedList.count] = nullptr;
    ReleaseWorkBuffers();
    *newCount = ExpandedList.count;
    *newVector = ExpandedList.entries;
    return 0;
}

bool PatternNamesAny(const char* pattern) {
    if (LookUpName(pattern) == NameLookup::Found) return true; // listed as it stands
    PathBuffer = static_cast<char*>(malloc(WorkBufferSize));
    ComponentBuffer = static_cast<char*>(malloc(WorkBufferSize));
    ProbeFoundName = false;
    if (PathBuffer && ComponentBuffer) {
        Probing = true;
        PathBuffer[0] = '\0';
        ExpandPath(PathBuffer, 0, pattern, ComponentBuffer);
        Probing = false;
    }
    ReleaseWorkBuffers();
    return ProbeFoundName;
}

int32_t AddExpandedName(const char* name) {
    // No free slot: there is no list yet, or its last growth failed.
    if (ExpandedList.count >= ExpandedList.capacity) return -1;

    // Without a copy the name cannot be listed; leaving it out would lose it from the
    // count unnoticed, so the list counts as unable to grow.
    char* copy = CopyString(name);
    if (!copy) return ExpansionOutOfMemory();
    ExpandedList.entries[ExpandedList.count] = copy;
    ExpandedList.count += 1;

    // Growing as soon as the last slot is taken keeps a slot for the terminator.
    if (ExpandedList.count == ExpandedList.capacity) {
        int32_t capacity = GrownCapacity(ExpandedList.capacity);
        // With a 32-bit size_t the bytes of the grown list may not fit in a size_t.
        if (capacity < 0 || static_cast<size_t>(capacity) > SIZE_MAX / sizeof(char*))
            return ExpansionOutOfMemory();
        auto** grown = static_cast<char**>(
            realloc(ExpandedList.entries, static_cast<size_t>(capacity) * sizeof(char*)));
        if (!grown) return ExpansionOutOfMemory();
        ExpandedList.entries = grown;
        ExpandedList.capacity = capacity;
    }

    return 0;
}
