// Locks and the current directory of the expansion. A lock is one O_PATH descriptor,
// which reaches files and directories alike without needing read permission. Names
// resolve from the current lock; the process's own working directory is never changed.
// LookUpName tells whether a name is there at all, for the expansion's choice between a
// name and a pattern.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

FileLock* CurrentLock = nullptr;

namespace {

// A new descriptor on the current object. It is duplicated rather than opened by
// name, because the current object may be a file, from which "." resolves nothing.
int DuplicateCurrent() {
    if (!CurrentLock) return open(".", O_PATH | O_CLOEXEC);
    return fcntl(CurrentLock->fl_Descriptor, F_DUPFD_CLOEXEC, 0);
}

bool IsEntryName(const char* name) {
    if (name[0] != '\0' && !strchr(name, '/')) return true;
    SetIoErr(ERROR_OBJECT_NOT_FOUND); // no entry has such a name
    return false;
}

// Makes a lock of `descriptor`, just opened on the object to lock (negative when that
// failed, with errno telling why). The descriptor is closed when no lock is made.
FileLock* AdoptDescriptor(int descriptor) {
    if (descriptor < 0) {
        SetIoErrFromErrno(errno);
        return nullptr;
    }
    auto* lock = static_cast<FileLock*>(malloc(sizeof(FileLock)));
    if (!lock) {
        SetIoErr(ERROR_NO_FREE_STORE);
        close(descriptor);
        return nullptr;
    }
    *lock = FileLock{descriptor};
    return lock;
}

// Whether the folder of the last component of `resolved` lists an entry of that name:
// for a name whose look-up was denied. A shell lists a folder that it may read but not
// search, and hands over the names it found there; a folder that may not be read lists
// nothing, and its names are left to the walker, which tells of it. Cuts `resolved` to
// the folder.
bool FolderListsLastComponent(HostName* resolved) {
    char* path = resolved->path;
    size_t length = strlen(path);
    if (length > 1 && path[length - 1] == '/') path[--length] = '\0'; // "a/b/" is b in a
    char* slash = strrchr(path, '/');
    const char* entry = slash ? slash + 1 : path;
    if (entry[0] == '\0' || strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0) return false;
    char wanted[NAME_MAX + 1];
    size_t entryLength = strlen(entry);
    if (entryLength > NAME_MAX) return false;
    memcpy(wanted, entry, entryLength + 1);
    if (!slash)
        memcpy(path, ".", sizeof "."); // the entry's one byte or more made room
    else if (slash == path)
        path[1] = '\0'; // the root
    else
        *slash = '\0';

    int descriptor = OpenHostName(*resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
    if (!folder) {
        if (descriptor >= 0) close(descriptor);
        return false;
    }
    bool listed = false;
    while (const dirent* found = readdir(folder)) {
        if (strcmp(found->d_name, wanted) == 0) {
            listed = true;
            break;
        }
    }
    closedir(folder);
    return listed;
}

} // namespace

int CurrentDirectoryDescriptor() { return LockDescriptor(CurrentLock); }

int LockDescriptor(const FileLock* lock) { return lock ? lock->fl_Descriptor : AT_FDCWD; }

FileLock* Lock(const char* name) {
    if (name[0] == '\0') return AdoptDescriptor(DuplicateCurrent());
    if (!ResolveName(name, &ResolvedName)) return nullptr;
    return AdoptDescriptor(OpenHostName(ResolvedName, O_PATH | O_CLOEXEC));
}

FileLock* LockEntry(const char* name) {
    if (!IsEntryName(name)) return nullptr;
    return AdoptDescriptor(openat(CurrentDirectoryDescriptor(), name, O_PATH | O_CLOEXEC));
}

bool CanLockEntry(FileInfoBlock* block) {
    // An entry that the directory records as no link is there to be found: names may be
    // looked up in the directory, since its stream was opened by looking up "." in it,
    // which takes the same search right.
    if (block->fib_LeadsToObject) return true;
    const char* name = block->fib_FileName;
    if (!IsEntryName(name)) return false;
    // The lookup that LockEntry's open makes, without the descriptor it would take.
    struct stat status;
    if (fstatat(CurrentDirectoryDescriptor(), name, &status, 0) != 0) {
        SetIoErrFromErrno(errno);
        return false;
    }
    return true;
}

NameLookup LookUpName(const char* name) {
    if (name[0] == '\0') return NameLookup::Found; // the current object
    // A name too long for the host, or a device that names nothing, names no object.
    if (!ResolveName(name, &ResolvedName)) return NameLookup::Missing;
    // The link itself, not what it leads to: a link that leads nowhere is a name too.
    int descriptor = OpenHostName(ResolvedName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0) {
        close(descriptor);
        return NameLookup::Found;
    }
    switch (errno) {
    case EACCES:
    case EPERM:
        return FolderListsLastComponent(&ResolvedName) ? NameLookup::Found : NameLookup::Missing;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
        SetIoErrFromErrno(errno);
        return NameLookup::Failed;
    default: // not there, a file before a '/', a looping link, a name too long
        return NameLookup::Missing;
    }
}

void UnLock(FileLock* lock) {
    if (!lock) return;
    close(lock->fl_Descriptor);
    free(lock);
}

FileLock* CurrentDir(FileLock* lock) {
    FileLock* previous = CurrentLock;
    CurrentLock = lock;
    return previous;
}
