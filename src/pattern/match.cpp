// The backtracking matcher, and MatchPattern, which chooses the matcher for a name
// (doc/PATTERNS.md tells the whole of it).
//
// The backtracking matcher is driven by a continuation chain: what must still follow once
// an activation's alternative is complete is a chain of nodes linked through their
// `resume` fields. An entry with `repeatsLeft` 0 means "go on with this node and its
// `next` nodes"; a repetition entry with `repeatsLeft` n means "start the repeated element
// n more times, then go on with my `resume`". The chain lives in the tree's nodes, and a
// try that fails gives back the counts it wrote (kept in locals of the activation), so
// every alternative starts from the chain as it stood when it was chosen. Taking from the
// chain drops the pending repetitions right below the entry taken, and so does a
// repetition's last count: `#(x#y)` does not match `xyxy`.
//
// An activation takes these steps, by these names in the code: beyond the guard (it fails
// at once); take from the chain (its alternative is complete); a run, then the rest of
// the alternative or the run's next alternative, one level deeper; a group or repetition,
// which pushes its `next` onto the chain; the repetition's counts, the largest first,
// down to none; the group's inside; the next alternative of the group or repetition, in
// the same activation. Every activation, run character tried and chain entry passed
// spends a unit of MatchStepLimit; a call that runs out of them is cut short.
//
// MatchPattern gives the trees whose repeated elements are single positions to the linear
// matcher (flat_match.cpp), turns away the names that the regular reading
// (regular_match.cpp) rejects or whose characters all lie beyond the depth guard, and
// backtracks the rest.

#include <cstring>

#include "bits.h"
#include "host.h"
#include "match_internal.h"
#include "pattern.h"

int32_t MatchDepthGuard = MatchDepthUnbounded;

namespace {

// State of the running outside call.
const char* MatchNameEnd = nullptr; // the terminator of the name being matched
bool MatchNameAscii = false;        // the name is ASCII: its characters are its bytes
bool MatchGuardTurnedAway = false;  // the guard has turned a try away
// Work the call may still do, in the units of MatchStepLimit; below 0 once it has used
// it up (the call then counts as not matching).
int64_t MatchStepsLeft = 0;

// Drops the pending repetitions at the top of the chain. The walk ends: a failed try has
// taken what it pushed off the chain, so the chain never leads back to an entry it passed.
PatternNode* DropPendingRepetitions(PatternNode* top) {
    while (top != nullptr && top->repeatsLeft != 0) {
        --MatchStepsLeft; // a long chain is work too; the next activation sees the budget
        top = top->resume;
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
    if (LatchStackExhausted()) return -1; // the reserved stack has run out: undecided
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
            if (top->repeatsLeft != 0) {
                if (taken.entry == nullptr) taken = {top, top->repeatsLeft};
                --top->repeatsLeft;
                node = top->sub;
                if (top->repeatsLeft == 0) top = DropPendingRepetitions(top->resume);
            } else {
                node = top;
                top = DropPendingRepetitions(top->resume);
            }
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

// A match found is a match, even where the floor of the reserved stack or the work limit
// ended another branch; any other outcome of a call that met the floor decides nothing.
MatchOutcome UnlessOutOfStack(MatchOutcome outcome) {
    if (outcome != MatchOutcome::Match && LatchStackExhausted()) return MatchOutcome::OutOfStack;
    return outcome;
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

MatchOutcome MatchBacktracking(const char* name, PatternNode* tree) {
    MatchStepsLeft = MatchStepLimit;
    MatchNameEnd = name + strlen(name);
    MatchGuardTurnedAway = false;
    MatchNameAscii = IsAscii(name, static_cast<size_t>(MatchNameEnd - name));
    // A call from outside is level 1.
    if (MatchAtLevel(name, tree, nullptr, 1) == 0) return MatchOutcome::Match;
    if (MatchStepsLeft < 0) return UnlessOutOfStack(MatchOutcome::CutShort);
    return UnlessOutOfStack(MatchGuardTurnedAway ? MatchOutcome::TooDeep : MatchOutcome::NoMatch);
}

// A tree of the linear class goes to the linear matcher, every other tree to the
// backtracking one. The level bound counts the name's characters. The bit table decides
// where the level bound lies within the guard; beyond it, a match counts only if its
// shallowest level does, as the backtracking matcher would find. The few names that
// neither settles (longer than the table of levels takes, or a guard deeper than its
// levels count) go to the backtracking matcher.
MatchOutcome MatchPattern(const char* name, PatternNode* tree) {
    size_t length = strlen(name);
    bool ascii = IsAscii(name, length);
    size_t characters = ascii ? length : CharacterCount(name, length);
    int64_t bound = length <= FlatLongestName ? FlatLevelBound(tree, characters) : -1;
    bool levelsTaken = length <= FlatLevelLongestName && MatchDepthGuard <= FlatLevelDeepest;
    int32_t result = Undecided;
    if (bound >= 0 && (bound <= MatchDepthGuard || levelsTaken)) {
        result = ascii ? MatchFlatAscii(name, length, tree) : MatchRegular(name, length, tree);
    }
    if (result == -1) return UnlessOutOfStack(MatchOutcome::NoMatch);
    if (result == 0) {
        if (bound <= MatchDepthGuard) return MatchOutcome::Match;
        if (FlatMatchLevel(name, length, tree, MatchDepthGuard) > 0) return MatchOutcome::Match;
        return UnlessOutOfStack(MatchOutcome::TooDeep); // it matches, but only deeper
    }
    // A name outside the regular reading cannot match, nor can a name whose characters all
    // lie deeper than the depth guard allows, and the backtracking matcher would spend up
    // to its whole work limit to find that out. The second is a name that a deeper try
    // could match: it fails as too deep.
    if (MatchRegular(name, length, tree) == -1) return UnlessOutOfStack(MatchOutcome::NoMatch);
    if (length > 0 && ShallowestTakingLevel(tree) > MatchDepthGuard)
        return UnlessOutOfStack(MatchOutcome::TooDeep);
    return MatchBacktracking(name, tree);
}

void SetMatchDepthGuard(int32_t budgetBytes) { MatchDepthGuard = budgetBytes / 64; }
