// Counting ahead: while the main thread prints the rows in their order, workers open and
// count the regular files whose turn comes next, and the main thread takes each count
// in its turn. A window of rows bounds how far ahead they go; what a worker leaves
// (anything but a regular file, a name that does not open at once, a large file) the
// main thread opens in its turn, with the pause and the retries. A large regular file is
// counted in its turn in ranges, by the main thread and every worker at once.

#include "chunk_counter.h"
#include "driver.h"

namespace {

constexpr int32_t AheadWindow = 64; // rows counted ahead and not yet printed, at most
// Waiting workers are woken once the window is half empty, not at every row printed: each
// wake is a system call, and a wake per row would stir them all for one row each.
constexpr int32_t WakeAtRowsAhead = AheadWindow / 2;
// How long the main thread watches a row that a worker reads before it shows the name
// and sleeps: a cached small file takes a few microseconds, a sleep and a wake more.
constexpr int32_t WatchMicroseconds = 200;

// A regular file of more bytes is counted in ranges of at least RangeBytes, at most
// MaximumRanges of them; with fewer, one thread's scan outruns the others' start.
constexpr int64_t RangedFileBytes = int64_t{8} << 20;
constexpr uint64_t RangeBytes = uint64_t{4} << 20;
constexpr int32_t MaximumRanges = 256;

// Under the rows lock, from StartCountingAhead on.
AheadRow AheadRows[AheadWindow];
char** AheadNames = nullptr;
int32_t AheadNameCount = 0;
int32_t NextToClaim = 0;   // the first name that no thread has taken yet
int32_t NextToPrint = 0;   // the name whose row the main thread prints next
int32_t Workers = 0;       // how many started
int32_t WorkersWanted = 0; // how many the processors call for
bool RowsAhead = false;    // the workers count rows ahead, not only a large file's ranges
// Who waits: a wake costs a system call, so it is made only for a waiting thread.
int32_t IdleWorkers = 0;  // workers waiting for the window to move on
bool MainWaiting = false; // the main thread waits for a worker's row or range

// The file counted in ranges, while it is; under the rows lock.
const FileHandle* RangedFile = nullptr;
uint64_t RangeLength = 0;
int32_t RangeTotal = 0; // ranges of the file; 0 while no file is counted in ranges
int32_t NextRange = 0;  // the first range that no thread has taken yet
int32_t RangesDone = 0;
int32_t RangesEndAt = 0; // the first range in which the count ended or failed so far
RangeCount Ranges[MaximumRanges];
// The first pass of the ranges, and the chunk offsets the second counts from.
bool FindingLineEnds = false;          // the first pass runs
RangeLineEnd RangeEnds[MaximumRanges]; // each range's last line start
uint32_t RangeOffsets[MaximumRanges];  // each range's chunk offset, from RangeEnds

// A row's state, stored so that the main thread may watch it without the lock.
void PublishState(AheadRow* row, AheadState state) {
    __atomic_store_n(reinterpret_cast<int8_t*>(&row->state), static_cast<int8_t>(state),
                     __ATOMIC_RELEASE);
}

// Counts range `index` of the ranged file with `buffer`, or, in the first pass, finds its
// last line start.
RangeCount CountOneRange(int32_t index, unsigned char* buffer, bool findingLineEnd) {
    uint64_t start = RangeLength * static_cast<uint64_t>(index);
    uint64_t next = index + 1 == RangeTotal ? UINT64_MAX : start + RangeLength;
    // Every buffer, the workers' and the stream's, holds as many bytes as the stream's.
    if (findingLineEnd) {
        RangeEnds[index] =
            FindLastLineStart(RangedFile, buffer, RangedFile->bufferSize, start, next);
        return RangeCount{{0, 0, 0}, false, false, 0, true, 0};
    }
    return CountRange(RangedFile, buffer, RangedFile->bufferSize, start, next, RangeOffsets[index],
                      FastestScanPath());
}

// Takes the next range of the ranged file, counts it and stores its count; called and
// returning with the rows lock held.
void CountNextRange(unsigned char* buffer) {
    int32_t index = NextRange++;
    RangeCount counted = {{0, 0, 0}, false, false, 0, false, 0};
    if (index < RangesEndAt) { // behind the count's end a range counts nothing
        bool findingLineEnd = FindingLineEnds;
        ReleaseRowsLock();
        counted = CountOneRange(index, buffer, findingLineEnd);
        TakeRowsLock();
    }
    Ranges[index] = counted;
    RangesDone += 1;
    if ((counted.ended || counted.failed) && index < RangesEndAt) RangesEndAt = index;
}

// Runs one pass over the ranges of the ranged file, the main thread and the workers
// taking them in turn; called and returning with the rows lock held.
void RunRangePass(FileHandle* file) {
    NextRange = 0;
    RangesDone = 0;
    RangesEndAt = RangeTotal;
    if (IdleWorkers > 0) WakeWorkers();
    while (NextRange < RangeTotal) CountNextRange(file->buffer);
    while (RangesDone < RangeTotal) {
        MainWaiting = true;
        AwaitRows();
        MainWaiting = false;
    }
}

bool WindowFull() {
    return !RowsAhead || NextToClaim >= AheadNameCount || NextToClaim >= NextToPrint + AheadWindow;
}

// The worker: counts a range of the ranged file while one is left, else takes the next
// name while the window has room and counts it, and waits while there is neither.
void CountAhead(int32_t worker) {
    FileHandle stream;
    TakeRowsLock();
    for (;;) {
        while (!WorkersStopping() && NextRange >= RangeTotal && WindowFull()) {
            IdleWorkers += 1;
            AwaitWork();
            IdleWorkers -= 1;
        }
        if (WorkersStopping()) break;
        if (NextRange < RangeTotal) {
            CountNextRange(WorkerBuffer(worker));
            if (MainWaiting && RangesDone == RangeTotal) WakeMain();
            continue;
        }
        int32_t index = NextToClaim++;
        AheadRow* row = &AheadRows[index % AheadWindow];
        PublishState(row, AheadState::Reading);
        ReleaseRowsLock();

        AheadRow counted = {AheadState::LeftToTurn, false, false, 0, {0, 0, 0}};
        switch (OpenAhead(AheadNames[index], worker, RangedFileBytes, &stream)) {
        case AheadOpen::Opened:
            if (!stream.wholeAhead) { // its name may show while it is read, as on one thread
                TakeRowsLock();
                PublishState(row, AheadState::Counting);
                if (MainWaiting) WakeMain();
                ReleaseRowsLock();
            }
            counted.counts = CountStream(&stream, FastestScanPath());
            counted.state = AheadState::Counted;
            counted.failed = stream.failed;
            counted.error = stream.failed ? IoErr() : 0;
            CloseAhead(&stream);
            break;
        case AheadOpen::Failed:
            counted.state = AheadState::OpenFailed;
            counted.error = IoErr();
            break;
        case AheadOpen::NotForAhead:
            break;
        }

        TakeRowsLock();
        // The state last: the main thread may watch it without the lock.
        row->nameShown = counted.nameShown;
        row->failed = counted.failed;
        row->error = counted.error;
        row->counts = counted.counts;
        PublishState(row, counted.state);
        if (MainWaiting) WakeMain();
    }
    ReleaseRowsLock();
}

} // namespace

void StartCountingAhead(char** names, int32_t count) {
    int32_t threads = ProcessorCount();
    if (threads > MaximumThreads) threads = MaximumThreads;
    if (threads < 2) return;
    FastestScanPath(); // chosen once, before anyone counts
    AheadNames = names;
    AheadNameCount = count;
    WorkersWanted = threads - 1; // the main thread counts too
    // On two processors one worker only hands each row over: the main thread alone is
    // faster (0.75 s against 0.89 s over the files measured at MaximumThreads), and the
    // worker only counts ranges. One name has no names to count ahead either. Workers
    // then start only for a large file's ranges, if one comes.
    RowsAhead = threads >= 3 && count >= 2;
    if (RowsAhead) Workers = StartWorkers(WorkersWanted, CountAhead);
}

AheadRow TakeAheadRow(int32_t index, const char* name, int32_t nameWidth) {
    AheadRow taken = {AheadState::LeftToTurn, false, false, 0, {0, 0, 0}};
    if (!RowsAhead || Workers == 0) return taken;
    TakeRowsLock();
    NextToPrint = index;
    // The rows before are printed: the window has moved on.
    if (IdleWorkers > 0 && NextToClaim < AheadNameCount &&
        NextToClaim - NextToPrint <= WakeAtRowsAhead)
        WakeWorkers();
    if (index >= NextToClaim) {
        NextToClaim = index + 1; // nobody has it: the main thread counts it in its turn
        ReleaseRowsLock();
        return taken;
    }
    AheadRow* row = &AheadRows[index % AheadWindow];
    if (row->state < AheadState::Counted) {
        ReleaseRowsLock();
        WatchWhileBelow(reinterpret_cast<const int8_t*>(&row->state),
                        static_cast<int8_t>(AheadState::Counted), WatchMicroseconds);
        TakeRowsLock();
    }
    while (row->state < AheadState::Counted) {
        // Its name is on screen while it is still being read, once it is open and read
        // in part: a name that the worker leaves to its turn shows then, as on one thread.
        if (row->state == AheadState::Counting && !taken.nameShown) {
            ReleaseRowsLock();
            PutName(name, nameWidth);
            Printf(" ");
            taken.nameShown = true;
            TakeRowsLock();
            continue;
        }
        MainWaiting = true;
        AwaitRows();
        MainWaiting = false;
    }
    bool nameShown = taken.nameShown;
    taken = *row;
    taken.nameShown = nameShown;
    ReleaseRowsLock();
    return taken;
}

bool CountInRanges(FileHandle* file, TextCounts* counts) {
    if (WorkersWanted == 0 || file->wholeAhead) return false;
    int64_t size = RegularFileSize(file);
    if (size <= RangedFileBytes) return false;
    if (!RowsAhead && Workers == 0) Workers = StartWorkers(WorkersWanted, CountAhead);
    if (Workers == 0) return false;
    auto bytes = static_cast<uint64_t>(size);
    uint64_t length = (bytes + MaximumRanges - 1) / MaximumRanges;
    if (length < RangeBytes) length = RangeBytes;

    TakeRowsLock();
    RangedFile = file;
    RangeLength = length;
    RangeTotal = static_cast<int32_t>((bytes + length - 1) / length);
    FindingLineEnds = true;
    RunRangePass(file);
    ChunkOffsets(RangeEnds, RangeTotal, RangeOffsets);
    FindingLineEnds = false;
    RunRangePass(file);
    for (int32_t index;
         (index = RangeToRecount(Ranges, RangeEnds, RangeTotal, RangeOffsets)) >= 0;) {
        ReleaseRowsLock();
        Ranges[index] = CountOneRange(index, file->buffer, false);
        TakeRowsLock();
    }
    bool failed = false;
    int32_t error = 0;
    *counts = JoinRanges(Ranges, RangeEnds, RangeTotal, &failed, &error);
    RangedFile = nullptr;
    RangeTotal = 0;
    NextRange = 0;
    ReleaseRowsLock();
    if (failed) {
        file->failed = true;
        SetIoErr(error);
    }
    return true;
}
