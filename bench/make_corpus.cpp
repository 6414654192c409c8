// make_corpus: the deterministic inputs of the benchmark. The same arguments give the
// same bytes on every machine: a fixed seed, an own generator, no locale, no clock.
//
//   make_corpus text SIZE FILE     SIZE bytes of text (suffix K, M or G)
//   make_corpus small COUNT DIR    COUNT small text files of 0 to 4 KiB
//   make_corpus tree COUNT DIR     COUNT small text files in folders of 1,000 under DIR
//   make_corpus entries COUNT DIR  COUNT empty files with varied names
//   make_corpus emptytree COUNT DIR  COUNT empty files in folders of 1,000, each listed
//                                  name 17 bytes (d000/f0000000.txt)
//   make_corpus longline SIZE FILE SIZE bytes of text without a newline: one line
//   make_corpus shortlines SIZE FILE  SIZE bytes of lines of two bytes
//   make_corpus nuls SIZE FILE     SIZE bytes of text with a NUL inside a chunk every 4 KiB
//   make_corpus longnames COUNT DIR  COUNT empty files with 255-byte names, some with
//                                  an x, a y and a z in this order
//
// The text imitates prose: words of a skewed length distribution drawn from a
// vocabulary with a Zipf-like frequency, some Latin-1 letters, punctuation, lines
// wrapped at 60 to 79 columns, paragraphs divided by empty lines, and one paragraph
// in twenty left unwrapped as a single long line (as many editors save them).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "random.h"

namespace {

uint64_t GeneratorState = 0x7a11'7a11'2024'0005ULL; // fixed seed

uint64_t NextRandom() { return SplitMix64(&GeneratorState); }

// A number in [0, bound).
uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(NextRandom() % bound); }

constexpr int VocabularySize = 4096;
std::vector<std::string> Vocabulary;

// Word lengths of running German text: most of 2 to 7 letters, a tail towards 14.
uint32_t WordLength() {
    static const uint8_t lengths[] = {1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4,  5,  5,  5,
                                      5, 6, 6, 6, 7, 7, 7, 8, 8, 9, 9, 10, 11, 12, 14};
    return lengths[Below(sizeof lengths)];
}

void MakeVocabulary() {
    static const char letters[] = "eeeeennnnniiiisssrrrraaaatttdhhulcgmobwfkzpvjyxq";
    static const unsigned char latin1[] = {0xe4, 0xf6, 0xfc, 0xdf}; // ä ö ü ß
    Vocabulary.reserve(VocabularySize);
    for (int i = 0; i < VocabularySize; ++i) {
        std::string word;
        uint32_t length = WordLength();
        for (uint32_t k = 0; k < length; ++k) {
            if (Below(40) == 0)
                word += static_cast<char>(latin1[Below(4)]);
            else
                word += letters[Below(sizeof letters - 1)];
        }
        if (Below(6) == 0)
            word[0] = static_cast<char>(word[0] - 32 * (word[0] >= 'a' && word[0] <= 'z'));
        Vocabulary.push_back(word);
    }
}

// Zipf-like: small indexes are much more frequent than large ones.
const std::string& NextWord() {
    uint32_t span = 1u << (6 + Below(7)); // 64 .. 4096
    return Vocabulary[Below(span)];
}

// One paragraph, wrapped at `width` columns, or a single line when `width` is 0.
void AppendParagraph(std::string* text, uint32_t width) {
    uint32_t words = 8 + Below(120);
    size_t lineStart = text->size();
    for (uint32_t i = 0; i < words; ++i) {
        const std::string& word = NextWord();
        bool lineEmpty = text->size() == lineStart;
        if (!lineEmpty && width != 0 && text->size() - lineStart + 1 + word.size() > width) {
            *text += '\n';
            lineStart = text->size();
            lineEmpty = true;
        }
        if (!lineEmpty) *text += ' ';
        *text += word;
        uint32_t mark = Below(100);
        if (mark < 6)
            *text += ',';
        else if (mark < 11)
            *text += '.';
        else if (mark == 11)
            *text += ';';
    }
    *text += ".\n\n";
}

// The first offset from `at` on that lies inside a chunk and not at its start: behind
// a byte other than the newline, in a line shorter than a chunk (so never at a cut).
size_t InsideShortLine(const std::string& text, size_t at) {
    for (; at < text.size(); ++at) {
        if (text[at - 1] == '\n' || text[at] == '\n') continue;
        size_t start = text.rfind('\n', at), end = text.find('\n', at);
        if (start != std::string::npos && end != std::string::npos && end - start < 249) return at;
    }
    return at;
}

// SIZE bytes of the text that `kind` names (text, longline, shortlines, nuls), written
// as it is made.
bool WriteShape(const char* path, const char* kind, uint64_t size) {
    FILE* out = fopen(path, "wb");
    if (!out) return false;
    std::string text;
    uint64_t written = 0;
    while (written < size) {
        text.clear();
        if (strcmp(kind, "shortlines") == 0) {
            static const char firsts[] = "aeinrst ";
            while (text.size() < (1u << 20)) {
                text += firsts[Below(sizeof firsts - 1)];
                text += '\n';
            }
        } else {
            while (text.size() < (1u << 20))
                AppendParagraph(&text, Below(20) == 0 ? 0 : 60 + Below(20));
            if (strcmp(kind, "longline") == 0) {
                for (char& byte : text)
                    if (byte == '\n') byte = ' ';
            } else if (strcmp(kind, "nuls") == 0) { // made in whole MiB: every 4 KiB falls alike
                for (size_t at = 2000; at < text.size(); at += 4096) {
                    size_t inside = InsideShortLine(text, at);
                    if (inside < text.size()) text[inside] = '\0';
                }
            }
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(text.size(), size - written));
        if (fwrite(text.data(), 1, take, out) != take) break;
        written += take;
    }
    return fclose(out) == 0 && written == size;
}

// One small text file of 0 to 4 KiB.
bool WriteSmallFile(const std::string& path) {
    static std::string text;
    uint32_t size = Below(4097); // 0 .. 4 KiB
    text.clear();
    while (text.size() < size) AppendParagraph(&text, 60 + Below(20));
    text.resize(size);
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    return fclose(out) == 0 && ok;
}

bool WriteSmallFiles(const char* folder, uint32_t count) {
    std::filesystem::create_directories(folder);
    for (uint32_t i = 0; i < count; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/f%05u.txt", i);
        if (!WriteSmallFile(std::string(folder) + name)) return false;
    }
    return true;
}

// A tree of small files: folders of 1,000 files each, as a source tree's are many.
bool WriteSmallTree(const char* folder, uint32_t count) {
    constexpr uint32_t PerFolder = 1000;
    for (uint32_t i = 0; i < count; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/d%03u", i / PerFolder);
        std::string sub = std::string(folder) + name;
        if (i % PerFolder == 0) std::filesystem::create_directories(sub);
        snprintf(name, sizeof name, "/f%03u.txt", i % PerFolder);
        if (!WriteSmallFile(sub + name)) return false;
    }
    return true;
}

// A tree of empty files for the memory of a long list: its names are all alike long.
bool WriteEmptyTree(const char* folder, uint32_t count) {
    constexpr uint32_t PerFolder = 1000;
    for (uint32_t i = 0; i < count; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/d%03u", i / PerFolder % 1000);
        std::string sub = std::string(folder) + name;
        if (i % PerFolder == 0) std::filesystem::create_directories(sub);
        snprintf(name, sizeof name, "/f%07u.txt", i);
        FILE* out = fopen((sub + name).c_str(), "wb");
        if (!out || fclose(out) != 0) return false;
    }
    return true;
}

bool WriteEntries(const char* folder, uint32_t count) {
    static const char* const extensions[] = {".txt", ".c", ".h", ".md", ".info", ".o", ".log", ""};
    std::filesystem::create_directories(folder);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string& stem = NextWord();
        char name[512];
        snprintf(name, sizeof name, "/%s_%06u%s", stem.c_str(), i, extensions[Below(8)]);
        FILE* out = fopen((std::string(folder) + name).c_str(), "wb");
        if (!out) return false;
        if (fclose(out) != 0) return false;
    }
    return true;
}

// Names of 255 bytes, many x and y among the letters, the hard case of x*y*z for a
// matcher that backtracks: a third end in z and match, a third end in q, a third hold
// their y before their x and end in Z; the last two thirds match nothing.
bool WriteLongNames(const char* folder, uint32_t count) {
    static const char letters[] = "abcdefghijklmnopqrstuvwABCDEFGHIJ0123456789_-";
    std::filesystem::create_directories(folder);
    for (uint32_t i = 0; i < count; ++i) {
        std::string name(255, 'a');
        for (size_t at = 6; at < name.size(); ++at) {
            uint32_t draw = Below(8);
            char other = letters[Below(sizeof letters - 1)];
            if (i % 3 == 2) // y in the first half, x in the second
                name[at] = draw < 2 ? (at < 130 ? 'y' : 'X') : other;
            else
                name[at] = draw == 0 ? 'x' : draw == 1 ? 'Y' : other;
        }
        snprintf(name.data(), 6, "%05u", i); // distinct names
        name[5] = '_';
        name[254] = "zqZ"[i % 3];
        FILE* out = fopen((std::string(folder) + "/" + name).c_str(), "wb");
        if (!out) return false;
        if (fclose(out) != 0) return false;
    }
    return true;
}

uint64_t ParseSize(const char* text) {
    char* end = nullptr;
    uint64_t value = strtoull(text, &end, 10);
    switch (*end) {
    case 'K':
        return value << 10;
    case 'M':
        return value << 20;
    case 'G':
        return value << 30;
    default:
        return value;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_corpus text|longline|shortlines|nuls SIZE FILE"
                        " | small|tree|emptytree|entries|longnames COUNT DIR\n");
        return 2;
    }
    MakeVocabulary();
    bool ok = false;
    if (strcmp(argv[1], "text") == 0 || strcmp(argv[1], "longline") == 0 ||
        strcmp(argv[1], "shortlines") == 0 || strcmp(argv[1], "nuls") == 0)
        ok = WriteShape(argv[3], argv[1], ParseSize(argv[2]));
    else if (strcmp(argv[1], "small") == 0)
        ok = WriteSmallFiles(argv[3], static_cast<uint32_t>(ParseSize(argv[2])));
    else if (strcmp(argv[1], "tree") == 0)
        ok = WriteSmallTree(argv[3], static_cast<uint32_t>(ParseSize(argv[2])));
    else if (strcmp(argv[1], "emptytree") == 0)
        ok = WriteEmptyTree(argv[3], static_cast<uint32_t>(ParseSize(argv[2])));
    else if (strcmp(argv[1], "entries") == 0)
        ok = WriteEntries(argv[3], static_cast<uint32_t>(ParseSize(argv[2])));
    else if (strcmp(argv[1], "longnames") == 0)
        ok = WriteLongNames(argv[3], static_cast<uint32_t>(ParseSize(argv[2])));

    if (!ok) fprintf(stderr, "make_corpus: could not write %s\n", argv[3]);
    return ok ? 0 : 1;
}
