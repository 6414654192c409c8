// The path walker: resolves one pattern argument against the file system, one path
// component at a time, and lists every existing path it names. Plain components are
// locked and entered; a wildcard component is compiled and matched against every entry
// of the directory reached so far, and each matching entry is entered and the rest of
// the pattern resolved there by a nested level. Each level owns the locks it takes,
// and puts the caller's current directory back before every return.
//
// One level, in the order of the code below:
//   - lock where the level stands and make that lock current (ExpandPath)
//   - split off the next component (at '/'; a device part such as SYS: only at the
//     very start) and write its text at `component` (ResolvePattern)
//   - a plain component: lock it (it must be a folder when '/' follows), enter it,
//     append its text to the path, and go on with the next component
//   - a wildcard component: compile it, enumerate the directory reached so far, and
//     enter each matching entry to resolve the rest of the pattern in a nested level
//     (ExpandWildcard, ExpandEntry); a matching entry that ends the pattern is listed
//     if it could be locked
//   - the pattern is used up: list the path, or end a probe there (ListOrEndProbe)
//   - put the caller's directory back and give back the level's current lock
//
// All levels of one argument share PathBuffer and ComponentBuffer. A level writes its
// component texts at `component`; the text of a wildcard component stays where it is
// while its tree is in use (the tree points into it), so a nested level's texts start
// one byte behind that text's NUL.
//
// Nothing is left out in silence. What the walk could not lock, examine or list is
// judged by its reason in one place (NotLookedAt): an object that is not there names
// nothing; one that is there but may not be looked at, or a path too long for the
// buffers, an entry whose name would read as a device, and a match that the matcher's
// work limit cut short each get a line on standard error, and the walk goes on without
// it (ExpansionIncomplete); running out of descriptors or memory, or an input/output
// error, fails the whole expansion.

#include <cstring>
#include <string_view>

#include "expand.h"
#include "host.h"
#include "pattern.h"

namespace {

// 1024 matcher levels of 64 bytes (the reason ERROR_MATCH_TOO_DEEP names them). With the 32 levels
// of a 2048-byte budget, #? would miss every name longer than 30 characters, and names on the host
// are up to 255 bytes.
constexpr int32_t MatchDepthBudgetBytes = 65536;

// The next component of the pattern: its characters up to the next '/' or the end, or
// at the very start of the argument a device part (SYS:, ram:, :) up to its ':'.
struct Component {
    size_t length;   // characters of the component
    char terminator; // the '/', ':' or NUL that ends it
    bool wildcard;   // holds a pattern character, '(' among them (HoldsPattern)
};

// A device part is never a pattern: "#?:x" is a name with a ':' in it, as it is when
// it is opened, since no device name holds a wildcard. Past the start every ':' is a
// character of a name.
Component SplitComponent(const char* pattern, bool atStart) {
    if (size_t device = atStart ? DevicePartLength(pattern) : 0)
        return Component{device - 1, ':', false};
    size_t length = strcspn(pattern, "/");
    bool wildcard = HoldsPattern(std::string_view(pattern, length), PatternScope::Component);
    return Component{length, pattern[length], wildcard};
}

size_t ComponentRoom(const char* component) {
    return static_cast<size_t>(ComponentBuffer + WorkBufferSize - component);
}

// What the walk makes of an object it could not lock, examine or list, by the reason
// the failed call left in IoErr.
enum class Unseen : int8_t {
    Absent, // not there: no such name, not a folder, a file before '/', a dangling or
            // looping link, an entry gone meanwhile; the pattern names nothing there
    Told,   // there, but not to be looked at (access denied, in use, a name too long
            // for the host): a line names it and the walk goes on without it
    Fatal,  // no descriptor or memory left, or an input/output error: the rest of the
            // walk would fare no better, so the expansion fails
};

Unseen SortUnseen(int32_t error) {
    switch (error) {
    case ERROR_OBJECT_NOT_FOUND:
    case ERROR_OBJECT_WRONG_TYPE:
        return Unseen::Absent;
    case ERROR_NO_FREE_STORE:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_INPUT_OUTPUT:
        return Unseen::Fatal;
    default:
        return Unseen::Told;
    }
}

// What the lines on standard error say the walk could not do.
constexpr char NotListed[] = "Verzeichnis nicht lesbar";
constexpr char NotReached[] = "Nicht erreichbar";
constexpr char NotExpanded[] = "Nicht erweitert";
constexpr char NotDecided[] = "Vergleich abgebrochen";

// Names `folder` followed by `name` (either may be NULL) in a line on standard error,
// for something the walk leaves out; the walk goes on, and the run ends with an error.
// A probe tells nothing: it only asks whether the pattern names a path.
int32_t TellLeftOut(const char* folder, const char* name, const char* failure, int32_t error) {
    if (Probing) return 0;
    PrintFailureLine(folder, name, failure, FaultText(error));
    ExpansionIncomplete = true;
    return 0;
}

// After a lock, examination or listing of `folder` followed by `name` has failed with
// `error`, the IoErr its caller read right after the failed call: 0 to go on, -1 to fail
// the expansion, with IoErr set to `error`.
int32_t NotLookedAt(const char* folder, const char* name, const char* failure, int32_t error) {
    switch (SortUnseen(error)) {
    case Unseen::Absent:
        return 0;
    case Unseen::Told:
        return TellLeftOut(folder, name, failure, error);
    case Unseen::Fatal:
        break;
    }
    SetIoErr(error);
    return -1;
}

// The path of the enclosing levels, ended where they end: the walk writes behind it.
const char* FolderPath(char* path, int32_t pathLength) {
    path[pathLength] = '\0';
    return path;
}

// A component, or a path, that would not fit the buffers: the line names the path so
// far and the rest of the argument from there.
int32_t TooLong(char* path, int32_t pathLength, const char* pattern) {
    return TellLeftOut(FolderPath(path, pathLength), pattern, NotExpanded, ERROR_LINE_TOO_LONG);
}

// A plain component followed by '/' must be a folder. False, with IoErr telling why,
// when it is not, or when it cannot be examined.
bool PassesFolderTest(FileLock* lock) {
    FileInfoBlock* block = AllocFileInfoBlock();
    if (!block) return false;
    bool examined = Examine(lock, block) != DOSFALSE;
    bool folder = examined && block->fib_DirEntryType >= 0;
    if (examined && !folder) SetIoErr(ERROR_OBJECT_WRONG_TYPE);
    FreeFileInfoBlock(block);
    return folder;
}

// Lists the path, whole in `path`, once the pattern is used up; -1 when the list
// cannot take it. A probe lists nothing: its first path is its answer, and -1 ends its
// walk there as a failure would, every level giving back what it took.
int32_t ListOrEndProbe(const char* path) {
    if (Probing) {
        ProbeFoundName = true;
        return -1;
    }
    return AddExpandedName(path);
}

// The wildcard step for one entry: the entry that ExNext delivered in `block`, of the
// directory being enumerated, which is current. A matching entry is listed or entered.
int32_t ExpandEntry(char* path, int32_t pathLength, FileInfoBlock* block, bool slashFollows,
                    PatternNode* tree, const char* rest, char* nestedComponent) {
    const char* name = block->fib_FileName;
    switch (MatchPattern(name, tree)) {
    case MatchOutcome::Match:
        break;
    case MatchOutcome::NoMatch:
        return 0;
    // A name that the matcher's work limit or its depth guard left undecided may be one
    // the pattern names.
    case MatchOutcome::TooDeep:
        return TellLeftOut(FolderPath(path, pathLength), name, NotDecided, ERROR_MATCH_TOO_DEEP);
    case MatchOutcome::CutShort:
        return TellLeftOut(FolderPath(path, pathLength), name, NotDecided, ERROR_MATCH_TOO_COSTLY);
    // A match that ran out of the reserved stack decides nothing, and no other entry would
    // fare better.
    case MatchOutcome::OutOfStack:
        return ExpansionOutOfMemory();
    }
    // At the very start of the listed path, an entry whose text before its first ':' is
    // empty or a device name (":x", "sys:x") would read as that device when it is
    // locked or opened, and reach some other object: it cannot be listed, nor anything
    // below it.
    if (pathLength == 0 && DevicePartLength(name) > 0)
        return TellLeftOut(nullptr, name, NotExpanded, ERROR_INVALID_COMPONENT_NAME);
    size_t nameLength = strlen(name);
    size_t end = static_cast<size_t>(pathLength) + nameLength + (slashFollows ? 1 : 0);
    if (end >= WorkBufferSize) { // the path and its NUL would not fit
        return TellLeftOut(FolderPath(path, pathLength), name, NotExpanded, ERROR_LINE_TOO_LONG);
    }

    memcpy(path + pathLength, name, nameLength);
    if (slashFollows) path[end - 1] = '/';
    path[end] = '\0';

    // An entry that ends the path is listed, never entered: nothing is resolved in it,
    // so it takes no lock, only the lookup that its lock would make.
    if (*rest == '\0')
        return CanLockEntry(block) ? ListOrEndProbe(path)
                                   : NotLookedAt(path, nullptr, NotReached, IoErr());

    FileLock* entryLock = LockEntry(name);
    if (!entryLock) return NotLookedAt(path, nullptr, NotReached, IoErr());
    FileLock* directoryLock = CurrentDir(entryLock);
    int32_t result = ExpandPath(path, static_cast<int32_t>(end), rest, nestedComponent);
    CurrentDir(directoryLock);
    UnLock(entryLock);
    return result;
}

// The wildcard step: the wildcard component whose text of `textLength` characters
// stands at `component`, and at `pattern` in the argument, matched in the directory that
// `directoryLock` holds, which is current.
int32_t ExpandWildcard(char* path, int32_t pathLength, const char* pattern, char* component,
                       size_t textLength, FileLock* directoryLock) {
    // The matcher's depth guard, armed before the compile, also when the directory
    // turns out not to be one.
    SetMatchDepthGuard(MatchDepthBudgetBytes);

    // A '/' behind the component is stepped over: every entry listed or entered
    // from here gains it.
    const char* rest = pattern + textLength;
    bool slashFollows = *rest == '/';
    if (slashFollows) ++rest;

    // The stack is reserved for as deep as the text can nest. A text with no alternative
    // to compile names nothing; without the memory or the stack to compile it, the
    // expansion fails: IoErr tells so.
    int32_t length = static_cast<int32_t>(textLength);
    if (!ReserveStack(PatternStackBytes(component, length))) return -1;
    CompiledPattern compiled = CompileAlternatives(component, length);
    PatternNode* tree = compiled.tree;
    if (!tree) return compiled.outOfMemory ? ExpansionOutOfMemory() : 0;

    // Without memory for the enumeration's block the walk can go no further.
    FileInfoBlock* block = AllocFileInfoBlock();
    if (!block) {
        FreePattern(tree);
        return -1;
    }

    // A directory that cannot be listed to its end is named by its path; the current
    // one at the start of the argument, by the argument.
    int32_t result = 0;
    bool examined = Examine(directoryLock, block) != DOSFALSE;
    bool isFolder = examined && block->fib_DirEntryType > 0; // the entries overwrite the type
    if (isFolder) {
        char* nestedComponent = component + textLength + 1;
        while (result == 0 && ExNext(directoryLock, block) != DOSFALSE) {
            PollBreak(); // a break ends a long walk at the next entry
            result =
                ExpandEntry(path, pathLength, block, slashFollows, tree, rest, nestedComponent);
        }
    }
    int32_t listError = IoErr(); // of the Examine or the ExNext that ended the listing
    bool listedWhole = examined && (!isFolder || result != 0 || listError == ERROR_NO_MORE_ENTRIES);
    if (!listedWhole) {
        const char* folder = pathLength > 0 ? FolderPath(path, pathLength) : pattern;
        result = NotLookedAt(folder, nullptr, NotListed, listError);
    }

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
        // The path is empty only at the very start of the argument: every component
        // text and every entry name adds at least one character to it.
        Component next = SplitComponent(pattern, pathLength == 0);

        // There must be room for the text, the '/' a plain one may gain and the NUL, and
        // for the path it is appended to. A text that would not fit lists nothing, and a
        // line names it.
        bool emptyBeforeSlash = next.length == 0 && next.terminator == '/';
        size_t textLength = next.length + (next.terminator == ':' || emptyBeforeSlash ? 1 : 0);
        bool gainsSlash = !next.wildcard && next.length > 0 && next.terminator == '/';
        size_t finalLength = textLength + (gainsSlash ? 1 : 0);
        bool pathFits = static_cast<size_t>(pathLength) + finalLength < WorkBufferSize;
        if (finalLength + 1 > ComponentRoom(component)) return TooLong(path, pathLength, pattern);
        if (!next.wildcard && !pathFits) return TooLong(path, pathLength, pattern);
        memcpy(component, pattern, next.length);
        if (next.terminator == ':') component[next.length] = ':';
        if (emptyBeforeSlash) component[next.length] = '/';
        component[textLength] = '\0';

        // The wildcard step resolves the rest of the pattern, in nested levels.
        if (next.wildcard) {
            return ExpandWildcard(path, pathLength, pattern, component, textLength, currentLock);
        }

        // A device part and a parent step are read as such; any other text is a name in
        // the directory reached so far, whatever ':' it holds.
        bool nameText = next.terminator != ':' && !emptyBeforeSlash;
        FileLock* componentLock = nameText ? LockEntry(component) : Lock(component);
        if (!componentLock)
            return NotLookedAt(FolderPath(path, pathLength), component, NotReached, IoErr());

        if (next.terminator == '/') {
            if (gainsSlash) {
                component[textLength] = '/';
                component[finalLength] = '\0';
            }
            if (!PassesFolderTest(componentLock)) {
                int32_t error = IoErr(); // the test's, before the lock goes
                UnLock(componentLock);
                return NotLookedAt(FolderPath(path, pathLength), component, NotReached, error);
            }
        }

        UnLock(CurrentDir(componentLock));
        currentLock = componentLock;

        memcpy(path + pathLength, component, finalLength + 1);
        pathLength += static_cast<int32_t>(finalLength);

        pattern += next.length;
        if (*pattern == ':' || *pattern == '/') ++pattern;
    }

    return ListOrEndProbe(path);
}

} // namespace

int32_t ExpandPath(char* path, int32_t pathLength, const char* pattern, char* component) {
    // A level that cannot lock where it stands has changed nothing yet.
    FileLock* levelLock = Lock("");
    if (!levelLock) return -1;

    FileLock* callerLock = CurrentDir(levelLock);

    int32_t result = ResolvePattern(path, pathLength, pattern, component, levelLock);

    UnLock(CurrentDir(callerLock));
    return result;
}
