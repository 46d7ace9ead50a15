// The two compressed columns of a document row: each one LZO1X-1 block
// without a header of ours. Decompression is always bounded by the size the
// row stores and must give exactly that size. Any thread may call these.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Output room LZO1X-1 may need for n input bytes.
std::size_t LzoBlockRoom(std::size_t n);

// One LZO1X-1 block of the input (an empty input gives a 3-byte block).
std::vector<unsigned char> CompressBlock(const unsigned char* data, std::size_t size);
// The same of all of data, which is freed before the block is kept at its
// own size: a large file and its block are never held twice over.
std::vector<unsigned char> CompressBlock(std::vector<unsigned char>&& data);

// Decompresses block into exactly expectedSize bytes. False (out emptied)
// for a damaged block, one that gives another size, or an expected size no
// block of this length can hold (checked before anything is allocated).
bool DecompressBlock(const unsigned char* block, std::size_t blockSize, std::size_t expectedSize,
                     std::vector<unsigned char>* out);

// M_T_TEXT with M_T_TEXT_SIZE: the UTF-8 text. False for a negative size.
bool DecompressText(const unsigned char* block, std::size_t blockSize, int textSize, std::string* text);

// M_T_BINARY with M_T_BIN_SIZE: the block holds the file and one zero byte;
// bytes receives the file. False for a negative size.
bool DecompressContents(const unsigned char* block, std::size_t blockSize, int binSize,
                        std::vector<unsigned char>* bytes);
