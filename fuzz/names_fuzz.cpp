// Fuzz target of the AmigaDOS name resolution: any bytes as a name, resolved and
// compared with a small model of the naming rules that works on whole strings.
//
// The model: a device part is the text of the first component up to its first ':',
// when that text is empty (the root) or a device name in any case; every other ':' is
// a character of a name. The rest is split at '/': an empty piece is the parent (".."),
// except the one after a trailing '/', which only ends the name and stays as a '/' that
// asks for a folder; no piece at all is "." without a device and the device folder with
// one. A name resolves exactly when its device names a folder and the path fits the
// host path with its NUL.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

struct Expected {
    bool device;      // the name begins with a device part
    bool namesFolder; // its device stands for a folder (always, without one)
    std::string path; // the host path it must resolve to
};

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

Expected Model(std::string_view name) {
    Expected expected{false, true, ""};
    size_t colon = name.find(':');
    size_t slash = name.find('/');
    std::string_view rest = name;
    if (colon != std::string_view::npos && colon < slash) {
        const std::string device = Upper(name.substr(0, colon));
        const char* programs = ProgramDirectory();
        std::string folder;
        bool known = true;
        if (device.empty() || device == "SYS")
            folder = "/";
        else if (device == "RAM")
            folder = "/dev/shm";
        else if (device == "T")
            folder = "/tmp";
        else if (device == "PROGDIR" && programs)
            folder = programs;
        else if (device == "LIBS" && programs)
            folder = std::string(programs) + "/libs";
        else if (device == "PROGDIR" || device == "LIBS")
            expected.namesFolder = false;
        else
            known = false;
        if (known) {
            expected.device = true;
            expected.path = folder;
            rest = name.substr(colon + 1);
        }
    }

    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        size_t end = rest.find('/', start);
        if (end == std::string_view::npos) {
            if (start < rest.size()) pieces.push_back(rest.substr(start));
            break;
        }
        pieces.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    for (std::string_view piece : pieces) {
        if (!expected.path.empty() && !expected.path.ends_with('/')) expected.path += '/';
        expected.path += piece.empty() ? std::string_view("..") : piece;
    }
    if (expected.path.empty()) expected.path = ".";
    if (rest.ends_with('/') && !expected.path.ends_with('/')) expected.path += '/';
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0; // past the host path's 16 KiB nothing new happens
    std::vector<char> name(data, data + size);
    name.push_back('\0');
    std::string_view typed(name.data(), strnlen(name.data(), name.size()));

    const Expected expected = Model(typed);
    static HostName resolved;
    bool resolves = ResolveName(name.data(), &resolved);
    Check(resolves == (expected.namesFolder && expected.path.size() < sizeof resolved.path));
    Check(expected.device == (DevicePartLength(name.data()) > 0));
    if (!resolves) return 0;

    size_t length = strnlen(resolved.path, sizeof resolved.path);
    Check(length < sizeof resolved.path);
    Check(std::string_view(resolved.path, length) == expected.path);
    if (expected.device) Check(resolved.base == AT_FDCWD); // a device path is absolute
    return 0;
}
