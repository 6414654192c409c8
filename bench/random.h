// The benchmarks' random numbers: splitmix64 over a state of the program's own, which
// starts at a fixed seed, so that a program draws the same numbers on every machine.
#pragma once

#include <cstdint>

// The next number from the generator whose state is `state`.
inline uint64_t SplitMix64(uint64_t* state) {
    uint64_t z = (*state += 0x9e37'79b9'7f4a'7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
    return z ^ (z >> 31);
}
