// What a count leaves behind, for the counting core's tests and its fuzz target: the
// counts and the state of the stream after it, compared whole between the reference and
// every scanner; plain C++, no test framework.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "chunk_counter.h"

struct StreamEnd {
    TextCounts counts;
    size_t position; // where the stream stands in its buffer
    size_t end;      // how much of the buffer is filled
    bool exhausted;  // whether the end of the file was seen
    bool failed;     // whether a read error ended the stream
};

inline bool operator==(const StreamEnd& a, const StreamEnd& b) {
    return a.counts.characters == b.counts.characters && a.counts.words == b.counts.words &&
           a.counts.lines == b.counts.lines && a.position == b.position && a.end == b.end &&
           a.exhausted == b.exhausted && a.failed == b.failed;
}

// One line for a failure message: "{characters 4, words 1, lines 1, position 4, end 4}".
inline std::string StreamEndText(const StreamEnd& e) {
    return "{characters " + std::to_string(e.counts.characters) + ", words " +
           std::to_string(e.counts.words) + ", lines " + std::to_string(e.counts.lines) +
           ", position " + std::to_string(e.position) + ", end " + std::to_string(e.end) +
           (e.exhausted ? ", exhausted" : "") + (e.failed ? ", failed" : "") + "}";
}

inline std::ostream& operator<<(std::ostream& out, const StreamEnd& e) {
    return out << StreamEndText(e);
}
