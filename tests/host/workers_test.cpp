// Workers: as many start as there are descriptors for them to read through, one kept for
// the main thread's own file, wherever the free numbers lie among the open ones; each
// takes a ring of direct reads only where one more descriptor is free for every worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host.h"

namespace {

void ReturnAtOnce(int32_t) {}

int32_t RingsTaken = 0; // by the workers of TakeARing, atomically

void TakeARing(int32_t) {
    if (StartAheadBatches()) __atomic_fetch_add(&RingsTaken, 1, __ATOMIC_RELAXED);
    StopAheadBatches();
}

// Every number up to the limit taken, then the lowest `free` of them given back: the
// free ones lie below open ones. Returns the descriptors still taken.
std::vector<int> LeaveFree(int free) {
    std::vector<int> taken;
    for (int descriptor; (descriptor = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
        taken.push_back(descriptor);
    EXPECT_GE(taken.size(), static_cast<size_t>(free));
    for (int i = 0; i < free && static_cast<size_t>(i) < taken.size(); ++i)
        close(taken[static_cast<size_t>(i)]);
    taken.erase(taken.begin(), taken.begin() + std::min<ptrdiff_t>(free, std::ssize(taken)));
    return taken;
}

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
        std::vector<int> taken = LeaveFree(free);
        EXPECT_EQ(StartWorkers(7, ReturnAtOnce), workers);
        StopWorkers();
        for (int descriptor : taken) close(descriptor);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// A ring's descriptor is one more for each worker: with fewer than two free for every
// worker and one for the main thread, no worker takes a ring.
TEST(WorkersTest, EachWorkerTakesARingOnlyWhereADescriptorIsLeftForIt) {
    if (!StartDirectReads()) GTEST_SKIP() << "the kernel gives this process no io_uring ring";
    StopDirectReads();
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Free descriptors, and the workers that start for seven wanted and take rings.
    struct RingCase {
        int free;
        int32_t workers;
        int32_t rings;
    } const Cases[] = {{8, 7, 0}, {14, 7, 0}, {15, 7, 7}, {30, 7, 7}, {3, 2, 0}, {5, 2, 2}};
    for (const RingCase& c : Cases) {
        SCOPED_TRACE(std::to_string(c.free) + " descriptors free");
        std::vector<int> taken = LeaveFree(c.free);
        __atomic_store_n(&RingsTaken, 0, __ATOMIC_RELAXED);
        // Two wanted where only two start.
        EXPECT_EQ(StartWorkers(c.workers == 2 ? 2 : 7, TakeARing), c.workers);
        StopWorkers();
        EXPECT_EQ(__atomic_load_n(&RingsTaken, __ATOMIC_RELAXED), c.rings);
        for (int descriptor : taken) close(descriptor);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

} // namespace
