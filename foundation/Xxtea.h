// XXTEA (corrected Block TEA). n > 1 enciphers n words in place, n < -1
// deciphers -n words; both return 0. For -1 <= n <= 1 nothing changes and 1 is
// returned.
#pragma once

#include <cstdint>

int XxteaBlock(uint32_t* words, int n, const uint32_t* key);

// The same transform on count independent blocks of `bytes` bytes each
// (little-endian words, 8 <= bytes, a multiple of 4): every block ends as
// XxteaBlock would leave its words. Blocks go through SIMD lanes side by
// side where the processor has them (XXTEA within one block is serial).
void XxteaBlocks(unsigned char* const* blocks, int count, int bytes, const uint32_t* key, bool encipher);
