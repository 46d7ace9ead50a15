// Text of a PDF document through poppler: each page's text in reading order,
// pages separated by a line break, empty pages left out.
//
// Poppler has no way to stop a parse that runs too long, and a damaged file
// may make it crash or grow without bound, so this runs only inside the text
// reader process (platform/TextReader.h), never in the program itself.
//
// A file without "%%EOF" in its last 1024 bytes is taken as cut short and
// gives nothing, as does an encrypted one that needs a password, and one
// whose text grows past limit units (that one sets bound, when given).
#pragma once

#include "platform/TextBound.h"

#include <cstddef>
#include <optional>
#include <string>

std::optional<std::u16string> ExtractPdfText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             TextBound* bound = nullptr);
