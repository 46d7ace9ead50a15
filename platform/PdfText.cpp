/*
 * Gets a PDF's text by checking the raw bytes cheaply, handing them to poppler in memory, then
 * joining the trimmed text of the pages in order. A locked document or one without pages gives
 * nothing, while a page that can't be created is passed over.
 */
#include "platform/PdfText.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>
#include <string_view>

namespace {

// Poppler reports a damaged file's syntax errors on the standard error
// unless told otherwise.
void Quiet(const std::string&, void*) {}

bool LooksComplete(const unsigned char* bytes, std::size_t size) {
    // A file shorter than 1024 bytes is searched whole, which keeps the start of the window inside
    // the buffer.
    const std::size_t tail = size < 1024 ? size : 1024;
    const std::string_view end(reinterpret_cast<const char*>(bytes + size - tail), tail);
    return end.find("%%EOF") != std::string_view::npos;
}

bool IsTrailingBlank(char16_t u) { return u == '\n' || u == '\f' || u == ' ' || u == '\r'; }

}  // namespace

std::optional<std::u16string> ExtractPdfText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             TextBound* bound) {
    // Poppler takes the length as an int, so a larger size must be refused before the cast below.
    if (size == 0 || size > std::size_t(INT_MAX) || !LooksComplete(bytes, size)) return std::nullopt;
    poppler::set_debug_error_function(&Quiet, nullptr);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes), int(size)));
    const int pages = doc && !doc->is_locked() ? doc->pages() : 0;
    if (pages <= 0) return std::nullopt;
    std::u16string text;
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        const poppler::ustring pageText = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
        std::size_t end = pageText.size();
        while (end > 0 && IsTrailingBlank(pageText[end - 1])) --end;
        if (end == 0) continue;
        // The break goes in only before a page that has text, so blank pages leave no empty lines.
        if (!text.empty()) text.push_back(u'\n');
        for (std::size_t k = 0; k < end; ++k) {
            if (pageText[k] != 0) text.push_back(char16_t(pageText[k]));
        }
        // Checked once a page, so text can pass the limit by at most one page.
        if (text.size() > limit) {
            if (bound) *bound = TextBound::kTextLength;
            return std::nullopt;
        }
    }
    return text;
}
