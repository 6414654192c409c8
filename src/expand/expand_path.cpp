// The path walker: resolves one pattern argument against the file system, one path
// component at a time, and lists every existing path it names. Plain components are
// locked and entered; a wildcard component is compiled and matched against every entry
// of the directory reached so far, and each matching entry is entered and the rest of
// the pattern resolved there by a nested level. Each level owns the locks it takes,
// and puts the caller's current directory back before every return.
//
// One level, in the order of the code below, each step named where it stands:
//   - lock where the level stands and make that lock current (ExpandPath)
//   - split off the next component (at '/'; a device part such as SYS: only at the
//     very start) and write its text at `component` (ResolvePattern)
//   - a plain component: lock it (it must be a folder when '/' follows), enter it,
//     append its text to the path, and go on with the next component
//   - a wildcard component: compile it, enumerate the directory reached so far, and
//     enter each matching entry to resolve the rest of the pattern in a nested level
//     (ExpandWildcard, ExpandEntry); a matching entry that ends the pattern is listed
//     if it could be locked
//   - the pattern is used up: list the path (ListPath)
//   - put the caller's directory back and give back the level's current lock
//
// All levels of one argument share PathBuffer and ComponentBuffer. A level writes its
// component texts at `component`; the text of a wildcard component stays where it is
// while its tree is in use (the tree points into it), so a nested level's texts start
// one byte behind that text's NUL. A path or text that would not fit lists nothing.

#include <cstring>

#include "expand.h"
#include "host.h"
#include "pattern.h"

namespace {

// 1024 matcher levels. With the 32 levels of a 2048-byte budget, #? would miss every
// name longer than 30 characters, and names on the host are up to 255 bytes long.
constexpr int32_t MatchDepthBudget = 65536;

// The next component of the pattern: its characters up to the next '/' or the end, or
// at the very start of the argument a device part (SYS:, ram:, :) up to its ':'.
struct Component {
    size_t length;   // characters of the component
    char terminator; // the '/', ':' or NUL that ends it
    bool wildcard;   // holds '#', '(', '?' or '|'
};

// A device part is never a pattern: "#?:x" is a name with a ':' in it, as it is when
// it is opened, since no device name holds a wildcard. Past the start every ':' is a
// character of a name.
Component SplitComponent(const char* pattern, bool atStart) {
    if (size_t device = atStart ? DevicePartLength(pattern) : 0)
        return Component{device - 1, ':', false};
    size_t length = strcspn(pattern, "/");
    bool wildcard = false;
    for (size_t i = 0; i < length; ++i) {
        if (strchr("#(?|", pattern[i])) wildcard = true;
    }
    return Component{length, pattern[length], wildcard};
}

// The expansion fails for want of memory or of stack, as IoErr then tells.
int32_t OutOfMemory() {
    SetIoErr(ERROR_NO_FREE_STORE);
    return -1;
}

size_t ComponentRoom(const char* component) {
    return static_cast<size_t>(ComponentBuffer + WorkBufferSize - component);
}

// A plain component followed by '/' must be a folder. Without memory for the block
// the test is skipped and the walk goes on into the object.
bool PassesFolderTest(FileLock* lock) {
    FileInfoBlock* block = AllocFileInfoBlock();
    if (!block) return true;
    bool folder = Examine(lock, block) != DOSFALSE && block->fib_DirEntryType >= 0;
    FreeFileInfoBlock(block);
    return folder;
}

// Lists the path, whole in `path`, once the pattern is used up; -1 when the list
// cannot take it.
int32_t ListPath(const char* path) { return AddExpandedName(path) < 0 ? -1 : 0; }

// The wildcard step for one entry: the entry that ExNext delivered in `block`, of the
// directory being enumerated, which is current. A matching entry is listed or entered.
int32_t ExpandEntry(char* path, int32_t pathLength, FileInfoBlock* block, bool slashFollows,
                    PatternNode* tree, const char* rest, char* nestedComponent) {
    const char* name = block->fib_FileName;
    // At the very start of the listed path, an entry whose text before its first ':' is
    // empty or a device name (":x", "sys:x") would read as that device when it is
    // locked or opened, and reach some other object: it cannot be listed, nor anything
    // below it, so it need not be matched either.
    if (pathLength == 0 && DevicePartLength(name) > 0) return 0;
    if (MatchPattern(name, tree, nullptr) < 0) return StackExhausted() ? OutOfMemory() : 0;
    size_t nameLength = strlen(name);
    size_t end = static_cast<size_t>(pathLength) + nameLength + (slashFollows ? 1 : 0);
    if (end >= WorkBufferSize) return 0; // the path and its NUL would not fit

    memcpy(path + pathLength, name, nameLength);
    if (slashFollows) path[end - 1] = '/';
    path[end] = '\0';

    // An entry that ends the path is listed, never entered: nothing is resolved in it,
    // so it takes no lock, only the lookup that its lock would make.
    if (*rest == '\0') return CanLockEntry(block) ? ListPath(path) : 0;

    FileLock* entryLock = LockEntry(name, SHARED_LOCK);
    if (!entryLock) return 0;
    FileLock* directoryLock = CurrentDir(entryLock);
    int32_t result = ExpandPath(path, static_cast<int32_t>(end), rest, nestedComponent);
    CurrentDir(directoryLock);
    UnLock(entryLock);
    return result;
}

// The wildcard step: the wildcard component whose text of `textLength` characters
// stands at `component`, matched in the directory that `directoryLock` holds, which is
// current.
int32_t ExpandWildcard(char* path, int32_t pathLength, const char* rest, char* component,
                       size_t textLength, FileLock* directoryLock) {
    // The matcher's depth guard, armed before the compile, also when the directory
    // turns out not to be one.
    SetMatchDepthGuard(MatchDepthBudget);

    // A '/' behind the component is stepped over: every entry listed or entered
    // from here gains it.
    bool slashFollows = *rest == '/';
    if (slashFollows) ++rest;

    // Compile the text, on stack reserved for as deep as it can nest; one with no
    // alternative to compile names nothing. Without the memory or the stack to compile
    // it, the expansion fails: IoErr tells so.
    int32_t length = static_cast<int32_t>(textLength);
    if (!ReserveStack(PatternStackBytes(component, length))) return -1;
    PatternNode* tree = CompileAlternatives(component, length);
    if (!tree) return CompileLackedMemory ? OutOfMemory() : 0;

    // Without a block for the enumeration nothing is listed from here.
    FileInfoBlock* block = AllocFileInfoBlock();
    if (!block) {
        FreePattern(tree);
        return 0;
    }

    // Enumerate the directory, if it is one, until an entry's walk fails.
    int32_t result = 0;
    if (Examine(directoryLock, block) != DOSFALSE && block->fib_DirEntryType > 0) {
        char* nestedComponent = component + textLength + 1;
        while (result == 0 && ExNext(directoryLock, block) != DOSFALSE) {
            PollBreak(); // a break ends a long walk at the next entry
            result =
                ExpandEntry(path, pathLength, block, slashFollows, tree, rest, nestedComponent);
        }
    }

    // Give back the block and the tree, whatever the enumeration found.
    FreeFileInfoBlock(block);
    FreePattern(tree);
    return result;
}

// The components of a level, one after the other, from splitting off the next to
// listing the path; the level's own lock `currentLock` is current. Each plain
// component's lock takes its place; ExpandPath releases whichever is current at the end.
int32_t ResolvePattern(char* path, int32_t pathLength, const char* pattern, char* component,
                       FileLock* currentLock) {
    while (*pattern != '\0') {
        // Split off the next component. The path is empty only at the very start of
        // the argument: every component text and every entry name adds at least one
        // character to it.
        Component next = SplitComponent(pattern, pathLength == 0);

        // Write its text at `component`: there must be room for the text, the '/' a
        // plain one may gain and the NUL, and for the path it is appended to. A text
        // that would not fit lists nothing.
        bool emptyBeforeSlash = next.length == 0 && next.terminator == '/';
        size_t textLength = next.length + (next.terminator == ':' || emptyBeforeSlash ? 1 : 0);
        bool gainsSlash = !next.wildcard && next.length > 0 && next.terminator == '/';
        size_t finalLength = textLength + (gainsSlash ? 1 : 0);
        bool pathFits = static_cast<size_t>(pathLength) + finalLength < WorkBufferSize;
        if (finalLength + 1 > ComponentRoom(component)) return 0;
        if (!next.wildcard && !pathFits) return 0;
        memcpy(component, pattern, next.length);
        if (next.terminator == ':') component[next.length] = ':';
        if (emptyBeforeSlash) component[next.length] = '/';
        component[textLength] = '\0';

        // A wildcard component: its step resolves the rest of the pattern, in nested
        // levels.
        if (next.wildcard) {
            return ExpandWildcard(path, pathLength, pattern + next.length, component, textLength,
                                  currentLock);
        }

        // A plain component: lock it. A device part and a parent step are read as such;
        // any other text is a name in the directory reached so far, whatever ':' it holds.
        bool nameText = next.terminator != ':' && !emptyBeforeSlash;
        FileLock* componentLock =
            nameText ? LockEntry(component, SHARED_LOCK) : Lock(component, SHARED_LOCK);
        if (!componentLock) return 0;

        // Followed by '/', it must be a folder, and its text gains the '/'.
        if (next.terminator == '/') {
            if (gainsSlash) {
                component[textLength] = '/';
                component[finalLength] = '\0';
            }
            if (!PassesFolderTest(componentLock)) {
                UnLock(componentLock);
                return 0;
            }
        }

        // Enter it: its lock becomes the level's current lock, and the one before is
        // given back.
        UnLock(CurrentDir(componentLock));
        currentLock = componentLock;

        // Append its text to the path.
        memcpy(path + pathLength, component, finalLength + 1);
        pathLength += static_cast<int32_t>(finalLength);

        // On with the next component, past the ':' or '/' that ends this one.
        pattern += next.length;
        if (*pattern == ':' || *pattern == '/') ++pattern;
    }

    // The pattern is used up by plain components: list the path.
    return ListPath(path);
}

} // namespace

int32_t ExpandPath(char* path, int32_t pathLength, const char* pattern, char* component) {
    // Lock where the level stands. A level that cannot has changed nothing yet.
    FileLock* levelLock = Lock("", SHARED_LOCK);
    if (!levelLock) return -1;

    // Make that lock current, keeping the caller's to put back.
    FileLock* callerLock = CurrentDir(levelLock);

    int32_t result = ResolvePattern(path, pathLength, pattern, component, levelLock);

    // Put the caller's directory back and give back the level's current lock.
    UnLock(CurrentDir(callerLock));
    return result;
}
