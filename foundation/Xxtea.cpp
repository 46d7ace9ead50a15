#include "foundation/Xxtea.h"

namespace {
constexpr uint32_t kDelta = 0x9E3779B9;

inline uint32_t Mix(uint32_t z, uint32_t y, uint32_t sum, int p, uint32_t e, const uint32_t* k) {
    return ((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}
}  // namespace

int XxteaBlock(uint32_t* v, int n, const uint32_t* k) {
    if (n > 1) {
        uint32_t rounds = 6 + 52 / n;
        uint32_t sum = 0;
        uint32_t z = v[n - 1];
        while (rounds-- > 0) {
            sum += kDelta;
            uint32_t e = (sum >> 2) & 3;
            int p = 0;
            for (; p < n - 1; ++p) z = v[p] += Mix(z, v[p + 1], sum, p, e, k);
            z = v[p] += Mix(z, v[0], sum, p, e, k);
        }
        return 0;
    }
    if (n < -1) {
        n = -n;
        uint32_t rounds = 6 + 52 / n;
        uint32_t sum = rounds * kDelta;
        uint32_t y = v[0];
        while (sum != 0) {
            uint32_t e = (sum >> 2) & 3;
            int p = n - 1;
            for (; p > 0; --p) y = v[p] -= Mix(v[p - 1], y, sum, p, e, k);
            y = v[0] -= Mix(v[n - 1], y, sum, 0, e, k);
            sum -= kDelta;
        }
        return 0;
    }
    return 1;
}
