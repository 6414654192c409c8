// Direct reads: small files opened, read and closed through the thread's ring, checked
// against their bytes on disk: every way a read can end, failures beside good files in
// one batch, the ring's slots free after each batch, and rings on several threads.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"
#include "tool_run.h"

namespace {

using tooltest::TempFolder;
using tooltest::WriteTestFile;

constexpr size_t BufferSize = 16384;

// Bytes that differ from file to file and from place to place in a file.
std::string Pattern(size_t size, uint32_t seed) {
    std::string text(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return text;
}

// The occupied slots of this process's rings, as their fdinfo lists them: the lines
// between "UserFiles:" and "UserBufs:".
int32_t OccupiedSlots() {
    int32_t occupied = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() != "anon_inode:[io_uring]")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        bool inFiles = false;
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("UserFiles:"))
                inFiles = true;
            else if (line.starts_with("UserBufs:"))
                inFiles = false;
            else if (inFiles)
                ++occupied;
        }
    }
    return occupied;
}

size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Reads `names` through the thread's ring, DirectBatch at a time, and returns how many
// did not give back their `contents` whole.
size_t ReadInBatches(const std::vector<std::string>& names,
                     const std::vector<std::string>& contents) {
    std::vector<std::vector<unsigned char>> buffers(DirectBatch,
                                                    std::vector<unsigned char>(BufferSize));
    size_t wrong = 0;
    for (size_t first = 0; first < names.size(); first += DirectBatch) {
        size_t count = std::min(DirectBatch, names.size() - first);
        std::vector<DirectFile> files(count);
        for (size_t i = 0; i < count; ++i)
            files[i] = DirectFile{names[first + i].c_str(),
                                  buffers[i].data(),
                                  BufferSize,
                                  static_cast<int64_t>(contents[first + i].size()),
                                  0,
                                  {},
                                  0};
        if (!ReadDirect(files)) {
            wrong += count;
            continue;
        }
        for (size_t i = 0; i < count; ++i)
            if (files[i].result != DirectRead::Whole ||
                std::string(reinterpret_cast<const char*>(buffers[i].data()), files[i].bytes) !=
                    contents[first + i])
                ++wrong;
    }
    return wrong;
}

class DirectReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!StartDirectReads()) GTEST_SKIP() << "the kernel gives this process no io_uring ring";
    }
    void TearDown() override { StopDirectReads(); }
};

struct SizeCase {
    size_t size;         // of the file
    int64_t knownSize;   // the size the caller hands in; Actual for `size`
    DirectRead expected; // what the read gives with a buffer of BufferSize bytes
    size_t bytes;        // and how many bytes it holds
};

constexpr int64_t Actual = -2;

// A read that stops short is the end only where it reaches the size that the caller's
// look-up found: a file that has shrunk since, or one of unknown size, may go on (a file
// system may hand out less than asked), and a read that fills the buffer goes on.
const SizeCase SizeCases[] = {
    {0, Actual, DirectRead::Whole, 0},
    {1, Actual, DirectRead::Whole, 1},
    {4095, Actual, DirectRead::Whole, 4095},
    {4096, Actual, DirectRead::Whole, 4096},
    {4097, Actual, DirectRead::Whole, 4097},
    {BufferSize - 1, Actual, DirectRead::Whole, BufferSize - 1},
    {BufferSize, Actual, DirectRead::Started, BufferSize},
    {BufferSize + 1, Actual, DirectRead::Started, BufferSize},
    {3 * BufferSize + 77, Actual, DirectRead::Started, BufferSize},
    {100, 200, DirectRead::Started, 100}, // shorter than at the look-up
    {100, 50, DirectRead::Whole, 100},    // grown since, but read to its end
    {100, -1, DirectRead::Started, 100},  // no size known
    {0, 10, DirectRead::Whole, 0},        // the end at once is the end
};

TEST_F(DirectReadTest, EachFileOfABatchGetsItsOwnBytesAndItsEnd) {
    TempFolder folder;
    constexpr size_t Count = std::size(SizeCases);
    std::vector<std::string> names, contents;
    std::vector<std::vector<unsigned char>> buffers(Count, std::vector<unsigned char>(BufferSize));
    std::vector<DirectFile> files(Count);
    for (size_t i = 0; i < Count; ++i) {
        contents.push_back(Pattern(SizeCases[i].size, static_cast<uint32_t>(i)));
        names.push_back(WriteTestFile(folder, "f" + std::to_string(i), contents[i]));
    }
    for (size_t i = 0; i < Count; ++i)
        files[i] =
            DirectFile{names[i].c_str(),
                       buffers[i].data(),
                       BufferSize,
                       SizeCases[i].knownSize == Actual ? static_cast<int64_t>(SizeCases[i].size)
                                                        : SizeCases[i].knownSize,
                       0,
                       {},
                       0};
    ASSERT_TRUE(ReadDirect(files));
    for (size_t i = 0; i < Count; ++i) {
        SCOPED_TRACE("file of " + std::to_string(SizeCases[i].size) + " bytes, known as " +
                     std::to_string(SizeCases[i].knownSize));
        EXPECT_EQ(files[i].result, SizeCases[i].expected);
        EXPECT_EQ(files[i].error, 0);
        ASSERT_EQ(files[i].bytes, SizeCases[i].bytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffers[i].data()), files[i].bytes),
                  contents[i].substr(0, files[i].bytes));
    }
    EXPECT_EQ(OccupiedSlots(), 0);
}

TEST_F(DirectReadTest, AFileThatFailsLeavesItsNeighboursWhole) {
    TempFolder folder;
    std::string good = WriteTestFile(folder, "good", "zwei Worte\n");
    std::string missing = tooltest::AmigaName(folder.path / "missing");
    std::string inMissing = tooltest::AmigaName(folder.path / "gone" / "file");
    std::string underFile = tooltest::AmigaName(folder.path / "good" / "file");
    std::filesystem::create_directory(folder.path / "sub");
    std::string sub = tooltest::AmigaName(folder.path / "sub");
    struct FailCase {
        const char* name;
        DirectRead expected;
        int32_t error;
    } const cases[] = {
        {good.c_str(), DirectRead::Whole, 0},
        {missing.c_str(), DirectRead::Failed, ERROR_OBJECT_NOT_FOUND},
        {good.c_str(), DirectRead::Whole, 0},
        {inMissing.c_str(), DirectRead::Failed, ERROR_OBJECT_NOT_FOUND},
        {sub.c_str(), DirectRead::NotRead, 0}, // a folder: the ordinary open tells it
        {underFile.c_str(), DirectRead::Failed, ERROR_OBJECT_NOT_FOUND},
        {"NOSUCHDEVICE:file", DirectRead::Failed, ERROR_OBJECT_NOT_FOUND},
        {good.c_str(), DirectRead::Whole, 0},
    };
    constexpr size_t Count = std::size(cases);
    std::vector<std::vector<unsigned char>> buffers(Count, std::vector<unsigned char>(BufferSize));
    std::vector<DirectFile> files(Count);
    for (size_t i = 0; i < Count; ++i)
        files[i] = DirectFile{cases[i].name, buffers[i].data(), BufferSize, 11, 0, {}, 0};
    ASSERT_TRUE(ReadDirect(files));
    for (size_t i = 0; i < Count; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(files[i].result, cases[i].expected);
        EXPECT_EQ(files[i].error, cases[i].error);
        if (cases[i].expected == DirectRead::Whole)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffers[i].data()), files[i].bytes),
                      "zwei Worte\n");
        else
            EXPECT_EQ(files[i].bytes, 0u);
    }
    EXPECT_EQ(OccupiedSlots(), 0);
}

// Many batches in a row: every slot is free again after its batch, and no file takes a
// descriptor of the process's table.
TEST_F(DirectReadTest, BatchAfterBatchKeepsNoFileOpen) {
    TempFolder folder;
    constexpr size_t Files = 5 * DirectBatch + 3;
    std::vector<std::string> names, contents;
    for (size_t i = 0; i < Files; ++i) {
        contents.push_back(Pattern(100 + 37 * i, static_cast<uint32_t>(i)));
        names.push_back(WriteTestFile(folder, "f" + std::to_string(i), contents[i]));
    }
    size_t descriptors = OpenDescriptors();
    EXPECT_EQ(ReadInBatches(names, contents), 0u);
    // The last batch is short: a slot of the batch before that stayed filled would show.
    EXPECT_EQ(OccupiedSlots(), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(DirectReadTest, ABatchTooLargeOrAThreadWithoutItsRingReadsNothing) {
    TempFolder folder;
    std::string name = WriteTestFile(folder, "f", "x");
    std::vector<unsigned char> buffer(BufferSize);
    std::vector<DirectFile> files(DirectBatch + 1,
                                  DirectFile{name.c_str(), buffer.data(), BufferSize, 1, 0, {}, 0});
    EXPECT_FALSE(ReadDirect(files));
    bool readElsewhere = true;
    std::thread other([&] { readElsewhere = ReadDirect(std::span(files).first(1)); });
    other.join();
    EXPECT_FALSE(readElsewhere);
    EXPECT_EQ(files[0].bytes, 0u);
    EXPECT_TRUE(ReadDirect(std::span(files).first(1)));
    EXPECT_EQ(files[0].result, DirectRead::Whole);
    EXPECT_EQ(files[0].bytes, 1u);
}

// Four threads, each with its ring, read the same files side by side.
TEST_F(DirectReadTest, ThreadsReadSideBySideEachThroughItsOwnRing) {
    TempFolder folder;
    constexpr size_t Files = 300;
    constexpr size_t Threads = 4;
    std::vector<std::string> names, contents;
    for (size_t i = 0; i < Files; ++i) {
        contents.push_back(Pattern(1 + 53 * i % 6000, static_cast<uint32_t>(i)));
        names.push_back(WriteTestFile(folder, "f" + std::to_string(i), contents[i]));
    }
    std::vector<size_t> wrong(Threads, 0);
    std::vector<char> started(Threads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            started[t] = StartDirectReads() ? 1 : 0;
            if (!started[t]) return;
            wrong[t] = ReadInBatches(names, contents);
            StopDirectReads();
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < Threads; ++t) {
        EXPECT_TRUE(started[t]) << "thread " << t;
        EXPECT_EQ(wrong[t], 0u) << "thread " << t;
    }
}

} // namespace
