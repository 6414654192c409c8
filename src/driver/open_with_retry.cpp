// OpenWithRetry: a file that is busy for a moment gets a few more chances; a name
// that does not exist, cannot be read or is not a file does not.

#include "driver.h"

namespace {

constexpr int MaximumAttempts = 10;

} // namespace

// An error that may pass: a busy object may come free, and so may the descriptors and
// memory that other processes hold.
bool WorthAnotherTry(int32_t error) {
    return error == ERROR_OBJECT_IN_USE || error == ERROR_NO_FREE_STORE ||
           error == ERROR_TOO_MANY_OPEN_FILES;
}

FileHandle* OpenWithRetry(const char* name) {
    for (int attempt = 1;; ++attempt) {
        if (FileHandle* file = Open(name, MODE_OLDFILE)) return file;
        bool tryAgain = WorthAnotherTry(IoErr()) && attempt < MaximumAttempts;
        // This pause is required also after a failure that is not retried: every name
        // that does not open costs the run half a second by design (README, tally.1),
        // so giving up must not skip it.
        Delay(PauseTicks);
        if (!tryAgain) return nullptr;
    }
}
