// Locks and the current directory of the expansion. A lock is one O_PATH descriptor,
// which reaches files and directories alike without needing read permission. Names
// resolve from the current lock; the process's own working directory is never changed.

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
