// Test-only views of a compiled tree: a one-line text of its shape, and walks that check
// what must hold of every node.
#pragma once

#include <cstdint>
#include <string>

#include "pattern.h"

// The tree as one line: runs as run"...", groups as grp(...), repetitions as rep(...),
// alternatives separated by " | ", the elements of an alternative by a blank; NULL for no
// tree. A node that breaks the record's rules is marked with "!" and what is wrong.
std::string TreeText(const PatternNode* list);

// True when every node of the tree has `repeatsLeft` 0.
bool AllRepeatsZero(const PatternNode* node);

// True when every run lies inside the `length` characters of `text`.
bool RunsInside(const PatternNode* node, const char* text, int32_t length);

// The number of nodes in the tree.
int32_t NodeCount(const PatternNode* node);
