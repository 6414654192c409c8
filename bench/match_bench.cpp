// Micro-benchmarks of the pattern matcher: names per second for the kinds of pattern a
// directory walk meets, each compiled once and matched against 100,000 names of the
// sort that a large folder holds. The depth guard is armed as the walker arms it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "match_internal.h"
#include "pattern.h"
#include "random.h"

namespace {

uint64_t GeneratorState = 0x5eed'0000'0000'0007ULL; // fixed seed

uint64_t NextRandom() { return SplitMix64(&GeneratorState); }

// Names such as "Kqmtr_004711.info": a word, a number, a common extension or none.
const std::vector<std::string>& Names() {
    static std::vector<std::string> names;
    if (names.empty()) {
        static const char* const extensions[] = {".txt",  ".c", ".h",   ".md",
                                                 ".info", ".o", ".log", ""};
        for (int i = 0; i < 100000; ++i) {
            std::string stem;
            size_t length = 2 + NextRandom() % 12;
            for (size_t k = 0; k < length; ++k) stem += static_cast<char>('a' + NextRandom() % 26);
            if (NextRandom() % 4 == 0) stem[0] = static_cast<char>(stem[0] - 32);
            char name[64];
            snprintf(name, sizeof name, "%s_%06d%s", stem.c_str(), i, extensions[NextRandom() % 8]);
            names.push_back(name);
        }
    }
    return names;
}

void MatchAll(benchmark::State& state, const std::vector<std::string>& names, const char* pattern) {
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
    if (!tree) {
        state.SkipWithError("the pattern did not compile");
        return;
    }
    int64_t matched = 0;
    for (auto _ : state) {
        SetMatchDepthGuard(65536); // as the walker arms it for every wildcard step
        for (const std::string& name : names)
            matched += MatchPattern(name.c_str(), tree) == MatchOutcome::Match;
    }
    FreePattern(tree);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.counters["matched"] =
        benchmark::Counter(static_cast<double>(matched) / static_cast<double>(state.iterations()));
}

void BM_MatchNone(benchmark::State& state) { MatchAll(state, Names(), "#?.xyz"); }
void BM_MatchExtension(benchmark::State& state) { MatchAll(state, Names(), "#?.c"); }
void BM_MatchAlternatives(benchmark::State& state) { MatchAll(state, Names(), "#?.(c|h|md)"); }
// The same extensions two ways: in a group, and as whole alternatives inside one.
void BM_MatchSourcesGrouped(benchmark::State& state) { MatchAll(state, Names(), "#?.(c|h)"); }
void BM_MatchSourcesAlternatives(benchmark::State& state) {
    MatchAll(state, Names(), "(#?.c|#?.h)");
}
void BM_MatchFixedLength(benchmark::State& state) { MatchAll(state, Names(), "?????_0#?"); }
void BM_MatchBacktracking(benchmark::State& state) { MatchAll(state, Names(), "#?a#?e#?i#?.txt"); }
void BM_MatchPlainName(benchmark::State& state) { MatchAll(state, Names(), "readme.md"); }
// How the cost of one name grows with its length: 1,000 names of the given length.
void BM_MatchNoneByLength(benchmark::State& state) {
    auto length = static_cast<size_t>(state.range(0));
    std::vector<std::string> names(1000);
    for (std::string& name : names)
        for (size_t k = 0; k < length; ++k) name += static_cast<char>('a' + NextRandom() % 26);
    const char* pattern = "#?.xyz";
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
    for (auto _ : state) {
        SetMatchDepthGuard(65536);
        for (const std::string& name : names)
            benchmark::DoNotOptimize(MatchPattern(name.c_str(), tree));
    }
    FreePattern(tree);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

// Patterns of several #? over 1,100 names of 255 random letters, a third of them ending
// in z, as a large folder of long names holds: MatchPattern (the linear matcher takes
// these flat patterns) against the backtracking matcher alone.
const std::vector<std::string>& LongNames() {
    static std::vector<std::string> names;
    if (names.empty()) {
        for (int i = 0; i < 1100; ++i) {
            std::string name;
            for (int k = 0; k < 255; ++k) name += static_cast<char>('a' + NextRandom() % 26);
            if (i % 3 == 0) name.back() = 'z';
            names.push_back(name);
        }
    }
    return names;
}

void MatchLongNames(benchmark::State& state, const char* pattern, bool backtrackingOnly) {
    const std::vector<std::string>& names = LongNames();
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern))).tree;
    int64_t matched = 0;
    for (auto _ : state) {
        SetMatchDepthGuard(65536);
        for (const std::string& name : names) {
            MatchOutcome result = backtrackingOnly ? MatchBacktracking(name.c_str(), tree)
                                                   : MatchPattern(name.c_str(), tree);
            matched += result == MatchOutcome::Match;
        }
    }
    FreePattern(tree);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.counters["matched"] =
        benchmark::Counter(static_cast<double>(matched) / static_cast<double>(state.iterations()));
}

void BM_MatchLongNamesThreeStars(benchmark::State& state) {
    MatchLongNames(state, "#?x#?y#?z", false);
}
void BM_MatchLongNamesThreeStarsBacktracking(benchmark::State& state) {
    MatchLongNames(state, "#?x#?y#?z", true);
}
void BM_MatchLongNamesFourStars(benchmark::State& state) {
    MatchLongNames(state, "#?a#?b#?c#?d", false);
}

// The patterns whose backtracking over 255-character names used to end at the work limit,
// over 200 such names: names that do not match (mostly a, some c, no b), names that do
// (the same ending in b) and, where the pattern takes only a, names of a alone and names
// of a that end in b. A name
// that the regular reading turns away is decided before any backtracking; one that it
// takes is backtracked.
enum class CostlyNames { NoMatch, EndingInB, OnlyA, OnlyAThenB };

const std::vector<std::string>& CostlyNameSet(CostlyNames kind) {
    static std::vector<std::string> sets[4];
    std::vector<std::string>& names = sets[static_cast<int>(kind)];
    if (names.empty()) {
        for (int i = 0; i < 200; ++i) {
            std::string name;
            for (int k = 0; k < 254; ++k) {
                bool onlyA = kind == CostlyNames::OnlyA || kind == CostlyNames::OnlyAThenB;
                name += !onlyA && NextRandom() % 4 == 0 ? 'c' : 'a';
            }
            bool endsInB = kind == CostlyNames::EndingInB || kind == CostlyNames::OnlyAThenB;
            name += endsInB ? 'b' : kind == CostlyNames::OnlyA ? 'a' : 'c';
            names.push_back(name);
        }
    }
    return names;
}

// MatchPattern over the names, with the number that match, are cut short or too deep per
// round.
void MatchNames(benchmark::State& state, const std::string& pattern,
                const std::vector<std::string>& names) {
    PatternNode* tree =
        CompileAlternatives(pattern.c_str(), static_cast<int32_t>(pattern.size())).tree;
    int64_t matched = 0;
    int64_t cutShort = 0;
    int64_t tooDeep = 0;
    for (auto _ : state) {
        SetMatchDepthGuard(65536);
        for (const std::string& name : names) {
            MatchOutcome outcome = MatchPattern(name.c_str(), tree);
            matched += outcome == MatchOutcome::Match;
            cutShort += outcome == MatchOutcome::CutShort;
            tooDeep += outcome == MatchOutcome::TooDeep;
        }
    }
    FreePattern(tree);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    auto perRound = [&state](int64_t count) {
        return benchmark::Counter(static_cast<double>(count) /
                                  static_cast<double>(state.iterations()));
    };
    state.counters["matched"] = perRound(matched);
    state.counters["cut_short"] = perRound(cutShort);
    state.counters["too_deep"] = perRound(tooDeep);
}

void MatchCostly(benchmark::State& state, const std::string& pattern, CostlyNames kind) {
    MatchNames(state, pattern, CostlyNameSet(kind));
}

std::string Repeated(const char* text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

const std::string ManyRepeats = Repeated("#(a#?)", 500) + "b";
const std::string EmptyRun = "#(" + std::string(100, '%') + "|a)b";

void BM_CostlyManyRepeatsNoMatch(benchmark::State& state) {
    MatchCostly(state, ManyRepeats, CostlyNames::NoMatch);
}
void BM_CostlyManyRepeatsMatch(benchmark::State& state) {
    MatchCostly(state, ManyRepeats, CostlyNames::EndingInB);
}
void BM_CostlyTwoAnyRepeatsNoMatch(benchmark::State& state) {
    MatchCostly(state, "#(?#?)#(?#?)b", CostlyNames::NoMatch);
}
void BM_CostlyTwoAnyRepeatsMatch(benchmark::State& state) {
    MatchCostly(state, "#(?#?)#(?#?)b", CostlyNames::EndingInB);
}
void BM_CostlyEmptyRunNoMatch(benchmark::State& state) {
    MatchCostly(state, EmptyRun, CostlyNames::NoMatch);
}
void BM_CostlyEmptyRunOnlyA(benchmark::State& state) {
    MatchCostly(state, EmptyRun, CostlyNames::OnlyA);
}
void BM_CostlyRepeatedRepeatNoMatch(benchmark::State& state) {
    MatchCostly(state, "#(#a)b", CostlyNames::OnlyA);
}
void BM_CostlyRepeatedRepeatMatch(benchmark::State& state) {
    MatchCostly(state, "#(#a)b", CostlyNames::OnlyAThenB);
}
// A repeated pair over names it matches, (ab) x 127 and a c: the longest count fails
// first, so a name takes about 66,000 units, which end before the memory of failed
// states begins.
void BM_CostlyRepeatedPairMatch(benchmark::State& state) {
    static const std::vector<std::string> names(200, Repeated("ab", 127) + "c");
    MatchNames(state, "#(ab)c", names);
}

// The patterns whose names the work limit cut short before the matcher remembered the
// states that failed, each over the seven names of 255 characters: a x 255, a x 254 b,
// ab x 127 z, ab x 127 c, b x 255, a x 40 b, ab x 118 aababaabaz. All but a x 255 on the
// second are decided; that one is still cut short.
const char* const OnceCutShort[] = {
    "#(#|?)(#)",
    "#(#|#|a)#((#)|%)#((#|a)|a)#(#|#)(#)|?",
    "#(%%|a)b",
    "#(a#(b|%))?",
    "#(#|a)",
    "#(#|a)a?#",
    // The worst that a random search over patterns of up to 64 characters and these and
    // random names of a and b found: cut short.
    "?(#(##a%|b#a?##%##a|((a##b(b%)))))",
};

const std::vector<std::string>& SevenNames() {
    static const std::vector<std::string> names = {std::string(255, 'a'),
                                                   std::string(254, 'a') + "b",
                                                   Repeated("ab", 127) + "z",
                                                   Repeated("ab", 127) + "c",
                                                   std::string(255, 'b'),
                                                   std::string(40, 'a') + "b",
                                                   Repeated("ab", 118) + "aababaabaz"};
    return names;
}

void BM_OnceCutShort(benchmark::State& state) {
    MatchNames(state, OnceCutShort[state.range(0)], SevenNames());
}

// Every name is in the language of 1,024 signs # and a ?, but the ? lies deeper than the
// depth guard reaches: no name is backtracked.
void BM_CostlyTooDeepNoMatch(benchmark::State& state) {
    MatchCostly(state, std::string(1024, '#') + "?", CostlyNames::NoMatch);
}
// #(#a)b over the everyday names, none of which it matches.
void BM_MatchRepeatedRepeat(benchmark::State& state) { MatchAll(state, Names(), "#(#a)b"); }

// Names as a German or Japanese folder holds them, "größe_004711.txt", "日本語_000042.md":
// the everyday names with stems of ASCII letters, umlauts, ß and three CJK characters,
// so that nearly every name has a character past ASCII. The linear matcher's trees
// decide such names by the regular reading.
const std::vector<std::string>& Utf8Names() {
    static std::vector<std::string> names;
    if (names.empty()) {
        static const char* const letters[] = {"a",
                                              "e",
                                              "g",
                                              "k",
                                              "n",
                                              "r",
                                              "s",
                                              "t",
                                              "\xc3\xa4",
                                              "\xc3\xb6",
                                              "\xc3\xbc",
                                              "\xc3\x9f",
                                              "\xe6\x97\xa5",
                                              "\xe6\x9c\xac",
                                              "\xe8\xaa\x9e"};
        static const char* const extensions[] = {".txt", ".c", ".h", ".md", ".info", ""};
        // A seed of their own, so that the other sets stay the same names.
        uint64_t seed = 0x5eed'0000'0000'0008ULL;
        for (int i = 0; i < 100000; ++i) {
            std::string name;
            size_t length = 2 + SplitMix64(&seed) % 12;
            for (size_t k = 0; k < length; ++k) name += letters[SplitMix64(&seed) % 15];
            char number[16];
            snprintf(number, sizeof number, "_%06d", i);
            name += number;
            name += extensions[SplitMix64(&seed) % 6];
            names.push_back(name);
        }
    }
    return names;
}

void BM_MatchUtf8Extension(benchmark::State& state) { MatchAll(state, Utf8Names(), "#?.txt"); }
void BM_MatchUtf8Umlaut(benchmark::State& state) { MatchAll(state, Utf8Names(), "#?\xc3\xa4#?"); }
void BM_MatchUtf8FixedLength(benchmark::State& state) { MatchAll(state, Utf8Names(), "???_0#?"); }
// A repeated group of a two-character alternative: backtracked behind the regular
// reading, which turns away nearly every name.
void BM_MatchUtf8Backtracking(benchmark::State& state) {
    MatchAll(state, Utf8Names(), "#(?\xc3\xb6|\xe6\x97\xa5)_0#?");
}

BENCHMARK(BM_MatchNone);
BENCHMARK(BM_MatchNoneByLength)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(255);
BENCHMARK(BM_MatchExtension);
BENCHMARK(BM_MatchAlternatives);
BENCHMARK(BM_MatchSourcesGrouped);
BENCHMARK(BM_MatchSourcesAlternatives);
BENCHMARK(BM_MatchFixedLength);
BENCHMARK(BM_MatchBacktracking);
BENCHMARK(BM_MatchPlainName);
BENCHMARK(BM_MatchLongNamesThreeStars);
BENCHMARK(BM_MatchLongNamesThreeStarsBacktracking)->Iterations(3);
BENCHMARK(BM_MatchLongNamesFourStars);
BENCHMARK(BM_MatchRepeatedRepeat);
BENCHMARK(BM_MatchUtf8Extension);
BENCHMARK(BM_MatchUtf8Umlaut);
BENCHMARK(BM_MatchUtf8FixedLength);
BENCHMARK(BM_MatchUtf8Backtracking);
BENCHMARK(BM_CostlyManyRepeatsNoMatch);
BENCHMARK(BM_CostlyManyRepeatsMatch);
BENCHMARK(BM_CostlyTwoAnyRepeatsNoMatch);
BENCHMARK(BM_CostlyTwoAnyRepeatsMatch);
BENCHMARK(BM_CostlyEmptyRunNoMatch);
BENCHMARK(BM_CostlyEmptyRunOnlyA);
BENCHMARK(BM_CostlyRepeatedRepeatNoMatch);
BENCHMARK(BM_CostlyRepeatedRepeatMatch);
BENCHMARK(BM_CostlyRepeatedPairMatch);
BENCHMARK(BM_CostlyTooDeepNoMatch);
BENCHMARK(BM_OnceCutShort)->DenseRange(0, 6);

} // namespace

BENCHMARK_MAIN();
