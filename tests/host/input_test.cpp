// Input streams: one stream record and one buffer serve every file counted in turn, a
// file is opened only while no other is, and each reads its own file.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "host.h"
#include "input_hooks.h"
#include "tool_run.h"

namespace {

using tooltest::TempFolder;
using tooltest::WriteTestFile;

// The whole rest of the stream, read through its buffer.
std::string ReadAll(FileHandle* file) {
    std::string text;
    while (file->position < file->end || Refill(file) > 0) {
        text.append(reinterpret_cast<const char*>(file->buffer + file->position),
                    file->end - file->position);
        file->position = file->end;
    }
    return text;
}

bool PageAligned(const unsigned char* buffer) {
    return reinterpret_cast<uintptr_t>(buffer) % InputBufferAlignment == 0;
}

TEST(InputStreams, FilesReadInTurnShareOneRecordAndOneBuffer) {
    TempFolder folder;
    const std::string first = WriteTestFile(folder, "first", "one\n");
    const std::string second = WriteTestFile(folder, "second", "two two\n");
    FileHandle* a = Open(first.c_str(), MODE_OLDFILE);
    ASSERT_NE(a, nullptr);
    FileHandle* record = a;
    unsigned char* buffer = a->buffer;
    EXPECT_EQ(ReadAll(a), "one\n");
    Close(a);

    for (int round = 0; round < 3; ++round) {
        // Were the record and buffer allocated per stream, these blocks would take the
        // memory that the last Close gave back, and the next stream would get new memory.
        void* takesRecord = malloc(sizeof(FileHandle));
        void* takesBuffer = malloc(DefaultInputBufferSize);
        FileHandle* b = Open(second.c_str(), MODE_OLDFILE);
        free(takesBuffer);
        free(takesRecord);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b, record) << "round " << round;
        EXPECT_EQ(b->buffer, buffer) << "round " << round;
        EXPECT_EQ(b->position, 0u);
        EXPECT_EQ(b->end, 0u);
        EXPECT_FALSE(b->exhausted);
        EXPECT_EQ(ReadAll(b), "two two\n") << "round " << round;
        EXPECT_TRUE(b->exhausted);
        Close(b);
    }
}

// The tool reads one file at a time: an Open while the stream is open fails, takes no
// descriptor and leaves the open stream as it was.
TEST(InputStreams, AnOpenWhileTheStreamIsOpenFails) {
    TempFolder folder;
    const std::string first = WriteTestFile(folder, "first", std::string(300, 'a'));
    const std::string second = WriteTestFile(folder, "second", std::string(200, 'b'));
    FileHandle* outer = Open(first.c_str(), MODE_OLDFILE);
    ASSERT_NE(outer, nullptr);
    ASSERT_GT(Refill(outer), 0u);
    int descriptors = OpenDescriptorCount();
    EXPECT_EQ(Open(second.c_str(), MODE_OLDFILE), nullptr);
    EXPECT_EQ(IoErr(), ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ReadAll(outer), std::string(300, 'a'));
    Close(outer);

    // Once it is closed, the next file opens in the same record.
    FileHandle* next = Open(second.c_str(), MODE_OLDFILE);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, outer);
    EXPECT_EQ(ReadAll(next), std::string(200, 'b'));
    Close(next);
}

// The kernel copies a read slowly into a buffer a few bytes past a page boundary, so
// every buffer starts on one, whatever its size.
TEST(InputStreams, EveryBufferStartsOnAPage) {
    TempFolder folder;
    const std::string file = WriteTestFile(folder, "text", "text\n");
    for (size_t size : {size_t{1}, size_t{250}, size_t{4097}, DefaultInputBufferSize}) {
        SetInputBufferSize(size);
        FileHandle* stream = Open(file.c_str(), MODE_OLDFILE);
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(PageAligned(stream->buffer)) << "size " << size;
        EXPECT_EQ(stream->bufferSize, size);
        Close(stream);
    }
    SetInputBufferSize(DefaultInputBufferSize);
}

// Open reads ahead only what is there to read: a FIFO whose writer has written nothing
// yet opens at once (its name is printed before the count waits), and its bytes come
// from the first Refill. The writer waits for the word that Open has returned, and
// gives up after ten seconds, so that an Open that waited for data ends the test too.
TEST(InputStreams, AFifoOpensWithoutWaitingForItsData) {
    TempFolder folder;
    const std::string fifo = (folder.path / "input.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int word[2];
    ASSERT_EQ(pipe(word), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int output = open(fifo.c_str(), O_WRONLY);
        pollfd told = {word[0], POLLIN, 0};
        bool opened = poll(&told, 1, 10000) == 1;
        bool written = write(output, "one two\n", 8) == 8;
        _exit(opened && written ? 0 : 1);
    }
    FileHandle* stream =
        Open(tooltest::AmigaName(folder.path / "input.fifo").c_str(), MODE_OLDFILE);
    ASSERT_EQ(write(word[1], "!", 1), 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->end, 0u);
    EXPECT_EQ(ReadAll(stream), "one two\n");
    Close(stream);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Open waited for the data";
    close(word[0]);
    close(word[1]);
}

// A file that Open reads to its end in its one read ahead, as its size tells, is whole:
// its count waits for nothing more. One whose read ahead fills the buffer may go on,
// and is read on until its end, as is a FIFO; /proc's files are read as they come.
TEST(InputStreams, AFileReadToItsEndAtOpenIsWhole) {
#ifdef TALLY_EMULATED
    GTEST_SKIP() << "qemu-user refuses a read that may not wait (EOPNOTSUPP): every file is "
                    "read from its position there";
#endif
    TempFolder folder;
    struct Case {
        const char* what;
        std::string content;
        bool whole;
    } cases[] = {
        {"empty", "", true},
        {"one line", "one two\n", true},
        {"a page and a byte", std::string(4097, 'a'), true},
        {"one page", std::string(4096, 'b'), true},
        {"two pages", std::string(8192, 'c'), true},
        {"a buffer", std::string(DefaultInputBufferSize, 'd'), false},
        {"a buffer and a byte", std::string(DefaultInputBufferSize + 1, 'e'), false},
    };
    for (const Case& c : cases) {
        const std::string name = WriteTestFile(folder, "file", c.content);
        FileHandle* stream = Open(name.c_str(), MODE_OLDFILE);
        ASSERT_NE(stream, nullptr) << c.what;
        EXPECT_EQ(stream->wholeAhead, c.whole) << c.what;
        EXPECT_EQ(ReadAll(stream), c.content) << c.what;
        EXPECT_TRUE(stream->exhausted) << c.what;
        Close(stream);
    }
    FileHandle* proc = Open("SYS:proc/self/status", MODE_OLDFILE);
    ASSERT_NE(proc, nullptr);
    EXPECT_FALSE(proc->wholeAhead);
    EXPECT_NE(ReadAll(proc).find("Name:"), std::string::npos);
    Close(proc);
}

// A file that grows after Open is read to the end it has when it is read.
TEST(InputStreams, AFileThatGrewAfterOpenIsReadToItsNewEnd) {
    TempFolder folder;
    const std::string start(DefaultInputBufferSize, 'a');
    const std::string name = WriteTestFile(folder, "file", start);
    FileHandle* stream = Open(name.c_str(), MODE_OLDFILE);
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(stream->wholeAhead);
    WriteFile(folder.path / "file", start + "grown\n"); // rewritten in place
    EXPECT_EQ(ReadAll(stream), start + "grown\n");
    Close(stream);
}

} // namespace
