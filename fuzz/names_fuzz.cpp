// Fuzz target of the AmigaDOS name resolution: any bytes as a name, checking that the host
// path fits its buffer and keeps what the name says.
//
// What must hold for every name that resolves: the path is NUL-terminated inside its
// buffer; it is absolute exactly when the name names a device or the root (a ':' in it);
// apart from a device folder's own '/', no component is empty; and every component is
// either ".." (an empty component of the name), "." (the name named nothing more) or a
// component of the name as typed.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

bool NameHasComponent(std::string_view name, std::string_view component) {
    size_t start = 0;
    if (size_t colon = name.find(':'); colon != std::string_view::npos) start = colon + 1;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == component) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 6000) return 0; // past the host path's 4096 bytes nothing new happens
    std::vector<char> name(data, data + size);
    name.push_back('\0');
    std::string_view typed(name.data(), strnlen(name.data(), name.size()));

    static HostName resolved;
    if (!ResolveName(name.data(), &resolved)) return 0;

    size_t length = strnlen(resolved.path, sizeof resolved.path);
    Check(length < sizeof resolved.path);
    std::string_view path(resolved.path, length);
    bool device = typed.find(':') != std::string_view::npos;
    Check(path.starts_with('/') == device);

    // The device folder comes from the tool's own table, not from the name.
    size_t start = 0;
    if (device) {
        const std::string programs = ProgramDirectory();
        const std::string folders[] = {programs + "/libs", programs, "/dev/shm", "/tmp", "/"};
        bool known = false;
        for (const std::string& folder : folders) {
            bool boundary =
                path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
            if (!path.starts_with(folder) || !boundary) continue;
            start = folder.size();
            known = true;
            break;
        }
        Check(known);
        if (start < path.size() && path[start] == '/') ++start;
    }
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        Check(!component.empty());
        Check(component == ".." || component == "." || NameHasComponent(typed, component));
        start = end + 1;
    }
    return 0;
}
