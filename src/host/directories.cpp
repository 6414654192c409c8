// FileInfoBlock, Examine and ExNext: what a lock's object is, and the entries of a
// locked directory. Each block enumerates through a directory stream of its own,
// opened from the lock on its first ExNext, so any number of enumerations can run at
// once, with lookups and current-directory changes in between.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace {

void EndEnumeration(FileInfoBlock* block) {
    if (block->fib_Stream) closedir(static_cast<DIR*>(block->fib_Stream));
    block->fib_Stream = nullptr;
    block->fib_State = Enumeration::Finished;
}

int32_t TypeOf(const struct stat& status) { return S_ISDIR(status.st_mode) ? ST_USERDIR : ST_FILE; }

// The type of an entry from the directory itself where it tells; a link is typed by
// what it leads to, since a lock on its name reaches that. A broken link is no folder.
// `found` tells whether the entry leads to an object: the directory's record of an
// entry that is no link says so; a link (or an entry of no recorded type) is looked up.
int32_t TypeOfEntry(int directory, const dirent* entry, bool* found) {
    *found = true;
    if (entry->d_type == DT_DIR) return ST_USERDIR;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return ST_FILE;
    struct stat status;
    *found = fstatat(directory, entry->d_name, &status, 0) == 0;
    if (!*found) return ST_FILE;
    return TypeOf(status);
}

bool OpenEnumeration(const FileLock* lock, FileInfoBlock* block) {
    int descriptor = openat(LockDescriptor(lock), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
    if (!stream) {
        SetIoErrFromErrno(errno);
        if (descriptor >= 0) close(descriptor);
        block->fib_State = Enumeration::Finished;
        return false;
    }
    block->fib_Stream = stream;
    block->fib_State = Enumeration::Running;
    return true;
}

} // namespace

FileInfoBlock* AllocFileInfoBlock() {
    auto* block = static_cast<FileInfoBlock*>(calloc(1, sizeof(FileInfoBlock)));
    if (!block) SetIoErr(ERROR_NO_FREE_STORE);
    return block;
}

void FreeFileInfoBlock(FileInfoBlock* block) {
    if (!block) return;
    EndEnumeration(block);
    free(block);
}

int32_t Examine(FileLock* lock, FileInfoBlock* block) {
    EndEnumeration(block);
    int descriptor = LockDescriptor(lock);
    struct stat status;
    if (fstatat(descriptor, descriptor == AT_FDCWD ? "." : "", &status, AT_EMPTY_PATH) != 0) {
        SetIoErrFromErrno(errno);
        return DOSFALSE;
    }
    block->fib_DirEntryType = TypeOf(status);
    block->fib_FileName[0] = '\0';    // the walker reads only the type of the object
    block->fib_LeadsToObject = false; // no entry delivered
    block->fib_State = Enumeration::Prepared;
    return DOSTRUE;
}

int32_t ExNext(FileLock* lock, FileInfoBlock* block) {
    if (block->fib_State == Enumeration::Prepared && !OpenEnumeration(lock, block)) return DOSFALSE;
    if (block->fib_State != Enumeration::Running) {
        SetIoErr(ERROR_NO_MORE_ENTRIES);
        return DOSFALSE;
    }

    auto* stream = static_cast<DIR*>(block->fib_Stream);
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream);
        if (!entry) {
            int error = errno;
            EndEnumeration(block);
            if (error != 0) {
                SetIoErrFromErrno(error);
            } else {
                SetIoErr(ERROR_NO_MORE_ENTRIES);
            }
            return DOSFALSE;
        }
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        size_t length = strlen(name);
        // Never shortened, since a shortened name would name another object, and never
        // passed over in silence: the listing ends, and the walker names the folder.
        if (length >= sizeof block->fib_FileName) {
            EndEnumeration(block);
            SetIoErr(ERROR_LINE_TOO_LONG);
            return DOSFALSE;
        }
        memcpy(block->fib_FileName, name, length + 1);
        block->fib_DirEntryType = TypeOfEntry(dirfd(stream), entry, &block->fib_LeadsToObject);
        return DOSTRUE;
    }
}
