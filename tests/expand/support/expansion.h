// Running one expansion the way main does, and checking what every expansion owes its
// caller: the descriptors it opened closed again, the current lock put back, entry 0
// the caller's own pointer, a null behind the last name and no null before it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "expand.h"
#include "fixture.h"
#include "host.h"
#include "quarnel.h"

struct Expansion {
    int32_t result;                 // what ExpandArguments returned
    int32_t count;                  // the caller's count afterwards
    bool vectorKept;                // the caller's vector is the one it passed in
    std::vector<std::string> names; // entries 1 to count - 1
    int32_t capacity;               // ExpandedList.capacity afterwards
};

// Gives back what the program itself never releases, so that repeated expansions in
// one test program leak nothing.
inline void ReleaseExpandedList() {
    for (int32_t i = 1; i < ExpandedList.count; ++i) free(ExpandedList.entries[i]);
    free(ExpandedList.entries);
    ExpandedList = NameList{nullptr, 0, 0};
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

    int32_t count = static_cast<int32_t>(argv.size() - 1);
    char** vector = argv.data();
    Expansion expansion{};
    expansion.result = ExpandArguments(count, vector, &count, &vector);
    expansion.count = count;
    expansion.vectorKept = vector == argv.data();
    expansion.capacity = ExpandedList.capacity;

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
