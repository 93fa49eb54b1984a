#include "GroundingLinkSanitizer.h"

#include "HexDigit.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace tessary {

namespace {

constexpr qsizetype maximumURLBytes = 2048;
constexpr int maximumDecodingRounds = 4;

// "Characters" here are user-perceived characters: a "%" with a combining mark on it is not a
// percent sign, and a digit with one is not a digit.
QList<QStringView> graphemes(const QString &text)
{
    QList<QStringView> result;
    result.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        result.append(QStringView(text).mid(start, next - start));
        start = next;
    }
    return result;
}

bool isCharacter(QStringView character, char16_t c)
{
    return character.size() == 1 && character.front() == c;
}

// ASCII hexadecimal digits and their fullwidth forms, each a single code point.
bool isHexDigitCharacter(QStringView character)
{
    if (character.size() != 1)
        return false;
    const char16_t c = character.front().unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')
           || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

bool isEscapeAt(const QList<QStringView> &characters, qsizetype i)
{
    return i + 2 < characters.size() && isHexDigitCharacter(characters[i + 1])
           && isHexDigitCharacter(characters[i + 2]);
}

// A character that Unicode classes as a number, judged by its first code point.
bool isNumericCharacter(QStringView character)
{
    if (character.isEmpty())
        return false;
    char32_t first = character.front().unicode();
    if (QChar::isHighSurrogate(first) && character.size() > 1 && character[1].isLowSurrogate())
        first = QChar::surrogateToUcs4(character[0], character[1]);
    return QChar::isNumber(first);
}

constexpr bool isAsciiHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Well-formed UTF-8 only: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *const end = p + bytes.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += length;
    }
    return true;
}

// Every "%" followed by two ASCII hexadecimal digits becomes the byte they spell. Fails on
// any other "%" and when the bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '%') {
            out.append(c);
            continue;
        }
        if (i + 2 >= in.size() || !isAsciiHexDigit(char16_t(uchar(in[i + 1])))
            || !isAsciiHexDigit(char16_t(uchar(in[i + 2]))))
            return std::nullopt;
        out.append(char((hexDigitValue(in[i + 1]) << 4) | hexDigitValue(in[i + 2])));
        i += 2;
    }
    if (!isValidUtf8(out))
        return std::nullopt;
    return QString::fromUtf8(out);
}

// --- RFC 3986 URI references, strictly: ASCII only, every "%" a complete escape. ---

constexpr bool isAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
constexpr bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
constexpr bool isUnreserved(char16_t c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}
constexpr bool isSubDelimiter(char16_t c)
{
    switch (c) {
    case u'!':
    case u'$':
    case u'&':
    case u'\'':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u';':
    case u'=':
        return true;
    default:
        return false;
    }
}
constexpr bool isPathCharacter(char16_t c)
{
    return isUnreserved(c) || isSubDelimiter(c) || c == u':' || c == u'@';
}
constexpr bool isPathOrSlash(char16_t c)
{
    return isPathCharacter(c) || c == u'/';
}
constexpr bool isQueryCharacter(char16_t c)
{
    return isPathCharacter(c) || c == u'/' || c == u'?';
}
constexpr bool isUserInfoCharacter(char16_t c)
{
    return isUnreserved(c) || isSubDelimiter(c) || c == u':';
}
constexpr bool isRegNameCharacter(char16_t c)
{
    return isUnreserved(c) || isSubDelimiter(c);
}

template <class Allowed>
bool hasOnly(QStringView text, Allowed allowed)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            if (i + 2 >= text.size() || !isAsciiHexDigit(text[i + 1].unicode())
                || !isAsciiHexDigit(text[i + 2].unicode()))
                return false;
            i += 2;
            continue;
        }
        if (!allowed(c))
            return false;
    }
    return true;
}

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !isAlpha(text.front().unicode()))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!isAlpha(u) && !isDigit(u) && u != u'+' && u != u'-' && u != u'.')
            return false;
    }
    return true;
}

bool isIPv4Address(QStringView text)
{
    const QList<QStringView> octets = text.split(u'.');
    if (octets.size() != 4)
        return false;
    for (QStringView octet : octets) {
        if (octet.isEmpty() || octet.size() > 3 || (octet.size() > 1 && octet.front() == u'0'))
            return false;
        int value = 0;
        for (QChar c : octet) {
            if (!isDigit(c.unicode()))
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
    }
    return true;
}

// Counts the 16-bit pieces of one side of an IPv6 address; an IPv4 tail counts as two.
bool countIPv6Pieces(QStringView side, bool allowIPv4Tail, int &count)
{
    count = 0;
    if (side.isEmpty())
        return true;
    const QList<QStringView> pieces = side.split(u':');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QStringView piece = pieces[i];
        if (allowIPv4Tail && i == pieces.size() - 1 && piece.contains(u'.')) {
            if (!isIPv4Address(piece))
                return false;
            count += 2;
            continue;
        }
        if (piece.isEmpty() || piece.size() > 4)
            return false;
        for (QChar c : piece) {
            if (!isAsciiHexDigit(c.unicode()))
                return false;
        }
        ++count;
    }
    return true;
}

bool isIPv6Address(QStringView text)
{
    const qsizetype gap = text.indexOf(u"::");
    int left = 0;
    int right = 0;
    if (gap < 0)
        return countIPv6Pieces(text, true, left) && left == 8;
    if (text.indexOf(u"::", gap + 1) >= 0)
        return false;
    return countIPv6Pieces(text.left(gap), false, left) && countIPv6Pieces(text.mid(gap + 2), true, right)
           && left + right <= 7;
}

bool isIPFuture(QStringView text)
{
    // "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    if (text.size() < 4 || (text.front() != u'v' && text.front() != u'V'))
        return false;
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 2 || dot == text.size() - 1)
        return false;
    for (QChar c : text.mid(1, dot - 1)) {
        if (!isAsciiHexDigit(c.unicode()))
            return false;
    }
    for (QChar c : text.mid(dot + 1)) {
        if (!isUserInfoCharacter(c.unicode()))
            return false;
    }
    return true;
}

struct UriComponents {
    std::optional<QStringView> scheme;
    bool hasUserInfo = false;
    std::optional<QStringView> host; // absent without an authority; brackets kept
};

std::optional<UriComponents> parseUriReference(QStringView text)
{
    UriComponents components;
    QStringView rest = text;

    // A ":" before any "/", "?" or "#" ends a scheme; in a relative reference the first
    // segment may not hold one.
    qsizetype delimiter = 0;
    while (delimiter < rest.size() && rest[delimiter] != u':' && rest[delimiter] != u'/' && rest[delimiter] != u'?'
           && rest[delimiter] != u'#')
        ++delimiter;
    if (delimiter < rest.size() && rest[delimiter] == u':') {
        if (!isScheme(rest.left(delimiter)))
            return std::nullopt;
        components.scheme = rest.left(delimiter);
        rest = rest.mid(delimiter + 1);
    }

    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        if (!hasOnly(rest.mid(hash + 1), isQueryCharacter))
            return std::nullopt;
        rest = rest.left(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        if (!hasOnly(rest.mid(question + 1), isQueryCharacter))
            return std::nullopt;
        rest = rest.left(question);
    }

    if (!rest.startsWith(u"//"))
        return hasOnly(rest, isPathOrSlash) ? std::optional(components) : std::nullopt;

    rest = rest.mid(2);
    const qsizetype slash = rest.indexOf(u'/');
    QStringView authority = slash < 0 ? rest : rest.left(slash);
    if (slash >= 0 && !hasOnly(rest.mid(slash), isPathOrSlash))
        return std::nullopt;

    if (const qsizetype at = authority.indexOf(u'@'); at >= 0) {
        if (!hasOnly(authority.left(at), isUserInfoCharacter))
            return std::nullopt;
        components.hasUserInfo = true;
        authority = authority.mid(at + 1);
    }

    QStringView port;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        const QStringView literal = authority.mid(1, close - 1);
        if (!isIPv6Address(literal) && !isIPFuture(literal))
            return std::nullopt;
        components.host = authority.left(close + 1);
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (after.front() != u':')
                return std::nullopt;
            port = after.mid(1);
        }
    } else {
        const qsizetype colon = authority.indexOf(u':');
        const QStringView host = colon < 0 ? authority : authority.left(colon);
        if (!hasOnly(host, isRegNameCharacter))
            return std::nullopt;
        components.host = host;
        if (colon >= 0)
            port = authority.mid(colon + 1);
    }
    for (QChar c : port) {
        if (!isDigit(c.unicode()))
            return std::nullopt;
    }
    return components;
}

bool passesLinkTests(const QString &variant)
{
    if (hasControlCharacters(variant))
        return false;
    const QString escaped = escapingStrayPercents(variant);
    const auto components = parseUriReference(escaped);
    if (!components || components->hasUserInfo)
        return false;
    if (!components->scheme)
        return false;
    const QString scheme = components->scheme->toString().toLower();
    if (scheme != u"https" && scheme != u"http")
        return false;
    if (!components->host || components->host->isEmpty())
        return false;
    // The authority test reads the text as it stands, before the escaping. A reference that
    // parsed with a scheme and a host always forms a URL, so nothing further is checked.
    return isValidGroundingHost(variant);
}

} // namespace

bool hasControlCharacters(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

bool hasPercentEscape(const QString &text)
{
    if (!text.contains(u'%'))
        return false;
    const QList<QStringView> characters = graphemes(text);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (isCharacter(characters[i], u'%') && isEscapeAt(characters, i))
            return true;
    }
    return false;
}

QString escapingStrayPercents(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    const QList<QStringView> characters = graphemes(text);
    QString result;
    result.reserve(text.size() + 8);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (isCharacter(characters[i], u'%') && !isEscapeAt(characters, i))
            result.append(u"%25");
        else
            result.append(characters[i]);
    }
    return result;
}

bool isValidGroundingHost(const QString &urlText)
{
    const QList<QStringView> characters = graphemes(urlText);
    qsizetype start = -1;
    for (qsizetype i = 0; i + 2 < characters.size(); ++i) {
        if (isCharacter(characters[i], u':') && isCharacter(characters[i + 1], u'/')
            && isCharacter(characters[i + 2], u'/')) {
            start = i + 3;
            break;
        }
    }
    if (start < 0)
        return false;
    qsizetype end = start;
    while (end < characters.size() && !isCharacter(characters[end], u'/') && !isCharacter(characters[end], u'?')
           && !isCharacter(characters[end], u'#'))
        ++end;
    const QList<QStringView> authority = characters.mid(start, end - start);
    if (authority.isEmpty())
        return false;
    for (QStringView c : authority) {
        if (isCharacter(c, u'@'))
            return false;
    }

    const auto allNumeric = [](const QList<QStringView> &port) {
        if (port.isEmpty())
            return false;
        for (QStringView c : port) {
            if (!isNumericCharacter(c))
                return false;
        }
        return true;
    };

    if (isCharacter(authority.front(), u'[')) {
        qsizetype close = -1;
        for (qsizetype i = 0; i < authority.size(); ++i) {
            if (isCharacter(authority[i], u']')) {
                close = i;
                break;
            }
        }
        if (close < 0)
            return false;
        if (close == authority.size() - 1)
            return true;
        if (!isCharacter(authority[close + 1], u':'))
            return false;
        return allNumeric(authority.mid(close + 2));
    }

    qsizetype colon = -1;
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (!isCharacter(authority[i], u':'))
            continue;
        if (colon >= 0)
            return false; // three or more pieces
        colon = i;
    }
    if (colon < 0)
        return true;
    return allNumeric(authority.mid(colon + 1));
}

namespace {

// The tests on the text as given; the text with its stray percent signs escaped when they pass.
std::optional<QString> checkedGroundingURL(const QString &text)
{
    if (text.isEmpty() || text.toUtf8().size() > maximumURLBytes)
        return std::nullopt;

    // The text and each layer of percent-decoding under it; every layer must pass, so
    // nothing can hide beneath an escape.
    QList<QString> variants{text};
    int decodings = 0;
    while (decodings < maximumDecodingRounds) {
        const QString &current = variants.last();
        if (!hasPercentEscape(current)) // also false under 3 characters
            break;
        auto decoded = percentDecoded(current);
        if (!decoded)
            return std::nullopt;
        variants.append(std::move(*decoded));
        ++decodings;
    }
    if (decodings == maximumDecodingRounds && hasPercentEscape(variants.last()))
        return std::nullopt;

    for (const QString &variant : variants) {
        if (!passesLinkTests(variant))
            return std::nullopt;
    }
    return escapingStrayPercents(text);
}

} // namespace

std::optional<QString> sanitizedGroundingURL(const QString &text)
{
    auto link = checkedGroundingURL(text);
    // Escaping can make a link up to three times longer and adds a layer of encoding, so the
    // result must pass on its own: a link kept now is kept again when it is read back.
    if (link && *link != text && checkedGroundingURL(*link) != link)
        return std::nullopt;
    return link;
}

} // namespace tessary
