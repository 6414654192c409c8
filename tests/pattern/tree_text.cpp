// Test-only views of a compiled tree (see tree_text.h).

#include "tree_text.h"

namespace {

// NodeText and ListText call each other: a list writes its nodes, and a group or repetition writes
// its `sub` as a list again, so the recursion is as deep as the nesting.
std::string ListText(const PatternNode* list);

// A node's own text, without what follows it through `next`.
std::string NodeText(const PatternNode* node, bool firstOfAlternative) {
    std::string text;
    if (node->literalLength > 0) {
        std::string literal(node->literal, static_cast<size_t>(node->literalLength));
        text = "run\"" + literal + "\"";
        if (node->kind != 0 || node->sub != nullptr) text += "!run";
    } else if (node->literalLength < 0) {
        text = "!length";
    } else if (node->kind == RepetitionKind) {
        text = "rep(" + ListText(node->sub) + ")";
    } else if (node->kind == 0) {
        text = "grp(" + ListText(node->sub) + ")";
    } else {
        text = "!kind";
    }
    if (node->literalLength == 0 && node->literal != nullptr) text += "!literal";
    // ListText follows `alternative` from the first node only, so a link on a later node would
    // otherwise vanish from the text.
    if (!firstOfAlternative && node->alternative != nullptr) text += "!alternative";
    if (node->resume != nullptr) text += "!resume";
    if (node->repeatsLeft != 0) text += "!repeats";
    return text;
}

std::string ListText(const PatternNode* list) {
    std::string text;
    // For "#(a|b)c" the outer list has one alternative of two nodes, giving rep(grp(run"a" |
    // run"b")) run"c".
    for (const PatternNode* first = list; first != nullptr; first = first->alternative) {
        if (first != list) text += " | ";
        for (const PatternNode* node = first; node != nullptr; node = node->next) {
            if (node != first) text += " ";
            text += NodeText(node, node == first);
        }
    }
    return text;
}

} // namespace

// Only a missing tree gives NULL; a group without an inside gives grp().
std::string TreeText(const PatternNode* list) { return list == nullptr ? "NULL" : ListText(list); }

int32_t NodeCount(const PatternNode* node) {
    if (node == nullptr) return 0;
    // Recurses along `next` and `alternative` too, so long lists also deepen the stack.
    return 1 + NodeCount(node->alternative) + NodeCount(node->next) + NodeCount(node->sub);
}
