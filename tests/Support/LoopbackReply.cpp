#include "LoopbackReply.h"

#include <limits>
#include <utility>

namespace tessary::test {

namespace {

QByteArray standardReason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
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
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool hasHeader(const QList<QPair<QByteArray, QByteArray>> &headers, QByteArrayView name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

LoopbackReply::LoopbackReply(int status)
    : m_status(status)
{}

LoopbackReply LoopbackReply::text(int status, QByteArray body, QByteArray contentType)
{
    LoopbackReply reply(status);
    reply.header("Content-Type", std::move(contentType)).body(std::move(body));
    return reply;
}

LoopbackReply LoopbackReply::json(int status, QByteArray body)
{
    return text(status, std::move(body), "application/json");
}

LoopbackReply LoopbackReply::redirect(int status, QByteArray location)
{
    LoopbackReply reply(status);
    reply.header("Location", std::move(location));
    return reply;
}

LoopbackReply LoopbackReply::eventStream(QList<QByteArray> events, Delay pace)
{
    LoopbackReply reply(200);
    reply.header("Content-Type", "text/event-stream").header("Cache-Control", "no-cache").chunked().pace(pace);
    for (auto &event : events)
        reply.part(std::move(event));
    return reply;
}

LoopbackReply LoopbackReply::raw(QByteArray bytes)
{
    LoopbackReply reply;
    reply.m_raw = std::move(bytes);
    return reply;
}

LoopbackReply LoopbackReply::stall()
{
    LoopbackReply reply;
    reply.m_cut = Cut::stall;
    reply.m_cutAfter = -1;
    return reply;
}

LoopbackReply LoopbackReply::drop()
{
    LoopbackReply reply;
    reply.m_cut = Cut::drop;
    reply.m_cutAfter = -1;
    return reply;
}

LoopbackReply &LoopbackReply::reason(QByteArray phrase)
{
    m_reason = std::move(phrase);
    return *this;
}

LoopbackReply &LoopbackReply::header(QByteArray name, QByteArray value)
{
    m_headers.append({std::move(name), std::move(value)});
    return *this;
}

LoopbackReply &LoopbackReply::body(QByteArray bytes)
{
    m_parts = {Write{std::move(bytes), Delay(0)}};
    return *this;
}

LoopbackReply &LoopbackReply::part(QByteArray bytes, Delay before)
{
    m_parts.append(Write{std::move(bytes), before});
    return *this;
}

LoopbackReply &LoopbackReply::chunked()
{
    m_chunked = true;
    return *this;
}

LoopbackReply &LoopbackReply::pace(Delay delay)
{
    m_pace = delay;
    return *this;
}

LoopbackReply &LoopbackReply::delay(Delay delay)
{
    m_delay = delay;
    return *this;
}

LoopbackReply &LoopbackReply::contentLength(qint64 length)
{
    m_announcedLength = length;
    return *this;
}

LoopbackReply &LoopbackReply::noContentLength()
{
    m_noLength = true;
    return *this;
}

LoopbackReply &LoopbackReply::splitWrites(qsizetype pieceBytes)
{
    m_splitBytes = pieceBytes;
    return *this;
}

LoopbackReply &LoopbackReply::stallAfter(qint64 bodyBytes)
{
    m_cut = Cut::stall;
    m_cutAfter = qMax<qint64>(0, bodyBytes);
    return *this;
}

LoopbackReply &LoopbackReply::dropAfter(qint64 bodyBytes)
{
    m_cut = Cut::drop;
    m_cutAfter = qMax<qint64>(0, bodyBytes);
    return *this;
}

LoopbackReply &LoopbackReply::closeConnection()
{
    m_close = true;
    return *this;
}

QByteArray LoopbackReply::head() const
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status) + ' '
                      + (m_reason.isEmpty() ? standardReason(m_status) : m_reason) + "\r\n";
    for (const auto &[name, value] : m_headers)
        head += name + ": " + value + "\r\n";
    if (m_chunked && !hasHeader(m_headers, "Transfer-Encoding"))
        head += "Transfer-Encoding: chunked\r\n";
    if (!hasHeader(m_headers, "Content-Length")) {
        if (m_announcedLength) {
            head += "Content-Length: " + QByteArray::number(*m_announcedLength) + "\r\n";
        } else if (!m_chunked && !m_noLength) {
            qint64 length = 0;
            for (const auto &part : m_parts)
                length += part.bytes.size();
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
    }
    if ((m_close || m_noLength) && !hasHeader(m_headers, "Connection"))
        head += "Connection: close\r\n";
    return head + "\r\n";
}

LoopbackReply::Plan LoopbackReply::plan() const
{
    Plan plan;
    QList<Write> body;
    if (m_raw) {
        body.append(Write{*m_raw, m_delay});
    } else {
        for (qsizetype i = 0; i < m_parts.size(); ++i) {
            const Write &part = m_parts[i];
            if (m_chunked && part.bytes.isEmpty())
                continue; // an empty chunk would end the body
            const Delay before = part.before.count() > 0 ? part.before : (i > 0 ? m_pace : Delay(0));
            QByteArray bytes =
                m_chunked ? QByteArray::number(part.bytes.size(), 16) + "\r\n" + part.bytes + "\r\n" : part.bytes;
            body.append(Write{std::move(bytes), before});
        }
        if (m_chunked)
            body.append(Write{"0\r\n\r\n", Delay(0)});
    }

    // Cut the body after the asked number of bytes; -1 cuts before the head.
    const bool cut = m_cut != Cut::none;
    if (cut && m_cutAfter < 0) {
        plan.ending = m_cut == Cut::stall ? Ending::stall : Ending::close;
        if (m_delay.count() > 0)
            plan.writes.append(Write{QByteArray(), m_delay});
        return plan;
    }
    if (!m_raw)
        plan.writes.append(Write{head(), m_delay});
    qint64 budget = cut ? m_cutAfter : std::numeric_limits<qint64>::max();
    for (Write &write : body) {
        if (budget <= 0)
            break;
        if (write.bytes.size() > budget)
            write.bytes.truncate(budget);
        budget -= write.bytes.size();
        plan.writes.append(std::move(write));
    }

    if (cut)
        plan.ending = m_cut == Cut::stall ? Ending::stall : Ending::close;
    else if (m_raw || m_close || m_noLength)
        plan.ending = Ending::close;

    if (m_splitBytes > 0) {
        QList<Write> split;
        for (const Write &write : std::as_const(plan.writes)) {
            for (qsizetype at = 0; at < write.bytes.size(); at += m_splitBytes)
                split.append(Write{write.bytes.mid(at, m_splitBytes), at == 0 ? write.before : Delay(0)});
        }
        plan.writes = std::move(split);
    }
    return plan;
}

} // namespace tessary::test
