// What the files of the platform layer share among themselves, and nothing else sees.
#pragma once

#include <cstddef>

#include "host.h"

// A name resolved for the host: openat(base, path) reaches the object it names.
struct HostName {
    int base;        // descriptor to resolve from, or AT_FDCWD
    char path[4096]; // host path, relative to `base` unless it is absolute
};

// Resolves an AmigaDOS name from the current directory: a device part (DevicePartLength)
// names a device or the root, an empty component before '/' the parent. Returns
// false, with IoErr set, when the name names nothing or does not fit.
bool ResolveName(const char* name, HostName* resolved);

// The descriptor that names are resolved from: the current directory's lock, or
// AT_FDCWD while the directory the tool started in is current.
int CurrentDirectoryDescriptor();

// The descriptor of a lock; AT_FDCWD for NULL, the folder the tool started in.
int LockDescriptor(const FileLock* lock);

// The folder that holds the running executable (PROGDIR:), without a trailing '/';
// NULL when it cannot be found, and PROGDIR: and LIBS: then name nothing.
const char* ProgramDirectory();

// Records the error of a failed operation for IoErr, from an errno value.
void SetIoErrFromErrno(int error);
void SetIoErr(int32_t error);
