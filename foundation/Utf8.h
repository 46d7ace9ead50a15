// Every UTF-8 and UTF-16 coding of the program, each in one small, total
// function (any bytes or units in, never a throw):
//   - the program's own UTF-8, as stored texts and index keys hold it: each
//     UTF-16 unit encoded alone (a surrogate half as three bytes), and its
//     decoder, which takes four-byte sequences too;
//   - standard UTF-8 from and to the outside (file names, documents, peers,
//     messages): decoded strictly, pairs joined on the way out;
//   - cuts at a character boundary, and fixed NUL-terminated text fields.
// Stateless; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// --- the program's own UTF-8 ---

// Bytes of one unit's UTF-8 sequence (1..3); written when out is given.
int EncodeUtf8Unit(char* out, uint16_t unit);

// Bytes written (with out) or needed (without). No terminator.
int Utf16ToUtf8(char* out, int room, const char16_t* text, int units);

// The whole text as Utf16ToUtf8 writes it, and the number of its bytes.
std::string ToUtf8(std::u16string_view text);
std::size_t Utf8Length(std::u16string_view text);

// Length of the sequence at input (1..6), 0 for a bad lead byte or a cut
// sequence. Stores the decoded units in out (room for 2) and their number in
// *units: one unit, or a surrogate pair for a 4-byte sequence above U+FFFF.
int DecodeUtf8Sequence(uint16_t* out, int* units, const char* input, int available);

// Units written (with out) or needed (without); 0 for a bad or cut sequence.
int Utf8ToUtf16(char16_t* out, int room, const char* text, int bytes);

// Units kept at the start of out: leading blanks (U+0020, U+3000) skipped,
// at most limit units; 0 when limit is 0 or on a bad or cut sequence.
int Utf8ToUtf16Excerpt(char16_t* out, int room, const char* text, int bytes, int limit);

// The whole text through Utf8ToUtf16 (empty for a bad or cut sequence).
std::u16string FromUtf8(std::string_view text);

// --- standard UTF-8 ---

// One well-formed UTF-8 sequence at bytes (no overlong form, no surrogate,
// nothing past U+10FFFF, nothing cut off): its length, 0 when there is none.
std::size_t DecodeUtf8Char(const unsigned char* bytes, std::size_t size, char32_t* codePoint);

// True when the bytes are well-formed UTF-8 from end to end.
bool IsValidUtf8(const unsigned char* bytes, std::size_t size);

// Appends a code point as one unit or a surrogate pair.
void AppendCodePoint(std::u16string& out, char32_t cp);

// Standard UTF-8 from outside, decoded strictly and appended to out: a
// character beyond U+FFFF gives its surrogate pair. When lenient, each byte
// outside a well-formed sequence gives U+FFFD; otherwise such a byte ends the
// decode (false, out holding what came before it).
bool AppendUtf8Strict(const unsigned char* bytes, std::size_t size, bool lenient, std::u16string& out);
// The same into a cleared *out.
bool DecodeUtf8Strict(const unsigned char* bytes, std::size_t size, bool lenient, std::u16string* out);

// A name or text from outside (a file name, a peer's name, a stored name)
// as it is shown: decoded as above, each bad byte as U+FFFD, and the pairs
// of three-byte sequences that Utf16ToUtf8 writes for a character beyond
// U+FFFF taken as that character. No bytes but "/" and "." themselves ever
// decode to "/" or ".".
std::u16string DecodeForDisplay(std::string_view bytes);
// The same as standard UTF-8, for messages.
std::string DisplayUtf8(std::string_view bytes);

// Standard UTF-8 of UTF-16 (pairs joined into one four-byte sequence, a
// surrogate without its partner as U+FFFD), appended to out or returned: a
// path for the file system, a text for a parser that reads UTF-8.
void AppendStandardUtf8(std::u16string_view units, std::string& out);
std::string ToStandardUtf8(std::u16string_view units);

// --- cuts and fixed fields ---

// Length of text's longest prefix of at most limit bytes that does not cut a
// UTF-8 sequence (it ends before a continuation byte).
std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit);

// Length of text's longest prefix of at most limit units that does not part
// a surrogate pair.
std::size_t Utf16PrefixLength(std::u16string_view text, std::size_t limit);

// Copies text (up to a NUL in it) into a fixed field, cut at a UTF-8
// character boundary so that the NUL fits; the rest of the field is zeroed.
void CopyTextField(char* field, std::size_t fieldSize, std::string_view text);
// The text of a fixed field: up to its first NUL, or the whole field.
std::string ReadTextField(const char* field, std::size_t fieldSize);

template <std::size_t N>
void CopyTextField(char (&field)[N], std::string_view text) {
    CopyTextField(field, N, text);
}
template <std::size_t N>
std::string ReadTextField(const char (&field)[N]) {
    return ReadTextField(field, N);
}
