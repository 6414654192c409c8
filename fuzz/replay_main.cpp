// Runs a fuzz target's entry function on the files of corpus folders (or on single files)
// without libFuzzer, so that a checked-in corpus is an ordinary test. Exits 1 when a
// folder or file cannot be read or nothing was run; a failing input aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Replay(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    std::vector<char> input((std::istreambuf_iterator<char>(stream)),
                            std::istreambuf_iterator<char>());
    fprintf(stderr, "%s\n", file.c_str());
    // A copy of exactly the input's size, as libFuzzer hands it over.
    std::vector<uint8_t> exact(input.begin(), input.end());
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end()); // the same order on every run
            for (const auto& file : files) {
                if (!Replay(file)) return 1;
                ++replayed;
            }
        } else {
            if (!Replay(path)) return 1;
            ++replayed;
        }
        if (error) return 1;
    }
    fprintf(stderr, "%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
