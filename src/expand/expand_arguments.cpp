// The expanded argument list: the command's name, then, argument by argument and in
// command-line order, either the argument as typed or every path it names as a
// pattern. Every listed name is a persistent copy made by the companion library.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "expand.h"
#include "quarnel.h"

NameList ExpandedList = {nullptr, 0, 0};
char* PathBuffer = nullptr;
char* ComponentBuffer = nullptr;

namespace {

// Only #, ? and | make an argument a pattern; the walker counts ( as well, but an
// argument with nothing more than a ( is a plain name.
bool IsPattern(const char* argument) { return strpbrk(argument, "#?|") != nullptr; }

// The work buffers are needed only while the expansion runs.
void ReleaseWorkBuffers() {
    free(PathBuffer);
    free(ComponentBuffer);
    PathBuffer = nullptr;
    ComponentBuffer = nullptr;
}

// The failure of an allocation, told through IoErr as the host's own failures are.
int32_t OutOfMemory() {
    SetIoErr(ERROR_NO_FREE_STORE);
    return -1;
}

} // namespace

int32_t ExpandArguments(int32_t /*argc*/, char** argv, int32_t* newCount, char*** newVector) {
    // 1.
    *newCount = 0;

    // 2.
    PathBuffer = static_cast<char*>(malloc(WorkBufferSize));
    ComponentBuffer = static_cast<char*>(malloc(WorkBufferSize));
    auto** entries = static_cast<char**>(malloc(InitialListCapacity * sizeof(char*)));
    ExpandedList = NameList{entries, 1, InitialListCapacity};

    // 3.
    if (!PathBuffer || !ComponentBuffer || !entries) {
        ReleaseWorkBuffers();
        free(entries);
        ExpandedList = NameList{nullptr, 0, 0};
        return OutOfMemory();
    }

    // 4.
    entries[0] = argv[0];

    // 5. A vector whose entry 0 is already its end holds no arguments to look at.
    for (char** argument = argv[0] ? argv + 1 : argv; *argument; ++argument) {
        int32_t result;
        if (IsPattern(*argument)) {
            PathBuffer[0] = '\0';
            result = ExpandPath(PathBuffer, 0, *argument, ComponentBuffer);
        } else {
            result = AddExpandedName(*argument);
        }
        if (result < 0) {
            ReleaseWorkBuffers();
            return -1;
        }
    }

    // 6.
    ExpandedList.entries[ExpandedList.count] = nullptr;
    ReleaseWorkBuffers();
    *newCount = ExpandedList.count;
    *newVector = ExpandedList.entries;
    return 0;
}

int32_t AddExpandedName(const char* name) {
    // No free slot: there is no list yet, or its last growth failed.
    if (ExpandedList.count >= ExpandedList.capacity) return -1;

    // 1. Without a copy the name cannot be listed; leaving it out would lose it from
    // the count unnoticed, so the list counts as unable to grow.
    char* copy = CopyString(name);
    if (!copy) return OutOfMemory();
    ExpandedList.entries[ExpandedList.count] = copy;
    ExpandedList.count += 1;

    // 2. Growing as soon as the last slot is taken keeps a slot for the terminator.
    if (ExpandedList.count == ExpandedList.capacity) {
        if (ExpandedList.capacity > INT32_MAX / 2) return OutOfMemory();
        int32_t capacity = ExpandedList.capacity * 2;
        // With a 32-bit size_t the bytes of the grown list may not fit in a size_t.
        if (static_cast<size_t>(capacity) > SIZE_MAX / sizeof(char*)) return OutOfMemory();
        auto** grown = static_cast<char**>(
            realloc(ExpandedList.entries, static_cast<size_t>(capacity) * sizeof(char*)));
        if (!grown) return OutOfMemory();
        ExpandedList.entries = grown;
        ExpandedList.capacity = capacity;
    }

    // 3.
    return 0;
}
