/*
 * Reads JSON directly from a byte buffer, one token at a time, without building a tree. The caller
 * drives it: beginObject() or beginArray(), then nextMember() or nextElement() until it returns
 * false, consuming exactly one value after each true. The scan methods check the grammar and
 * return spans into the buffer, which the read methods turn into strings and numbers. One position
 * moves forward through it all, and a stack holds one flag per open container to decide where
 * commas belong. Any failure throws a JsonCodingError and leaves the position where the problem
 * was noticed.
 */
#include "JsonPullReader.h"

#include "HexDigit.h"
#include "isValidUtf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessary {

using json::JsonCodingError;

namespace {

// What a byte means inside a string: 0 plain, 1 quote, 2 backslash, 3 control, 4 non-ASCII.
constexpr std::array<unsigned char, 256> stringClasses = [] {
    // Entries start as 0, so bytes not set below, 0x7F among them, count as plain and can be
    // skipped in a tight loop.
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 3;
    table['"'] = 1;
    table['\\'] = 2;
    for (int c = 0x80; c < 0x100; ++c)
        table[c] = 4;
    return table;
}();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The four hex digits after "\u"; -1 when they are not four hex digits.
int readHex4(const char *p, const char *end)
{
    if (end - p < 4)
        return -1;
    int value = 0;
    // Builds the value from the highest digit down: "0041" gives 0, 0, 4, then 4 * 16 + 1 = 65.
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Splits the code point into groups of six bits, lowest group last, behind a lead byte that tells
// the length. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82
// AC. Surrogate values are not filtered here, so the caller has to pass a complete code point.
void appendUtf8(QByteArray &out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.append(char(codePoint));
    } else if (codePoint < 0x800) {
        out.append(char(0xC0 | (codePoint >> 6)));
        out.append(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.append(char(0xE0 | (codePoint >> 12)));
        out.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.append(char(0x80 | (codePoint & 0x3F)));
    } else {
        out.append(char(0xF0 | (codePoint >> 18)));
        out.append(char(0x80 | ((codePoint >> 12) & 0x3F)));
        out.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.append(char(0x80 | (codePoint & 0x3F)));
    }
}

} // namespace

// Keeps pointers into the text and copies nothing, so the bytes have to outlive the reader and
// every view it returns into them.
JsonPullReader::JsonPullReader(QByteArrayView text)
    : m_begin(text.data())
    , m_pos(text.data())
    , m_end(text.data() + text.size())
{}

// The reader keeps no record of the keys it passed, so the path stays empty and the byte offset
// goes into the description. In "[1 2]" the missing comma is noticed at the 2, giving "(at byte
// 3)". A number that is well formed but out of range has already been scanned, so there the offset
// lies just behind it.
void JsonPullReader::fail(JsonCodingError::Kind kind, const QString &description) const
{
    throw JsonCodingError(kind, QString(),
                          description + QStringLiteral(" (at byte %1)").arg(qsizetype(m_pos - m_begin)));
}

void JsonPullReader::typeMismatch(const char *expected) const
{
    fail(JsonCodingError::Kind::typeMismatch, QStringLiteral("Expected %1.").arg(QLatin1StringView(expected)));
}

void JsonPullReader::skipWhitespace()
{
    while (m_pos < m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t'))
        ++m_pos;
}

// Decides by the first byte alone and consumes nothing but whitespace, so calling it repeatedly is
// harmless. A 't' reports a boolean even if the word turns out to be misspelt; expectLiteral()
// finds that later.
JsonPullReader::Token JsonPullReader::peek()
{
    skipWhitespace();
    if (m_pos == m_end)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unexpected end of JSON text."));
    switch (*m_pos) {
    case '{':
        return Token::object;
    case '[':
        return Token::array;
    case '"':
        return Token::string;
    case 't':
    case 'f':
        return Token::boolean;
    case 'n':
        return Token::null;
    case '-':
        return Token::number;
    default:
        if (isDigit(*m_pos))
            return Token::number;
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid JSON value."));
    }
}

void JsonPullReader::push()
{
    // The limit also bounds the recursion in skipValue(), which opens a container for each level
    // it descends.
    if (m_firstInContainer.size() >= maximumDepth)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("JSON nested too deeply."));
    m_firstInContainer.append(true);
}

void JsonPullReader::beginObject()
{
    if (peek() != Token::object)
        typeMismatch("an object");
    ++m_pos;
    push();
}

// Returns false once the closing brace is consumed, and otherwise stops behind the colon, ready
// for the value. Duplicate names are reported as they come. The key is a view: without escapes it
// points into the text, with escapes into m_keyScratch, which the next escaped name overwrites,
// including one in a nested object. Compare or copy the key before reading a nested object.
bool JsonPullReader::nextMember(QByteArrayView &key)
{
    skipWhitespace();
    if (m_pos == m_end)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unterminated JSON object."));
    bool &first = m_firstInContainer.back();
    if (*m_pos == '}') {
        ++m_pos;
        m_firstInContainer.removeLast();
        return false;
    }
    // Before the first member a comma is not skipped, so "{,"a":1}" fails the quote check below.
    // So does "{"a":1,}", because after a comma a closing brace is no longer accepted. If the
    // caller left the previous value unread, this is where it shows, as no comma is found.
    if (!first) {
        if (*m_pos != ',')
            fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Expected \",\" or \"}\" in a JSON object."));
        ++m_pos;
        skipWhitespace();
    }
    first = false;
    if (m_pos == m_end || *m_pos != '"')
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Expected a member name in a JSON object."));
    const StringSpan span = scanString();
    if (span.hasEscapes) {
        m_keyScratch.clear();
        decodeEscapes(span, m_keyScratch);
        key = m_keyScratch;
    } else {
        key = QByteArrayView(span.begin, span.size);
    }
    skipWhitespace();
    if (m_pos == m_end || *m_pos != ':')
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Expected \":\" after a member name."));
    ++m_pos;
    return true;
}

void JsonPullReader::beginArray()
{
    if (peek() != Token::array)
        typeMismatch("an array");
    ++m_pos;
    push();
}

// Works like nextMember() but checks no further than the comma. In "[1,]" it returns true after
// the comma, and the read that follows fails on the bracket because peek() knows no value starting
// with it.
bool JsonPullReader::nextElement()
{
    skipWhitespace();
    if (m_pos == m_end)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unterminated JSON array."));
    bool &first = m_firstInContainer.back();
    if (*m_pos == ']') {
        ++m_pos;
        m_firstInContainer.removeLast();
        return false;
    }
    if (!first) {
        if (*m_pos != ',')
            fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Expected \",\" or \"]\" in a JSON array."));
        ++m_pos;
    }
    first = false;
    return true;
}

// Checks a whole string and records what decoding it will need, but copies nothing. The caller
// must have seen the opening quote, since it is stepped over unchecked. The span excludes both
// quotes and still holds the escapes as written; the position ends behind the closing quote. The
// decoders rely on these checks and repeat none of them.
JsonPullReader::StringSpan JsonPullReader::scanString(bool allowLoneSurrogates)
{
    ++m_pos; // the opening quote
    const char *begin = m_pos;
    bool hasEscapes = false;
    bool hasNonAscii = false;
    bool hasLoneSurrogates = false;
    for (;;) {
        while (m_pos < m_end && stringClasses[static_cast<unsigned char>(*m_pos)] == 0)
            ++m_pos;
        if (m_pos == m_end)
            fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unterminated JSON string."));
        switch (stringClasses[static_cast<unsigned char>(*m_pos)]) {
        case 1: {
            const StringSpan span{begin, qsizetype(m_pos - begin), hasEscapes, hasNonAscii, hasLoneSurrogates};
            ++m_pos;
            return span;
        }
        case 2: {
            hasEscapes = true;
            if (m_end - m_pos < 2)
                fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unterminated JSON string."));
            const char escaped = m_pos[1];
            if (escaped == 'u') {
                const int unit = readHex4(m_pos + 2, m_end);
                if (unit < 0)
                    fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid \\u escape in a JSON string."));
                m_pos += 6;
                // A low half met here has no high half before it, because a proper pair is
                // consumed together in the branch below.
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (!allowLoneSurrogates)
                        fail(JsonCodingError::Kind::dataCorrupted,
                             QStringLiteral("Unpaired surrogate in a JSON string."));
                    hasLoneSurrogates = true;
                } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const int low =
                        m_end - m_pos >= 6 && m_pos[0] == '\\' && m_pos[1] == 'u' ? readHex4(m_pos + 2, m_end) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        m_pos += 6;
                    } else if (allowLoneSurrogates) {
                        hasLoneSurrogates = true;
                    } else {
                        fail(JsonCodingError::Kind::dataCorrupted,
                             QStringLiteral("Unpaired surrogate in a JSON string."));
                    }
                }
                break;
            }
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                m_pos += 2;
                break;
            default:
                fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid escape in a JSON string."));
            }
            break;
        }
        case 3:
            fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unescaped control character in a JSON string."));
        default: {
            const qsizetype length = utf8SequenceLength(reinterpret_cast<const unsigned char *>(m_pos), m_end - m_pos);
            if (length == 0)
                fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid UTF-8 in a JSON string."));
            hasNonAscii = true;
            m_pos += length;
            break;
        }
        }
    }
}

void JsonPullReader::decodeEscapes(const StringSpan &span, QByteArray &out) const
{
    // The span was checked by scanString: every escape is complete and well formed.
    out.reserve(span.size);
    const char *p = span.begin;
    const char *end = span.begin + span.size;
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\')
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const char escaped = p[1];
        switch (escaped) {
        case 'b':
            out.append('\b');
            p += 2;
            break;
        case 'f':
            out.append('\f');
            p += 2;
            break;
        case 'n':
            out.append('\n');
            p += 2;
            break;
        case 'r':
            out.append('\r');
            p += 2;
            break;
        case 't':
            out.append('\t');
            p += 2;
            break;
        case 'u': {
            char32_t unit = char32_t(readHex4(p + 2, end));
            p += 6;
            // Joins the two halves, ten bits from each: D83D and DE00 give 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600.
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const char32_t low = char32_t(readHex4(p + 2, end));
                p += 6;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, unit);
            break;
        }
        default:
            out.append(escaped);
            p += 2;
            break; // '"', '\\', '/'
        }
    }
}

// Needed because a lone surrogate has no valid UTF-8 form, while a QString can hold any 16-bit
// unit. If one text ends in D83D and the next begins with DE00, appending them brings the pair
// together again.
QString JsonPullReader::decodeToUtf16(const StringSpan &span)
{
    // The span was checked by scanString; surrogate escapes go in as the units they name,
    // paired or not.
    QString out;
    // One unit per input byte is an upper limit: plain ASCII needs exactly that, and everything
    // else needs fewer.
    out.reserve(span.size);
    const char *p = span.begin;
    const char *end = span.begin + span.size;
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\')
            ++p;
        // Cutting at a backslash cannot split a character, as the bytes of a multi-byte UTF-8
        // sequence are all 0x80 or above.
        if (p > run)
            out.append(QString::fromUtf8(run, p - run));
        if (p == end)
            break;
        const char escaped = p[1];
        switch (escaped) {
        case 'b':
            out.append(u'\b');
            break;
        case 'f':
            out.append(u'\f');
            break;
        case 'n':
            out.append(u'\n');
            break;
        case 'r':
            out.append(u'\r');
            break;
        case 't':
            out.append(u'\t');
            break;
        case 'u':
            out.append(QChar(char16_t(readHex4(p + 2, end))));
            // Covers the four digits; the step shared by all escapes below adds the remaining two.
            p += 4;
            break;
        default:
            out.append(QLatin1Char(escaped)); // '"', '\\', '/'
            break;
        }
        p += 2;
    }
    return out;
}

QString JsonPullReader::stringFromSpan(const StringSpan &span)
{
    // Has to come first, because decodeEscapes() would pair a lone high half with whatever bytes
    // follow it. After that the cheapest conversion that fits is taken: pure ASCII can go through
    // Latin-1, and text without escapes is converted straight from the buffer.
    if (span.hasLoneSurrogates)
        return decodeToUtf16(span);
    if (!span.hasEscapes) {
        if (!span.hasNonAscii)
            return QString::fromLatin1(span.begin, span.size);
        return QString::fromUtf8(span.begin, span.size);
    }
    m_stringScratch.clear();
    decodeEscapes(span, m_stringScratch);
    return QString::fromUtf8(m_stringScratch);
}

QString JsonPullReader::readString()
{
    if (peek() != Token::string)
        typeMismatch("a string");
    return stringFromSpan(scanString());
}

// Differs from readString() in accepting unpaired surrogate escapes, which end up in the result as
// single units.
QString JsonPullReader::readStreamedText()
{
    if (peek() != Token::string)
        typeMismatch("a string");
    return stringFromSpan(scanString(true));
}

// Follows the JSON number grammar and converts nothing. Being integral depends on the spelling,
// not the value: "100" is, "1e2" and "100.0" are not.
JsonPullReader::NumberSpan JsonPullReader::scanNumber()
{
    const char *begin = m_pos;
    const auto invalid = [this] { fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid JSON number.")); };
    if (m_pos < m_end && *m_pos == '-')
        ++m_pos;
    if (m_pos == m_end || !isDigit(*m_pos))
        invalid();
    // A leading zero stands alone. From "012" only the 0 is taken, and the "12" left behind fails
    // as soon as a comma, a closing bracket or the end is expected.
    if (*m_pos == '0') {
        ++m_pos;
    } else {
        while (m_pos < m_end && isDigit(*m_pos))
            ++m_pos;
    }
    bool integral = true;
    if (m_pos < m_end && *m_pos == '.') {
        integral = false;
        ++m_pos;
        if (m_pos == m_end || !isDigit(*m_pos))
            invalid();
        while (m_pos < m_end && isDigit(*m_pos))
            ++m_pos;
    }
    if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
        integral = false;
        ++m_pos;
        if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-'))
            ++m_pos;
        if (m_pos == m_end || !isDigit(*m_pos))
            invalid();
        while (m_pos < m_end && isDigit(*m_pos))
            ++m_pos;
    }
    return {begin, qsizetype(m_pos - begin), integral};
}

// std::from_chars ignores the locale, so the decimal point is a dot everywhere. A number too large
// for a double, such as 1e999, clears ok, and the returned value is then not to be used.
double JsonPullReader::numberAsDouble(const NumberSpan &span, bool &ok)
{
    double value = 0;
    const auto result = std::from_chars(span.begin, span.begin + span.size, value);
    ok = result.ec == std::errc() && std::isfinite(value);
    return value;
}

std::int64_t JsonPullReader::readInteger()
{
    // readIntegerIfExact() checks the token again; testing it here first makes the error say "an
    // integer" instead of "a number".
    if (peek() != Token::number)
        typeMismatch("an integer");
    const auto value = readIntegerIfExact();
    if (!value)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Parsed JSON number does not fit in an integer."));
    return *value;
}

// Gives nothing, rather than failing, when a well-formed number is fractional or out of range. The
// number is consumed either way, so the caller can go on but cannot read it again as a double.
// Plain digits are added up as integers, which keeps 9007199254740993 exact where a double would
// round it.
std::optional<std::int64_t> JsonPullReader::readIntegerIfExact()
{
    if (peek() != Token::number)
        typeMismatch("a number");
    const NumberSpan span = scanNumber();
    if (span.integral) {
        const char *p = span.begin;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        std::uint64_t magnitude = 0;
        for (; p < span.begin + span.size; ++p) {
            const std::uint64_t digit = std::uint64_t(*p - '0');
            // Tests before multiplying, since unsigned overflow would wrap unnoticed. With
            // magnitude 1844674407370955161, a digit of 5 still fits and gives 2^64 - 1, while 6
            // lowers the limit to 1844674407370955160 and is refused.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return std::nullopt;
            magnitude = magnitude * 10 + digit;
        }
        // This is 2^63, one more than the largest positive value. It is returned as the minimum
        // directly below, because it cannot be converted to a positive std::int64_t and then
        // negated.
        constexpr std::uint64_t largestNegative = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
        if (negative) {
            if (magnitude > largestNegative)
                return std::nullopt;
            return magnitude == largestNegative ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
        }
        if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(magnitude);
    }
    // Spellings with a fraction or exponent pass if the value is whole: "2.0" gives 2 and "1e3"
    // gives 1000, but "1.5" gives nothing.
    bool ok = false;
    const double value = numberAsDouble(span, ok);
    // 2^63 itself is out of range; -2^63 is in.
    if (!ok || value != std::trunc(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(value);
}

double JsonPullReader::readNumber()
{
    if (peek() != Token::number)
        typeMismatch("a number");
    bool ok = false;
    const double value = numberAsDouble(scanNumber(), ok);
    if (!ok)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Parsed JSON number is out of range."));
    return value;
}

std::uint64_t JsonPullReader::readUnsignedInteger()
{
    if (peek() != Token::number)
        typeMismatch("an unsigned integer");
    const NumberSpan span = scanNumber();
    const auto doesNotFit = [this] {
        fail(JsonCodingError::Kind::dataCorrupted,
             QStringLiteral("Parsed JSON number does not fit in an unsigned integer."));
    };
    if (span.integral) {
        const char *p = span.begin;
        if (*p == '-') {
            // Only "-0" is a non-negative value.
            if (span.size != 2 || p[1] != '0')
                doesNotFit();
            // scanNumber() allows no further digit after a leading zero, so these two characters
            // are the one integral spelling of negative zero.
            return 0;
        }
        std::uint64_t value = 0;
        for (; p < span.begin + span.size; ++p) {
            const std::uint64_t digit = std::uint64_t(*p - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                doesNotFit();
            value = value * 10 + digit;
        }
        return value;
    }
    bool ok = false;
    const double value = numberAsDouble(span, ok);
    // Negative zero compares equal to 0, so "-0.0" passes and converts to 0.
    if (!ok || value != std::trunc(value) || value < 0 || value >= 18446744073709551616.0)
        doesNotFit();
    return std::uint64_t(value);
}

// Compares just the literal's own length. In "nullx" the x stays unread, for the next structural
// check to refuse.
void JsonPullReader::expectLiteral(const char *literal, qsizetype size)
{
    if (m_end - m_pos < size || std::char_traits<char>::compare(m_pos, literal, size_t(size)) != 0)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid JSON literal."));
    m_pos += size;
}

bool JsonPullReader::readBoolean()
{
    if (peek() != Token::boolean)
        typeMismatch("a boolean");
    if (*m_pos == 't') {
        expectLiteral("true", 4);
        return true;
    }
    expectLiteral("false", 5);
    return false;
}

void JsonPullReader::readNull()
{
    if (peek() != Token::null)
        typeMismatch("null");
    expectLiteral("null", 4);
}

// Checks the grammar of everything it passes over, nested values included, but not number ranges:
// 1e999 is skipped without complaint.
void JsonPullReader::skipValue()
{
    switch (peek()) {
    case Token::object: {
        beginObject();
        QByteArrayView key;
        while (nextMember(key))
            skipValue();
        return;
    }
    case Token::array:
        beginArray();
        while (nextElement())
            skipValue();
        return;
    case Token::string:
        scanString();
        return;
    case Token::number:
        scanNumber();
        return;
    case Token::boolean:
        readBoolean();
        return;
    case Token::null:
        readNull();
        return;
    }
}

// Whitespace is skipped before the start is noted, so the view begins at the value and ends right
// behind it. It shows the text exactly as written, with inner spacing and escapes intact, and
// stays valid as long as the buffer does.
QByteArrayView JsonPullReader::readRawValue()
{
    skipWhitespace();
    const char *begin = m_pos;
    skipValue();
    return QByteArrayView(begin, m_pos - begin);
}

// Avoids a copy when there are no escapes by returning a view into the text. Otherwise the view
// points into m_stringScratch, which the next string with escapes may overwrite, so use or copy it
// before reading on. Names have a separate buffer, so an escaped key survives this call.
QByteArrayView JsonPullReader::readUtf8String()
{
    if (peek() != Token::string)
        typeMismatch("a string");
    const StringSpan span = scanString();
    if (!span.hasEscapes)
        return QByteArrayView(span.begin, span.size);
    m_stringScratch.clear();
    decodeEscapes(span, m_stringScratch);
    return m_stringScratch;
}

// Call this after the outermost value; the read methods stop right behind what they consumed, so
// "1 2" would otherwise pass as 1.
void JsonPullReader::expectEnd()
{
    skipWhitespace();
    if (m_pos != m_end)
        fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unexpected text after the JSON value."));
}

std::optional<QString> readOptionalString(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        // The null has to be consumed as well, or the following nextMember() or nextElement()
        // would find it where a comma belongs.
        r.readNull();
        return std::nullopt;
    }
    return r.readString();
}

std::optional<QString> readOptionalStreamedText(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readStreamedText();
}

} // namespace tessary
