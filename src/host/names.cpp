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

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "bits.h"
#include "internal.h"
#include "rooted_name.h"

HostName ResolvedName;
char LibrariesFolder[LibrariesFolderSize] = "";
char HostPathName[sizeof "SYS:" + PATH_MAX] = "";

namespace {

// Where a device's folder comes from: a fixed host folder, or the program's folder,
// which is looked for when first asked.
enum class DeviceRoot : int8_t { Fixed, ProgramFolder, LibrariesFolder };

// The host's devices, each once: its name, which ends a device part only when ':'
// follows it, and the folder it stands for.
struct Device {
    std::string_view name;
    DeviceRoot root;
    const char* folder; // the host folder of a Fixed device; NULL for the others
};

constexpr Device Devices[] = {
    {"SYS", DeviceRoot::Fixed, "/"},
    {"RAM", DeviceRoot::Fixed, "/dev/shm"},
    {"T", DeviceRoot::Fixed, "/tmp"},
    {"PROGDIR", DeviceRoot::ProgramFolder, nullptr},
    {"LIBS", DeviceRoot::LibrariesFolder, nullptr},
};

bool SameDeviceName(std::string_view typed, std::string_view known) {
    if (typed.size() != known.size()) return false;
    for (size_t i = 0; i < typed.size(); ++i) {
        if (FoldCase(static_cast<unsigned char>(typed[i])) != static_cast<unsigned char>(known[i]))
            return false;
    }
    return true;
}

// The device of that name, any case; NULL for a name that is none. The empty name, the
// root, is handled by the callers.
const Device* FindDevice(std::string_view name) {
    for (const Device& device : Devices)
        if (SameDeviceName(name, device.name)) return &device;
    return nullptr;
}

// The empty name (the root) is a device name too.
bool IsDeviceName(std::string_view name) { return name.empty() || FindDevice(name) != nullptr; }

// LIBS: as a host folder. A fixed buffer: resolving LIBS: at start allocates nothing, so
// it cannot fail for lack of memory. NULL without a program folder.
const char* LibrariesFolderPath() {
    const char* program = ProgramDirectory();
    if (!program) return nullptr;
    if (LibrariesFolder[0] == '\0') {
        int length = snprintf(LibrariesFolder, sizeof LibrariesFolder, "%s/libs", program);
        if (length < 0 || static_cast<size_t>(length) >= sizeof LibrariesFolder) {
            LibrariesFolder[0] = '\0'; // cannot happen: PROGDIR: is shorter than PATH_MAX
            return nullptr;
        }
    }
    return LibrariesFolder;
}

// The host folder that a device name stands for, or NULL for a name that names nothing.
const char* DeviceFolder(std::string_view name) {
    if (name.empty()) return "/";
    const Device* device = FindDevice(name);
    if (!device) return nullptr;
    switch (device->root) {
    case DeviceRoot::Fixed:
        return device->folder;
    case DeviceRoot::ProgramFolder:
        return ProgramDirectory();
    case DeviceRoot::LibrariesFolder:
        return LibrariesFolderPath();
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

namespace {

int OpenAt(int base, const char* path, int flags) {
    int descriptor;
    do {
        descriptor = openat(base, path, flags);
    } while (Interrupted(descriptor));
    return descriptor;
}

// OpenHostName without its telling a socket apart.
int OpenInSteps(const HostName& name, int flags) {
    const char* rest = name.path;
    size_t left = strlen(rest);
    if (left < PATH_MAX) return OpenAt(name.base, rest, flags);

    // The folders on the way are taken as the kernel's own walk takes them: links
    // followed, ".." from the folder reached. Each step ends at a '/' within the limit.
    // The folder reached so far is closed on every way out, the caller's base never.
    char step[PATH_MAX];
    int base = name.base;
    int descriptor = -1;
    while (left >= PATH_MAX) {
        const auto* cut = static_cast<const char*>(memrchr(rest, '/', PATH_MAX - 1));
        if (!cut || cut == rest) { // one component longer than the host's limit
            if (base != name.base) close(base);
            descriptor = -1;
            errno = ENAMETOOLONG;
            break;
        }
        auto length = static_cast<size_t>(cut - rest);
        memcpy(step, rest, length);
        step[length] = '\0';
        descriptor = OpenAt(base, step, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base != name.base) close(base);
        if (descriptor < 0) break;
        base = descriptor;
        rest = cut + 1;
        left -= length + 1;
    }
    if (left < PATH_MAX) {
        // A step ends within the first PATH_MAX - 1 bytes of a rest of PATH_MAX or more,
        // so the rest is never empty: it holds the last component, and the '/' that ends
        // a path naming a folder stays with it, as a file named so must not open.
        descriptor = OpenAt(base, rest, flags);
        int error = errno;
        if (base != name.base) close(base);
        errno = error;
    }
    return descriptor;
}

// Whether `name` names a socket: asked of the path where the host takes it whole, which
// costs no descriptor, else of a lock, which reaches a socket as it reaches any object.
bool NamesSocket(const HostName& name) {
    struct stat status;
    if (strlen(name.path) < PATH_MAX)
        return fstatat(name.base, name.path, &status, 0) == 0 && S_ISSOCK(status.st_mode);
    int object = OpenInSteps(name, O_PATH | O_CLOEXEC);
    if (object < 0) return false;
    bool socket = fstat(object, &status) == 0 && S_ISSOCK(status.st_mode);
    close(object);
    return socket;
}

} // namespace

int OpenHostName(const HostName& name, int flags) {
    int descriptor = OpenInSteps(name, flags);
    // The host refuses to open a socket as it refuses a device file without its device
    // (ENXIO, which SYS:dev/tty gives without a terminal); a socket is told as one.
    if (descriptor < 0 && errno == ENXIO) errno = NamesSocket(name) ? EOPNOTSUPP : ENXIO;
    return descriptor;
}

const char* AmigaNameOfHostPath(const char* hostPath) {
    struct stat status;
    if (hostPath[0] != '/' || stat(hostPath, &status) != 0) return nullptr;
    // A path that names an object is shorter than PATH_MAX, so its name fits; the
    // bound only keeps every write inside the buffer.
    SpellFromRoot(hostPath, HostPathName, sizeof HostPathName);
    return HostPathName;
}
