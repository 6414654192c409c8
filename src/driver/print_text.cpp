// PrintText: the unformatted print of the version screen.

#include "driver.h"

int32_t PrintText(const char* text) {
    int32_t written = 0;
    for (const char* cursor = text; *cursor != '\0'; ++cursor) {
        if (PutChar(static_cast<unsigned char>(*cursor)) < 0) return -1;
        ++written;
    }
    FlushOutput();
    return written;
}
