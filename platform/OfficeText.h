// Text of the zip-based office formats: Office Open XML (docx, xlsx, pptx and
// their macro and template variants) and OpenDocument (odt, ods, odp and the
// rest), read from memory with libzip and expat. Paragraphs end in a line
// break, table and sheet cells are separated by tabs and rows by line breaks;
// xlsx cells show their shared strings. Other zip archives give nothing.
//
// The archive is untrusted: the members read may inflate to maxInflated
// bytes together (declared sizes are checked first, actual bytes as they
// come), parts with a DTD are refused, and member names are only compared,
// never used as paths. Any damaged part gives nothing for the whole file,
// and so does a text that grows past limit units; that one and an archive
// past its inflation budget say so in bound, when given.
#pragma once

#include "platform/TextBound.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::optional<std::u16string> ExtractOfficeText(const unsigned char* bytes, std::size_t size,
                                                std::string_view extension, std::size_t limit,
                                                std::uint64_t maxInflated, TextBound* bound = nullptr);
