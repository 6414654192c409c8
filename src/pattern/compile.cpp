// The pattern compiler: turns one path component with wildcards into a tree of
// PatternNode records that point into the component's text. Syntax problems are
// reported by a message on standard output; the compile goes on with what it has.

#include <initializer_list>
#include <new>

#include "host.h"
#include "match_internal.h"
#include "pattern.h"

// The measures of a span, which the tests reach through compile_spans.h.
int32_t AlternativeSpan(const char* text, int32_t length);
int32_t PatternTokenLength(const char* text, int32_t length);

namespace {

// literalLength has 16 bits: a longer stretch of text is stored as several runs in a row,
// which match exactly as one run would.
constexpr int32_t LongestRun = 32767;

// Every node is zero-filled and allocated by itself. A node that cannot be had makes the
// whole compile give NULL (see CompileAlternativesIn), so a caller never receives half a
// pattern that would match names the whole one does not.
PatternNode* NewNode(bool& outOfMemory) {
    PatternNode* node = new (std::nothrow) PatternNode();
    if (node == nullptr) outOfMemory = true;
    return node;
}

PatternNode* CompilePattern(const char* text, int32_t length, bool& outOfMemory);

// Where the reserved stack has run out, the compile ends as it does without memory.
PatternNode* OutOfStack(bool& outOfMemory) {
    outOfMemory = true;
    return nullptr;
}

// The alternatives list of a span. After a failed allocation anywhere below, it releases
// what it built and gives NULL, with `outOfMemory` set.
PatternNode* CompileAlternativesIn(const char* text, int32_t length, bool& outOfMemory) {
    if (LatchStackExhausted()) return OutOfStack(outOfMemory);
    if (length <= 0) return nullptr;
    PatternNode* head = nullptr;
    PatternNode* last = nullptr; // first node of the alternative appended last
    for (;;) {
        int32_t alternativeLength = AlternativeSpan(text, length);
        if (alternativeLength == 0) return head; // an empty alternative ends the list
        PatternNode* alternative = CompilePattern(text, alternativeLength, outOfMemory);
        if (outOfMemory) {
            FreePattern(head);
            return nullptr;
        }
        if (head == nullptr) {
            head = alternative;
        } else {
            last->alternative = alternative;
        }
        last = alternative;
        text += alternativeLength;
        length -= alternativeLength;
        if (length > 0 && *text == '|') {
            ++text;
            --length;
        }
    }
}

// The bytes of the pattern character at `text`: one UTF-8 sequence, or one other byte.
// The signs of the syntax are ASCII, so a span never ends inside a character.
int32_t CharacterBytes(const char* text) { return static_cast<int32_t>(CharacterLength(text)); }

// Length of the run at the start of a span: up to an unescaped '#' or '(' or the span's
// end, in whole characters. A quote takes the character after it along, also when that
// character lies just past the span (the '|' or ')' that ended it), so the run matches
// that character literally.
int32_t RunLength(const char* text, int32_t length) {
    int32_t scanned = 0;
    while (scanned < length) {
        char character = text[scanned];
        if (character == '#' || character == '(') break;
        int32_t step = CharacterBytes(text + scanned);
        // A quote that ends the whole text has no character to take along: the terminator
        // must not become part of the run. The quote stays as the run's last character,
        // which the matcher never lets match, so the alternative matches no name.
        if (character == '\'' && !(scanned + 1 == length && text[length] == '\0')) {
            step = 1 + CharacterBytes(text + scanned + 1);
        }
        if (scanned + step > LongestRun) break;
        scanned += step;
    }
    return scanned;
}

// Length of the group at the start of a span, both parentheses included, or 0 when its
// ')' is missing from the span. Quotes are not recognised.
int32_t GroupLength(const char* text, int32_t length) {
    int32_t depth = 0;
    for (int32_t scanned = 0; scanned < length; ++scanned) {
        if (text[scanned] == '(') {
            ++depth;
        } else if (text[scanned] == ')' && --depth == 0) {
            return scanned + 1;
        }
    }
    return 0;
}

// Whether the element at the start of a span is one or more '#' before an unmatched '(',
// as `#(a` is in `##(a`. Such an element is closed where its own compile closes its group,
// at the span's end, so it takes the whole rest of the span.
bool IsRepeatedOpenGroup(const char* text, int32_t length) {
    int32_t hashes = 0;
    while (hashes < length && text[hashes] == '#') ++hashes;
    return hashes > 0 && hashes < length && text[hashes] == '(' &&
           GroupLength(text + hashes, length - hashes) == 0;
}

// The group or repetition that an unmatched '(' opens takes the rest of its span as its
// inside, as if the ')' stood at the span's end: `(a|b` compiles like `(a|b)`. The
// message is printed once, by the PatternTokenLength call that found the group open; the
// text after the '(' is compiled once, here, and the '(' is not met again.
void CompileOpenGroup(PatternNode* group, const char* text, int32_t length, bool& outOfMemory) {
    group->sub = CompileAlternativesIn(text + 1, length - 1, outOfMemory);
}

// The element at the start of a span, into `node`: a run, a repetition with its element or
// a group with its inside. Returns how many characters of the span it took, the whole
// span where the element takes the rest (an open group) and more where a run took the
// character just past the span along.
int32_t CompileElement(PatternNode* node, const char* text, int32_t length, bool& outOfMemory) {
    int32_t runLength = RunLength(text, length);
    if (runLength > 0) {
        node->literal = text;
        node->literalLength = static_cast<int16_t>(runLength);
        return runLength;
    }
    if (*text == '#') {
        const char* element = text + 1;
        int32_t remaining = length - 1;
        int32_t elementLength = PatternTokenLength(element, remaining);
        node->kind = RepetitionKind;
        if (elementLength == 0 && remaining > 0 && *element == '(') {
            // `#(a`: the repeated element is the open group, which takes the rest of the span.
            node->sub = NewNode(outOfMemory);
            if (node->sub != nullptr) CompileOpenGroup(node->sub, element, remaining, outOfMemory);
            return length;
        }
        // `##(a` repeats `#(a` as a whole, as `##(a)` repeats `#(a)`; compiling that
        // element reports the open group a second time, where the inner '#' measures it.
        if (IsRepeatedOpenGroup(element, remaining)) elementLength = remaining;
        node->sub = CompileAlternativesIn(element, elementLength, outOfMemory);
        return 1 + elementLength;
    }
    int32_t groupLength = PatternTokenLength(text, length); // both parentheses included
    if (groupLength == 0) {
        CompileOpenGroup(node, text, length, outOfMemory);
        return length;
    }
    node->sub = CompileAlternativesIn(text + 1, groupLength - 2, outOfMemory);
    return groupLength;
}

// One alternative: a chain of nodes linked through `next`, one element after the other.
// Each node is linked into the chain as soon as it is allocated, and each part into its
// node as soon as it is built, so that after a failed allocation FreePattern of the chain
// releases exactly what this call built.
PatternNode* CompilePattern(const char* text, int32_t length, bool& outOfMemory) {
    if (LatchStackExhausted()) return OutOfStack(outOfMemory);
    PatternNode* chain = nullptr;
    PatternNode** link = &chain; // where the next element's node goes
    while (length > 0 && !outOfMemory) {
        PatternNode* node = NewNode(outOfMemory);
        if (node == nullptr) break;
        *link = node;
        link = &node->next;
        int32_t taken = CompileElement(node, text, length, outOfMemory);
        text += taken;
        length -= taken;
    }
    if (outOfMemory) {
        FreePattern(chain);
        return nullptr;
    }
    return chain;
}

// The element at the start of a span that begins with anything but '#', or 0 after a
// syntax message.
int32_t ElementLength(const char* text, int32_t length) {
    if (length <= 0) {
        Printf("Fehler Patternlänge: %d\n", static_cast<int>(length));
        return 0;
    }
    switch (*text) {
    case '%':
    case '?':
        return 1;
    case '\'':
        if (length < 2) {
            Printf("Unerwartes Ende, suche nach \" ' \"!\n");
            return 0;
        }
        return 1 + CharacterBytes(text + 1);
    case '(': {
        int32_t groupLength = GroupLength(text, length);
        if (groupLength == 0) Printf("Unerwartetes Ende, suche nach \" ) \"!\n");
        return groupLength;
    }
    case '|':
        Printf("Zeichen \" | \" falsch gesetzt!\n");
        return 0;
    default:
        return CharacterBytes(text);
    }
}

} // namespace

CompiledPattern CompileAlternatives(const char* text, int32_t length) {
    bool outOfMemory = false;
    PatternNode* tree = CompileAlternativesIn(text, length, outOfMemory);
    return {tree, outOfMemory};
}

// The first alternative of a span. Quotes are not recognised here: a quoted '(' or ')'
// still counts, and a quoted '|' still splits.
int32_t AlternativeSpan(const char* text, int32_t length) {
    int32_t depth = 0;
    for (int32_t scanned = 0; scanned < length; ++scanned) {
        char character = text[scanned];
        if (character == '(') {
            ++depth;
        } else if (character == ')') {
            if (--depth < 0) return scanned;
        } else if (character == '|' && depth == 0) {
            return scanned;
        }
    }
    return length > 0 ? length : 0;
}

// The element at the start of a span, or after a syntax message only the signs # before
// it (0 for none). The group scan does not recognise quotes either. A '#' takes the element after
// it along, a '#' among them: a row of them is counted here, and the element that ends the row
// measured after it.
int32_t PatternTokenLength(const char* text, int32_t length) {
    int32_t hashes = 0;
    while (hashes < length && text[hashes] == '#') ++hashes;
    return hashes + ElementLength(text + hashes, length - hashes);
}

// A tree nests as deep as its pattern, so the walk keeps no stack of its own: the nodes
// still to release wait in a list through their `resume` fields, which nothing reads once
// the tree is being released. Every node hangs from exactly one link, so each is listed
// once.
void FreePattern(PatternNode* node) {
    ForgetRegularReading(node);
    PatternNode* waiting = node;
    if (waiting != nullptr) waiting->resume = nullptr;
    while (waiting != nullptr) {
        PatternNode* released = waiting;
        waiting = released->resume;
        for (PatternNode* below : {released->alternative, released->next, released->sub}) {
            if (below == nullptr) continue;
            below->resume = waiting;
            waiting = below;
        }
        delete released;
    }
}
