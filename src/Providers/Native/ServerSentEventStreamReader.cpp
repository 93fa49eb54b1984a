#include "ServerSentEventStreamReader.h"

#include "ProviderTransportError.h"

namespace tessary {

bool ServerSentEventStreamReader::append(QByteArrayView chunk, const EventSink &sink,
                                         const CancellationToken &cancellation)
{
    if (m_done)
        return true;
    const QList<QByteArray> payloads = m_decoder.append(chunk);
    for (const QByteArray &payload : payloads) {
        cancellation.throwIfCancelled();
        if (handlePayload(payload, sink)) {
            m_done = true;
            return true;
        }
    }
    return false;
}

void ServerSentEventStreamReader::endOfBody(const EventSink &)
{
    throw ProviderTransportError::malformedFrame();
}

} // namespace tessary
