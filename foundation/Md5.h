// MD5 message digest (RFC 1321), used to derive the page key.
#pragma once

#include <cstdint>

struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length);
// Writes the digest and clears the whole state.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
