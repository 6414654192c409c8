// Calls of the layer that wait, cut short by a signal that is no break: the tool catches
// SIGINT without SA_RESTART, so a signal makes a waiting read, write or pause fail with
// EINTR. The call is made again, and nothing is lost, reported as failed or cut short.
//
// A helper thread sends SIGUSR1, caught the same way, to the test's thread every 10 ms
// while that thread waits, then lets the call go on. A signal that comes between two
// calls tests nothing, but cannot fail the test either.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal.h"
#include "tool_run.h"

namespace {

volatile sig_atomic_t SignalsCaught = 0; // SIGUSR1 signals the test's thread took

void CatchSignal(int) { SignalsCaught = 1; }

class InterruptTest : public testing::Test {
  protected:
    void SetUp() override {
        struct sigaction catching = {};
        catching.sa_handler = CatchSignal;
        sigemptyset(&catching.sa_mask);
        catching.sa_flags = 0; // no SA_RESTART, as for SIGINT
        ASSERT_EQ(sigaction(SIGUSR1, &catching, &before), 0);
        SignalsCaught = 0;
    }
    void TearDown() override { sigaction(SIGUSR1, &before, nullptr); }

    struct sigaction before = {};
    pthread_t waiting = pthread_self(); // the test's thread, which makes the calls
};

// Sends `thread` `count` signals, 10 ms apart.
void Interrupt(pthread_t thread, int count) {
    for (int i = 0; i < count; ++i) {
        usleep(10000);
        pthread_kill(thread, SIGUSR1);
    }
}

TEST_F(InterruptTest, AWaitForAFifosWriterAndAReadCutShortGoOnAndLoseNothing) {
    tooltest::TempFolder folder;
    const std::string fifo = (folder.path / "slow.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        Interrupt(waiting, 5); // the first Refill waits in poll for a writer
        int output = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        Interrupt(waiting, 5); // then for its data
        if (write(output, "one two\n", 8) != 8) ADD_FAILURE() << "the writer could not write";
        close(output);
    });

    FileHandle* stream = Open(tooltest::AmigaName(fifo).c_str(), MODE_OLDFILE);
    if (!stream) {
        // The writer waits for a reader: give it one, so that the test ends.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        close(reader);
        FAIL() << "Open failed with IoErr " << IoErr();
    }
    std::string text;
    while (Refill(stream) > 0) {
        text.append(reinterpret_cast<const char*>(stream->buffer), stream->end);
        stream->position = stream->end;
    }
    writer.join();
    EXPECT_FALSE(stream->failed) << "IoErr " << IoErr();
    EXPECT_EQ(text, "one two\n");
    Close(stream);
    EXPECT_EQ(SignalsCaught, 1);
}

// The half-second pause after a failed open: a signal that is no break leaves the rest
// of it to follow.
TEST_F(InterruptTest, APauseCutShortLastsItsWholeLength) {
    auto start = std::chrono::steady_clock::now();
    std::thread signaller([&] { Interrupt(waiting, 20); });
    Delay(25);
    auto paused = std::chrono::steady_clock::now() - start;
    signaller.join();
    EXPECT_GE(paused, std::chrono::milliseconds(500));
    EXPECT_EQ(SignalsCaught, 1);
}

TEST_F(InterruptTest, AWriteCutShortGoesOnAndLosesNothing) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    std::string whole;
    for (int i = 0; i < 20000; ++i) whole += static_cast<char>('0' + i % 61);
    std::string arrived;
    std::thread reader([&] {
        Interrupt(waiting, 10); // WriteParts waits in the write for room in the pipe
        char buffer[4096];
        ssize_t got;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
            arrived.append(buffer, static_cast<size_t>(got));
    });

    iovec part = {whole.data(), whole.size()};
    EXPECT_TRUE(WriteParts(ends[1], &part, 1)) << "errno " << errno;
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(arrived == whole) << arrived.size() << " bytes of " << whole.size();
    EXPECT_EQ(SignalsCaught, 1);
}

} // namespace
