// Workers: as many start as there are descriptors for them to read through, one kept for
// the main thread's own file, wherever the free numbers lie among the open ones.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host.h"

namespace {

void ReturnAtOnce(int32_t) {}

TEST(WorkersTest, AsManyStartAsDescriptorsAreFreeBelowOpenOnes) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Free descriptors, and the workers that start for seven wanted.
    const std::pair<int, int> Cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {8, 7}, {12, 7}};
    for (const auto& [free, workers] : Cases) {
        SCOPED_TRACE(std::to_string(free) + " descriptors free");
        // Every number up to the limit taken, then the lowest `free` of them given back:
        // the free ones lie below open ones.
        std::vector<int> taken;
        for (int descriptor; (descriptor = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
            taken.push_back(descriptor);
        ASSERT_GE(taken.size(), static_cast<size_t>(free));
        for (int i = 0; i < free; ++i) close(taken[static_cast<size_t>(i)]);
        EXPECT_EQ(StartWorkers(7, ReturnAtOnce), workers);
        StopWorkers();
        for (size_t i = static_cast<size_t>(free); i < taken.size(); ++i) close(taken[i]);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

} // namespace
