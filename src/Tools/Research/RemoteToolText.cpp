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

QString truncatedUTF8(const QString &text, qsizetype limit)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= limit)
        return text;
    const QByteArrayView head = QByteArrayView(utf8).first(qMax<qsizetype>(limit, 0));
    // The sequence the cut runs through, if any, becomes one replacement character (Qt's
    // decoder would give one per byte).
    qsizetype lead = head.size();
    while (lead > 0 && head.size() - lead < 4 && (quint8(head[lead - 1]) & 0xc0) == 0x80)
        --lead;
    if (lead > 0) {
        const quint8 first = quint8(head[lead - 1]);
        const qsizetype length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
        if (head.size() - (lead - 1) < length)
            return QString::fromUtf8(head.first(lead - 1)) + QChar(QChar::ReplacementCharacter);
    }
    return QString::fromUtf8(head);
}

std::optional<QUrl> acceptedResultLink(const QString &text)
{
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
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl url = endpoint;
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
