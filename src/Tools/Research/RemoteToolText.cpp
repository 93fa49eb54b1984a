/*
 * Trims text, filters result links, builds query strings and serializes payloads for the research
 * tools.
 */
#include "RemoteToolText.h"

#include "ToolExecutionError.h"

#include <QJsonDocument>

namespace tessary {

std::optional<QString> trimmedNonEmpty(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QUrl> acceptedResultLink(const QString &text)
{
    // Counts bytes, not characters: 1500 letters "é" take 3000 bytes and are refused.
    if (text.toUtf8().size() > maximumResultLinkBytes)
        return std::nullopt;
    // The scheme as written: "HTTPS:" is refused like "http:".
    if (!text.startsWith(u"https:"))
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QUrl urlAppendingQueryItems(const QUrl &endpoint, const QList<QPair<QString, QString>> &items)
{
    if (endpoint.isEmpty() || !endpoint.isValid())
        throw ToolExecutionError::invalidResponse();
    QByteArray query = endpoint.query(QUrl::FullyEncoded).toUtf8();
    for (const auto &[name, value] : items) {
        // An endpoint query "a=1" and an item b with the value "x&y" give "a=1&b=x%26y"; without
        // an earlier query there is no leading "&".
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl url = endpoint;
    // The text is already encoded, and strict mode keeps it so. Decoded mode would turn "%26" into
    // "%2526".
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        throw ToolExecutionError::invalidResponse();
    return url;
}

QString encodedPayloadText(const QJsonObject &payload)
{
    const QByteArray bytes = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    if (!QByteArrayView(bytes).isValidUtf8())
        throw ToolExecutionError::invalidResponse();
    return QString::fromUtf8(bytes);
}

} // namespace tessary
