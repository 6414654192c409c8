// What the tests reach of the expansion beyond what the tool calls: the list that
// ExpandArguments builds and hands over as the new vector, and the walker's path buffer,
// which it holds only while it runs. Both are defined in expand_arguments.cpp.
#pragma once

#include "expand.h"

extern NameList ExpandedList; // built by ExpandArguments; the tests release it between runs
extern char* PathBuffer;      // the path built so far; NULL whenever no expansion runs
