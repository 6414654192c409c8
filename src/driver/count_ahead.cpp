// Counting ahead: while the main thread prints the rows in their order, workers open and
// count the regular files whose turn comes next, and the main thread takes each count
// in its turn. A window of rows bounds how far ahead they go; what a worker leaves
// (anything but a regular file, a name that does not open at once) the main thread
// opens in its turn, with the pause and the retries.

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

// Under the rows lock, from StartCountingAhead on.
AheadRow AheadRows[AheadWindow];
char** AheadNames = nullptr;
int32_t AheadNameCount = 0;
int32_t NextToClaim = 0; // the first name that no thread has taken yet
int32_t NextToPrint = 0; // the name whose row the main thread prints next
int32_t Workers = 0;     // how many started
// Who waits: a wake costs a system call, so it is made only for a waiting thread.
int32_t IdleWorkers = 0;  // workers waiting for the window to move on
bool MainWaiting = false; // the main thread waits for a worker's row

// A row's state, stored so that the main thread may watch it without the lock.
void PublishState(AheadRow* row, AheadState state) {
    __atomic_store_n(reinterpret_cast<int8_t*>(&row->state), static_cast<int8_t>(state),
                     __ATOMIC_RELEASE);
}

// The worker: takes the next name while the window has room, and counts it.
void CountAhead(int32_t worker) {
    FileHandle stream;
    TakeRowsLock();
    for (;;) {
        while (!WorkersStopping() && NextToClaim < AheadNameCount &&
               NextToClaim >= NextToPrint + AheadWindow) {
            IdleWorkers += 1;
            AwaitWork();
            IdleWorkers -= 1;
        }
        if (WorkersStopping() || NextToClaim >= AheadNameCount) break;
        int32_t index = NextToClaim++;
        AheadRow* row = &AheadRows[index % AheadWindow];
        PublishState(row, AheadState::Reading);
        ReleaseRowsLock();

        AheadRow counted = {AheadState::LeftToTurn, false, false, 0, {0, 0, 0}};
        switch (OpenAhead(AheadNames[index], worker, &stream)) {
        case AheadOpen::Opened:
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
    // On two processors one worker only hands each row over: the main thread alone is
    // faster (0.75 s against 0.89 s over the files measured at MaximumThreads).
    if (threads < 3 || count < 2) return;
    FastestScanPath(); // chosen once, before anyone counts
    AheadNames = names;
    AheadNameCount = count;
    Workers = StartWorkers(threads - 1, CountAhead); // the main thread counts too
}

AheadRow TakeAheadRow(int32_t index, const char* name, int32_t nameWidth) {
    AheadRow taken = {AheadState::LeftToTurn, false, false, 0, {0, 0, 0}};
    if (Workers == 0) return taken;
    TakeRowsLock();
    NextToPrint = index;
    // The rows before are printed: the window has moved on.
    if (IdleWorkers > 0 && NextToClaim - NextToPrint <= WakeAtRowsAhead) WakeWorkers();
    if (index >= NextToClaim) {
        NextToClaim = index + 1; // nobody has it: the main thread counts it in its turn
        ReleaseRowsLock();
        return taken;
    }
    AheadRow* row = &AheadRows[index % AheadWindow];
    if (row->state == AheadState::Reading) {
        ReleaseRowsLock();
        WatchWhile(reinterpret_cast<const int8_t*>(&row->state),
                   static_cast<int8_t>(AheadState::Reading), WatchMicroseconds);
        TakeRowsLock();
    }
    while (row->state == AheadState::Reading) {
        if (!taken.nameShown) {
            // Its name is on screen while it is still being read.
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
