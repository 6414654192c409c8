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
// down to none (a repetition with nothing to repeat tries one count: every count ends in
// the same state); the group's inside; the next alternative of the group or repetition,
// in the same activation. Every activation, turn of its loop, run character tried, chain
// entry passed and chain entry looked up in the memory (below) spends a unit of
// MatchStepLimit; a call that runs out of them is cut short.
//
// The memory of failed states. Since a failed try gives back what it wrote, whether an
// activation can match depends only on its state: the name position, the node, the chain
// from its top with each entry's `repeatsLeft`, and its level; a deeper level only loses
// more tries to the guard. So once a call has spent MatchMemoryAfterSteps units, it
// remembers the states of the activations that take from the chain and fail, each with
// the shallowest level it failed at and how many levels below that its search went
// (selective memoization of a backtracking search, after Davis et al., "Using Selective
// Memoization to Defeat Regular Expression Denial of Service", IEEE S&P 2021). Paths of
// the search meet again only where an alternative is complete, so these activations are
// where the memory pays. An activation that meets a failed state fails at once where it
// runs at that level or deeper, or where that search stayed within the guard: then it
// fails the same at every level that keeps it there. Its search's depth also says, as
// the search again would, whether the guard turns a try away. The memory of one call
// takes at most MatchMemoryBytes; once they are used, what is remembered stays and the
// work limit bounds the rest.
//
// MatchPattern gives the trees whose repeated elements are single positions to the linear
// matcher (flat_match.cpp), turns away the names that the regular reading
// (regular_match.cpp) rejects or whose characters all lie beyond the depth guard, and
// backtracks the rest.

#include <cstring>

#include "bits.h"
#include "failure_memory.h"
#include "host.h"
#include "match_internal.h"
#include "pattern.h"

int32_t MatchDepthGuard = MatchDepthUnbounded;
int64_t MatchMemoryAfterSteps = DefaultMemoryAfterSteps;

namespace {

// Units of work between two looks for a break.
constexpr int64_t BreakPollInterval = 65536;
// The state of one call from outside, handed down to every activation.
struct MatchCall {
    const char* nameStart; // the name being matched
    const char* nameEnd;   // its terminator
    bool nameAscii;        // the name is ASCII: its characters are its bytes
    bool guardTurnedAway;  // the guard has turned a try away
    // Work the call may still do, in the units of MatchStepLimit; below 0 once it has used
    // it up (the call then counts as not matching).
    int64_t stepsLeft;
    int64_t nextLook; // a multiple of BreakPollInterval: below it, the break is polled
    int32_t deepest;  // the deepest level reached since the innermost remembering activation began
    FailureMemory memory;
};

// Once the budget has fallen below the call's next look for a break: false where it is
// used up; otherwise the break is polled, the next look set a BreakPollInterval further
// down, and the call begins to remember failed states once it has spent
// MatchMemoryAfterSteps.
__attribute__((noinline)) bool PassLookForBreak(MatchCall& call) {
    if (call.stepsLeft < 0) return false;
    PollBreak();
    call.nextLook = call.stepsLeft / BreakPollInterval * BreakPollInterval;
    if (call.memory.states == nullptr && !call.memory.full &&
        MatchStepLimit - call.stepsLeft >= MatchMemoryAfterSteps)
        BeginRemembering(call.memory);
    return true;
}

// Takes `units` from the call's budget: false once it is used up. Each time the budget
// passes a multiple of BreakPollInterval, the break is polled.
inline bool SpendWork(MatchCall& call, int64_t units) {
    call.stepsLeft -= units;
    return call.stepsLeft >= call.nextLook || PassLookForBreak(call);
}

// Drops the pending repetitions at the top of the chain. The walk ends: a failed try has
// taken what it pushed off the chain, so the chain never leads back to an entry it passed.
PatternNode* DropPendingRepetitions(MatchCall& call, PatternNode* top) {
    while (top != nullptr && top->repeatsLeft != 0) {
        --call.stepsLeft; // a long chain is work too; the next activation sees the budget
        top = top->resume;
    }
    return top;
}

// The characters from `name` to the end of the name being matched: a repetition tries as
// many counts as there are. The count of an ASCII name's characters is a subtraction, in
// the activation itself; only a name past ASCII calls the loop.
__attribute__((noinline)) size_t CharactersLeftPastAscii(const MatchCall& call, const char* name) {
    size_t characters = 0;
    for (; name < call.nameEnd; name += CharacterLength(name)) ++characters;
    return characters;
}

inline size_t CharactersLeft(const MatchCall& call, const char* name) {
    if (call.nameAscii) return static_cast<size_t>(call.nameEnd - name);
    return CharactersLeftPastAscii(call, name);
}

// The pattern characters of a run, each a unit of work: a character past ASCII takes
// several bytes of the run.
__attribute__((noinline)) int64_t RunCharactersPastAscii(const PatternNode* run) {
    int64_t characters = 0;
    for (int32_t i = 0; i < run->literalLength;
         i += static_cast<int32_t>(CharacterLength(run->literal + i)))
        ++characters;
    return characters;
}

inline int64_t RunCharacters(const PatternNode* run) {
    // One byte is one character, whatever it is: the commonest run costs no look at all.
    if (run->literalLength == 1) return 1;
    auto length = static_cast<size_t>(run->literalLength);
    if (IsAscii(run->literal, length)) return run->literalLength;
    return RunCharactersPastAscii(run);
}

// repeatsLeft has 16 bits: a repetition starts at most this many times.
constexpr size_t MostRepetitions = 32767;

// Whether the state of an activation that takes from the chain failed before at a level
// that makes it fail at `level` too. Then its search would reach as deep below `level`
// as it did there, and the guard turns a try away where that lies beyond it.
__attribute__((noinline)) bool RememberedFailure(MatchCall& call, const char* name,
                                                 const PatternNode* top, int32_t level) {
    auto position = static_cast<uint32_t>(name - call.nameStart);
    size_t walked = 0;
    const FailedState* state = RememberedState(call.memory, position, top, walked);
    // Each chain entry the look-up walks is a unit of work too, so that the limit bounds
    // the time of a call whatever its chains.
    if (!SpendWork(call, static_cast<int64_t>(walked))) return true;
    if (state == nullptr) return false;
    // A search that the guard never turned away from fails the same at any level that
    // keeps it within the guard, and deeper as well; any other fails at its own level and
    // deeper.
    bool withinGuard = int64_t{state->level} + state->reach <= MatchDepthGuard;
    if (level < state->level && !withinGuard) return false;
    int64_t reached = int64_t{level} + state->reach;
    if (reached > MatchDepthGuard) call.guardTurnedAway = true;
    if (reached > call.deepest)
        call.deepest = reached > INT32_MAX ? INT32_MAX : static_cast<int32_t>(reached);
    return true;
}

int32_t MatchAtLevel(MatchCall& call, const char* name, PatternNode* node, PatternNode* top,
                     int32_t level) __attribute__((nonnull(2)));

// The steps of an activation within the guard, from its current node and chain top:
// 0 for a match; on failure it gives back the count it took.
__attribute__((always_inline, nonnull(2))) inline int32_t
Activate(MatchCall& call, const char* name, PatternNode* node, PatternNode* top, int32_t level) {
    PatternNode* taken = nullptr; // the entry whose count this activation decreased
    int16_t takenRepeatsLeft = 0; // and its count before, given back on failure
    for (bool firstTurn = true;; firstTurn = false) {
        if (!firstTurn && !SpendWork(call, 1)) break;
        if (node == nullptr) { // take from the chain
            if (top == nullptr) {
                if (*name == '\0') return 0;
                break;
            }
            if (top->repeatsLeft != 0) {
                if (taken == nullptr) {
                    taken = top;
                    takenRepeatsLeft = top->repeatsLeft;
                }
                --top->repeatsLeft;
                node = top->sub;
                if (top->repeatsLeft == 0) top = DropPendingRepetitions(call, top->resume);
            } else {
                node = top;
                top = DropPendingRepetitions(call, top->resume);
            }
            continue;
        }

        if (node->literalLength != 0) { // a run
            if (!SpendWork(call, RunCharacters(node))) break;
            const char* after = MatchRun(name, node);
            if (after != nullptr && MatchAtLevel(call, after, node->next, top, level + 1) == 0)
                return 0;
            if (node->alternative != nullptr &&
                MatchAtLevel(call, name, node->alternative, top, level + 1) == 0)
                return 0;
            break;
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
            size_t available = CharactersLeft(call, name);
            if (available > MostRepetitions) available = MostRepetitions;
            if (node->sub == nullptr && available > 1) available = 1; // nothing to repeat
            for (auto count = static_cast<int32_t>(available); count >= 1; --count) {
                node->resume = chain;
                node->repeatsLeft = static_cast<int16_t>(count);
                if (MatchAtLevel(call, name, nullptr, node, level + 1) == 0) {
                    node->repeatsLeft = 0;
                    return 0;
                }
            }
            node->repeatsLeft = 0;
            if (MatchAtLevel(call, name, nullptr, chain, level + 1) == 0) return 0;
            node->resume = ownResume;
            node->repeatsLeft = ownRepeatsLeft;
        } else if (MatchAtLevel(call, name, node->sub, chain, level + 1) ==
                   0) { // the group's inside
            return 0;
        }

        // The next alternative, in this activation, without the pushed `next`.
        if (node->alternative == nullptr) break;
        node = node->alternative;
    }

    if (taken != nullptr) taken->repeatsLeft = takenRepeatsLeft;
    return -1;
}

// An activation that takes from the chain once the call remembers: it fails at once where
// its state failed before, and is remembered where it fails and its search was not ended
// by the limit or the stack. `deepest` then holds how deep its own search went.
__attribute__((noinline, nonnull(2))) int32_t Remembering(MatchCall& call, const char* name,
                                                          PatternNode* top, int32_t level) {
    if (RememberedFailure(call, name, top, level)) return -1;
    int32_t deepestAbove = call.deepest;
    call.deepest = level;
    if (Activate(call, name, nullptr, top, level) == 0) return 0;
    if (call.stepsLeft >= 0 && !LatchStackExhausted())
        RememberFailure(call.memory, static_cast<uint32_t>(name - call.nameStart), top, level,
                        call.deepest - level);
    if (deepestAbove > call.deepest) call.deepest = deepestAbove;
    return -1;
}

int32_t MatchAtLevel(MatchCall& call, const char* name, PatternNode* node, PatternNode* top,
                     int32_t level) {
    if (LatchStackExhausted()) return -1; // the reserved stack has run out: undecided
    // Every activation counts against the limit, those beyond the guard's bound included.
    if (!SpendWork(call, 1)) return -1;
    if (level > call.deepest) call.deepest = level;
    if (level > MatchDepthGuard) { // beyond the guard
        call.guardTurnedAway = true;
        return -1;
    }
    if (node == nullptr && top != nullptr && call.memory.states != nullptr)
        return Remembering(call, name, top, level);
    return Activate(call, name, node, top, level);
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

MatchOutcome MatchBacktracking(const char* name, size_t length, bool ascii, PatternNode* tree) {
    MatchCall call{name, name + length, ascii, false, MatchStepLimit, MatchStepLimit, 0, {}};
    if (MatchMemoryAfterSteps <= 0) BeginRemembering(call.memory);
    // A call from outside is level 1.
    int32_t result = MatchAtLevel(call, name, tree, nullptr, 1);
    ReleaseMemory(call.memory);
    if (result == 0) return MatchOutcome::Match;
    if (call.stepsLeft < 0) return UnlessOutOfStack(MatchOutcome::CutShort);
    return UnlessOutOfStack(call.guardTurnedAway ? MatchOutcome::TooDeep : MatchOutcome::NoMatch);
}

MatchOutcome MatchBacktracking(const char* name, PatternNode* tree) {
    size_t length = strlen(name);
    return MatchBacktracking(name, length, IsAscii(name, length), tree);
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
    // lie at or beyond the depth guard: after the run that takes its last character, the
    // rest of the alternative is one level deeper still. The backtracking matcher would
    // spend up to its whole work limit to find that out. The second is a name that a
    // deeper try could match: it fails as too deep.
    if (MatchRegular(name, length, tree) == -1) return UnlessOutOfStack(MatchOutcome::NoMatch);
    if (length > 0 && ShallowestTakingLevel(tree) >= MatchDepthGuard)
        return UnlessOutOfStack(MatchOutcome::TooDeep);
    return MatchBacktracking(name, length, ascii, tree);
}

void SetMatchDepthGuard(int32_t budgetBytes) { MatchDepthGuard = budgetBytes / 64; }
