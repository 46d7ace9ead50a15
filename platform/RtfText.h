// Text of an RTF document. Control words and the groups that hold no text
// (fonts, colours, styles, pictures, objects, field instructions, document
// information and every "\*" destination) are stripped, hidden text too;
// "\uN" gives its UTF-16 unit and skips its fallback, "\'hh" bytes decode
// with the code page of the current font (its \fcharset) or of the
// document (\ansicpg), double-byte code pages included.
//
// A document cut before its last closing brace, nested deeper than 4096
// groups, or holding control bytes outside \bin data gives nothing, and so
// does one whose text grows past limit units (that one sets bound, when
// given).
#pragma once

#include "platform/TextBound.h"

#include <cstddef>
#include <optional>
#include <string>

std::optional<std::u16string> ExtractRtfText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             TextBound* bound = nullptr);
