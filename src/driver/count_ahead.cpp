// Counting ahead: while the main thread prints the rows in their order, workers open and
// count the regular files whose turn comes next, and the main thread takes each count
// in its turn. A window of rows bounds how far ahead they go. A name that fails for good
// at a worker's try (not there, a folder, no permission) is not tried again: its pause
// runs from that try, beside the pauses of the others, and its row waits for its end.
// What a worker leaves (anything but a regular file or a folder, a failure that may
// pass, a large file) the main thread opens in its turn, with the pause and the retries.
// A large regular file is counted in its turn in ranges, by the main thread and every
// worker at once.

#include "chunk_counter.h"
#include "driver.h"

namespace {

constexpr int32_t AheadWindow = 64; // rows counted ahead and not yet printed, at most
// Names a worker takes at once where its ring reads them (at most DirectBatch). A window
// holds eight such batches: with batches of 16, four filled it, the other workers
// waited, and 100,000 cached small files took 1.43 times as long on 7 threads as one
// name at a time without a ring; with 8, 0.92 to 1.00 times, and 0.85 to 0.92 on 8.
constexpr int32_t BatchRows = 8;
static_assert(BatchRows <= static_cast<int32_t>(DirectBatch));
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

// What the main thread and the workers share, from StartCountingAhead on, each field
// with what guards it. The lock (RowsLock), its wakes and the workers' stop are the host
// layer's (workers.cpp).
struct AheadShared {
    // Set before the first worker starts, and only read after.
    char** names;
    int32_t nameCount;
    bool rowsAhead; // the workers count rows ahead, not only a large file's ranges

    // The rows. A row's `state` is also atomic: the main thread watches it without the
    // lock, and it is always stored last, under the lock, with a release store.
    AheadRow rows[AheadWindow] GUARDED_BY(RowsLock);
    int32_t nextToClaim GUARDED_BY(RowsLock); // the first name that no thread has taken yet
    int32_t nextToPrint GUARDED_BY(RowsLock); // the name whose row the main thread prints next
    // Who waits: a wake costs a system call, so it is made only for a waiting thread.
    int32_t idleWorkers GUARDED_BY(RowsLock); // workers waiting for the window to move on
    bool mainWaiting GUARDED_BY(RowsLock);    // the main thread waits for a row or a range

    // The file counted in ranges, while it is. A range's counter copies what it needs
    // under the lock, so nothing of it is read without the lock.
    const FileHandle* rangedFile GUARDED_BY(RowsLock);
    uint64_t rangeLength GUARDED_BY(RowsLock);
    int32_t rangeTotal GUARDED_BY(RowsLock); // ranges of the file; 0 while none is counted
    int32_t nextRange GUARDED_BY(RowsLock);  // the first range that no thread has taken yet
    int32_t rangesDone GUARDED_BY(RowsLock);
    int32_t rangesEndAt GUARDED_BY(RowsLock); // the first range in which the count ended or
                                              // failed so far
    RangeCount ranges[MaximumRanges] GUARDED_BY(RowsLock);
    // The first pass of the ranges, and the chunk offsets that the second counts from.
    bool findingLineEnds GUARDED_BY(RowsLock);                  // the first pass runs
    RangeLineEnd rangeEnds[MaximumRanges] GUARDED_BY(RowsLock); // each range's last line start
    uint32_t rangeOffsets[MaximumRanges] GUARDED_BY(RowsLock);  // from rangeEnds
};

AheadShared Shared;

// The main thread's alone.
int32_t Workers = 0;       // how many started
int32_t WorkersWanted = 0; // how many the processors call for

// A row's state, stored so that the main thread may watch it without the lock.
void PublishState(AheadRow* row, AheadState state) {
    __atomic_store_n(reinterpret_cast<int8_t*>(&row->state), static_cast<int8_t>(state),
                     __ATOMIC_RELEASE);
}

// What the count of one range needs of the ranged file, copied under the rows lock.
struct RangeTask {
    const FileHandle* file;
    uint64_t start;       // the range's first byte
    uint64_t next;        // the next range's first byte; UINT64_MAX for the last range
    uint32_t chunkOffset; // how far into its chunk `start` lies
    bool findingLineEnd;  // the first pass: find the last line start, count nothing
};

RangeTask TaskOfRange(int32_t index) REQUIRES(RowsLock) {
    uint64_t start = Shared.rangeLength * static_cast<uint64_t>(index);
    uint64_t next = index + 1 == Shared.rangeTotal ? UINT64_MAX : start + Shared.rangeLength;
    return RangeTask{Shared.rangedFile, start, next, Shared.rangeOffsets[index],
                     Shared.findingLineEnds};
}

// Counts the range of `task` with `buffer`, without the rows lock, or in the first pass
// finds its last line start for `lineEnd`. Every buffer, the workers' and the stream's,
// holds as many bytes as the stream's. A break stops the main thread's count, and ends
// the run here; the workers' stop ends theirs, and the run ends with the main thread.
RangeCount CountOneRange(const RangeTask& task, unsigned char* buffer, RangeLineEnd* lineEnd) {
    if (task.findingLineEnd) {
        *lineEnd =
            FindLastLineStart(task.file, buffer, task.file->bufferSize, task.start, task.next);
        return RangeCount{{0, 0, 0}, false, false, 0, true, 0};
    }
    RangeCount counted = CountRange(task.file, buffer, task.file->bufferSize, task.start, task.next,
                                    task.chunkOffset, FastestScanPath(), CountStopFlag());
    PollBreak();
    return counted;
}

// Takes the next range of the ranged file, counts it and stores its count; called and
// returning with the rows lock held.
void CountNextRange(unsigned char* buffer) REQUIRES(RowsLock) {
    int32_t index = Shared.nextRange++;
    RangeCount counted = {{0, 0, 0}, false, false, 0, false, 0};
    if (index < Shared.rangesEndAt) { // behind the count's end a range counts nothing
        RangeTask task = TaskOfRange(index);
        RangeLineEnd lineEnd = {task.start, NoLineStart, false, 0};
        ReleaseRowsLock();
        counted = CountOneRange(task, buffer, &lineEnd);
        TakeRowsLock();
        if (task.findingLineEnd) Shared.rangeEnds[index] = lineEnd;
    }
    Shared.ranges[index] = counted;
    Shared.rangesDone += 1;
    if ((counted.ended || counted.failed) && index < Shared.rangesEndAt) Shared.rangesEndAt = index;
}

// Runs one pass over the ranges of the ranged file, the main thread and the workers
// taking them in turn; called and returning with the rows lock held.
void RunRangePass(FileHandle* file) REQUIRES(RowsLock) {
    Shared.nextRange = 0;
    Shared.rangesDone = 0;
    Shared.rangesEndAt = Shared.rangeTotal;
    if (Shared.idleWorkers > 0) WakeWorkers();
    while (Shared.nextRange < Shared.rangeTotal) CountNextRange(file->buffer);
    while (Shared.rangesDone < Shared.rangeTotal) {
        Shared.mainWaiting = true;
        AwaitRows();
        Shared.mainWaiting = false;
    }
}

bool WindowFull() REQUIRES(RowsLock) {
    return !Shared.rowsAhead || Shared.nextToClaim >= Shared.nameCount ||
           Shared.nextToClaim >= Shared.nextToPrint + AheadWindow;
}

// How many names a worker takes at once: a batch where its ring reads them, within the
// window's room. Called with the rows lock held.
int32_t NamesToClaim(bool batches) REQUIRES(RowsLock) {
    if (!batches) return 1;
    int32_t room = Shared.nextToPrint + AheadWindow - Shared.nextToClaim;
    int32_t left = Shared.nameCount - Shared.nextToClaim;
    int32_t claim = BatchRows;
    if (claim > room) claim = room;
    if (claim > left) claim = left;
    return claim;
}

// The row of a file that OpenAhead or a batch opened, counted to its end.
AheadRow CountOpened(FileHandle* stream) {
    AheadRow counted = {AheadState::Counted, false, false, 0, {0, 0, 0}, 0};
    counted.counts = CountStream(stream, FastestScanPath());
    counted.failed = stream->failed;
    counted.error = stream->failed ? IoErr() : 0;
    CloseAhead(stream);
    return counted;
}

// The row of a name whose open failed at the worker's try with `error`.
AheadRow FailedRow(int32_t error) {
    AheadRow counted = {AheadState::LeftToTurn, false, false, 0, {0, 0, 0}, 0};
    // A cause that may pass is its turn's to try, where the retries follow; any other
    // would fail alike there, and its pause runs from now, beside others.
    if (WorthAnotherTry(error)) return counted;
    counted.state = AheadState::OpenFailed;
    counted.error = error;
    counted.pauseEnds = ClockMicroseconds() + int64_t{PauseTicks} * 20'000;
    return counted;
}

// Opens the name of `row` with OpenAhead and counts it; called without the rows lock.
// `size` tells the size of a file it opened, and is left as it was for anything else.
AheadRow CountOneAhead(const char* name, int32_t worker, AheadRow* row, int64_t* size) {
    FileHandle stream;
    switch (OpenAhead(name, worker, RangedFileBytes, &stream)) {
    case AheadOpen::Opened:
        *size = stream.knownSize;
        if (!stream.wholeAhead) { // its name may show while it is read, as on one thread
            TakeRowsLock();
            PublishState(row, AheadState::Counting);
            if (Shared.mainWaiting) WakeMain();
            ReleaseRowsLock();
        }
        return CountOpened(&stream);
    case AheadOpen::Failed:
        return FailedRow(IoErr());
    case AheadOpen::NotForAhead:
        break;
    }
    return AheadRow{AheadState::LeftToTurn, false, false, 0, {0, 0, 0}, 0};
}

// The row of a name that a batch settled.
AheadRow RowOfBatch(AheadFile* file) {
    switch (file->opened) {
    case AheadOpen::Opened:
        return CountOpened(&file->stream);
    case AheadOpen::Failed:
        return FailedRow(file->error);
    case AheadOpen::NotForAhead:
        break;
    }
    return AheadRow{AheadState::LeftToTurn, false, false, 0, {0, 0, 0}, 0};
}

// Stores the counted rows `first` to `end` - 1, of which `counted` holds the row of
// `first` first; called with the rows lock held.
void StoreRows(int32_t first, int32_t end, const AheadRow* counted) REQUIRES(RowsLock) {
    for (int32_t index = first; index < end; ++index) {
        AheadRow* row = &Shared.rows[index % AheadWindow];
        const AheadRow& done = counted[index - first];
        // The state last: the main thread may watch it without the lock.
        row->nameShown = done.nameShown;
        row->failed = done.failed;
        row->error = done.error;
        row->counts = done.counts;
        row->pauseEnds = done.pauseEnds;
        PublishState(row, done.state);
    }
    if (Shared.mainWaiting) WakeMain();
}

// The worker: counts a range of the ranged file while one is left, else takes the next
// names while the window has room and counts them, and waits while there is neither.
// Where its ring of direct reads runs, it takes a batch of names at a time while the
// files come small, and counts each in its order; the rows that a batch read whole are
// stored together. Files too large for the batch are read one name at a time, as
// without a ring, until a small one comes: a batch of them would only hold rows back
// from the main thread, and each would be looked up twice (3,000 cached files of 20
// to 120 KiB took 1.33 times as long in batches on 15 processors).
void CountAhead(int32_t worker) {
    bool batches = Shared.rowsAhead && StartAheadBatches();
    bool smallFiles = true; // the files last read fit a batch's buffers
    AheadFile files[DirectBatch];
    AheadRow counted[DirectBatch];
    TakeRowsLock();
    for (;;) {
        while (!WorkersStopping() && Shared.nextRange >= Shared.rangeTotal && WindowFull()) {
            Shared.idleWorkers += 1;
            AwaitWork();
            Shared.idleWorkers -= 1;
        }
        if (WorkersStopping()) break;
        if (Shared.nextRange < Shared.rangeTotal) {
            CountNextRange(WorkerBuffer(worker));
            if (Shared.mainWaiting && Shared.rangesDone == Shared.rangeTotal) WakeMain();
            continue;
        }
        bool batched = batches && smallFiles;
        int32_t first = Shared.nextToClaim;
        int32_t end = first + NamesToClaim(batched);
        Shared.nextToClaim = end;
        AheadRow* rows[DirectBatch];
        for (int32_t index = first; index < end; ++index) {
            rows[index - first] = &Shared.rows[index % AheadWindow];
            PublishState(rows[index - first], AheadState::Reading);
        }
        ReleaseRowsLock();

        if (batched && !OpenAheadBatch(&Shared.names[first], end - first, RangedFileBytes, files))
            batches = false;    // the ring failed: one name at a time from the next on
        int32_t stored = first; // the rows before are stored
        int32_t small = 0, large = 0;
        int64_t size = -1;
        for (int32_t index = first; index < end; ++index) {
            if (batched && !files[index - first].again) {
                small += files[index - first].opened == AheadOpen::Opened;
                counted[index - first] = RowOfBatch(&files[index - first]);
                continue;
            }
            // Opened the ordinary way: the rows before go first, as the main thread may be
            // waiting for them while this one is read.
            if (stored < index) {
                TakeRowsLock();
                StoreRows(stored, index, &counted[stored - first]);
                ReleaseRowsLock();
                stored = index;
            }
            size = -1;
            counted[index - first] =
                CountOneAhead(Shared.names[index], worker, rows[index - first], &size);
            if (size >= 0) {
                small += size < static_cast<int64_t>(DirectBufferSize);
                large += size >= static_cast<int64_t>(DirectBufferSize);
            }
        }
        if (small + large > 0) smallFiles = small >= large;
        TakeRowsLock();
        StoreRows(stored, end, &counted[stored - first]);
    }
    ReleaseRowsLock();
    StopAheadBatches();
}

} // namespace

void StartCountingAhead(char** names, int32_t count) {
    int32_t threads = ProcessorCount();
    if (threads > MaximumThreads) threads = MaximumThreads;
    if (threads < 2) return;
    FastestScanPath(); // chosen once, before anyone counts
    Shared.names = names;
    Shared.nameCount = count;
    WorkersWanted = threads - 1; // the main thread counts too
    // On two processors one worker only hands each row over: the main thread alone is
    // faster (0.75 s against 0.89 s over the files measured at MaximumThreads), and the
    // worker only counts ranges. One name has no names to count ahead either. Workers
    // then start only for a large file's ranges, if one comes.
    Shared.rowsAhead = threads >= 3 && count >= 2;
    if (Shared.rowsAhead) Workers = StartWorkers(WorkersWanted, CountAhead);
}

AheadRow TakeAheadRow(int32_t index, const char* name, int32_t nameWidth) {
    AheadRow taken = {AheadState::LeftToTurn, false, false, 0, {0, 0, 0}, 0};
    if (!Shared.rowsAhead || Workers == 0) return taken;
    TakeRowsLock();
    Shared.nextToPrint = index;
    // The rows before are printed: the window has moved on.
    if (Shared.idleWorkers > 0 && Shared.nextToClaim < Shared.nameCount &&
        Shared.nextToClaim - Shared.nextToPrint <= WakeAtRowsAhead)
        WakeWorkers();
    if (index >= Shared.nextToClaim) {
        Shared.nextToClaim = index + 1; // nobody has it: the main thread counts it in its turn
        ReleaseRowsLock();
        return taken;
    }
    AheadRow* row = &Shared.rows[index % AheadWindow];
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
        Shared.mainWaiting = true;
        AwaitRows();
        Shared.mainWaiting = false;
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
    if (!Shared.rowsAhead && Workers == 0) Workers = StartWorkers(WorkersWanted, CountAhead);
    if (Workers == 0) return false;
    auto bytes = static_cast<uint64_t>(size);
    uint64_t length = (bytes + MaximumRanges - 1) / MaximumRanges;
    if (length < RangeBytes) length = RangeBytes;

    TakeRowsLock();
    Shared.rangedFile = file;
    Shared.rangeLength = length;
    Shared.rangeTotal = static_cast<int32_t>((bytes + length - 1) / length);
    Shared.findingLineEnds = true;
    RunRangePass(file);
    ChunkOffsets(Shared.rangeEnds, Shared.rangeTotal, Shared.rangeOffsets);
    Shared.findingLineEnds = false;
    RunRangePass(file);
    // A range whose offset the one before does not confirm is counted again, by the main
    // thread alone: the workers have no range left to take.
    for (int32_t index; (index = RangeToRecount(Shared.ranges, Shared.rangeEnds, Shared.rangeTotal,
                                                Shared.rangeOffsets)) >= 0;) {
        RangeTask task = TaskOfRange(index); // of the second pass: no line end to find
        RangeLineEnd unused = {task.start, NoLineStart, false, 0};
        ReleaseRowsLock();
        RangeCount recounted = CountOneRange(task, file->buffer, &unused);
        TakeRowsLock();
        Shared.ranges[index] = recounted;
    }
    bool failed = false;
    int32_t error = 0;
    *counts = JoinRanges(Shared.ranges, Shared.rangeEnds, Shared.rangeTotal, &failed, &error);
    Shared.rangedFile = nullptr;
    Shared.rangeTotal = 0;
    Shared.nextRange = 0;
    ReleaseRowsLock();
    if (failed) {
        file->failed = true;
        SetIoErr(error);
    }
    return true;
}
