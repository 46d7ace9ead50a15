/*
 * Turns the peer records into fixed-size datagrams and back, with little-endian integers at fixed
 * offsets. Each record encoder starts from a zeroed array that a Writer fills from front to back;
 * each record decoder checks the size before a Reader walks the bytes. The order of the calls is
 * the wire layout, so an encoder and its decoder must list the fields in the same order. Chat text
 * differs: its length varies within a limit.
 */
#include "peer/PeerProtocol.h"

#include "foundation/ByteOrder.h"

#include <cstring>

namespace peer {

Exception::Exception(const char* text) {
    // Makes a null text an empty message and leaves no unset bytes behind a short one.
    std::memset(m_text, 0, sizeof m_text);
    if (text != nullptr) CopyTextField(m_text, sizeof m_text, text);
}

}  // namespace peer

namespace {

// Neither Writer nor Reader checks bounds; the caller's array size or size check must cover the
// sum of the fields.
class Writer {
public:
    explicit Writer(uint8_t* out) : m_out(out) {}
    void Int(int32_t value) {
        PutLE32(m_out + m_pos, static_cast<uint32_t>(value));
        m_pos += 4;
    }
    // Field text up to its NUL; the bytes behind it stay zero.
    void Text(const char* field, size_t size) {
        // strnlen stops at the field's size, so a field without a NUL is not read past its end.
        CopyTextField(reinterpret_cast<char*>(m_out + m_pos), size, std::string_view(field, strnlen(field, size)));
        m_pos += size;
    }
    void Skip(size_t n) { m_pos += n; }

private:
    uint8_t* m_out;
    size_t m_pos = 0;
};

class Reader {
public:
    explicit Reader(const uint8_t* in) : m_in(in) {}
    int32_t Int() {
        const uint32_t v = GetLE32(m_in + m_pos);
        m_pos += 4;
        // The cast brings the sign back: the bytes FF FF FF FF give -1.
        return static_cast<int32_t>(v);
    }
    // The field's bytes up to a NUL; a missing NUL is supplied by cutting the
    // last byte, at a character boundary.
    void Text(char* field, size_t size) {
        const char* src = reinterpret_cast<const char*>(m_in + m_pos);
        CopyTextField(field, size, std::string_view(src, strnlen(src, size)));
        m_pos += size;
    }

private:
    const uint8_t* m_in;
    size_t m_pos = 0;
};

}  // namespace

CodeBytes EncodeCode(int32_t value) {
    CodeBytes out{};
    Writer(out.data()).Int(value);
    return out;
}

PeerRequestBytes EncodePeerRequest(const PeerRequest& request) {
    // Code and name fill 4 + 32 = 36 bytes; the last 12 of the 48 stay zero from this initialiser.
    PeerRequestBytes out{};
    Writer w(out.data());
    w.Int(request.code);
    w.Text(request.name, sizeof request.name);
    return out;
}

PeerHeaderBytes EncodePeerHeader(const PeerHeader& header) {
    PeerHeaderBytes out{};
    Writer w(out.data());
    w.Int(header.code);
    w.Int(header.arg);
    w.Int(header.ip);
    w.Int(header.port);
    w.Int(header.folderId);
    w.Text(header.name, sizeof header.name);
    return out;
}

// The result has 52 bytes, just like a PeerHeader, so size alone cannot tell the two apart; the
// receiver must know which one it expects.
PeerUserRecordBytes EncodePeerUserRecord(const PeerUserRecord& record) {
    PeerUserRecordBytes out{};
    Writer w(out.data());
    w.Text(record.name, sizeof record.name);
    w.Int(record.ip);
    w.Int(record.port);
    w.Int(record.serverKey);
    w.Int(record.clientKey);
    w.Int(record.rootId);
    return out;
}

// The eight integers take 32 bytes, so name begins at byte 32, ext at 1056, and the datagram ends
// at 1088.
PeerTreeItemBytes EncodePeerTreeItem(const PeerTreeItem& item) {
    PeerTreeItemBytes out{};
    Writer w(out.data());
    w.Int(item.key);
    w.Int(item.last);
    w.Int(item.ip);
    w.Int(item.port);
    w.Int(item.pid);
    w.Int(item.upid);
    w.Int(item.folder);
    w.Int(item.hasChildren);
    w.Text(item.name, sizeof item.name);
    w.Text(item.ext, sizeof item.ext);
    return out;
}

std::optional<int32_t> PeekCode(ByteView datagram) {
    // Longer datagrams pass here, so a 52-byte header yields its code, while DecodeCode refuses
    // it.
    if (datagram.size() < kCodeDatagramSize) return std::nullopt;
    return Reader(datagram.data()).Int();
}

std::optional<int32_t> DecodeCode(ByteView datagram) {
    if (datagram.size() != kCodeDatagramSize) return std::nullopt;
    return Reader(datagram.data()).Int();
}

std::optional<PeerRequest> DecodePeerRequest(ByteView datagram) {
    if (datagram.size() != kPeerRequestSize) return std::nullopt;
    PeerRequest request;
    Reader r(datagram.data());
    request.code = r.Int();
    r.Text(request.name, sizeof request.name);
    return request;
}

std::optional<PeerHeader> DecodePeerHeader(ByteView datagram) {
    if (datagram.size() != kPeerHeaderSize) return std::nullopt;
    PeerHeader header;
    Reader r(datagram.data());
    header.code = r.Int();
    header.arg = r.Int();
    header.ip = r.Int();
    header.port = r.Int();
    header.folderId = r.Int();
    r.Text(header.name, sizeof header.name);
    return header;
}

std::optional<PeerUserRecord> DecodePeerUserRecord(ByteView datagram) {
    if (datagram.size() != kPeerUserRecordSize) return std::nullopt;
    PeerUserRecord record;
    Reader r(datagram.data());
    r.Text(record.name, sizeof record.name);
    record.ip = r.Int();
    record.port = r.Int();
    record.serverKey = r.Int();
    record.clientKey = r.Int();
    record.rootId = r.Int();
    return record;
}

std::optional<PeerTreeItem> DecodePeerTreeItem(ByteView datagram) {
    if (datagram.size() != kPeerTreeItemSize) return std::nullopt;
    PeerTreeItem item;
    Reader r(datagram.data());
    item.key = r.Int();
    item.last = r.Int();
    item.ip = r.Int();
    item.port = r.Int();
    item.pid = r.Int();
    item.upid = r.Int();
    item.folder = r.Int();
    item.hasChildren = r.Int();
    r.Text(item.name, sizeof item.name);
    r.Text(item.ext, sizeof item.ext);
    return item;
}

std::vector<uint8_t> EncodeChatText(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // Leaves one byte for the NUL: 300 ASCII bytes are cut to 255, while a two-byte character that
    // would end on byte 256 is dropped whole, leaving 254.
    const size_t n = Utf8PrefixLength(text, kMaxChatDatagramSize - 1);
    std::vector<uint8_t> out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(0);
    return out;
}

std::optional<std::string> DecodeChatText(ByteView datagram) {
    // An empty datagram must be refused before size() - 1 below, which would wrap around. A single
    // byte is accepted and gives an empty text.
    if (datagram.empty() || datagram.size() > kMaxChatDatagramSize) return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(datagram.data());
    const size_t body = datagram.size() - 1;  // the last byte stands for the NUL
    return std::string(bytes, strnlen(bytes, body));
}
