// Text of HTML and XML documents: markup stripped, character references
// decoded, scripts and style sheets dropped, the document's own charset
// honoured (byte-order mark, then the meta tag or the XML declaration, else
// UTF-8 when the bytes are valid UTF-8 and Windows-1252 when not).
//
// HTML is read as browsers read it, tolerantly: a page cut short still gives
// the text before the cut. XML must be well-formed (expat decides), so a cut
// or damaged XML file gives nothing; external entities are never loaded.
// A document whose text grows past limit units, or whose markup alone is
// longer than twice that, gives nothing and says so in bound, when given.
#pragma once

#include "platform/TextBound.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

std::optional<std::u16string> ExtractHtmlText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                              TextBound* bound = nullptr);
std::optional<std::u16string> ExtractXmlText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             TextBound* bound = nullptr);

// HTML's named character references (HTML 4's set and "apos"): the code
// point, 0 for a name it lacks. Case matters ("Eacute" is not "eacute").
char32_t HtmlEntity(std::string_view name);

// The charset an HTML page declares in a meta tag within its first 1024
// bytes, or its XML declaration names; empty when neither does.
std::string DeclaredHtmlCharset(const unsigned char* bytes, std::size_t size);
// The charset named by an XML declaration at the start; empty when none.
std::string DeclaredXmlCharset(const unsigned char* bytes, std::size_t size);
