/*
 * Converts between JSON values or text and stricter types, accepting one exact form where Qt's own
 * parsers are more lenient. Malformed JSON text throws, while the other readers return nothing and
 * leave the error to the caller.
 */
#include "JsonCoding.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace tessary::json {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text)
{
    // The shape is checked by hand because QUuid::fromString() also takes other forms, such as one
    // in braces.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPosition = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPosition) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

std::optional<QByteArray> decodeStrictBase64(QByteArrayView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    // "QQ==" decodes to "A" and encodes back the same. "QR==" differs only in unused bits and is
    // refused below.
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    // Canonical form only: the same bytes must encode back to the same text.
    if (result.decoded.toBase64() != text)
        return std::nullopt;
    return std::move(result.decoded);
}

QJsonValue parseJson(QByteArrayView text, bool allowFragments)
{
    QJsonParseError error{};
    if (allowFragments) {
        QByteArray wrapped;
        wrapped.reserve(text.size() + 2);
        // In brackets a bare value such as 5 becomes the array [5]. The size check then refuses
        // "1,2", which would give two elements, and empty text, which gives none.
        wrapped.append('[').append(text.data(), text.size()).append(']');
        const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
        if (error.error == QJsonParseError::NoError && document.isArray() && document.array().size() == 1)
            return document.array().at(0);
    } else {
        // Read in place: the document keeps nothing of the text.
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
        if (error.error == QJsonParseError::NoError) {
            if (document.isObject())
                return document.object();
            return document.array();
        }
    }
    throw JsonCodingError(JsonCodingError::Kind::dataCorrupted, QString(),
                          QStringLiteral("The given data was not valid JSON."));
}

std::optional<std::int64_t> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Up to 9.0e15, just below 2^53, a double holds every whole number exactly. So 3.0 gives 3,
    // while 3.5 and larger values give nothing.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return std::int64_t(number);
}

} // namespace tessary::json
