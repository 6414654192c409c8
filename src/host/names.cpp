// AmigaDOS names on the host. Every name that the tool opens or locks goes through
// ResolveName, so that a name the expansion found opens the same object later.
//
//   NAME:rest   a device, volume or assign (SYS: PROGDIR: LIBS: RAM: T:), any case
//   :rest       the root of the current volume
//   /rest       an empty component before '/' is the parent directory
//   a/b         every other component is a name, as typed
//
// Host names may hold ':' (Dpkg::Vendor.3perl.gz), so a ':' separates a device only at
// the end of a device part: in the first component, after a device name or nothing.
// Every other ':' is a character of a name: foo:bar, a/sys:x, SYS:a:b.

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

#include "bits.h"
#include "internal.h"
#include "rooted_name.h"

HostName ResolvedName;
char LibrariesFolder[LibrariesFolderSize] = "";
char HostPathName[sizeof "SYS:" + PATH_MAX] = "";

namespace {

// The host's device names; each one ends a device part only when ':' follows it.
constexpr std::string_view DeviceNames[] = {"SYS", "RAM", "T", "PROGDIR", "LIBS"};

bool SameDeviceName(std::string_view typed, std::string_view known) {
    if (typed.size() != known.size()) return false;
    for (size_t i = 0; i < typed.size(); ++i) {
        if (FoldCase(static_cast<unsigned char>(typed[i])) != static_cast<unsigned char>(known[i]))
            return false;
    }
    return true;
}

// The empty name (the root) is a device name too.
bool IsDeviceName(std::string_view name) {
    if (name.empty()) return true;
    for (std::string_view known : DeviceNames)
        if (SameDeviceName(name, known)) return true;
    return false;
}

// The host folder that a device name stands for, or NULL for a name that names nothing.
const char* DeviceFolder(std::string_view device) {
    if (device.empty()) return "/";
    if (SameDeviceName(device, "SYS")) return "/";
    if (SameDeviceName(device, "RAM")) return "/dev/shm";
    if (SameDeviceName(device, "T")) return "/tmp";
    if (SameDeviceName(device, "PROGDIR")) return ProgramDirectory();
    if (SameDeviceName(device, "LIBS")) {
        const char* program = ProgramDirectory();
        if (!program) return nullptr; // no program folder, no LIBS:
        // A fixed buffer: resolving LIBS: at start allocates nothing, so it cannot fail
        // for lack of memory.
        if (LibrariesFolder[0] == '\0') {
            int length = snprintf(LibrariesFolder, sizeof LibrariesFolder, "%s/libs", program);
            if (length < 0 || static_cast<size_t>(length) >= sizeof LibrariesFolder) {
                LibrariesFolder[0] = '\0'; // cannot happen: PROGDIR: is shorter than PATH_MAX
                return nullptr;
            }
        }
        return LibrariesFolder;
    }
    return nullptr;
}

// Appends one component to the host path, with a '/' before it unless the path is
// empty or already ends in one. Returns false when it does not fit.
bool AppendComponent(HostName* resolved, size_t* used, std::string_view component) {
    bool separator = *used > 0 && resolved->path[*used - 1] != '/';
    size_t needed = *used + (separator ? 1 : 0) + component.size() + 1;
    if (needed > sizeof resolved->path) return false;
    if (separator) resolved->path[(*used)++] = '/';
    memcpy(resolved->path + *used, component.data(), component.size());
    *used += component.size();
    resolved->path[*used] = '\0';
    return true;
}

} // namespace

size_t DevicePartLength(const char* name) {
    size_t length = strcspn(name, "/:");
    if (name[length] != ':' || !IsDeviceName(std::string_view(name, length))) return 0;
    return length + 1;
}

bool ResolveName(const char* name, HostName* resolved) {
    size_t used = 0;
    resolved->base = CurrentDirectoryDescriptor();
    resolved->path[0] = '\0';

    const char* rest = name;
    if (size_t device = DevicePartLength(name)) {
        const char* folder = DeviceFolder(std::string_view(name, device - 1));
        if (!folder) { // only PROGDIR: and LIBS: can name nothing
            SetIoErr(ERROR_NO_PROGRAM_FOLDER);
            return false;
        }
        if (!AppendComponent(resolved, &used, folder)) {
            SetIoErr(ERROR_LINE_TOO_LONG);
            return false;
        }
        resolved->base = AT_FDCWD;
        rest = name + device;
    }

    // A '/' that follows a name only separates; one that follows nothing (the start,
    // or another '/') is a step to the parent.
    while (*rest != '\0') {
        std::string_view component = "..";
        if (*rest == '/') {
            ++rest;
        } else {
            const char* end = strchrnul(rest, '/');
            component = std::string_view(rest, static_cast<size_t>(end - rest));
            rest = *end == '/' ? end + 1 : end;
        }
        if (!AppendComponent(resolved, &used, component)) {
            SetIoErr(ERROR_LINE_TOO_LONG);
            return false;
        }
    }
    if (used == 0) AppendComponent(resolved, &used, ".");

    // A '/' that ends the name names a folder, as on the host: kept, "a.txt/" opens
    // nothing where "a.txt" is a file.
    size_t nameLength = strlen(name);
    bool folderOnly = nameLength > 0 && name[nameLength - 1] == '/';
    if (folderOnly && !AppendComponent(resolved, &used, "")) {
        SetIoErr(ERROR_LINE_TOO_LONG);
        return false;
    }
    return true;
}

const char* AmigaNameOfHostPath(const char* hostPath) {
    struct stat status;
    if (hostPath[0] != '/' || stat(hostPath, &status) != 0) return nullptr;
    // A path that names an object is shorter than PATH_MAX, so its name fits; the
    // bound only keeps every write inside the buffer.
    SpellFromRoot(hostPath, HostPathName, sizeof HostPathName);
    return HostPathName;
}
