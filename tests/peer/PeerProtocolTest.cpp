/*
 * The tests pin down the byte layout of the peer datagrams and how the codecs treat text that is
 * too long, unterminated or of the wrong size. Most fill a record, encode it, copy the result into
 * a vector and look at fixed offsets, so a swapped or resized field fails here even if encoder and
 * decoder still agree with each other. The later tests feed hand-made bytes to the decoders, and
 * the last one covers the text kept by the exception type.
 */
#include "peer/PeerProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::vector<uint8_t> Bytes(ByteView view) { return std::vector<uint8_t>(view.begin(), view.end()); }

// Reads four bytes as a little-endian signed number. Each byte is widened to unsigned before its
// shift, because a byte of 0x80 or more shifted by 24 would not fit a signed int. FD FF FF FF
// becomes 0xFFFFFFFD and then -3. The caller must make sure that offset + 3 lies inside the
// vector, which is why the sizes are asserted first.
int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                                static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                                static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

TEST(PeerProtocol, UserRecordOffsetsAndAddressByteOrder) {
    PeerUserRecord record;
    CopyTextField(record.name, "alpha");
    record.ip = static_cast<int32_t>(0xC0A80105u);  // 192.168.1.5
    record.port = 0x1234;
    record.serverKey = -3;
    record.clientKey = 0;
    record.rootId = 1;
    const std::vector<uint8_t> bytes = Bytes(EncodePeerUserRecord(record));
    // A 32-byte name and five 4-byte integers at 32, 36, 40, 44 and 48 make 52 bytes. The
    // assertion is fatal because the lines below index into the vector.
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "alpha");
    // a.b.c.d arrives as d, c, b, a.
    EXPECT_EQ(bytes[32], 5);
    EXPECT_EQ(bytes[33], 1);
    EXPECT_EQ(bytes[34], 168);
    EXPECT_EQ(bytes[35], 192);
    EXPECT_EQ(IntAt(bytes, 36), 0x1234);
    EXPECT_EQ(IntAt(bytes, 40), -3);
    EXPECT_EQ(IntAt(bytes, 44), 0);
    EXPECT_EQ(IntAt(bytes, 48), 1);

    const auto decoded = DecodePeerUserRecord(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(decoded);
    EXPECT_STREQ(decoded->name, "alpha");
    EXPECT_EQ(decoded->ip, record.ip);
    EXPECT_EQ(decoded->serverKey, -3);
}

TEST(PeerProtocol, RequestAndHeaderOffsets) {
    PeerRequest request;
    request.code = PEER_CONNECT_REQUEST;
    CopyTextField(request.name, "bob");
    std::vector<uint8_t> bytes = Bytes(EncodePeerRequest(request));
    ASSERT_EQ(bytes.size(), 48u);
    // The numeric value of the code is part of the wire format, so it is checked as a plain 3 and
    // not through the constant.
    EXPECT_EQ(IntAt(bytes, 0), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[4])), "bob");
    // The code takes bytes 0 to 3 and the name 4 to 35. The remaining 12 bytes must go out as
    // zeros, not as leftover memory.
    for (size_t i = 36; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << i;

    PeerHeader header;
    header.code = PEER_FOLDER_REQUEST;
    header.arg = 7;
    header.ip = 0x7F000001;
    header.port = 8150;
    header.folderId = 42;
    CopyTextField(header.name, "carol");
    bytes = Bytes(EncodePeerHeader(header));
    // Five integers fill bytes 0 to 19 and the name starts at 20, so 20 + 32 = 52. A user record
    // has the same length, so a receiver can't tell the two apart by size alone.
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(IntAt(bytes, 0), 8);
    EXPECT_EQ(IntAt(bytes, 4), 7);
    EXPECT_EQ(IntAt(bytes, 8), 0x7F000001);
    EXPECT_EQ(IntAt(bytes, 12), 8150);
    EXPECT_EQ(IntAt(bytes, 16), 42);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[20])), "carol");
}

TEST(PeerProtocol, TreeItemOffsets) {
    PeerTreeItem item;
    item.last = 1;
    item.pid = 9;
    item.upid = 1;
    item.folder = 1;
    item.hasChildren = 0;
    CopyTextField(item.name, "notes");
    CopyTextField(item.ext, "txt");
    const std::vector<uint8_t> bytes = Bytes(EncodePeerTreeItem(item));
    // The name begins at 32 and the extension at 1056, which leaves 1024 bytes for the name; 32
    // more for the extension end at 1088.
    ASSERT_EQ(bytes.size(), 1088u);
    EXPECT_EQ(IntAt(bytes, 4), 1);
    EXPECT_EQ(IntAt(bytes, 16), 9);
    EXPECT_EQ(IntAt(bytes, 20), 1);
    EXPECT_EQ(IntAt(bytes, 24), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[32])), "notes");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[1056])), "txt");
}

TEST(PeerProtocol, NameOf31BytesKeepsItsNulInTheLastByte) {
    // 31 bytes is the longest text a 32-byte field can hold beside its NUL.
    const std::string name(31, 'n');
    PeerRequest request;
    CopyTextField(request.name, name);
    const std::vector<uint8_t> bytes = Bytes(EncodePeerRequest(request));
    // The explicit length compares exactly 31 bytes and doesn't depend on the terminator, which
    // the next line checks separately.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[4]), 31), name);
    EXPECT_EQ(bytes[35], 0);
    EXPECT_EQ(ReadTextField(DecodePeerRequest(ByteView(bytes.data(), bytes.size()))->name), name);
}

TEST(PeerProtocol, LongerTextsAreCutAtACharacterBoundary) {
    // 30 ASCII bytes and a 3-byte character: the character does not fit in 31.
    const std::string name = std::string(30, 'a') + "\xE4\xB8\xAD";
    char field[32];
    CopyTextField(field, name);
    EXPECT_EQ(ReadTextField(field), std::string(30, 'a'));
    // A limit of 4 covers the first 3-byte character and one byte of the second, so the length
    // falls back to 3. A limit beyond the end of the text gives the length of the text.
    EXPECT_EQ(Utf8PrefixLength("\xE4\xB8\xAD\xE4\xB8\xAD", 4), 3u);
    EXPECT_EQ(Utf8PrefixLength("abc", 10), 3u);
}

TEST(PeerProtocol, FieldWithoutNulGetsOne) {
    std::vector<uint8_t> bytes(52, 'x');  // a record whose name has no NUL
    const auto record = DecodePeerUserRecord(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(record);
    EXPECT_EQ(ReadTextField(record->name), std::string(31, 'x'));
    // The decoder gives up the last byte of the field for the terminator, so 31 of the 32 letters
    // survive. In the tree item below, the same rule leaves 1023 of 1024 and 31 of 32.
    EXPECT_EQ(record->name[31], 0);

    std::vector<uint8_t> item(1088, 'y');
    const auto decoded = DecodePeerTreeItem(ByteView(item.data(), item.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(ReadTextField(decoded->name).size(), 1023u);
    EXPECT_EQ(ReadTextField(decoded->ext).size(), 31u);
}

TEST(PeerProtocol, DecodersRefuseEveryOtherSize) {
    const std::vector<uint8_t> big(1200, 0);
    // Apart from 0, the sizes lie one below and one above the valid lengths 4, 48, 52 and 1088.
    // None of them is valid itself, so each decoder has to refuse each one. The buffer of 1200
    // bytes is larger than the longest view taken from it.
    for (size_t size : {0, 3, 5, 47, 49, 51, 53, 1087, 1089}) {
        const ByteView view(big.data(), size);
        EXPECT_EQ(DecodeCode(view).has_value(), size == 4) << size;
        EXPECT_FALSE(DecodePeerRequest(view)) << size;
        EXPECT_FALSE(DecodePeerHeader(view)) << size;
        EXPECT_FALSE(DecodePeerUserRecord(view)) << size;
        EXPECT_FALSE(DecodePeerTreeItem(view)) << size;
    }
}

TEST(PeerProtocol, ChatTextOf255BytesTravelsWhole) {
    const std::string text(255, 't');
    const std::vector<uint8_t> datagram = EncodeChatText(text);
    ASSERT_EQ(datagram.size(), 256u);
    EXPECT_EQ(datagram.back(), 0);
    EXPECT_EQ(DecodeChatText(ByteView(datagram.data(), datagram.size())), text);

    // 300 letters are cut to 255 before the NUL is added, so an encoded chat text doesn't grow
    // past 256 bytes. On the receiving side, 257 bytes and an empty datagram are both refused and
    // not shortened.
    EXPECT_EQ(EncodeChatText(std::string(300, 't')).size(), 256u);
    const std::vector<uint8_t> tooLong(257, 't');
    EXPECT_FALSE(DecodeChatText(ByteView(tooLong.data(), tooLong.size())));
    EXPECT_FALSE(DecodeChatText(ByteView(tooLong.data(), 0)));
    // The last byte stands for the NUL even when the sender put none there.
    EXPECT_EQ(DecodeChatText(ByteView(tooLong.data(), 4)), "ttt");
}

TEST(PeerProtocol, ExceptionKeepsItsText) {
    EXPECT_STREQ(peer::Exception("bind error").Text(), "bind error");
    EXPECT_STREQ(peer::Exception().Text(), "");
    // The text is held in bounded storage: of 400 letters 255 remain, followed by the terminator.
    EXPECT_EQ(std::strlen(peer::Exception(std::string(400, 'e').c_str()).Text()), 255u);
}
