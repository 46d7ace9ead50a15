// XXTEA (corrected Block TEA). n > 1 enciphers n words in place, n < -1
// deciphers -n words; both return 0. For -1 <= n <= 1 nothing changes and 1 is
// returned.
#pragma once

#include <cstdint>

int XxteaBlock(uint32_t* words, int n, const uint32_t* key);
