// Errors: the code of the last failure, which IoErr reports, how the host's errno values
// map to codes, the German words for the reasons the codes stand for, and the one writer
// of standard error. The host has no German texts of its own to ask for (its messages
// are those of the C locale), so the reasons the tool names are a table here; every
// errno value that maps to no code of its own shares one generic text.

#include <cerrno>
#include <cstring>

#include "internal.h"

thread_local int32_t LastError = 0; // each thread has its own, as each AmigaDOS process has

namespace {

struct Fault {
    int32_t error;    // the IoErr code
    const char* text; // its reason, in German
};

constexpr const char* UnknownFault = "Unbekannter Fehler des Systems";

constexpr Fault Faults[] = {
    {ERROR_NO_FREE_STORE, "Nicht genügend Speicher verfügbar"},
    {ERROR_LINE_TOO_LONG, "Der Name ist zu lang"},
    {ERROR_FILE_NOT_OBJECT, "Kein ladbares Modul"},
    {ERROR_OBJECT_IN_USE, "Das Objekt ist belegt"},
    {ERROR_OBJECT_NOT_FOUND, "Datei oder Verzeichnis nicht gefunden"},
    {ERROR_OBJECT_WRONG_TYPE, "Falscher Objekttyp"},
    {ERROR_INVALID_COMPONENT_NAME, "Der Name würde als Gerät gelesen"},
    {ERROR_DEVICE_NOT_MOUNTED, "Das Gerät ist nicht vorhanden"},
    {ERROR_SEEK_ERROR, "Unzulässige Positionierung"},
    {ERROR_DISK_FULL, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
    {ERROR_READ_PROTECTED, "Keine Berechtigung"},
    {ERROR_HOST_UNKNOWN, UnknownFault},
    {ERROR_NO_MORE_ENTRIES, "Keine weiteren Einträge"},
    {ERROR_TOO_MANY_OPEN_FILES, "Zu viele offene Dateien"},
    {ERROR_INPUT_OUTPUT, "Eingabe-/Ausgabefehler"},
    {ERROR_NO_PROGRAM_FOLDER, "Der Ordner des Programms ist unbekannt"},
    {ERROR_FILE_TOO_LARGE, "Datei zu groß"},
    {ERROR_OBJECT_IS_SOCKET, "Ein Socket ist keine Datei"},
    {ERROR_MATCH_TOO_COSTLY, "Das Muster ist für diesen Namen zu aufwendig"},
    {ERROR_MATCH_TOO_DEEP, "Der Vergleich bräuchte mehr als 1024 Stufen"},
};

constexpr char Separator[] = ": ";
constexpr char ProgramPrefix[] = "tally: ";

iovec IovecOf(const char* text) { return iovec{const_cast<char*>(text), strlen(text)}; }

// Writes `text` to standard error, a terminal, with its controls as '?', in pieces
// of a small buffer: nothing is allocated, so a name of any length fits. False when a
// write fails.
bool WriteShown(const char* text) {
    unsigned char shown[256];
    for (size_t left = strlen(text); left > 0;) {
        size_t written = 0;
        size_t take = ShowControls(text, left, shown, sizeof shown, &written);
        iovec part = {shown, written};
        if (!WriteParts(2, &part, 1)) return false;
        text += take;
        left -= take;
    }
    return true;
}

} // namespace

// The one writer of standard error. The tool's own texts hold no controls, so on a
// terminal the whole line goes through the rule for names.
void PrintFailureLine(const char* folder, const char* name, const char* failure,
                      const char* reason) {
    const char* texts[8];
    int count = 0;
    texts[count++] = ProgramPrefix;
    if (folder) texts[count++] = folder;
    if (name) texts[count++] = name;
    if (folder || name) texts[count++] = Separator;
    texts[count++] = failure;
    texts[count++] = Separator;
    texts[count++] = reason;
    texts[count++] = "\n";
    // Standard error is the last place to tell of a failure: one that fails there too
    // cannot be told anywhere.
    if (ErrorIsTerminal) {
        bool written = true;
        for (int i = 0; i + 1 < count && written; ++i) written = WriteShown(texts[i]);
        iovec end = IovecOf("\n"); // the line end is no control byte of a name
        if (written) WriteParts(2, &end, 1);
        return;
    }
    // Elsewhere the line is written in one go where the descriptor allows, so that it
    // stays whole beside other writers.
    iovec parts[8];
    for (int i = 0; i < count; ++i) parts[i] = IovecOf(texts[i]);
    WriteParts(2, parts, count);
}

int32_t IoErr() { return LastError; }

void SetIoErr(int32_t error) { LastError = error; }

void SetIoErrFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        LastError = ERROR_OBJECT_NOT_FOUND;
        break;
    case EACCES:
    case EPERM:
        LastError = ERROR_READ_PROTECTED;
        break;
    case EISDIR:
        LastError = ERROR_OBJECT_WRONG_TYPE;
        break;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EINTR:
        LastError = ERROR_OBJECT_IN_USE;
        break;
    case EMFILE:
    case ENFILE:
        LastError = ERROR_TOO_MANY_OPEN_FILES;
        break;
    case ENOSPC:
    case EDQUOT:
        LastError = ERROR_DISK_FULL;
        break;
    case EIO:
        LastError = ERROR_INPUT_OUTPUT;
        break;
    case EFBIG:
        LastError = ERROR_FILE_TOO_LARGE;
        break;
    case ENOMEM:
        LastError = ERROR_NO_FREE_STORE;
        break;
    case ENAMETOOLONG:
        LastError = ERROR_LINE_TOO_LONG;
        break;
    case ESPIPE:
        LastError = ERROR_SEEK_ERROR;
        break;
    case ENXIO:
    case ENODEV:
        LastError = ERROR_DEVICE_NOT_MOUNTED;
        break;
    case EOPNOTSUPP: // an open of a socket, as OpenHostName tells it
        LastError = ERROR_OBJECT_IS_SOCKET;
        break;
    default:
        LastError = ERROR_HOST_UNKNOWN;
        break;
    }
}

const char* FaultText(int32_t error) {
    for (const Fault& fault : Faults)
        if (fault.error == error) return fault.text;
    return UnknownFault; // a code from outside this layer, which should not come
}

void PrintFailure(const char* subject, const char* failure, int32_t error) {
    PrintFailureLine(subject, nullptr, failure, FaultText(error));
}
