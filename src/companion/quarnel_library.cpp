// quarnel.library itself: a loadable module, built apart from the tool and found by
// OpenLibrary in LIBS:. It keeps a small ring of its own text buffers, so that the
// three counts of one report row can be formatted before any of them is printed, and
// keeps the copies of names one after another in large blocks that live until the
// program ends.

#include <cstdlib>
#include <cstring>

#include "quarnel.h"

// QUARNEL_LIBRARY_VERSION, the version the module reports, comes from the build
// (add_quarnel_module): the tool's library has the project's, a test's an older one.

namespace {

constexpr int TextRingSize = 4; // texts that stay intact at once
// 2^64 - 1 is 20 digits and 6 dots, 26 characters: 27 bytes with the NUL.
constexpr size_t NumberTextSize = 32;
char NumberTexts[TextRingSize][NumberTextSize];
int NextText = 0;

// The caller's 32-byte scratch area cannot hold the three texts of up to 27 bytes that
// must stay apart, so the texts live in the ring and the area is left untouched.
char* LibFormatNumber(char* /*scratch*/, uint64_t count) {
    char* text = NumberTexts[NextText];
    NextText = (NextText + 1) % TextRingSize;

    char* cursor = text + NumberTextSize - 1;
    *cursor = '\0';
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) *--cursor = '.';
        *--cursor = static_cast<char>('0' + count % 10);
        count /= 10;
        ++digits;
    } while (count != 0);
    memmove(text, cursor, static_cast<size_t>(text + NumberTextSize - cursor));
    return text;
}

// A copy costs its bytes and its NUL, not an allocation of its own: a million names
// of 17 bytes take 18 MB, where an allocation each would take a 32-byte chunk each.
// The blocks are never freed, as no copy ever is; a block's unused tail is lost when
// the next copy does not fit, so a text longer than OwnBlockBytes gets a block of its
// own, and at most that much of a block stays unused. Only the expansion, on the main
// thread, makes copies.
constexpr size_t CopyBlockBytes = size_t{1} << 20;
constexpr size_t OwnBlockBytes = CopyBlockBytes / 64;
char* CopyBlock = nullptr; // the block that takes the next copies; NULL before the first
size_t CopyBlockUsed = 0;  // its bytes taken

char* LibCopyString(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = nullptr;
    if (size > OwnBlockBytes) {
        copy = static_cast<char*>(malloc(size));
    } else {
        if (!CopyBlock || CopyBlockBytes - CopyBlockUsed < size) {
            auto* block = static_cast<char*>(malloc(CopyBlockBytes));
            if (!block) return nullptr;
            CopyBlock = block;
            CopyBlockUsed = 0;
        }
        copy = CopyBlock + CopyBlockUsed;
        CopyBlockUsed += size;
    }
    if (copy) memcpy(copy, text, size);
    return copy;
}

QuarnelLibrary Base = {
    {QUARNEL_LIBRARY_VERSION, 0, "quarnel.library", nullptr},
    LibFormatNumber,
    LibCopyString,
};

} // namespace

extern "C" __attribute__((visibility("default"))) Library* LibraryInit() { return &Base.library; }
