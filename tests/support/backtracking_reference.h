// The backtracking matcher without memory, step by step: every activation explores all of
// its choices again, every repetition tries every count, also one with nothing to repeat.
// It is the reference that the matcher with memory (match.cpp) is held to in the tests and
// the fuzz targets. Its work is bounded by `stepLimit` units (activations, run bytes tried,
// chain entries passed); it polls no break and reserves no stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "match_internal.h"
#include "pattern.h"

struct ReferenceCall {
    const char* nameEnd;  // the terminator of the name
    int64_t stepsLeft;    // below 0 once the call has used up its limit
    bool guardTurnedAway; // the guard has turned a try away
};

inline PatternNode* ReferenceDropPending(ReferenceCall& call, PatternNode* top) {
    while (top != nullptr && top->repeatsLeft != 0) {
        --call.stepsLeft;
        top = top->resume;
    }
    return top;
}

inline size_t ReferenceCharactersLeft(const ReferenceCall& call, const char* name) {
    size_t characters = 0;
    for (; name < call.nameEnd; name += CharacterLength(name)) ++characters;
    return characters;
}

inline int32_t ReferenceFail(PatternNode* taken, int16_t repeatsLeft) {
    if (taken != nullptr) taken->repeatsLeft = repeatsLeft;
    return -1;
}

inline int32_t ReferenceMatchAt(ReferenceCall& call, const char* name, PatternNode* node,
                                PatternNode* top, int32_t level) {
    if (--call.stepsLeft < 0) return -1;
    if (level > MatchDepthGuard) {
        call.guardTurnedAway = true;
        return -1;
    }
    PatternNode* taken = nullptr;
    int16_t takenRepeatsLeft = 0;
    for (;;) {
        if (node == nullptr) {
            if (top == nullptr) return *name == '\0' ? 0 : ReferenceFail(taken, takenRepeatsLeft);
            if (top->repeatsLeft != 0) {
                if (taken == nullptr) {
                    taken = top;
                    takenRepeatsLeft = top->repeatsLeft;
                }
                --top->repeatsLeft;
                node = top->sub;
                if (top->repeatsLeft == 0) top = ReferenceDropPending(call, top->resume);
            } else {
                node = top;
                top = ReferenceDropPending(call, top->resume);
            }
            continue;
        }
        if (node->literalLength != 0) {
            call.stepsLeft -= node->literalLength;
            if (call.stepsLeft < 0) return ReferenceFail(taken, takenRepeatsLeft);
            const char* after = MatchRun(name, node);
            if (after != nullptr && ReferenceMatchAt(call, after, node->next, top, level + 1) == 0)
                return 0;
            if (node->alternative != nullptr &&
                ReferenceMatchAt(call, name, node->alternative, top, level + 1) == 0)
                return 0;
            return ReferenceFail(taken, takenRepeatsLeft);
        }
        PatternNode* chain = top;
        if (node->next != nullptr) {
            node->next->resume = top;
            chain = node->next;
        }
        if (node->kind == RepetitionKind) {
            PatternNode* ownResume = node->resume;
            int16_t ownRepeatsLeft = node->repeatsLeft;
            size_t available = ReferenceCharactersLeft(call, name);
            if (available > 32767) available = 32767;
            for (auto count = static_cast<int32_t>(available); count >= 1; --count) {
                node->resume = chain;
                node->repeatsLeft = static_cast<int16_t>(count);
                if (ReferenceMatchAt(call, name, nullptr, node, level + 1) == 0) {
                    node->repeatsLeft = 0;
                    return 0;
                }
            }
            node->repeatsLeft = 0;
            if (ReferenceMatchAt(call, name, nullptr, chain, level + 1) == 0) return 0;
            node->resume = ownResume;
            node->repeatsLeft = ownRepeatsLeft;
        } else if (ReferenceMatchAt(call, name, node->sub, chain, level + 1) == 0) {
            return 0;
        }
        if (node->alternative == nullptr) return ReferenceFail(taken, takenRepeatsLeft);
        node = node->alternative;
    }
}

// The reference's outcome for `name`: Match, NoMatch, TooDeep where the guard turned a try
// away in a call without a match, CutShort where the limit ended it first.
inline MatchOutcome MatchWithoutMemory(const char* name, PatternNode* tree,
                                       int64_t stepLimit = MatchStepLimit) {
    ReferenceCall call{name + strlen(name), stepLimit, false};
    if (ReferenceMatchAt(call, name, tree, nullptr, 1) == 0) return MatchOutcome::Match;
    if (call.stepsLeft < 0) return MatchOutcome::CutShort;
    return call.guardTurnedAway ? MatchOutcome::TooDeep : MatchOutcome::NoMatch;
}
