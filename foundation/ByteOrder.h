// Fixed-width integers in a stated byte order, read from and written to
// bytes: the peer protocol's records, the digest's words, UTF-16 text, the
// index's stored lists and ids. The
// caller gives bytes for the whole width; nothing else can fail.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint16_t GetLE16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint16_t GetBE16(const unsigned char* p) { return std::uint16_t(p[0] << 8 | p[1]); }

inline std::uint32_t GetLE32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void PutLE32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint64_t GetLE64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void PutLE64(unsigned char* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}
