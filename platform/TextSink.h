// The text an extractor builds, with a bound on its length. Separators are
// deferred: a paragraph end, a cell end or a run of blanks only asks for one,
// and it is written before the next text, so markup boundaries never glue
// words, leading and trailing blanks never appear and blank lines never pile
// up. NUL units are dropped: the text's readers stop at the first one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class TextSink {
public:
    explicit TextSink(std::size_t limit) : m_limit(limit) {}

    void Append(char16_t unit) {
        if (unit == 0 || m_over) return;
        if (m_pending) {
            m_text.push_back(m_pending);
            m_pending = 0;
        }
        m_text.push_back(unit);
        if (m_text.size() > m_limit) Overflow();
    }
    void Append(std::u16string_view units) {
        for (char16_t u : units) Append(u);
    }
    // Expat and libraries hand over UTF-8; invalid sequences become U+FFFD.
    void AppendUtf8(const char* bytes, std::size_t size);

    // Asks for a separator before the next text: ' ', '\t' or '\n', the
    // stronger kept when several are asked for.
    void Separate(char16_t separator) {
        if (m_text.empty()) return;
        if (Strength(separator) > Strength(m_pending)) m_pending = separator;
    }
    // Replaces the separator asked for (a cell's end after its paragraph's).
    void SetSeparator(char16_t separator) {
        if (!m_text.empty()) m_pending = separator;
    }
    // Blanks as text holds them: a run with a line break asks for a line
    // break, any other run for a space.
    void AppendCollapsing(char16_t unit, bool keepLines) {
        if (unit == ' ' || unit == '\t' || unit == '\r' || unit == 0x0C || unit == '\n') {
            Separate(keepLines && (unit == '\n' || unit == '\r') ? u'\n' : u' ');
        } else {
            Append(unit);
        }
    }

    // Gives up as though the text had grown past the limit: what was read
    // ahead for it (a workbook's shared strings) already has.
    void GiveUp() { Overflow(); }

    bool Full() const { return m_over; }
    std::size_t Size() const { return m_text.size(); }
    // The text, or nothing once it has grown past the limit.
    std::optional<std::u16string> Take() {
        if (m_over) return std::nullopt;
        return std::move(m_text);
    }

private:
    static int Strength(char16_t separator) {
        return separator == '\n' ? 3 : separator == '\t' ? 2 : separator ? 1 : 0;
    }
    void Overflow() {
        m_over = true;
        std::u16string().swap(m_text);
    }

    std::u16string m_text;
    std::u16string m_scratch;
    std::size_t m_limit;
    char16_t m_pending = 0;
    bool m_over = false;
};
