// The pattern matcher: decides whether a name matches a compiled pattern tree.
//
// It is a backtracking matcher driven by a continuation chain. An activation matches one
// alternative from its current node on; what must still follow once that alternative is
// complete is a chain of nodes linked through their `resume` fields, whose top is the
// `continuation` argument. An entry with `repeatsLeft` 0 means "go on with this node and
// its `next` nodes"; a repetition entry with `repeatsLeft` n means "start the repeated
// element n more times, then go on with my `resume`". A group or repetition pushes its
// `next` onto the chain before it descends, so the chain is the matcher's only stack of
// pending work besides its activations: it lives in the tree's nodes and nothing is
// allocated. Choices are tried in order (alternatives first to last, a repetition with its
// largest count first); a choice that fails falls back to the next one.
//
// An activation takes these steps, by these names in the code:
// - beyond the guard: an activation deeper than the depth guard allows fails at once,
//   before it looks at anything;
// - take from the chain: the current alternative is complete; a repetition entry starts
//   its element once more, a plain entry goes on with its node, and the pending
//   repetitions right below are dropped (below);
// - a run: its characters, then the rest of the alternative one level deeper; else, one
//   level deeper too, the run's next alternative;
// - a group or repetition: push what follows, its `next`, onto the chain;
// - the repetition's counts: the largest count first, down to 1, then none at all;
// - the group's inside: its alternatives list, with what follows pushed;
// - the next alternative of a group or repetition, in the same activation, from the chain
//   as it stood before the push.
//
// A try that fails gives back the counts it wrote. Taking a repetition entry from the
// chain decreases that entry's `repeatsLeft` (one entry per activation: after it the
// activation either goes on with a node, or burns down the same entry when the repetition
// has no element), and a repetition sets its own `resume` and `repeatsLeft` for each count
// it tries. The old values are kept in locals of the activation: the repetition's fields
// are put back once its counts have failed, the decrement when the activation returns -1.
// Nested activations do the same, so every alternative starts from the chain as it stood
// when the alternative was chosen. The `resume` that a push wrote stays: it is read only
// through the chain, and no node is pushed again while a running activation still holds
// an earlier push of it. A node is met again only when a repetition above it starts its
// element once more, and a repetition entry that has anything pushed above it is dropped
// when that is taken from the chain, never started again; so each `resume` on the chain is
// the one its push wrote. A call that matches leaves `resume` links behind as well, and
// every repetition that it started has set its `repeatsLeft` back to 0 on the way out.
//
// When a repetition starts its last count, and when a plain entry is taken from the chain,
// the pending repetitions right below it on the chain are dropped: `#(x#y)` matches `xx`
// but not `xyxy`, and `#(#(a)b)c` matches `bc` but not `bbc`.
//
// The depth guard bounds how deep activations nest, but not how much they do. A
// repetition tries every count, also when its element matches nothing but the empty
// string, so against a name that does not match, #(a|%)b takes about 2e5 activations for
// aaaa at 32 levels, 1.4e9 at 64, and would not end in any useful time at the 1024 levels
// the walker allows; and one activation may compare a run of thousands of characters. So
// one outside call has a budget of MatchStepLimit units of work: one for every activation
// (those that the guard turns away too: 1024 signs # before a ? make mostly those), one
// for every pattern character of a run that is tried and one for every chain entry that
// the dropping of pending repetitions passes. Once it is used up every further activation
// and run fails at once, as one beyond the depth guard does, the name counts as not
// matching and MatchCutShort tells so. Every 65,536 units the matcher polls the break, so
// that Ctrl-C ends even such a call at once. A repeated group such as #(ab)c stays far
// below the limit: about 33,000 activations for a name of 255 characters.
//
// MatchPattern hands the trees whose repeated elements are single positions, which are
// most patterns, to the linear matcher of flat_match.cpp, which gives what this matcher
// gives with its depth guard, without the work limit. A name of any other tree is first
// decided by the tree's regular reading (regular_match.cpp), which every name that this
// matcher matches is in, and by the level of the tree's shallowest run position, at which
// an activation takes a character at the earliest: only the names that the reading takes,
// with a position within the guard, are matched here.

#include <cstring>

#include "bits.h"
#include "host.h"
#include "match_internal.h"
#include "pattern.h"

int32_t MatchDepthGuard = MatchDepthUnbounded;
int64_t MatchStepsLeft = 0;

namespace {

// State of the running outside call, and what the last one left.
const char* MatchNameEnd = nullptr; // the terminator of the name being matched
bool MatchNameAscii = false;        // the name is ASCII: its characters are its bytes
bool MatchLastCutShort = false;     // the work limit ended the last outside call
bool MatchLastTooDeep = false;      // the last outside call failed with a try the depth
                                    // guard turned away
bool MatchGuardTurnedAway = false;  // the running call's guard has turned a try away

} // namespace

namespace {

// Drops the pending repetitions at the top of the chain. What a try pushed is off the
// chain once the try has failed (the activation goes on from the chain it had), so the
// chain should not come back to an entry it has already passed; the walk is still bounded,
// should it do so: a cycle is found by Brent's method (a marker that moves to the current
// entry after 1, 2, 4, ... steps; no allocation, no writes) and gives `cycle` true, and the
// activation that meets it fails like any other try.
PatternNode* DropPendingRepetitions(PatternNode* top, bool& cycle) {
    PatternNode* marker = top;
    int32_t stepsSinceMarker = 0;
    int32_t markerInterval = 1;
    while (top != nullptr && top->repeatsLeft != 0) {
        --MatchStepsLeft; // a long chain is work too; the next activation sees the budget
        top = top->resume;
        if (top == marker) {
            cycle = true;
            return nullptr;
        }
        if (++stepsSinceMarker == markerInterval) {
            marker = top;
            stepsSinceMarker = 0;
            markerInterval *= 2;
        }
    }
    return top;
}

// Units of work between two looks for a break.
constexpr int64_t BreakPollInterval = 65536;

// Takes `units` from the outside call's budget: false once it is used up. Each time the
// budget passes a multiple of BreakPollInterval, the break is polled.
bool SpendWork(int64_t units) {
    int64_t before = MatchStepsLeft;
    MatchStepsLeft -= units;
    if (MatchStepsLeft < 0) return false;
    if (before / BreakPollInterval != MatchStepsLeft / BreakPollInterval) PollBreak();
    return true;
}

// The characters from `name` to the end of the name being matched: a repetition tries as
// many counts as there are. The count of an ASCII name's characters is a subtraction, in
// the activation itself; only a name past ASCII calls the loop.
__attribute__((noinline)) size_t CharactersLeftPastAscii(const char* name) {
    size_t characters = 0;
    for (; name < MatchNameEnd; name += CharacterLength(name)) ++characters;
    return characters;
}

inline size_t CharactersLeft(const char* name) {
    if (MatchNameAscii) return static_cast<size_t>(MatchNameEnd - name);
    return CharactersLeftPastAscii(name);
}

// repeatsLeft has 16 bits: a repetition starts at most this many times.
constexpr size_t MostRepetitions = 32767;

// The chain entry whose `repeatsLeft` an activation decreased when it took from the chain,
// and its value before, so that a failed activation can give it back.
struct TakenEntry {
    PatternNode* entry = nullptr;
    int16_t repeatsLeft = 0;
};

int32_t Fail(const TakenEntry& taken) {
    if (taken.entry != nullptr) taken.entry->repeatsLeft = taken.repeatsLeft;
    return -1;
}

__attribute__((nonnull(1))) int32_t MatchAtLevel(const char* name, PatternNode* node,
                                                 PatternNode* top, int32_t level) {
    if (StackExhausted()) return -1; // the reserved stack has run out: undecided
    // Every activation counts against the limit, those beyond the guard's bound included.
    if (!SpendWork(1)) return -1;
    if (level > MatchDepthGuard) { // beyond the guard
        MatchGuardTurnedAway = true;
        return -1;
    }

    TakenEntry taken;
    for (;;) {
        if (node == nullptr) { // take from the chain
            if (top == nullptr) return *name == '\0' ? 0 : Fail(taken);
            bool cycle = false;
            if (top->repeatsLeft != 0) {
                if (taken.entry == nullptr) taken = {top, top->repeatsLeft};
                --top->repeatsLeft;
                node = top->sub;
                if (top->repeatsLeft == 0) top = DropPendingRepetitions(top->resume, cycle);
            } else {
                node = top;
                top = DropPendingRepetitions(top->resume, cycle);
            }
            if (cycle) return Fail(taken);
            continue;
        }

        if (node->literalLength != 0) { // a run
            if (!SpendWork(node->literalLength)) return Fail(taken);
            const char* after = MatchRun(name, node);
            if (after != nullptr && MatchAtLevel(after, node->next, top, level + 1) == 0) return 0;
            if (node->alternative == nullptr) return Fail(taken);
            if (MatchAtLevel(name, node->alternative, top, level + 1) == 0) return 0;
            return Fail(taken);
        }

        // A group or repetition: push what follows. `top` keeps the chain as it was before
        // the push, for the next alternative.
        PatternNode* chain = top;
        if (node->next != nullptr) {
            node->next->resume = top;
            chain = node->next;
        }
        if (node->kind == RepetitionKind) { // the repetition's counts
            PatternNode* ownResume = node->resume;
            int16_t ownRepeatsLeft = node->repeatsLeft;
            size_t available = CharactersLeft(name);
            if (available > MostRepetitions) available = MostRepetitions;
            for (int32_t count = static_cast<int32_t>(available); count >= 1; --count) {
                node->resume = chain;
                node->repeatsLeft = static_cast<int16_t>(count);
                if (MatchAtLevel(name, nullptr, node, level + 1) == 0) {
                    node->repeatsLeft = 0;
                    return 0;
                }
            }
            node->repeatsLeft = 0;
            if (MatchAtLevel(name, nullptr, chain, level + 1) == 0) return 0;
            node->resume = ownResume;
            node->repeatsLeft = ownRepeatsLeft;
        } else if (MatchAtLevel(name, node->sub, chain, level + 1) == 0) { // the group's inside
            return 0;
        }

        // The next alternative, in this activation, without the pushed `next`.
        if (node->alternative == nullptr) return Fail(taken);
        node = node->alternative;
    }
}

} // namespace

// The compiler keeps every character of a run whole, so `left` never ends inside one.
const char* MatchRun(const char* name, const PatternNode* run) {
    const char* literal = run->literal;
    int32_t left = run->literalLength;
    while (left > 0) {
        unsigned char character = static_cast<unsigned char>(*literal);
        if (character == '%') {
            ++literal;
            --left;
            continue;
        }
        // The terminator agrees with no run character, whatever the run holds.
        if (*name == '\0') return nullptr;
        if (character == '?') {
            ++literal;
            --left;
            name += CharacterLength(name);
            continue;
        }
        if (character == '\'') {
            if (left == 1) return nullptr; // nothing left to escape
            ++literal;
            --left;
            character = static_cast<unsigned char>(*literal);
        }
        if (character < 0x80) {
            if (FoldCase(character) != FoldCase(static_cast<unsigned char>(*name))) return nullptr;
            ++literal;
            --left;
            ++name;
            continue;
        }
        // A character past ASCII matches exactly the same character: the same bytes, and
        // as many as the name's character takes (a byte of its own never matches the
        // first byte of a sequence).
        uint32_t length = CharacterLength(literal);
        if (CharacterLength(name) != length || memcmp(literal, name, length) != 0) return nullptr;
        literal += length;
        left -= static_cast<int32_t>(length);
        name += length;
    }
    return name;
}

int32_t MatchBacktracking(const char* name, PatternNode* node, PatternNode* continuation) {
    MatchStepsLeft = MatchStepLimit;
    MatchNameEnd = name + strlen(name);
    MatchGuardTurnedAway = false;
    MatchNameAscii = IsAscii(name, static_cast<size_t>(MatchNameEnd - name));
    int32_t result = MatchAtLevel(name, node, continuation, 1); // a call from outside is level 1
    // A match found is a match, even when the budget ran out on another branch.
    MatchLastCutShort = result != 0 && MatchStepsLeft < 0;
    MatchLastTooDeep = result != 0 && !MatchLastCutShort && MatchGuardTurnedAway;
    return result;
}

// A tree of the linear class goes to the linear matcher, every other tree, and every call
// with a chain to follow, to the backtracking one. The level bound counts the name's
// characters. The bit table decides where the level
// bound lies within the guard; beyond it, a match counts only if its shallowest level
// does, as the backtracking matcher would find. The few names that neither settles (longer
// than the table of levels takes, or a guard deeper than its levels count) go to the
// backtracking matcher.
int32_t MatchPattern(const char* name, PatternNode* node, PatternNode* continuation) {
    if (continuation == nullptr) {
        size_t length = strlen(name);
        bool ascii = IsAscii(name, length);
        size_t characters = ascii ? length : CharacterCount(name, length);
        int64_t bound = length <= FlatLongestName ? FlatLevelBound(node, characters) : -1;
        bool levelsTaken = length <= FlatLevelLongestName && MatchDepthGuard <= FlatLevelDeepest;
        int32_t result = Undecided;
        if (bound >= 0 && (bound <= MatchDepthGuard || levelsTaken)) {
            result = ascii ? MatchFlatAscii(name, length, node) : MatchRegular(name, length, node);
        }
        if (result != Undecided) {
            MatchStepsLeft = MatchStepLimit;
            MatchLastCutShort = false;
            MatchLastTooDeep = false;
            if (result == 0 && bound > MatchDepthGuard) {
                result = FlatMatchLevel(name, length, node, MatchDepthGuard) > 0 ? 0 : -1;
                MatchLastTooDeep = result != 0; // it matches, but only deeper
            }
            return result;
        }
        // A name outside the regular reading cannot match, nor can a name whose characters
        // all lie deeper than the depth guard allows, and the backtracking matcher would
        // spend up to its whole work limit to find that out. The second is a name that a
        // deeper try could match: it fails as too deep.
        bool outside = MatchRegular(name, length, node) == -1;
        if (outside || (length > 0 && ShallowestTakingLevel(node) > MatchDepthGuard)) {
            MatchStepsLeft = MatchStepLimit;
            MatchLastCutShort = false;
            MatchLastTooDeep = !outside;
            return -1;
        }
    }
    return MatchBacktracking(name, node, continuation);
}

bool MatchCutShort() { return MatchLastCutShort; }

bool MatchTooDeep() { return MatchLastTooDeep; }

void SetMatchDepthGuard(int32_t budgetBytes) { MatchDepthGuard = budgetBytes / 64; }
