/*
 * Walks a text with one cursor, m_nPos, that moves forward until SetText resets it. The number and
 * truth-value readers take their token through NextToken, so each call uses up one field even when
 * it ends in the default. Conversion is left to the free scan functions, which write their result
 * only on success and ignore whatever follows the number. Callers must therefore read fields in
 * the order they stand in the text.
 */
#include "views/Tokenizer.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

bool IsScanSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

size_t SkipSpaces(std::u16string_view text, size_t pos) {
    while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
    return pos;
}

char16_t AsciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit; }

}  // namespace

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool ScanLeadingInt(std::u16string_view text, int* value) {
    size_t pos = SkipSpaces(text, 0);
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) negative = text[pos++] == u'-';
    if (pos >= text.size() || text[pos] < u'0' || text[pos] > u'9') return false;
    long long magnitude = 0;
    // The negative limit is one larger, 2147483648, and is negated as long long because int can't
    // hold it.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - u'0');
        // Clamping after each digit keeps the next multiplication far inside long long, however
        // many digits follow: "99999999999" ends as 2147483647.
        if (magnitude > limit) magnitude = limit;
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

bool ScanLeadingDouble(std::u16string_view text, double* value) {
    size_t pos = SkipSpaces(text, 0);
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) negative = text[pos++] == u'-';
    // Only ASCII can belong to a number; the first other unit ends it.
    std::string ascii;
    // from_chars reads char, not UTF-16 units, hence the narrowed copy.
    for (size_t i = pos; i < text.size() && text[i] < 0x80; ++i) ascii.push_back(static_cast<char>(text[i]));
    std::chars_format format = std::chars_format::general;
    size_t skip = 0;
    // from_chars takes hex digits without their prefix, so "0x" is stepped over here. A bare "0x"
    // is too short for this branch and reads as 0 in the general format.
    if (ascii.size() > 2 && ascii[0] == '0' && (ascii[1] == 'x' || ascii[1] == 'X')) {
        format = std::chars_format::hex;
        skip = 2;
    }
    double parsed = 0;
    const char* first = ascii.data() + skip;
    const char* last = ascii.data() + ascii.size();
    std::from_chars_result result = std::from_chars(first, last, parsed, format);
    if (result.ec == std::errc::invalid_argument && skip) {
        // "0x" without hex digits reads as the 0 before the x.
        parsed = 0;
        result.ec = std::errc();
    }
    if (result.ec == std::errc::invalid_argument) return false;
    // from_chars leaves parsed unset here, but its ptr marks the end of the number, so the
    // exponent's sign can be looked up: "1e-999" gives 0, "1e999" infinity.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small gives 0, as strtod does.
        const char exponent = format == std::chars_format::hex ? 'p' : 'e';
        const bool tiny = [&] {
            for (const char* p = first; p < result.ptr; ++p) {
                if ((*p | 0x20) == exponent) return p + 1 < result.ptr && p[1] == '-';
            }
            return false;
        }();
        parsed = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    *value = negative ? -parsed : parsed;
    return true;
}

CTokenizer::CTokenizer(std::u16string text, std::u16string delimiters)
    : m_strText(std::move(text)), m_strDelimiters(std::move(delimiters)) {}

CTokenizer::~CTokenizer() = default;

bool CTokenizer::IsDelimiter(char16_t unit) const { return m_strDelimiters.find(unit) != std::u16string::npos; }

// A delimiter at the very end leaves no further token: with "," as delimiter, "a," is used up
// after "a".
bool CTokenizer::HasMoreTokens() const { return m_nPos != static_cast<int>(m_strText.size()); }

// Adjacent delimiters are not merged: "a,,b" gives "a", an empty token, then "b". At the end of
// the text the token is empty too.
std::u16string CTokenizer::NextToken() {
    std::u16string token;
    const int length = static_cast<int>(m_strText.size());
    while (m_nPos < length) {
        const char16_t unit = m_strText[m_nPos++];
        if (IsDelimiter(unit)) break;
        token.push_back(unit);
    }
    return token;
}

// Delimiters between the quotes belong to the token: from "a,b",c with quotes around a,b the token
// is a,b and the cursor stops at c.
std::u16string CTokenizer::NextQuotedToken(bool quoted, std::u16string defaultText) {
    const int length = static_cast<int>(m_strText.size());
    if (m_nPos >= length) return defaultText;
    if (!quoted) return NextToken();
    // Up to and over the opening quote, then the quoted part, then up to and
    // over the next delimiter.
    while (m_nPos < length && m_strText[m_nPos] != u'"') ++m_nPos;
    if (m_nPos < length) ++m_nPos;
    std::u16string token;
    while (m_nPos < length && m_strText[m_nPos] != u'"') token.push_back(m_strText[m_nPos++]);
    if (m_nPos < length) ++m_nPos;
    while (m_nPos < length && !IsDelimiter(m_strText[m_nPos])) ++m_nPos;
    if (m_nPos < length) ++m_nPos;
    return token;
}

int CTokenizer::NextInt(int defaultValue) {
    int value = defaultValue;
    // The result can be ignored because value already holds the default and is left alone when no
    // digits are found.
    ScanLeadingInt(NextToken(), &value);
    return value;
}

int32_t CTokenizer::NextLong(int32_t defaultValue) { return NextInt(defaultValue); }

double CTokenizer::NextDouble(double defaultValue) {
    std::u16string token = NextToken();
    // Has an effect just when the comma is not itself a delimiter: "3,5" then reads as 3.5.
    for (char16_t& unit : token)
        if (unit == u',') unit = u'.';
    double value = defaultValue;
    ScanLeadingDouble(token, &value);
    return value;
}

float CTokenizer::NextFloat(float defaultValue) {
    std::u16string token = NextToken();
    for (char16_t& unit : token)
        if (unit == u',') unit = u'.';
    double value = 0;
    // The default is returned directly, without a detour through double.
    if (!ScanLeadingDouble(token, &value)) return defaultValue;
    // A double beyond float's range has no float value: it reads as infinity.
    if (std::fabs(value) > std::numeric_limits<float>::max() && std::isfinite(value))
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool CTokenizer::NextBool(bool defaultValue) {
    const std::u16string token = NextToken();
    int number = 0;
    // Numbers are tried first, and a leading one is enough: "2x" is true, "0" is false.
    if (ScanLeadingInt(token, &number)) return number != 0;
    if (EqualsIgnoringCase(token, u"true")) return true;
    if (EqualsIgnoringCase(token, u"false")) return false;
    return defaultValue;
}

void CTokenizer::SetDelimiters(std::u16string delimiters) { m_strDelimiters = std::move(delimiters); }

void CTokenizer::SetText(std::u16string text) {
    m_strText = std::move(text);
    // HasMoreTokens compares with !=, so an old position beyond a shorter new text would go on
    // reporting tokens.
    m_nPos = 0;
}
