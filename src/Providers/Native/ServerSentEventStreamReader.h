#pragma once

#include "NativeStreamReader.h"
#include "ServerSentEventDecoder.h"

namespace tessary {

// The read loop of a reply framed as server-sent events (lines of at most 262,144 bytes,
// events of at most 1,048,576): each chunk's complete payloads go to handlePayload in order,
// with a cancellation check before each, until one ends the reply. Nothing after that is
// read, neither the rest of its chunk nor later chunks. A reply ends only at its end event:
// a body that stops before it was cut short, whatever it said.
class ServerSentEventStreamReader : public NativeStreamReader {
public:
    bool append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation) final;
    // Always throws ProviderTransportError::malformedFrame.
    [[noreturn]] void endOfBody(const EventSink &sink) final;

    bool isDone() const { return m_done; }

protected:
    // True once the payload finished the reply. Throws what ends the reply with a failure.
    virtual bool handlePayload(QByteArrayView payload, const EventSink &sink) = 0;

private:
    ServerSentEventDecoder m_decoder;
    bool m_done = false;
};

} // namespace tessary
