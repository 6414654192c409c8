// The compiler's measures of a span of pattern text, which the tests hold against spans
// made by hand. They are compile.cpp's own and defined there.
#pragma once

#include <cstdint>

// The first alternative of a span: up to a '|' outside every group, or an unmatched ')'.
int32_t AlternativeSpan(const char* text, int32_t length);

// The element at the start of a span, the signs # before it included. Where the element
// after the signs is malformed, a syntax message is printed and only the signs count: 0
// for an element without any.
int32_t PatternTokenLength(const char* text, int32_t length);
