#include "StreamFraming.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace tessary::test {

QByteArray sseEvent(QByteArrayView payload, QByteArrayView name, QByteArrayView lineEnd)
{
    QByteArray event;
    if (!name.isEmpty())
        event += "event: " + name.toByteArray() + lineEnd.toByteArray();
    event += "data: " + payload.toByteArray() + lineEnd.toByteArray() + lineEnd.toByteArray();
    return event;
}

QByteArray sseEvent(const QJsonObject &payload, QByteArrayView name, QByteArrayView lineEnd)
{
    return sseEvent(QJsonDocument(payload).toJson(QJsonDocument::Compact), name, lineEnd);
}

QByteArray sse(std::initializer_list<const char *> payloads)
{
    QByteArray body;
    for (const char *payload : payloads)
        body += sseEvent(j(payload));
    return body;
}

QList<QByteArray> sseEvents(std::initializer_list<const char *> payloads)
{
    QList<QByteArray> events;
    for (const char *payload : payloads)
        events.append(sseEvent(j(payload)));
    return events;
}

LoopbackReply cutReply(const QByteArray &body, qsizetype cut, const QByteArray &contentType)
{
    LoopbackReply reply(200);
    reply.header("Content-Type", contentType).chunked();
    for (qsizetype at = 0; at < body.size(); at += cut)
        reply.part(body.mid(at, cut));
    return reply;
}

LoopbackReply cutEvents(const QList<QByteArray> &events, qsizetype cut)
{
    return cutReply(events.join(), cut, "text/event-stream");
}

LoopbackReply ndjsonReply(const QList<QByteArray> &lines, qsizetype cut, const QByteArray &lineEnd)
{
    QByteArray body;
    for (const QByteArray &line : lines)
        body += line + lineEnd;
    if (cut > 0)
        return cutReply(body, cut, "application/x-ndjson");
    LoopbackReply reply(200);
    reply.header("Content-Type", "application/x-ndjson").chunked();
    for (const QByteArray &line : lines)
        reply.part(line + lineEnd);
    return reply;
}

QList<QByteArrayView> slices(QByteArrayView body, qsizetype size)
{
    QList<QByteArrayView> pieces;
    for (qsizetype at = 0; at < body.size(); at += size)
        pieces.append(body.sliced(at, qMin(size, body.size() - at)));
    return pieces;
}

QList<QByteArrayView> randomSlices(QByteArrayView body, quint32 seed, qsizetype smallest, qsizetype largest)
{
    QRandomGenerator random(seed);
    QList<QByteArrayView> pieces;
    for (qsizetype at = 0; at < body.size();) {
        const qsizetype size =
            qMin(smallest + qsizetype(random.bounded(quint64(largest - smallest + 1))), body.size() - at);
        pieces.append(body.sliced(at, size));
        at += size;
    }
    return pieces;
}

} // namespace tessary::test
