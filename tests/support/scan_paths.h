// The counting core's scanners as the tests, the fuzz target and the benchmark go through
// them: every one of them, each held against the reference where the processor runs it,
// and the name that their reports give it.
#pragma once

#include "chunk_counter.h"

constexpr ScanPath AllScanPaths[] = {PortableScan, Sse2Scan, Avx2Scan};

inline const char* ScanPathName(ScanPath path) {
    switch (path) {
    case PortableScan:
        return "portable";
    case Sse2Scan:
        return "SSE2";
    case Avx2Scan:
        return "AVX2";
    }
    return "?";
}
