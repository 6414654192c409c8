// Walks over a compiled pattern tree that check what must hold of every node, for the
// pattern engine's tests and its fuzz targets alike; plain C++, no test framework.
#pragma once

#include <cstdint>

#include "pattern.h"

// True when every node of the tree has `repeatsLeft` 0: a match gives back every
// counter it set.
inline bool AllRepeatsZero(const PatternNode* node) {
    if (node == nullptr) return true;
    return node->repeatsLeft == 0 && AllRepeatsZero(node->alternative) &&
           AllRepeatsZero(node->next) && AllRepeatsZero(node->sub);
}

// True when every run lies inside the `length` characters of `text`, the pattern's
// own: the terminator is never one to match.
inline bool RunsInside(const PatternNode* node, const char* text, int32_t length) {
    if (node == nullptr) return true;
    if (node->literalLength != 0) {
        if (node->literal < text || node->literalLength < 0) return false;
        if (node->literal + node->literalLength > text + length) return false;
    }
    return RunsInside(node->alternative, text, length) && RunsInside(node->next, text, length) &&
           RunsInside(node->sub, text, length);
}
