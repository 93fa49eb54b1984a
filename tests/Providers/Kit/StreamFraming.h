#pragma once

#include "LoopbackReply.h"
#include "SingleQuotedJSON.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>

#include <initializer_list>

namespace tessary::test {

// One server-sent event: "event: <name>" when a name is given, "data: <payload>" and a blank
// line, each line ended by `lineEnd` ("\n" or "\r\n", as the service frames them).
QByteArray sseEvent(QByteArrayView payload, QByteArrayView name = {}, QByteArrayView lineEnd = "\n");
// The same with the object as compact JSON.
QByteArray sseEvent(const QJsonObject &payload, QByteArrayView name = {}, QByteArrayView lineEnd = "\n");

// A server-sent event body: one "data:" event per payload (written as for j()).
QByteArray sse(std::initializer_list<const char *> payloads);
// The same events as separate chunks, for a LoopbackReply::eventStream.
QList<QByteArray> sseEvents(std::initializer_list<const char *> payloads);

// A chunked reply of these bytes, cut every `cut` bytes wherever that falls (inside a line
// end, an escape or a UTF-8 character), as real servers and proxies cut them.
LoopbackReply cutReply(const QByteArray &body, qsizetype cut, const QByteArray &contentType);
// Events joined, then cut as above, as a "text/event-stream".
LoopbackReply cutEvents(const QList<QByteArray> &events, qsizetype cut);

// A streamed reply of newline-delimited JSON as Ollama sends it, chunked: one chunk per line,
// or the body cut every `cut` bytes.
LoopbackReply ndjsonReply(const QList<QByteArray> &lines, qsizetype cut = 0,
                          const QByteArray &lineEnd = QByteArrayLiteral("\n"));

// A body as a transport may hand it to a reader: in pieces of `size` bytes, or of sizes from
// `smallest` to `largest` drawn with a fixed seed. The views point into `body`.
QList<QByteArrayView> slices(QByteArrayView body, qsizetype size);
QList<QByteArrayView> randomSlices(QByteArrayView body, quint32 seed, qsizetype smallest, qsizetype largest);

} // namespace tessary::test
