// SHA-256 (FIPS 180-4), the digest of the seal that the build appends to a module and the
// loader verifies (library_check.cpp). It guards against damage to the module's bytes, not
// against someone who means harm: whoever can write the module can write its seal too.
//
// The message goes through in blocks of 64 bytes; the last block is padded with a 1 bit,
// zeros and the message's length in bits, big-endian.

#include <cstring>

#include "internal.h"

namespace {

// One constant goes into each of the 64 rounds, by index. A changed or reordered word changes the
// digests, so seals already written would no longer match.
constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// `bits` must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit word.
constexpr uint32_t RotateRight(uint32_t word, int bits) {
    return (word >> bits) | (word << (32 - bits));
}

// Reads exactly 64 bytes at `block` and folds them into `state` in place.
void CompressBlock(uint32_t (&state)[8], const unsigned char* block) {
    uint32_t schedule[64];
    // The first byte is the highest, whatever the host's byte order: 61 62 63 80 becomes
    // 0x61626380.
    for (size_t i = 0; i < 16; ++i)
        schedule[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
                      uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    // Each further word builds on earlier ones, so the order is fixed; word 16 takes words 0, 1, 9
    // and 14.
    for (int i = 16; i < 64; ++i) {
        uint32_t low = schedule[i - 15], high = schedule[i - 2];
        uint32_t sigma0 = RotateRight(low, 7) ^ RotateRight(low, 18) ^ (low >> 3);
        uint32_t sigma1 = RotateRight(high, 17) ^ RotateRight(high, 19) ^ (high >> 10);
        schedule[i] = schedule[i - 16] + sigma0 + schedule[i - 7] + sigma1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        uint32_t choice = (e & f) ^ (~e & g);
        uint32_t first = h + sum1 + choice + RoundConstants[i] + schedule[i];
        uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t second = sum0 + majority;
        // The moves run from `h` upwards so that each takes its neighbour's old value; `e` needs
        // `d` before `d` is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + second;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

// Must run before the first AddToDigest. The block's bytes need no clearing, since `used` says how
// many count.
void StartDigest(Digest* digest) {
    constexpr uint32_t Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(digest->state, Initial, sizeof Initial);
    digest->used = 0;
    digest->length = 0;
}

// Between calls `used` stays below 64, because a full block is compressed at once; so each pass
// takes at least one byte. With 60 used and 10 more to add, 4 complete the block and 6 begin the
// next.
void AddToDigest(Digest* digest, const unsigned char* bytes, size_t size) {
    digest->length += size;
    while (size > 0) {
        size_t taken = sizeof digest->block - digest->used;
        if (taken > size) taken = size;
        memcpy(digest->block + digest->used, bytes, taken);
        digest->used += taken;
        bytes += taken;
        size -= taken;
        if (digest->used == sizeof digest->block) {
            CompressBlock(digest->state, digest->block);
            digest->used = 0;
        }
    }
}

void FinishDigest(Digest* digest, unsigned char (&value)[DigestSize]) {
    // Taken before the padding, which AddToDigest counts in `length` too.
    uint64_t bits = digest->length * 8;
    constexpr unsigned char One = 0x80;
    AddToDigest(digest, &One, 1);
    // Zeros run until 8 bytes are left for the length. A message of 3 bytes gets 52 of them; one
    // of 60 fills its block with 3, then needs 56 in another.
    constexpr unsigned char Zero = 0;
    while (digest->used != sizeof digest->block - 8) AddToDigest(digest, &Zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // This fills the block exactly, so the last compression happens here and `state` is final.
    AddToDigest(digest, length, sizeof length);
    // Each state word gives four bytes, highest first: byte 5 is `state[1]` shifted right by 16.
    for (size_t i = 0; i < DigestSize; ++i)
        value[i] = static_cast<unsigned char>(digest->state[i / 4] >> (24 - 8 * (i % 4)));
}
