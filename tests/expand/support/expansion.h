// Running one expansion the way main does, and checking what every expansion owes its
// caller: the descriptors it opened closed again, the current lock put back, entry 0
// the caller's own pointer, a null behind the last name and no null before it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "expand.h"
#include "expansion_state.h"
#include "fixture.h"
#include "host.h"
#include "quarnel.h"

struct Expansion {
    int32_t result;                        // what ExpandArguments returned
    int32_t count;                         // the caller's count afterwards
    bool vectorKept;                       // the caller's vector is the one it passed in
    std::vector<std::string> names;        // entries 1 to count - 1
    int32_t capacity;                      // ExpandedList.capacity afterwards
    bool incomplete;                       // ExpansionIncomplete afterwards: a line told of a gap
    int32_t error;                         // IoErr right after the expansion
    std::vector<int32_t> namesPerArgument; // NamesPerArgument, one for each argument
};

// Gives back what the program itself never releases, so that repeated expansions in
// one test program keep no list of their own. The names stay: they are the library's,
// kept in its blocks until the program ends.
inline void ReleaseExpandedList() {
    free(ExpandedList.entries);
    ExpandedList = NameList{nullptr, 0, 0};
    free(NamesPerArgument);
    NamesPerArgument = nullptr;
}

inline Expansion Expand(const std::vector<std::string>& arguments) {
    static char commandName[] = "tally";
    std::vector<char*> argv;
    argv.push_back(commandName);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int descriptors = OpenDescriptorCount();
    FileLock* currentBefore = CurrentDir(nullptr);
    CurrentDir(currentBefore);

    int32_t count = -1; // no count the expansion could leave, so that its own shows
    char** vector = argv.data();
    Expansion expansion{};
    expansion.result = ExpandArguments(vector, &count, &vector);
    expansion.count = count;
    expansion.vectorKept = vector == argv.data();
    expansion.capacity = ExpandedList.capacity;
    expansion.incomplete = ExpansionIncomplete;
    expansion.error = IoErr();

    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "descriptors left open";
    FileLock* currentAfter = CurrentDir(currentBefore);
    EXPECT_EQ(currentAfter, currentBefore) << "current directory not put back";
    EXPECT_EQ(PathBuffer, nullptr);
    EXPECT_EQ(ComponentBuffer, nullptr);

    // Whatever the outcome, the list holds no null before its terminator.
    for (int32_t i = 1; i < ExpandedList.count; ++i)
        EXPECT_NE(ExpandedList.entries[i], nullptr) << "entry " << i;

    if (expansion.result == 0) {
        EXPECT_GE(count, 1);
        EXPECT_FALSE(expansion.vectorKept);
        EXPECT_EQ(vector[0], commandName);
        EXPECT_EQ(vector[count], nullptr);
        EXPECT_LT(count, ExpandedList.capacity);
        for (int32_t i = 1; i < count; ++i) expansion.names.push_back(vector[i]);
        for (size_t i = 0; i < arguments.size(); ++i)
            expansion.namesPerArgument.push_back(NamesPerArgument[i]);
    } else {
        EXPECT_EQ(expansion.result, -1);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(expansion.vectorKept);
    }
    ReleaseExpandedList();
    return expansion;
}

// A stand-in for quarnel.library whose CopyString gives no copy at one chosen call,
// and counts the calls made after that one.
inline int CopiesBeforeFailure = -1; // copies to make before the one that fails; -1: none fails
inline int CallsAfterFailure = 0;    // CopyString calls after the failed one

inline char* CopyStringFailingOnce(const char* text) {
    if (CopiesBeforeFailure == 0) {
        CopiesBeforeFailure = -2;
        return nullptr;
    }
    if (CopiesBeforeFailure == -2) ++CallsAfterFailure;
    if (CopiesBeforeFailure > 0) --CopiesBeforeFailure;
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(malloc(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

// Makes the next expansions run with a CopyString that fails after `copies` copies.
inline void FailCopyAfter(int copies) {
    CopiesBeforeFailure = copies;
    CallsAfterFailure = 0;
}

inline QuarnelLibrary FailingLibrary = {
    {QuarnelVersion, 0, "quarnel.library failing once", nullptr},
    nullptr,
    CopyStringFailingOnce,
};

// An expansion whose CopyString gives no copy after `copies` copies.
struct CopyFailureCase {
    int copies;     // copies made before CopyString gives none
    int32_t result; // of the expansion
};

// Expands `arguments` through FailingLibrary, set to fail after `copies` copies, and puts
// the library in use back; CallsAfterFailure then holds the calls made after the failure.
inline Expansion ExpandWithFailingCopy(int copies, const std::vector<std::string>& arguments) {
    QuarnelLibrary* libraryInUse = QuarnelBase;
    QuarnelBase = &FailingLibrary;
    FailCopyAfter(copies);
    Expansion expansion = Expand(arguments);
    CopiesBeforeFailure = -1;
    QuarnelBase = libraryInUse;
    return expansion;
}

// Opens the real companion library once for the whole test program.
class CompanionLibrary : public testing::Environment {
  public:
    void SetUp() override {
        QuarnelBase = reinterpret_cast<QuarnelLibrary*>(OpenLibrary(QuarnelName, QuarnelVersion));
        ASSERT_NE(QuarnelBase, nullptr) << "libs/quarnel.library beside the test program";
    }
    void TearDown() override {
        if (QuarnelBase) CloseLibrary(&QuarnelBase->library);
        QuarnelBase = nullptr;
    }
};

// Lets the process open only `free` more descriptors until the limit is lifted again.
struct DescriptorLimit {
    rlimit saved;
    explicit DescriptorLimit(int free) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlim_t limit = 0;
        for (int found = 0;; ++limit) {
            if (fcntl(static_cast<int>(limit), F_GETFD) == -1) {
                if (found == free) break;
                ++found;
            }
        }
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
};

// Standard error sent to a file of its own while it lives, so that a test can read the
// lines the walker writes. It holds one descriptor: made before a DescriptorLimit, it
// takes none of the descriptors that the limit leaves.
struct ErrorCapture {
    int saved;        // standard error as it was
    std::string path; // the file that takes its place
    ErrorCapture() : saved(dup(2)), path("/tmp/tally-errors-XXXXXX") {
        int file = mkstemp(path.data());
        EXPECT_GE(file, 0) << "mkstemp";
        fcntl(file, F_SETFL, O_APPEND); // after Take empties the file, lines start at its top
        dup2(file, 2);
        close(file);
    }
    ~ErrorCapture() {
        dup2(saved, 2);
        close(saved);
        unlink(path.c_str());
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // The lines written since the last Take, sorted: the walker writes them in the order
    // the directories deliver their entries.
    std::vector<std::string> Take() {
        std::vector<std::string> lines;
        int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string text;
        char piece[4096];
        for (ssize_t got; file >= 0 && (got = read(file, piece, sizeof piece)) > 0;)
            text.append(piece, static_cast<size_t>(got));
        if (file >= 0) close(file);
        EXPECT_EQ(truncate(path.c_str(), 0), 0);
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

// The sorted lines the walker writes for the subjects of `subjects`, each with `failure`
// and the reason: "tally: <subject>: <failure>: <reason>".
inline std::vector<std::string> FailureLines(const std::vector<std::string>& subjects,
                                             const std::string& failure,
                                             const std::string& reason) {
    std::vector<std::string> lines;
    for (const std::string& subject : subjects)
        lines.push_back("tally: " + subject + ": " + failure + ": " + reason);
    std::sort(lines.begin(), lines.end());
    return lines;
}
