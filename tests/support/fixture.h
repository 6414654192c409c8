// Fixture folders for the tests of locks, the walker and the tool: made in a fresh
// temporary folder by the test itself, and removed with everything below them, also
// trees deeper than the host's longest path.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// A new, empty folder in the host's temporary folder; its absolute path.
inline std::string MakeTemporaryFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tally-test-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (!made) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return "";
    }
    char* real = realpath(made, nullptr);
    std::string folder = real ? real : made;
    free(real);
    return folder;
}

// Removes `name` (relative to `directory`) and everything below it.
inline void RemoveTreeAt(int directory, const char* name) {
    if (unlinkat(directory, name, 0) == 0) return;
    int folder = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    DIR* stream = fdopendir(folder);
    if (!stream) {
        close(folder);
        return;
    }
    while (const dirent* entry = readdir(stream)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        RemoveTreeAt(dirfd(stream), entry->d_name);
    }
    closedir(stream);
    unlinkat(directory, name, AT_REMOVEDIR);
}

inline void RemoveTree(const std::string& path) {
    if (!path.empty()) RemoveTreeAt(AT_FDCWD, path.c_str());
}

inline void MakeFolder(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << strerror(errno);
}

// Writes `content` into the file at `path`, making the folders above it first.
inline void WriteFile(const std::string& path, const std::string& content) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(file);
}

// The number of descriptors the process has open.
inline int OpenDescriptorCount() {
    DIR* stream = opendir("/proc/self/fd");
    if (!stream) return -1;
    int count = 0;
    while (const dirent* entry = readdir(stream))
        if (entry->d_name[0] != '.') ++count;
    closedir(stream);
    return count - 1; // the stream's own descriptor
}

// The entries of a folder in the order the directory delivers them, without . and ..
inline std::vector<std::string> DirectoryOrder(const std::string& path) {
    std::vector<std::string> names;
    DIR* stream = opendir(path.c_str());
    if (!stream) return names;
    while (const dirent* entry = readdir(stream))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(stream);
    return names;
}
