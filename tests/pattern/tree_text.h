// Test-only views of a compiled tree: a one-line text of its shape and its size; the
// walks that check what must hold of every node come with pattern_walks.h.
#pragma once

#include <cstdint>
#include <string>

#include "pattern.h"
#include "pattern_walks.h"

// The tree as one line: runs as run"...", groups as grp(...), repetitions as rep(...),
// alternatives separated by " | ", the elements of an alternative by a blank; NULL for no
// tree. A node that breaks the record's rules is marked with "!" and what is wrong.
std::string TreeText(const PatternNode* list);

// The number of nodes in the tree.
int32_t NodeCount(const PatternNode* node);
