/*
 * Tests the layers of the page cipher from the bottom up: the MD5 digest, the XXTEA block routine
 * alone and in batches, then the key derivation and page functions. MD5 is held to known digests
 * and XXTEA to a fixed result, while the batch routine is compared with the single-block one, so
 * an error common to both shows only in the single-block test. All ciphering works in place, which
 * is why the tests copy a buffer before a call whose input they still need.
 */
#include "foundation/Md5.h"
#include "foundation/PageCodec.h"
#include "foundation/Xxtea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts the high half of each byte first, so the byte 0x90 becomes "90", the usual written form of
// a digest.
std::string Md5Hex(const std::string& input) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(input.data()), unsigned(input.size()));
    unsigned char digest[16];
    MD5Final(digest, &context);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5, UpdateInPiecesMatchesOneUpdateAndFinalClearsState) {
    std::string text(1000, 'x');
    MD5_CTX context;
    MD5Init(&context);
    // Pieces of 37 bytes don't line up with MD5's 64-byte blocks, so the context has to carry
    // partial blocks over; 27 pieces make 999 bytes and the last holds one.
    for (size_t i = 0; i < text.size(); i += 37)
        MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data() + i),
                  unsigned(std::min<size_t>(37, text.size() - i)));
    unsigned char digest[16];
    MD5Final(digest, &context);
    MD5_CTX whole;
    MD5Init(&whole);
    MD5Update(&whole, reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
    unsigned char expected[16];
    MD5Final(expected, &whole);
    EXPECT_EQ(0, std::memcmp(digest, expected, 16));
    MD5_CTX zero;
    // memset also clears any padding, which the memcmp over the whole struct compares too.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, std::memcmp(&context, &zero, sizeof zero));
}

// Fewer than two words can't be ciphered: the return value is 1 instead of 0, and both words stay
// as they were.
TEST(Xxtea, TooShortBlocksAreRefusedUnchanged) {
    const uint32_t key[4] = {1, 2, 3, 4};
    for (int n : {-1, 0, 1}) {
        uint32_t words[2] = {0x11111111, 0x22222222};
        EXPECT_EQ(1, XxteaBlock(words, n, key)) << n;
        EXPECT_EQ(0x11111111u, words[0]);
        EXPECT_EQ(0x22222222u, words[1]);
    }
}

TEST(Xxtea, TwoWordBlockRoundTripsAndMatchesReference) {
    // Reference value computed from the published corrected Block TEA with
    // 32 rounds for n = 2 (6 + 52 / 2).
    const uint32_t key[4] = {0, 0, 0, 0};
    uint32_t words[2] = {0, 0};
    EXPECT_EQ(0, XxteaBlock(words, 2, key));
    EXPECT_EQ(0x053704abu, words[0]);
    EXPECT_EQ(0x575d8c80u, words[1]);
    // The sign of n picks the direction: -2 deciphers the same two words that 2 enciphered.
    EXPECT_EQ(0, XxteaBlock(words, -2, key));
    EXPECT_EQ(0u, words[0]);
    EXPECT_EQ(0u, words[1]);
}

// Many blocks side by side (SIMD lanes, a remainder one by one) end exactly
// as each alone would.
TEST(Xxtea, BlocksSideBySideEqualOneAtATime) {
    const uint32_t key[4] = {0x01234567, 0x89abcdef, 0xdeadbeef, 7};
    for (int bytes : {8, 12, 64, 1024, 2048}) {
        // Counts just below, at and above 4, 8 and 16 cover full groups as well as leftovers; 17,
        // for example, is one more than 16.
        for (int count : {1, 3, 4, 7, 8, 15, 16, 17, 33}) {
            std::vector<std::vector<unsigned char>> blocks(size_t(count), std::vector<unsigned char>(size_t(bytes), 0));
            std::vector<unsigned char*> pointers;
            for (int b = 0; b < count; ++b) {
                for (int i = 0; i < bytes; ++i)
                    blocks[size_t(b)][size_t(i)] = (unsigned char)(i * 13 + b * 101 + bytes);
                pointers.push_back(blocks[size_t(b)].data());
            }
            const auto plain = blocks;
            for (bool encipher : {true, false}) {
                // Starts from the blocks as they are now, so the second pass deciphers what the
                // first pass left enciphered.
                auto expected = blocks;
                for (auto& block : expected) {
                    std::vector<uint32_t> words(size_t(bytes / 4));
                    std::memcpy(words.data(), block.data(), size_t(bytes));
                    // The minus applies before the division: 12 bytes give 3 words to encipher or
                    // -3 to decipher, exact because each size is a multiple of four.
                    XxteaBlock(words.data(), encipher ? bytes / 4 : -bytes / 4, key);
                    std::memcpy(block.data(), words.data(), size_t(bytes));
                }
                XxteaBlocks(pointers.data(), count, bytes, key, encipher);
                EXPECT_EQ(blocks, expected) << bytes << " bytes, " << count << " blocks, " << encipher;
            }
            EXPECT_EQ(blocks, plain);  // enciphered, then deciphered again
        }
    }
}

// Fills a page with a pattern that depends only on the seed, each byte taken modulo 256, so equal
// seeds give equal pages.
std::vector<unsigned char> SamplePage(unsigned seed) {
    std::vector<unsigned char> page(kCodecPageSize);
    for (size_t i = 0; i < page.size(); ++i) page[i] = (unsigned char)(i * 31 + seed);
    return page;
}

TEST(PageCipher, RightKeyRestoresPageWrongKeyDoesNot) {
    PageKey key, other;
    ASSERT_TRUE(CodecDeriveKey("Rovask_jel_7350", 15, &key));
    ASSERT_TRUE(CodecDeriveKey("another-phrase", 14, &other));
    const auto plain = SamplePage(7);
    auto page = plain;
    EncipherPage(page.data(), kCodecPageSize, key);
    EXPECT_NE(plain, page);
    // Copied while still enciphered, because the next call overwrites page with the plain text.
    auto wrong = page;
    DecipherPage(page.data(), kCodecPageSize, key);
    EXPECT_EQ(plain, page);
    DecipherPage(wrong.data(), kCodecPageSize, other);
    EXPECT_NE(plain, wrong);
}

// Nothing but the page's bytes and the key enters the result, so equal pages can be recognised in
// the stored form. A null phrase is refused even with a nonzero length.
TEST(PageCipher, EqualPagesGiveEqualCiphertextAndEmptyPassphraseGivesNoKey) {
    PageKey key;
    ASSERT_TRUE(CodecDeriveKey("k", 1, &key));
    auto a = SamplePage(3), b = SamplePage(3);
    EncipherPage(a.data(), kCodecPageSize, key);
    EncipherPage(b.data(), kCodecPageSize, key);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(CodecDeriveKey("", 0, &key));
    EXPECT_FALSE(CodecDeriveKey(nullptr, 5, &key));
}

// The first digest byte becomes the lowest byte of its word: 90 01 50 98 reads as 0x98500190,
// whatever the byte order of the machine.
TEST(PageCipher, KeyIsMd5DigestInLittleEndianWords) {
    PageKey key;
    ASSERT_TRUE(CodecDeriveKey("abc", 3, &key));
    // MD5("abc") = 90 01 50 98 3c d2 4f b0 ...
    EXPECT_EQ(0x98500190u, key[0]);
    EXPECT_EQ(0xb04fd23cu, key[1]);
}

}  // namespace
