// Writes that the descriptor takes only in part: every byte of every part arrives once,
// in order, through a pipe of one page that does not block and is read slowly.

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"

namespace {

// Everything that arrives at the read end, in pieces of `piece` bytes with a pause
// after each, until the write end is closed.
std::string ReadSlowly(int descriptor, size_t piece) {
    std::string text;
    std::vector<char> buffer(piece);
    ssize_t got;
    while ((got = read(descriptor, buffer.data(), buffer.size())) > 0) {
        text.append(buffer.data(), static_cast<size_t>(got));
        usleep(100);
    }
    return text;
}

// `length` bytes that tell their place: no two stretches of a part look alike.
std::string Numbered(size_t length, char first) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(first + static_cast<int>(i % 61));
    return text;
}

TEST(WritePartsTest, PartsTakenInPiecesArriveWholeAndInOrder) {
    // Parts shorter and longer than the page, an empty one among them, and pieces of the
    // reader that fall inside parts and across their borders.
    const std::vector<std::string> texts = {"abc", Numbered(5000, 'A'), "", Numbered(3000, '0'),
                                            "\n",  Numbered(9000, '!')};
    std::string whole;
    for (const std::string& text : texts) whole += text;

    for (size_t piece : {7u, 700u, 4096u}) {
        SCOPED_TRACE("read in pieces of " + std::to_string(piece));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        std::string arrived;
        std::thread reader([&] { arrived = ReadSlowly(ends[0], piece); });

        std::vector<iovec> parts;
        for (const std::string& text : texts)
            parts.push_back(iovec{const_cast<char*>(text.data()), text.size()});
        EXPECT_TRUE(WriteParts(ends[1], parts.data(), static_cast<int>(parts.size())));
        close(ends[1]);
        reader.join();
        close(ends[0]);
        EXPECT_TRUE(arrived == whole) << arrived.size() << " bytes of " << whole.size();
    }
}

TEST(WritePartsTest, AWriteThatFailsReportsItsError) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    iovec part = {const_cast<char*>("x"), 1};
    errno = 0;
    EXPECT_FALSE(WriteParts(full, &part, 1));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

} // namespace
