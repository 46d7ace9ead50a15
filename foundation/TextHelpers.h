// Text and file helpers shared by every subsystem: UTF-16 <-> UTF-8 converters,
// SQL quote doubling, decimal width, the extension-to-image table, and small
// file/string helpers. Stateless; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Image of the shared 16x16 strip for an extension (no dot, exact case), or -1.
int GetIconIndexByExt(const char* extension);

// New[] buffer of 2*len+1 bytes holding text with every ' doubled; nullptr for nullptr.
char* EscapeSqlQuotes(const char* text);

// Bytes of one unit's UTF-8 sequence (1..3); written when out is given.
int EncodeUtf8Unit(char* out, uint16_t unit);

// Bytes written (with out) or needed (without). No terminator.
int Utf16ToUtf8(char* out, int room, const char16_t* text, int units);

// Length of the sequence at input (1..6), 0 for a bad lead byte or a cut
// sequence. Stores the decoded units in out (room for 2) and their number in
// *units: one unit, or a surrogate pair for a 4-byte sequence above U+FFFF.
int DecodeUtf8Sequence(uint16_t* out, int* units, const char* input, int available);

// Units written (with out) or needed (without); 0 for a bad or cut sequence.
int Utf8ToUtf16(char16_t* out, int room, const char* text, int bytes);

// Units kept at the start of out: leading blanks (U+0020, U+3000) skipped,
// at most limit units; 0 when limit is 0 or on a bad or cut sequence.
int Utf8ToUtf16Excerpt(char16_t* out, int room, const char* text, int bytes, int limit);

// Characters of value's "%d" text.
int CountDecimalDigits(int value);

// True when the file's status can be read and its size is above 0.
bool FileExistsNotEmpty(const std::string& path);

// New[] copy of text with a terminating NUL.
char16_t* CopyToNewWideBuffer(const std::u16string& text);

// Pieces of text between separators (see the rules in TextHelpers.cpp).
void SplitString(const std::u16string& text, std::vector<std::u16string>* parts, char separator);

// Deletes the folder's files; when recursive, its subfolders and the folder
// itself. Never follows symbolic links. Always true.
bool DeleteFolderTree(const std::string& folder, bool recursive);

// Convenience wrappers over the converters above (whole texts).
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// One well-formed UTF-8 sequence at bytes (no overlong form, no surrogate,
// nothing past U+10FFFF, nothing cut off): its length, 0 when there is none.
std::size_t DecodeUtf8Char(const unsigned char* bytes, std::size_t size, char32_t* codePoint);

// Standard UTF-8 from outside, decoded strictly: well-formed sequences only
// (no overlong form, no surrogate, nothing past U+10FFFF, nothing cut off);
// a character beyond U+FFFF gives its surrogate pair. When lenient, each
// byte outside a well-formed sequence gives U+FFFD; otherwise such a byte
// fails the whole decode (false).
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
// surrogate without its partner as U+FFFD): a path for the file system.
std::string ToStandardUtf8(std::u16string_view units);
