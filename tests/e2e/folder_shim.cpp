// A test-only shim, preloaded into the real executable, that makes the listing of one
// folder fail part way, as a failing disk or a 32-bit offset would:
//   SHIM_FOLDER=text        the folder to act on: the first one whose path ends in text
//   SHIM_LIST_AFTER=n       deliver n of its entries besides "." and "..", then fail
//   SHIM_LIST_ERROR=n       the errno value of the failure
//   SHIM_LONG_NAME=n        instead, deliver its entry "long" under a name of n bytes, "ä"
//                           repeated, as a FUSE or NTFS volume may hold (up to 1024)
// Every build reads directories with 64-bit offsets, through readdir64.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <string_view>
#include <unistd.h>

namespace {

long Delivered = 0; // entries of the folder handed out so far, "." and ".." aside

long Setting(const char* name, long fallback) {
    const char* value = getenv(name);
    return value ? strtol(value, nullptr, 10) : fallback;
}

bool IsTheFolder(DIR* stream) {
    const char* wanted = getenv("SHIM_FOLDER");
    if (!wanted) return false;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(stream));
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    return std::string_view(path, static_cast<size_t>(length)).ends_with(wanted);
}

} // namespace

extern "C" dirent64* readdir64(DIR* stream) {
    using ReadEntryFunction = dirent64*(DIR*);
    static auto* systemReadEntry =
        reinterpret_cast<ReadEntryFunction*>(dlsym(RTLD_NEXT, "readdir64"));
    dirent64* entry = systemReadEntry(stream);
    if (!entry || !IsTheFolder(stream)) return entry;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) return entry;
    if (long length = Setting("SHIM_LONG_NAME", 0); length > 0) {
        if (strcmp(entry->d_name, "long") != 0) return entry;
        // A record of its own, with room for a name past the 256 bytes d_name declares.
        static union {
            dirent64 entry;
            char bytes[sizeof(dirent64) + 2048];
        } renamed;
        memcpy(&renamed.entry, entry, offsetof(dirent64, d_name));
        char* name = renamed.bytes + offsetof(dirent64, d_name);
        for (long i = 0; i < length && i < 2046; i += 2) memcpy(name + i, "\xc3\xa4", 2);
        name[length < 2046 ? length : 2046] = '\0';
        return &renamed.entry;
    }
    if (Delivered >= Setting("SHIM_LIST_AFTER", 0)) {
        errno = static_cast<int>(Setting("SHIM_LIST_ERROR", EIO));
        return nullptr;
    }
    ++Delivered;
    return entry;
}
