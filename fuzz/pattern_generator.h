// Random patterns for the differential fuzz targets of the matcher, drawn from fuzz input
// bytes: each pattern is built as a small expression tree, rendered as pattern text for the
// compiler, and matched by an independent reference over sets of name positions (an
// element maps the set of positions where it may start to the set where it may end; a
// repetition takes the closure), so the compiler and the matcher are checked together.
//
// The patterns keep to what means the same in the pattern language and in ordinary
// regular expressions: every alternative holds an element, every group is closed, every
// quote has its character, and quotes never escape a parenthesis or a bar (the compiler's
// splitters do not know the quote). What a pattern may hold is chosen by PatternClass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Which patterns the generator draws.
enum class PatternClass {
    // Repetitions of any element outside repeated elements; inside a repeated element no
    // repetition, and groups only as the last element of an alternative. (The matcher
    // drops pending repetitions below a repetition that starts its last count and below a
    // plain entry taken from the chain, so #(x#y), #(#ab) and #((a)b) repeat differently
    // from the regular expressions they look like.)
    Regular,
    // What the linear matcher takes: repetitions anywhere outside repeated elements, each
    // of a single position (?, a character, a quoted character, %), of a group whose
    // alternatives are each such a position or such a group, or of nothing (`#` at the
    // end of an alternative).
    Flat,
};

// Reads the fuzz input a byte at a time; 0 once it is used up.
struct ByteSource {
    const uint8_t* data;
    size_t size;
    size_t used;
};
uint8_t NextByte(ByteSource& source);

enum class ElementKind { Character, Any, Nothing, Group, Repetition };

struct Element {
    ElementKind kind;
    const char* character; // Character: the name character it stands for, its bytes
    bool quoted;           // Character: written with a quote
    int32_t first;         // Group: first alternative in Pattern::alternatives
    int32_t count;         // Group: number of alternatives
    int32_t repeated;      // Repetition: the element in Pattern::elements; -1 for nothing
};

struct Alternative {
    int32_t first; // first element in Pattern::sequence
    int32_t count;
};

// A pattern as a tree: alternatives 0 .. topCount - 1 are the top level.
struct Pattern {
    std::vector<Element> elements;
    std::vector<int32_t> sequence; // element indexes, alternative by alternative
    std::vector<Alternative> alternatives;
    int32_t topFirst;
    int32_t topCount;
};

Pattern GeneratePattern(ByteSource& source, PatternClass patternClass);
std::string RenderPattern(const Pattern& pattern);

// A name of at most `longest` bytes (a sequence cut there leaves bytes of their own):
// random from a small alphabet, or one that the
// pattern describes (so that matching names are common), as the input chooses.
std::string GenerateName(ByteSource& source, const Pattern& pattern, size_t longest);

// How many repetitions repeat an element that can match the empty string. The
// backtracking matcher's work grows with the product of their counts, so the targets keep
// to one: beyond it most inputs would only run into the work limit.
int32_t NullableRepetitions(const Pattern& pattern);

// Whether the reference matches the whole name (at most 63 characters). Its characters
// are UTF-8 sequences, and any other byte one character of its own.
bool ReferenceMatches(const Pattern& pattern, const std::string& name);
