// The AmigaDOS spelling of a Unix absolute path, for the hint at a Unix path: SYS: and
// the path's components, one '/' between each two. The leading '/' is SYS: itself, a run
// of them within the path one separator, and a trailing one nothing: in an AmigaDOS name
// each further '/' would be a parent.
#pragma once

#include <cstddef>
#include <cstring>

constexpr char RootDevice[] = "SYS:";
constexpr size_t RootDeviceLength = sizeof RootDevice - 1;

// Writes the spelling of `unixPath`, which begins with '/', into `spelled`, which holds
// `room` bytes, at least RootDeviceLength + 1. The spelling always fits in
// RootDeviceLength + 1 bytes more than the path's length; a smaller room cuts it.
inline void SpellFromRoot(const char* unixPath, char* spelled, size_t room) {
    memcpy(spelled, RootDevice, RootDeviceLength);
    size_t used = RootDeviceLength;
    bool separator = false;
    for (const char* c = unixPath; *c != '\0' && used + 2 < room; ++c) {
        if (*c == '/') {
            separator = used > RootDeviceLength;
            continue;
        }
        if (separator) spelled[used++] = '/';
        separator = false;
        spelled[used++] = *c;
    }
    spelled[used] = '\0';
}
