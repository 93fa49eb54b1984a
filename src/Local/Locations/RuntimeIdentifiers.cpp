/*
 * Checks identifiers by length, allowed characters and the shape of their "/"-separated pieces,
 * and changes nothing in them. Both public checks measure UTF-8 bytes first and share
 * hasOnlyAllowedScalars, each with its own set of extra punctuation.
 */
#include "RuntimeIdentifiers.h"

#include "UnicodeText.h"

#include <QChar>
#include <QList>

namespace tessary {

namespace {

constexpr qsizetype maximumIdentifierBytes = 200;

// False for a lone surrogate or any scalar outside the letters, marks, numbers and `extra`.
bool hasOnlyAllowedScalars(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        char32_t scalar = unit.unicode();
        if (unit.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            // The two halves are judged as one scalar, and the extra step of `i` skips the second
            // half, which would otherwise be refused as a lone one.
            scalar = QChar::surrogateToUcs4(unit, text[i + 1]);
            ++i;
        } else if (unit.isLowSurrogate()) {
            return false;
        }
        // `extra` is searched for ASCII only, since a QChar cannot hold a scalar above 0xFFFF.
        if (!unicodetext::isLetterMarkOrNumber(scalar) && !(scalar < 0x80 && extra.contains(QChar(scalar))))
            return false;
    }
    return true;
}

// Counts without converting: "é" is 2 bytes, a scalar from U+0800 to U+FFFF outside the surrogates
// is 3. A lone surrogate counts 2 here and is refused by the scalar check afterwards.
qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isSurrogate(c))
            bytes += 2; // a pair makes four
        else
            bytes += 3;
    }
    return bytes;
}

bool hasDisallowedRepositoryCharacter(QStringView piece)
{
    return !hasOnlyAllowedScalars(piece, u"._-");
}

bool hasDisallowedModelIDCharacter(QStringView text)
{
    return !hasOnlyAllowedScalars(text, u"._:/-");
}

} // namespace

bool isValidHuggingFaceRepositoryID(QStringView text)
{
    if (text.isEmpty() || utf8Length(text) > maximumIdentifierBytes)
        return false;
    const QList<QStringView> pieces = text.split(u'/');
    // "name" gives one piece and "a/b/c" three; both are refused.
    if (pieces.size() != 2)
        return false;
    for (const QStringView piece : pieces) {
        if (piece.isEmpty() || piece == u"." || piece == u".." || piece.startsWith(u'-'))
            return false;
        if (hasDisallowedRepositoryCharacter(piece))
            return false;
    }
    return true;
}

bool isValidLocalModelID(QStringView text)
{
    if (text.isEmpty() || utf8Length(text) > maximumIdentifierBytes)
        return false;
    // Only the start of the whole identifier is tested, so "a/-b" passes here, unlike in a
    // repository ID.
    if (text.startsWith(u'-'))
        return false;
    if (hasDisallowedModelIDCharacter(text))
        return false;
    // Splitting keeps empty pieces, so "/a", "a/" and "a//b" are all refused by the test for an
    // empty one.
    for (const QStringView piece : text.split(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            return false;
    }
    return true;
}

} // namespace tessary
