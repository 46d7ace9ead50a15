/*
 * Packs bytes into bare LZO1X-1 blocks and unpacks them only when they give exactly the size the
 * caller expects. Both CompressBlock forms go through CompressInRoom and copy the block out at its
 * own length. DecompressText and DecompressContents turn a signed stored size into the one
 * DecompressBlock demands; the block itself records no size, so it has to be kept beside it.
 */
#include "tree/LzoBlock.h"

#include <lzo/lzo1x.h>

#include <memory>
#include <mutex>
#include <new>

namespace {

void InitLzo() {
    // When lzo_init fails, the exception leaves the flag unset, so the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (lzo_init() != LZO_E_OK) throw std::bad_alloc();
    });
}

// An LZO1X match or literal run adds at most 255 bytes of output for each
// byte of its length code, so no block expands beyond this.
constexpr std::size_t kMaxExpansion = 256;
constexpr std::size_t kExpansionSlack = 64;

}  // namespace

// Worst case, for input that doesn't shrink: 1000 bytes need 1000 + 62 + 67 = 1129.
std::size_t LzoBlockRoom(std::size_t n) { return n + n / 16 + 67; }

namespace {

// The block in a room of its own, which is left untouched where the block
// doesn't reach, so a large input's room costs no memory beyond its block.
std::unique_ptr<unsigned char[]> CompressInRoom(const unsigned char* data, std::size_t size, std::size_t* length) {
    InitLzo();
    static const unsigned char kNothing = 0;
    if (data == nullptr) data = &kNothing;
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    const std::size_t room = LzoBlockRoom(size);
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    lzo_uint outLen = room;
    if (lzo1x_1_compress(data, size, out.get(), &outLen, work.data()) != LZO_E_OK) throw std::bad_alloc();
    *length = outLen;
    return out;
}

}  // namespace

std::vector<unsigned char> CompressBlock(const unsigned char* data, std::size_t size) {
    std::size_t length = 0;
    const std::unique_ptr<unsigned char[]> out = CompressInRoom(data, size, &length);
    return std::vector<unsigned char>(out.get(), out.get() + length);
}

std::vector<unsigned char> CompressBlock(std::vector<unsigned char>&& data) {
    std::size_t length = 0;
    const std::unique_ptr<unsigned char[]> out = CompressInRoom(data.data(), data.size(), &length);
    // Gives the input's memory back before the copy below allocates; clear() would keep it.
    std::vector<unsigned char>().swap(data);
    return std::vector<unsigned char>(out.get(), out.get() + length);
}

bool DecompressBlock(const unsigned char* block, std::size_t blockSize, std::size_t expectedSize,
                     std::vector<unsigned char>* out) {
    out->clear();
    if (block == nullptr || blockSize == 0) return false;
    // A 10-byte block can claim at most 10 * 256 + 64 = 2624 bytes.
    if (expectedSize > blockSize * kMaxExpansion + kExpansionSlack) return false;
    InitLzo();
    out->resize(expectedSize);
    lzo_uint outLen = expectedSize;
    const int rc = lzo1x_decompress_safe(block, blockSize, out->data(), &outLen, nullptr);
    // A block that ends early still gives LZO_E_OK, with a smaller outLen, so the length is
    // compared too.
    if (rc != LZO_E_OK || outLen != expectedSize) {
        out->clear();
        return false;
    }
    return true;
}

bool DecompressText(const unsigned char* block, std::size_t blockSize, int textSize, std::string* text) {
    text->clear();
    if (textSize < 0) return false;
    std::vector<unsigned char> bytes;
    if (!DecompressBlock(block, blockSize, static_cast<std::size_t>(textSize), &bytes)) return false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

bool DecompressContents(const unsigned char* block, std::size_t blockSize, int binSize,
                        std::vector<unsigned char>* bytes) {
    bytes->clear();
    if (binSize < 0) return false;
    // Widened before 1 is added, so the largest int can't overflow. An empty file expects 1 byte,
    // which pop_back takes off again.
    if (!DecompressBlock(block, blockSize, static_cast<std::size_t>(binSize) + 1, bytes)) return false;
    bytes->pop_back();
    return true;
}
