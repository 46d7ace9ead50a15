// Zip archives made in memory for tests and benchmarks, with control over
// what a hostile archive lies about: each member may declare another size
// than it inflates to.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ZipMember {
    ZipMember(std::string n, std::string d, bool deflated = true, std::optional<std::uint32_t> declared = {})
        : name(std::move(n)), data(std::move(d)), deflate(deflated), declaredSize(declared) {}
    std::string name;
    std::string data;
    bool deflate;
    std::optional<std::uint32_t> declaredSize;  // the inflated size written into the headers
};

namespace zipwriter {

inline void Put16(std::string& out, unsigned v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
inline void Put32(std::string& out, std::uint32_t v) {
    // Low half first, so 0x04034b50 goes out as the bytes 50 4B 03 04, the little-endian order zip
    // readers expect.
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Raw deflate (no zlib header), as zip stores it.
inline std::string Deflate(const std::string& data, int level = Z_BEST_SPEED) {
    z_stream z{};
    // Negative window bits make zlib leave out its own header and trailer.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the most the output can take, so one call with Z_FINISH completes the
    // stream; the string is then cut to what was written.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace zipwriter

inline std::string MakeZip(const std::vector<ZipMember>& members) {
    using namespace zipwriter;
    std::string out, central;
    for (const ZipMember& m : members) {
        const std::string stored = m.deflate ? Deflate(m.data) : m.data;
        // Taken over the uncompressed data, so it stays right even when the declared size does
        // not.
        const std::uint32_t crc =
            std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size())));
        const std::uint32_t size = m.declaredSize.value_or(std::uint32_t(m.data.size()));
        // Must be read before the local header is appended: the central entry points back to where
        // that header starts.
        const std::uint32_t offset = std::uint32_t(out.size());
        // The local and the central header have their common fields in the same order; the central
        // one adds a few and the offset. One lambda writes both, so they agree on checksum and
        // sizes.
        auto header = [&](std::string& h, bool isCentral) {
            Put32(h, isCentral ? 0x02014b50 : 0x04034b50);
            if (isCentral) Put16(h, 20);  // made by
            Put16(h, 20);                 // needed
            Put16(h, 0);                  // flags
            Put16(h, m.deflate ? 8 : 0);
            Put16(h, 0);     // time
            // Day 1 of month 1 of 1980: the day is in the low five bits, the month from bit 5, so
            // 32 + 1 = 0x21.
            Put16(h, 0x21);  // date
            Put32(h, crc);
            Put32(h, std::uint32_t(stored.size()));
            Put32(h, size);
            Put16(h, unsigned(m.name.size()));
            Put16(h, 0);  // extra
            if (isCentral) {
                Put16(h, 0);  // comment
                Put16(h, 0);  // disk
                Put16(h, 0);  // internal attributes
                Put32(h, 0);  // external attributes
                Put32(h, offset);
            }
            h += m.name;
        };
        header(out, false);
        out += stored;
        header(central, true);
    }
    // Taken before the directory is appended, since the end record must name where it starts.
    const std::uint32_t centralOffset = std::uint32_t(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, unsigned(members.size()));
    Put16(out, unsigned(members.size()));
    Put32(out, std::uint32_t(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}
