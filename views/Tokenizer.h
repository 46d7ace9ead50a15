// Splits a UTF-16 text into tokens at single delimiter units and reads tokens
// as numbers or truth values. The lexer lookup splits its extension lists
// with it. Numbers are scanned as the C library's "%d", "%ld" and "%g" would
// read them, by code of our own: no locale, and a value past its type's range
// saturates instead of being undefined.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CTokenizer {
public:
    CTokenizer(std::u16string text, std::u16string delimiters);
    ~CTokenizer();

    // The units up to the next delimiter, which is consumed.
    std::u16string NextToken();
    // With quoted, the text between the next pair of double quotes (the
    // rest up to the delimiter after them dropped); the default when the
    // text is used up.
    std::u16string NextQuotedToken(bool quoted, std::u16string defaultText);
    // The next token's leading number; the default when it has none.
    int NextInt(int defaultValue);
    int32_t NextLong(int32_t defaultValue);
    // A "," in the token counts as the decimal point.
    float NextFloat(float defaultValue);
    double NextDouble(double defaultValue);
    // A number (non-zero is true) or "true"/"false" in any case.
    bool NextBool(bool defaultValue);
    bool HasMoreTokens() const;
    // Applies from the current position on.
    void SetDelimiters(std::u16string delimiters);
    // Back to position 0.
    void SetText(std::u16string text);

    int Position() const { return m_nPos; }

private:
    bool IsDelimiter(char16_t unit) const;

    std::u16string m_strText;
    std::u16string m_strDelimiters;
    int m_nPos = 0;
};

// Whether two texts are the same with A-Z and a-z taken as one letter, as
// truth values and the lexer table's extensions are compared.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// Leading decimal integer of a text as "%d" scans it: optional blanks and
// sign, then digits; false (value untouched) when there are no digits.
// Values past the int range saturate.
bool ScanLeadingInt(std::u16string_view text, int* value);
// Leading floating-point number as "%lg" scans it ('.' is the decimal point).
bool ScanLeadingDouble(std::u16string_view text, double* value);
