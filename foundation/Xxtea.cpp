/*
 * Enciphers and deciphers blocks of 32-bit words in place with XXTEA. XxteaBlock handles one block
 * of native words, while XxteaBlocks takes byte buffers, sends them in groups through vector lanes
 * and passes what remains to OneBlock. Which way a block goes depends on the count, the block
 * length and the processor, so the scalar and vector rounds must give identical bytes: a change to
 * one has to be made in the other.
 */
#include "foundation/Xxtea.h"

#include <bit>
#include <cstring>
#include <vector>

namespace {
constexpr uint32_t kDelta = 0x9E3779B9;

// z is the word before the one being changed and y the word after it, both cyclic. The key index
// (p & 3) ^ e stays within 0 to 3, so k needs four words.
inline uint32_t Mix(uint32_t z, uint32_t y, uint32_t sum, int p, uint32_t e, const uint32_t* k) {
    return ((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}
}  // namespace

// The sign of n picks the direction: n words are enciphered, -n deciphered. For n from -1 to 1 it
// returns 1 and leaves v alone.
int XxteaBlock(uint32_t* v, int n, const uint32_t* k) {
    if (n > 1) {
        // Short blocks get more rounds: 32 for 2 words, 7 for 52, and 6 from 53 on.
        uint32_t rounds = 6 + 52 / n;
        uint32_t sum = 0;
        uint32_t z = v[n - 1];
        while (rounds-- > 0) {
            sum += kDelta;
            uint32_t e = (sum >> 2) & 3;
            int p = 0;
            for (; p < n - 1; ++p) z = v[p] += Mix(z, v[p + 1], sum, p, e, k);
            // p is n - 1 here. The last word's next neighbour is v[0], already changed in this
            // round, and deciphering counts on that order.
            z = v[p] += Mix(z, v[0], sum, p, e, k);
        }
        return 0;
    }
    if (n < -1) {
        n = -n;
        uint32_t rounds = 6 + 52 / n;
        // Starts at the sum the last enciphering round used, modulo 2^32. As kDelta is odd and
        // there are at most 32 rounds, the sum returns to zero after exactly that many steps and
        // can end the loop.
        uint32_t sum = rounds * kDelta;
        uint32_t y = v[0];
        while (sum != 0) {
            uint32_t e = (sum >> 2) & 3;
            int p = n - 1;
            // Walks from the last word down, undoing the steps in reverse: v[p - 1] still has the
            // value enciphering mixed in, and y is the neighbour that was just restored.
            for (; p > 0; --p) y = v[p] -= Mix(v[p - 1], y, sum, p, e, k);
            y = v[0] -= Mix(v[n - 1], y, sum, 0, e, k);
            sum -= kDelta;
        }
        return 0;
    }
    return 1;
}

namespace {

// Bounds the stack arrays: 1 KiB in OneBlock, 16 KiB in Lanes with 16 lanes. Longer blocks are
// done singly, on the heap.
constexpr int kMaxLaneWords = 256;

// memcpy allows any alignment. Words are little-endian on every machine, so 01 00 00 00 loads as
// 1.
inline uint32_t LoadWord(const unsigned char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

inline void StoreWord(unsigned char* p, uint32_t w) {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    std::memcpy(p, &w, 4);
}

void OneBlock(unsigned char* block, int n, const uint32_t* key, bool encipher) {
    uint32_t words[kMaxLaneWords];
    uint32_t* v = n <= kMaxLaneWords ? words : new uint32_t[size_t(n)];
    for (int i = 0; i < n; ++i) v[i] = LoadWord(block + 4 * i);
    XxteaBlock(v, encipher ? n : -n, key);
    for (int i = 0; i < n; ++i) StoreWord(block + 4 * i, v[i]);
    if (v != words) delete[] v;
}

// With these vector types operators work lane by lane, and a scalar such as sum or a key word is
// applied to every lane.
typedef uint32_t V4 __attribute__((vector_size(16)));
typedef uint32_t V8 __attribute__((vector_size(32)));
typedef uint32_t V16 __attribute__((vector_size(64)));

// L blocks at once, one per lane of V: the rounds of XxteaBlock on vectors.
#define TARVEL_XXTEA_MX(z, y, sum, p, e) (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z)))
// Needs n from 2 to kMaxLaneWords and L valid blocks. Forced inline so that the body is built with
// the instruction set of the wrapper that calls it.
template <typename V, int L>
__attribute__((always_inline)) inline void Lanes(unsigned char* const* blocks, int n, const uint32_t* k,
                                                 bool encipher) {
    V w[kMaxLaneWords];
    // Transposes on loading: w[p] holds word p of every block, so one vector step does the same
    // step in all of them.
    for (int p = 0; p < n; ++p)
        for (int l = 0; l < L; ++l) w[p][l] = LoadWord(blocks[l] + 4 * p);
    uint32_t rounds = 6 + 52 / uint32_t(n);
    if (encipher) {
        uint32_t sum = 0;
        V z = w[n - 1];
        while (rounds-- > 0) {
            sum += kDelta;
            const uint32_t e = (sum >> 2) & 3;
            int p = 0;
            for (; p < n - 1; ++p) {
                const V y = w[p + 1];
                z = w[p] += TARVEL_XXTEA_MX(z, y, sum, p, e);
            }
            const V y = w[0];
            z = w[p] += TARVEL_XXTEA_MX(z, y, sum, p, e);
        }
    } else {
        uint32_t sum = rounds * kDelta;
        V y = w[0];
        while (sum != 0) {
            const uint32_t e = (sum >> 2) & 3;
            int p = n - 1;
            for (; p > 0; --p) {
                const V z = w[p - 1];
                y = w[p] -= TARVEL_XXTEA_MX(z, y, sum, p, e);
            }
            const V z = w[n - 1];
            y = w[0] -= TARVEL_XXTEA_MX(z, y, sum, 0, e);
            sum -= kDelta;
        }
    }
    for (int p = 0; p < n; ++p)
        for (int l = 0; l < L; ++l) StoreWord(blocks[l] + 4 * p, w[p][l]);
}
#undef TARVEL_XXTEA_MX

#if defined(__x86_64__)
// May run only on a processor with these instructions; XxteaBlocks checks before choosing it.
__attribute__((target("avx512f"))) void Lanes16(unsigned char* const* b, int n, const uint32_t* k, bool enc) {
    Lanes<V16, 16>(b, n, k, enc);
}
__attribute__((target("avx2"))) void Lanes8(unsigned char* const* b, int n, const uint32_t* k, bool enc) {
    Lanes<V8, 8>(b, n, k, enc);
}
#endif
void Lanes4(unsigned char* const* b, int n, const uint32_t* k, bool enc) { Lanes<V4, 4>(b, n, k, enc); }

}  // namespace

void XxteaBlocks(unsigned char* const* blocks, int count, int bytes, const uint32_t* key, bool encipher) {
    // Bytes after the last whole word stay unchanged: 10 bytes make 2 words and leave 2 bytes as
    // they were. Blocks under two words are not touched at all.
    const int n = bytes / 4;
    if (n < 2) return;
    int i = 0;
    if (n <= kMaxLaneWords) {
#if defined(__x86_64__)
        static const bool avx512 = __builtin_cpu_supports("avx512f");
        static const bool avx2 = __builtin_cpu_supports("avx2");
        const int width = avx512 ? 16 : avx2 ? 8 : 4;
#else
        const int width = 4;
#endif
        auto group = [&](unsigned char* const* g) {
#if defined(__x86_64__)
            if (width == 16) return Lanes16(g, n, key, encipher);
            if (width == 8) return Lanes8(g, n, key, encipher);
#endif
            Lanes4(g, n, key, encipher);
        };
        for (; i + width <= count; i += width) group(blocks + i);
        // Four or more blocks left fill one group more, its spare lanes on
        // scratch: a group costs about three blocks alone, whatever its width.
        if (count - i >= 4) {
            unsigned char* lanes[16];
            // With width 16 and 21 blocks, 5 remain after the first group, so 11 lanes run on
            // scratch and their results are dropped. At width 4 fewer than four can remain, and
            // this step is skipped.
            std::vector<unsigned char> scratch(size_t(width - (count - i)) * size_t(bytes));
            for (int l = 0; l < width; ++l)
                lanes[l] = i + l < count ? blocks[i + l] : scratch.data() + size_t(i + l - count) * size_t(bytes);
            group(lanes);
            i = count;
        }
    }
    // Takes the last one to three blocks, or all of them when they are too long for the lanes.
    for (; i < count; ++i) OneBlock(blocks[i], n, key, encipher);
}
