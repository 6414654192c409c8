// tally: counts the characters, words and lines of the files it is given, one row per
// file and a footer with the totals.
//
//   tally [name|pattern ...]    count the named files, patterns expanded
//   tally ?                     show the version screen

#include "driver.h"
#include "expand.h"
#include "quarnel.h"
#include "terminal_columns.h"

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
    if (argc != 0) HintAtUnixPattern(typedNames);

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
        AheadRow ahead = TakeAheadRow(i - 1, argv[i], NameWidth);
        if (ahead.state == AheadState::Counted) {
            if (!ahead.nameShown) { // the whole row in one write
                PutName(argv[i], NameWidth);
                PutChar(' ');
            }
            ReportCounts(ahead.counts);
            if (ahead.failed) {
                PrintFailure(argv[i], "Lesefehler", ahead.error);
                returnCode = RETURN_ERROR;
            }
            continue;
        }
        FileHandle* file = nullptr;
        if (ahead.state == AheadState::OpenFailed) { // a worker's try, not made again
            DelayUntil(ahead.pauseEnds);
            SetIoErr(ahead.error);
        } else {
            file = OpenWithRetry(argv[i]);
        }
        if (!file && IoErr() == ERROR_NO_FREE_STORE) {
            // Without memory for reading, no file of the run can be counted.
            PrintFailure(argv[i], "Öffnen fehlgeschlagen", IoErr());
            Exit(RETURN_FAIL);
        }
        if (!file) {
            // A name that is not there is told by its row alone; every other cause (access
            // denied, a folder, busy, a name too long) is one a script could not tell from
            // it, so a line names it. Neither changes the exit code.
            int32_t error = IoErr();
            PutName(argv[i], 0);
            Printf(" ???\n");
            if (error != ERROR_OBJECT_NOT_FOUND)
                PrintFailure(argv[i], "Öffnen fehlgeschlagen", error);
            HintAtUnixPath(argv[i], typedNames);
            continue;
        }
        // A file that Open has read whole is counted before its row goes out, in one
        // write; any other shows its name while it is read.
        PutName(argv[i], NameWidth);
        if (file->wholeAhead)
            PutChar(' ');
        else
            Printf(" ");
        CountFile(file);
        if (file->failed) { // IoErr still holds the read's error: the row's print succeeded
            PrintFailure(argv[i], "Lesefehler", IoErr());
            returnCode = RETURN_ERROR;
        }
        Close(file);
    }
    StopWorkers(); // every name has been taken: they have ended or are ending

    Printf("\n%*s Zeichen:   Worte:  Zeilen:\n", NameWidth, "======");
    PrintCounts(NameWidth, "Gesamt", GrandTotals);

    CloseLibrary(&QuarnelBase->library);
    Exit(returnCode);
}
