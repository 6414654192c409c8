// The stack reserve: stack beyond the limit is refused with IoErr and no signal, the
// caller's SIGSEGV handler and signal stack stay in place, reserved pages stay there when
// the limit is lowered below them, and a recursion that passes the floor is told so until
// the next reservation.

#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "host.h"

namespace {

constexpr size_t KiB = 1024;

// Lowers the soft stack limit to `bytes` for the scope; the one before comes back.
struct StackLimit {
    rlimit before{};
    explicit StackLimit(rlim_t bytes) {
        getrlimit(RLIMIT_STACK, &before);
        rlimit lowered = before;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_STACK, &lowered), 0);
    }
    ~StackLimit() { setrlimit(RLIMIT_STACK, &before); }
    StackLimit(const StackLimit&) = delete;
    StackLimit& operator=(const StackLimit&) = delete;
};

TEST(ReserveStack, StackBeyondTheLimitIsRefusedWithoutASignal) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "an emulator keeps the stack limit to itself: setrlimit does not bind "
                    "the stack of the program it runs";
#endif
    {
        StackLimit limit(1024 * KiB);
        SetIoErr(0);
        EXPECT_FALSE(ReserveStack(64 * 1024 * KiB));
        EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    }
    // What the limit allows is given.
    EXPECT_TRUE(ReserveStack(256 * KiB));
    EXPECT_FALSE(LatchStackExhausted());
}

void OnSegv(int) {}

TEST(ReserveStack, TheCallersHandlerAndSignalStackStayInPlace) {
    static char callerStack[64 * KiB];
    stack_t mine = {};
    mine.ss_sp = callerStack;
    mine.ss_size = sizeof callerStack;
    stack_t before = {};
    ASSERT_EQ(sigaltstack(&mine, &before), 0);
    struct sigaction handler = {};
    handler.sa_handler = OnSegv;
    sigemptyset(&handler.sa_mask);
    struct sigaction handlerBefore = {};
    ASSERT_EQ(sigaction(SIGSEGV, &handler, &handlerBefore), 0);

    for (size_t bytes : {size_t{512} * KiB, size_t{1} << 30}) { // one given, one refused
        SCOPED_TRACE(bytes);
        ReserveStack(bytes);
        struct sigaction now = {};
        sigaction(SIGSEGV, nullptr, &now);
        EXPECT_EQ(now.sa_handler, OnSegv);
        stack_t current = {};
        sigaltstack(nullptr, &current);
        EXPECT_EQ(current.ss_sp, callerStack);
        EXPECT_EQ(current.ss_size, sizeof callerStack);
    }

    sigaction(SIGSEGV, &handlerBefore, nullptr);
    sigaltstack(&before, nullptr);
}

// Recurses through `depth` frames of 4 KiB each, writing all of each; the depth it went.
int Descend(int depth) {
    volatile char frame[4 * KiB];
    memset(const_cast<char*>(frame), depth & 0xff, sizeof frame);
    int below = depth > 1 ? Descend(depth - 1) : 0;
    bool kept = frame[0] == frame[sizeof frame - 1] && frame[0] == static_cast<char>(depth & 0xff);
    return below + (kept ? 1 : 0);
}

TEST(ReserveStack, ReservedPagesStayWhenTheLimitFallsBelowThem) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "an emulator keeps the stack limit to itself: setrlimit does not bind "
                    "the stack of the program it runs";
#endif
    ASSERT_TRUE(ReserveStack(2048 * KiB));
    // Not a page more may grow now; the recursion stays within the reserve.
    StackLimit limit(64 * KiB);
    EXPECT_EQ(Descend(256), 256); // 1 MiB
}

// Recurses until the floor is met; the frames it went through. Each frame is read after
// the call below it, so that no call becomes a jump.
int DescendToTheFloor() {
    volatile char frame[1024];
    frame[0] = 1;
    if (LatchStackExhausted()) return 0;
    int below = DescendToTheFloor();
    return below + frame[0];
}

TEST(LatchStackExhausted, LatchesAtTheFloorUntilTheNextReservation) {
    ASSERT_TRUE(ReserveStack(64 * KiB));
    int frames = DescendToTheFloor();
    // Each frame takes about its kilobyte; the floor lies 64 KiB below the test.
    EXPECT_GT(frames, 48);
    EXPECT_LE(frames, 72);
    EXPECT_TRUE(LatchStackExhausted()); // here too, far above the floor

    ASSERT_TRUE(ReserveStack(64 * KiB));
    EXPECT_FALSE(LatchStackExhausted());
}

} // namespace
