// Cutting texts into tokens: the same rules for documents and query terms.
#include "index/Indexer.h"

#include <algorithm>

namespace {

bool IsWhitespace(char16_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

bool IsPunctuation(char16_t c) {
    switch (c) {
    case 0x21:
    case 0x23:
    case 0x25:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x3B:
    case 0x3F:
    case 0x5B:
    case 0x5D:
    case 0x7B:
    case 0x7D:
        return true;
    default:
        return false;
    }
}

// Capital A-Z and the enclosed letters fold to small a-z; 0 when c is none of them.
char16_t FoldedLetter(char16_t c) {
    if (c >= 0x41 && c <= 0x5A) return char16_t(c + 0x20);
    if (c >= 0x249C && c <= 0x24B5) return char16_t(u'a' + (c - 0x249C));
    // Each range has 26 units, so the distance from its start picks the letter: 0x24B8 - 0x24B6 =
    // 2 gives c.
    if (c >= 0x24B6 && c <= 0x24CF) return char16_t(u'a' + (c - 0x24B6));
    if (c >= 0x24D0 && c <= 0x24E9) return char16_t(u'a' + (c - 0x24D0));
    return 0;
}

}  // namespace

// Keeps the pointer, not a copy: the text must end in 0, outlive the scan and be writable, since
// cutting folds letters in it.
void CIndexer::SetText(char16_t* text, int position) {
    m_text = text;
    m_textLength = 0;
    if (text)
        while (text[m_textLength]) ++m_textLength;
    m_scanPos = position;
}

// Leaves *position where the next call resumes; returns the token's start, or -1 with *length 0.
int CIndexer::CutSpan(char16_t* text, int end, int* position, int* length, bool querySide) {
    int pos = *position;
    *length = 0;
    if (querySide) {
        while (pos < end && text[pos] == 0x20) ++pos;
    } else {
        while (pos < end && IsWhitespace(text[pos])) ++pos;
    }
    *position = pos;
    if (pos >= end) return -1;
    const int start = pos;
    int n = 0;
    bool quoted = false;
    // A token is the stretch of the (folded) text from its start to pos.
    for (; pos < end;) {
        // A stretch longer than the buffer is cut here on both sides alike;
        // the next token starts at the unit that did not fit.
        if (n == kTokenUnits - 1) break;
        char16_t c = text[pos];
        // Whitespace does not end a quoted token, so "new york" with its quotes is one token of 10
        // units; punctuation still does.
        if (!quoted) {
            if (IsWhitespace(c)) break;
        } else if (c == 0x22 && text[pos - 1] != 0x5C) {
            ++n;
            ++pos;
            break;
        }
        if (n == 0 && c == 0x22) quoted = true;
        // Punctuation ends a running token and is then cut alone by the next call: a,b gives a,
        // then the comma, then b.
        if (IsPunctuation(c)) {
            if (n == 0) {
                ++n;
                ++pos;
            }
            break;
        }
        // Folding comes before the range test, or an enclosed letter would be cut as a token by
        // itself like other units above 0x80.
        if (char16_t f = FoldedLetter(c)) {
            text[pos] = f;
            c = f;
        }
        if (c <= 0x80) {
            ++n;
            ++pos;
        } else {
            if (n == 0) {
                ++n;
                ++pos;
            }
            break;
        }
    }
    *position = pos;
    *length = n;
    return n == 0 ? -1 : start;
}

// token needs room for kTokenUnits units, the ending 0 included. A document caller gets the start
// offset, a query caller the length; -1 means no token.
int CIndexer::CutToken(char16_t* token, bool querySide) {
    token[0] = 0;
    if (!m_text) return -1;
    int n = 0;
    const int start = CutSpan(m_text, m_textLength, &m_scanPos, &n, querySide);
    if (start < 0) return -1;
    std::copy(m_text + start, m_text + start + n, token);
    token[n] = 0;
    return querySide ? n : start;
}

void CIndexer::FoldText(char16_t* text) {
    for (; *text; ++text)
        if (char16_t f = FoldedLetter(*text)) *text = f;
}

int CIndexer::NextToken(char16_t* token) { return CutToken(token, false); }

int CIndexer::NextQueryToken(char16_t* token) { return CutToken(token, true); }

// Writes 0 over the delimiter that ends a token. Pass the text first, then null to go on from
// *context; runs of delimiters give no empty tokens.
char16_t* CIndexer::StrTok(char16_t* text, const char16_t* delimiters, char16_t** context) {
    auto isDelimiter = [delimiters](char16_t c) {
        for (const char16_t* d = delimiters; *d; ++d)
            if (*d == c) return true;
        return false;
    };
    char16_t* s = text ? text : *context;
    if (!s) return nullptr;
    while (*s && isDelimiter(*s)) ++s;
    if (!*s) {
        *context = nullptr;
        return nullptr;
    }
    char16_t* start = s;
    while (*s && !isDelimiter(*s)) ++s;
    if (*s) {
        *s = 0;
        *context = s + 1;
    } else {
        *context = nullptr;
    }
    return start;
}
