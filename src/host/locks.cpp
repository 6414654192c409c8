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
FileLock* LiveLocks = nullptr;
int32_t ExclusiveLocks = 0;

namespace {

// Takes the device and inode of the lock's object, once. Shared locks conflict with
// nothing but an exclusive lock, so while there is none they are not identified: a
// lock costs its descriptor alone, which matters to a walk through many entries.
bool Identify(FileLock* lock) {
    if (lock->fl_Identified) return true;
    struct stat status;
    if (fstat(lock->fl_Descriptor, &status) != 0) return false;
    lock->fl_Key = status.st_ino;
    lock->fl_Volume = status.st_dev;
    lock->fl_Identified = true;
    return true;
}

// An exclusive lock admits no other lock on its object, and needs to be the only one.
// `candidate` is identified; a live lock that cannot be identified counts as a conflict.
bool LockConflicts(const FileLock& candidate) {
    for (FileLock* lock = LiveLocks; lock; lock = lock->fl_Link) {
        if (candidate.fl_Access != EXCLUSIVE_LOCK && lock->fl_Access != EXCLUSIVE_LOCK) continue;
        if (!Identify(lock)) return true;
        if (lock->fl_Volume == candidate.fl_Volume && lock->fl_Key == candidate.fl_Key) return true;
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

bool IsEntryName(const char* name) {
    if (name[0] != '\0' && !strchr(name, '/')) return true;
    SetIoErr(ERROR_OBJECT_NOT_FOUND); // no entry has such a name
    return false;
}

// Makes a lock of `descriptor`, just opened on the object to lock (negative when that
// failed, with errno telling why). The descriptor is closed when no lock is made.
FileLock* AdoptDescriptor(int descriptor, int32_t mode) {
    if (descriptor < 0) {
        SetIoErrFromErrno(errno);
        return nullptr;
    }

    FileLock candidate = {mode, LiveLocks, 0, 0, descriptor, false};
    if (mode == EXCLUSIVE_LOCK || ExclusiveLocks > 0) {
        if (!Identify(&candidate)) {
            SetIoErrFromErrno(errno);
            close(descriptor);
            return nullptr;
        }
        if (LockConflicts(candidate)) {
            SetIoErr(ERROR_OBJECT_IN_USE);
            close(descriptor);
            return nullptr;
        }
    }
    auto* lock = static_cast<FileLock*>(malloc(sizeof(FileLock)));
    if (!lock) {
        SetIoErr(ERROR_NO_FREE_STORE);
        close(descriptor);
        return nullptr;
    }
    *lock = candidate;
    LiveLocks = lock;
    if (mode == EXCLUSIVE_LOCK) ExclusiveLocks += 1;
    return lock;
}

} // namespace

int CurrentDirectoryDescriptor() { return LockDescriptor(CurrentLock); }

int LockDescriptor(const FileLock* lock) { return lock ? lock->fl_Descriptor : AT_FDCWD; }

FileLock* Lock(const char* name, int32_t mode) {
    if (!IsLockMode(mode)) return nullptr;
    if (name[0] == '\0') return AdoptDescriptor(DuplicateCurrent(), mode);
    if (!ResolveName(name, &ResolvedName)) return nullptr;
    return AdoptDescriptor(openat(ResolvedName.base, ResolvedName.path, O_PATH | O_CLOEXEC), mode);
}

FileLock* LockEntry(const char* name, int32_t mode) {
    if (!IsLockMode(mode) || !IsEntryName(name)) return nullptr;
    return AdoptDescriptor(openat(CurrentDirectoryDescriptor(), name, O_PATH | O_CLOEXEC), mode);
}

bool CanLockEntry(FileInfoBlock* block) {
    // Without an exclusive lock there is no identity to compare, and an entry that the
    // directory records as no link is there to be found: names may be looked up in the
    // directory, since its stream was opened by looking up "." in it, which takes the
    // same search right.
    if (block->fib_Found && ExclusiveLocks == 0) return true;
    const char* name = block->fib_FileName;
    if (!IsEntryName(name)) return false;
    // The lookup that LockEntry's open makes, without the descriptor it would take.
    struct stat status;
    if (fstatat(CurrentDirectoryDescriptor(), name, &status, 0) != 0) {
        SetIoErrFromErrno(errno);
        return false;
    }
    if (ExclusiveLocks == 0) return true;
    FileLock candidate = {SHARED_LOCK, nullptr, status.st_ino, status.st_dev, -1, true};
    if (!LockConflicts(candidate)) return true;
    SetIoErr(ERROR_OBJECT_IN_USE);
    return false;
}

void UnLock(FileLock* lock) {
    if (!lock) return;
    for (FileLock** link = &LiveLocks; *link; link = &(*link)->fl_Link) {
        if (*link == lock) {
            *link = lock->fl_Link;
            break;
        }
    }
    if (lock->fl_Access == EXCLUSIVE_LOCK) ExclusiveLocks -= 1;
    close(lock->fl_Descriptor);
    free(lock);
}

FileLock* CurrentDir(FileLock* lock) {
    FileLock* previous = CurrentLock;
    CurrentLock = lock;
    return previous;
}
