// A test-only shim, preloaded into the real executable, that makes the listing of one
// folder fail part way, as a failing disk or a 32-bit offset would:
//   SHIM_FOLDER=text        the folder to act on: the first one whose path ends in text
//   SHIM_LIST_AFTER=n       deliver n of its entries besides "." and "..", then fail
//   SHIM_LIST_ERROR=n       the errno value of the failure
// Every build reads directories with 64-bit offsets, through readdir64.

#include <cerrno>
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
    if (Delivered >= Setting("SHIM_LIST_AFTER", 0)) {
        errno = static_cast<int>(Setting("SHIM_LIST_ERROR", EIO));
        return nullptr;
    }
    ++Delivered;
    return entry;
}
