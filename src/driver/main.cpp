// tally: counts the characters, words and lines of the files it is given, one row per
// file and a footer with the totals.
//
//   tally [name|pattern ...]    count the named files, patterns expanded
//   tally ?                     show the version screen

#include "driver.h"
#include "expand.h"
#include "quarnel.h"
#include "terminal_columns.h"

namespace {

// The row of `name`, which no worker counted, in its turn: the name is opened, with the
// pause and the tries, or a worker's failed try stands with the pause after it, and is
// counted, its name shown while it is read. Returns false after its ??? row; otherwise
// `row` tells of a read error that ended the count.
bool CountInTurn(const char* name, int32_t nameWidth, char* const* typedNames, AheadRow* row) {
    FileHandle* file = nullptr;
    if (row->state == AheadState::OpenFailed) { // a worker's try, not made again
        DelayUntil(row->pauseEnds);
        SetIoErr(row->error);
    } else {
        file = OpenWithRetry(name);
    }
    if (!file && IoErr() == ERROR_NO_FREE_STORE) {
        // Without memory for reading, no file of the run can be counted.
        PrintFailure(name, "Öffnen fehlgeschlagen", IoErr());
        Exit(RETURN_FAIL);
    }
    if (!file) {
        // A name that is not there is told by its row alone; every other cause (access
        // denied, a folder, busy, a name too long) is one a script could not tell from
        // it, so a line names it. Neither changes the exit code.
        int32_t error = IoErr();
        PutName(name, 0);
        Printf(" ???\n");
        if (error != ERROR_OBJECT_NOT_FOUND) PrintFailure(name, "Öffnen fehlgeschlagen", error);
        HintAtUnixPath(name, typedNames);
        return false;
    }
    // A file that Open has read whole is counted before its row goes out, in one write;
    // any other shows its name while it is read.
    PutName(name, nameWidth);
    if (file->wholeAhead)
        PutChar(' ');
    else
        Printf(" ");
    CountFile(file);
    row->failed = file->failed;
    row->error = file->failed ? IoErr() : 0; // the row's print succeeded: still the read's
    Close(file);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    SetUpProcess();

    if (argc == 2 && argv[1][0] == '?') {
        ShowVersion();
        Exit(RETURN_OK);
    }

    QuarnelBase = reinterpret_cast<QuarnelLibrary*>(OpenLibrary(QuarnelName, QuarnelVersion));
    if (!QuarnelBase) {
        Printf("\n%s V %d nicht gestartet!\n", QuarnelName, static_cast<int>(QuarnelVersion));
        PrintLibraryFailure("Bibliothek nicht geöffnet");
        Exit(RETURN_FAIL);
    }

    Printf("%s\n\n", VersionString());

    char** typedNames = argc > 0 ? argv + 1 : argv; // for the hint at a Unix path

    // Counting without the names would report a run over none of them as complete.
    if (argc != 0 && ExpandArguments(argv, &argc, &argv) < 0) {
        PrintFailure(nullptr, "Die Argumente konnten nicht erweitert werden", IoErr());
        Exit(RETURN_FAIL);
    }
    if (argc != 0) {
        HintAtUnixPattern(typedNames);
        HintAtShellHabits(typedNames);
    }

    // The name column is as wide as a terminal shows the widest name, in columns.
    int32_t NameWidth = 10;
    for (int i = 1; i < argc; ++i) {
        size_t columns = NameColumns(argv[i]);
        if (columns > static_cast<size_t>(NameWidth)) NameWidth = static_cast<int32_t>(columns);
    }

    // A file that could not be read to its end keeps its row and its share of the
    // totals, as far as it was read; the run tells of it and ends with an error. So
    // does a run whose expansion told of something it could not look at.
    int returnCode = ExpansionIncomplete ? RETURN_ERROR : RETURN_OK;
    StartCountingAhead(argv + 1, argc - 1);
    for (int i = 1; i < argc; ++i) {
        AheadRow row = TakeAheadRow(i - 1, argv[i], NameWidth);
        if (row.state == AheadState::Counted) {
            if (!row.nameShown) { // the whole row in one write
                PutName(argv[i], NameWidth);
                PutChar(' ');
            }
            ReportCounts(row.counts);
        } else if (!CountInTurn(argv[i], NameWidth, typedNames, &row)) {
            continue;
        }
        if (row.failed) {
            PrintFailure(argv[i], "Lesefehler", row.error);
            returnCode = RETURN_ERROR;
        }
    }
    StopWorkers(); // every name has been taken: they have ended or are ending

    Printf("\n%*s Zeichen:   Worte:  Zeilen:\n", NameWidth, "======");
    PrintCounts(NameWidth, "Gesamt", GrandTotals);

    CloseLibrary(&QuarnelBase->library);
    Exit(returnCode);
}
