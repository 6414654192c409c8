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

namespace {

FileLock* CurrentLock = nullptr; // the current directory; NULL: where the tool started
FileLock* LiveLocks = nullptr;   // every lock not yet given back, through fl_Link

// An exclusive lock admits no other lock on its object, and needs to be the only one.
bool LockConflicts(uint64_t volume, uint64_t key, int32_t mode) {
    for (const FileLock* lock = LiveLocks; lock; lock = lock->fl_Link) {
        if (lock->fl_Volume != volume || lock->fl_Key != key) continue;
        if (mode == EXCLUSIVE_LOCK || lock->fl_Access == EXCLUSIVE_LOCK) return true;
    }
    return false;
}

// A new descriptor on the current object. It is duplicated rather than opened by
// name, because the current object may be a file, from which "." resolves nothing.
int DuplicateCurrent() {
    if (!CurrentLock) return open(".", O_PATH | O_CLOEXEC);
    return fcntl(CurrentLock->fl_Descriptor, F_DUPFD_CLOEXEC, 0);
}

bool IsLockMode(int32_t mode) {
    if (mode == SHARED_LOCK || mode == EXCLUSIVE_LOCK) return true;
    SetIoErr(ERROR_BAD_NUMBER);
    return false;
}

// Makes a lock of `descriptor`, just opened on the object to lock (negative when that
// failed, with errno telling why). The descriptor is closed when no lock is made.
FileLock* AdoptDescriptor(int descriptor, int32_t mode) {
    if (descriptor < 0) {
        SetIoErrFromErrno(errno);
        return nullptr;
    }

    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        SetIoErrFromErrno(errno);
        close(descriptor);
        return nullptr;
    }
    if (LockConflicts(status.st_dev, status.st_ino, mode)) {
        SetIoErr(ERROR_OBJECT_IN_USE);
        close(descriptor);
        return nullptr;
    }
    auto* lock = static_cast<FileLock*>(malloc(sizeof(FileLock)));
    if (!lock) {
        SetIoErr(ERROR_NO_FREE_STORE);
        close(descriptor);
        return nullptr;
    }
    *lock = FileLock{LiveLocks, status.st_ino, mode, status.st_dev, descriptor};
    LiveLocks = lock;
    return lock;
}

} // namespace

int CurrentDirectoryDescriptor() { return LockDescriptor(CurrentLock); }

int LockDescriptor(const FileLock* lock) { return lock ? lock->fl_Descriptor : AT_FDCWD; }

FileLock* Lock(const char* name, int32_t mode) {
    static HostName resolved; // 4 KiB: kept off the stack of every caller
    if (!IsLockMode(mode)) return nullptr;
    if (name[0] == '\0') return AdoptDescriptor(DuplicateCurrent(), mode);
    if (!ResolveName(name, &resolved)) return nullptr;
    return AdoptDescriptor(openat(resolved.base, resolved.path, O_PATH | O_CLOEXEC), mode);
}

FileLock* LockEntry(const char* name, int32_t mode) {
    if (!IsLockMode(mode)) return nullptr;
    if (name[0] == '\0' || strchr(name, '/')) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND); // no entry has such a name
        return nullptr;
    }
    return AdoptDescriptor(openat(CurrentDirectoryDescriptor(), name, O_PATH | O_CLOEXEC), mode);
}

void UnLock(FileLock* lock) {
    if (!lock) return;
    for (FileLock** link = &LiveLocks; *link; link = &(*link)->fl_Link) {
        if (*link == lock) {
            *link = lock->fl_Link;
            break;
        }
    }
    close(lock->fl_Descriptor);
    free(lock);
}

FileLock* CurrentDir(FileLock* lock) {
    FileLock* previous = CurrentLock;
    CurrentLock = lock;
    return previous;
}
