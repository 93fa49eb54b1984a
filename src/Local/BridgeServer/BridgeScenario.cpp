#include "BridgeScenario.h"

#include "HTTPExchange.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace tessary {

namespace {

constexpr qsizetype loggedBodyBytes = 65'536;

} // namespace

BridgeScenario::BridgeScenario(QJsonObject script)
    : m_script(std::move(script))
{}

void BridgeScenario::replace(QJsonObject script)
{
    m_script = std::move(script);
    m_used.clear();
}

std::optional<QJsonObject> BridgeScenario::next(const QString &endpoint)
{
    const QJsonValue entry = m_script.value(endpoint);
    if (entry.isObject())
        return entry.toObject();
    if (!entry.isArray() || entry.toArray().isEmpty())
        return std::nullopt;
    const QJsonArray replies = entry.toArray();
    const int index = m_used.value(endpoint);
    m_used.insert(endpoint, index + 1);
    return replies.at(std::min<qsizetype>(index, replies.size() - 1)).toObject();
}

void BridgeScenario::record(const HTTPExchange &exchange)
{
    QJsonObject entry{{QStringLiteral("method"), QString::fromLatin1(exchange.method())},
                      {QStringLiteral("path"), exchange.path()},
                      {QStringLiteral("query"), exchange.head().query().toString(QUrl::FullyDecoded)}};
    if (!exchange.body().isEmpty())
        entry.insert(QStringLiteral("body"), QString::fromUtf8(exchange.body().left(loggedBodyBytes)));
    m_log.append(entry);
}

QByteArray BridgeScenario::body(const QJsonObject &reply, QByteArray *contentType)
{
    QByteArray type;
    QByteArray bytes;
    if (reply.contains(QStringLiteral("json"))) {
        const QJsonValue json = reply.value(QStringLiteral("json"));
        if (json.isObject())
            bytes = QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
        else if (json.isArray())
            bytes = QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
        else
            bytes = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact).chopped(1).sliced(1);
        type = "application/json";
    } else if (reply.contains(QStringLiteral("text"))) {
        bytes = reply.value(QStringLiteral("text")).toString().toUtf8();
        type = "text/plain; charset=utf-8";
    } else if (reply.contains(QStringLiteral("base64"))) {
        bytes = QByteArray::fromBase64(reply.value(QStringLiteral("base64")).toString().toLatin1());
        type = "application/octet-stream";
    } else if (reply.contains(QStringLiteral("bytes"))) {
        const qsizetype count =
            qsizetype(std::clamp(reply.value(QStringLiteral("bytes")).toDouble(), 0.0, 67'108'864.0));
        bytes = QByteArray(count, 'x');
        type = "application/json";
    }
    if (contentType)
        *contentType = type;
    return bytes;
}

void BridgeScenario::answer(HTTPExchange *exchange, const QJsonObject &reply)
{
    const QString mode = reply.value(QStringLiteral("answer")).toString();
    if (mode == u"none")
        return;
    if (mode == u"drop") {
        exchange->drop();
        return;
    }
    QByteArray contentType;
    const QByteArray bytes = body(reply, &contentType);
    HTTPExchange::Headers headers;
    const QJsonObject extra = reply.value(QStringLiteral("headers")).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
    const int status = reply.value(QStringLiteral("status")).toInt(200);
    const int delay = reply.value(QStringLiteral("delay_ms")).toInt(0);
    if (delay <= 0) {
        exchange->respond(status, contentType, bytes, headers);
        return;
    }
    QTimer::singleShot(delay, exchange, [exchange, status, contentType, bytes, headers] {
        exchange->respond(status, contentType, bytes, headers);
    });
}

} // namespace tessary
