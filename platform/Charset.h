// Decoding of the byte encodings that documents declare: UTF-8, UTF-16, the
// Windows code pages and the other legacy sets that HTML, XML and RTF name.
// Declared names go through a fixed table of labels, so a document never
// picks an arbitrary converter. UTF-8 itself is decoded and encoded by
// foundation/Utf8.h. Stateless; any thread may call these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Canonical names the decoders take.
inline constexpr char kUtf8[] = "UTF-8";
inline constexpr char kUtf16Le[] = "UTF-16LE";
inline constexpr char kUtf16Be[] = "UTF-16BE";
inline constexpr char kWindows1252[] = "WINDOWS-1252";

// The charset a label names (an HTML/XML encoding name, any case, blanks and
// quotes around it ignored); empty when the label is unknown. Follows the web's
// rules: latin1 and ascii mean windows-1252, shift_jis means windows-31j.
std::string CharsetForLabel(std::string_view label);

// The charset of a Windows code page number (RTF \ansicpg, \cpg); empty when
// unknown.
std::string CharsetForCodePage(int codePage);

// The code page of an RTF font's \fcharset; 0 when it names none.
int CodePageForFontCharset(int fontCharset);

// Appends the text of the bytes in charset (a name returned above) to out.
// Bytes that are not valid in it become U+FFFD. A NUL stays a NUL.
void AppendDecoded(std::string_view charset, const unsigned char* bytes, std::size_t size, std::u16string& out);
