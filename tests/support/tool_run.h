// Helpers for tests that run programs and make fixture folders: a fresh temporary
// folder per test, files written into it, and a shell command run with its standard
// output and standard error captured apart.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"

namespace tooltest {

struct RunResult {
    std::string output; // everything written to standard output
    std::string errors; // everything written to standard error
    int exitCode;       // the exit code, or 128 + signal
};

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary folder that is removed with everything in it at the end of its scope.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() : path(MakeTemporaryFolder()) {}
    ~TempFolder() { RemoveTree(path.string()); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The AmigaDOS name of a host path: a leading '/' would name the parent directory, so
// an absolute path is named from SYS:, the root.
inline std::string AmigaName(const std::filesystem::path& path) {
    std::string text = path.string();
    return text.starts_with('/') ? "SYS:" + text.substr(1) : text;
}

// Writes `content` as the file `name` of `folder`, over any file before, and returns the
// file's AmigaDOS name, for Open.
inline std::string WriteTestFile(const TempFolder& folder, const std::string& name,
                                 const std::string& content) {
    WriteFile(folder.path / name, content);
    return AmigaName(folder.path / name);
}

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs `command` with bash in `folder`; standard input is /dev/null unless the
// command redirects it.
inline RunResult RunShell(const std::filesystem::path& folder, const std::string& command) {
    TempFolder capture;
    std::string line = "cd " + Quoted(folder.string()) + " && bash -c " + Quoted(command) +
                       " </dev/null >" + Quoted((capture.path / "out").string()) + " 2>" +
                       Quoted((capture.path / "err").string());
    int status = std::system(line.c_str());
    RunResult result;
    result.output = ReadFile(capture.path / "out");
    result.errors = ReadFile(capture.path / "err");
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace tooltest
