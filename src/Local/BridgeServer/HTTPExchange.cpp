#include "HTTPExchange.h"

#include "HTTPServerConnection.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tessary {

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}

HTTPExchange::HTTPExchange(HTTPHead head, QByteArray body, HTTPServerConnection *connection,
                           std::shared_ptr<HTTPBodyBudget> budget, qint64 reservedBytes, bool reservedLarge)
    : QObject(connection)
    , m_head(std::move(head))
    , m_body(std::move(body))
    , m_connection(connection)
    , m_budget(std::move(budget))
    , m_reservedBytes(reservedBytes)
    , m_reservedLarge(reservedLarge)
{}

HTTPExchange::~HTTPExchange()
{
    if (m_budget)
        m_budget->release(m_reservedBytes, m_reservedLarge);
}

void HTTPExchange::respond(int status, const QByteArray &contentType, const QByteArray &body, const Headers &headers)
{
    if (m_finished || m_streaming || m_clientGone || !m_connection)
        return;
    m_finished = true;
    m_connection->writeWholeReply(status, contentType, body, headers);
}

void HTTPExchange::respondJSON(int status, const QJsonValue &body)
{
    const QByteArray text = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    respond(status, "application/json", text);
}

void HTTPExchange::respondError(int status, const QString &message, const QString &code)
{
    respondJSON(status, QJsonObject{{QStringLiteral("error"), message}, {QStringLiteral("code"), code}});
}

bool HTTPExchange::allowsOnly(const char *allowed)
{
    if (m_head.method == allowed)
        return true;
    respond(405, "application/json", R"({"error":"Method not allowed.","code":"method_not_allowed"})",
            {{"Allow", allowed}});
    return false;
}

void HTTPExchange::beginStream(int status, const QByteArray &contentType, const Headers &headers)
{
    if (m_finished || m_streaming || m_clientGone || !m_connection)
        return;
    m_streaming = true;
    m_connection->writeStreamHead(status, contentType, headers);
}

bool HTTPExchange::write(QByteArrayView bytes)
{
    if (!m_streaming || m_finished || m_clientGone || !m_connection)
        return false;
    if (!bytes.isEmpty())
        m_connection->writeChunk(bytes);
    return true;
}

void HTTPExchange::flush()
{
    if (m_connection && !m_clientGone)
        m_connection->flush();
}

void HTTPExchange::endStream()
{
    if (!m_streaming || m_finished || m_clientGone || !m_connection)
        return;
    m_finished = true;
    m_connection->writeStreamEnd();
}

void HTTPExchange::drop()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_connection)
        m_connection->dropConnection();
}

qint64 HTTPExchange::pendingBytes() const
{
    return m_connection ? m_connection->pendingBytes() : 0;
}

void HTTPExchange::markClientGone()
{
    if (m_clientGone || m_finished)
        return;
    m_clientGone = true;
    Q_EMIT clientGone();
}

} // namespace tessary
