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

void MatchAll(benchmark::State& state, const char* pattern) {
    const std::vector<std::string>& names = Names();
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern)));
    if (!tree) {
        state.SkipWithError("the pattern did not compile");
        return;
    }
    int64_t matched = 0;
    for (auto _ : state) {
        SetMatchDepthGuard(65536); // as the walker arms it for every wildcard step
        for (const std::string& name : names)
            matched += MatchPattern(name.c_str(), tree, nullptr) == 0;
    }
    FreePattern(tree);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.counters["matched"] =
        benchmark::Counter(static_cast<double>(matched) / static_cast<double>(state.iterations()));
}

void BM_MatchNone(benchmark::State& state) { MatchAll(state, "#?.xyz"); }
void BM_MatchExtension(benchmark::State& state) { MatchAll(state, "#?.c"); }
void BM_MatchAlternatives(benchmark::State& state) { MatchAll(state, "#?.(c|h|md)"); }
// The same extensions two ways: in a group, and as whole alternatives inside one.
void BM_MatchSourcesGrouped(benchmark::State& state) { MatchAll(state, "#?.(c|h)"); }
void BM_MatchSourcesAlternatives(benchmark::State& state) { MatchAll(state, "(#?.c|#?.h)"); }
void BM_MatchFixedLength(benchmark::State& state) { MatchAll(state, "?????_0#?"); }
void BM_MatchBacktracking(benchmark::State& state) { MatchAll(state, "#?a#?e#?i#?.txt"); }
void BM_MatchPlainName(benchmark::State& state) { MatchAll(state, "readme.md"); }
// How the cost of one name grows with its length: 1,000 names of the given length.
void BM_MatchNoneByLength(benchmark::State& state) {
    auto length = static_cast<size_t>(state.range(0));
    std::vector<std::string> names(1000);
    for (std::string& name : names)
        for (size_t k = 0; k < length; ++k) name += static_cast<char>('a' + NextRandom() % 26);
    const char* pattern = "#?.xyz";
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern)));
    for (auto _ : state) {
        SetMatchDepthGuard(65536);
        for (const std::string& name : names)
            benchmark::DoNotOptimize(MatchPattern(name.c_str(), tree, nullptr));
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
    PatternNode* tree = CompileAlternatives(pattern, static_cast<int32_t>(strlen(pattern)));
    int64_t matched = 0;
    for (auto _ : state) {
        SetMatchDepthGuard(65536);
        for (const std::string& name : names) {
            int32_t result = backtrackingOnly ? MatchBacktracking(name.c_str(), tree, nullptr)
                                              : MatchPattern(name.c_str(), tree, nullptr);
            matched += result == 0;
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

} // namespace

BENCHMARK_MAIN();
