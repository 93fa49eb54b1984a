#pragma once

#include "NativeStreamReader.h"
#include "ServerSentEventDecoder.h"

namespace tessary {

// The read loop of a reply framed as server-sent events (lines of at most 262,144 bytes,
// events of at most 1,048,576): each chunk's complete payloads go to handlePayload in order,
// with a cancellation check before each, until one ends the reply. Nothing after that is
// read, neither the rest of its chunk nor later chunks.
class ServerSentEventStreamReader : public NativeStreamReader {
public:
    bool append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation) final;

    bool isDone() const { return m_done; }

protected:
    // True once the payload finished the reply. Throws what ends the reply with a failure.
    virtual bool handlePayload(QByteArrayView payload, const EventSink &sink) = 0;

    const ServerSentEventDecoder &decoder() const { return m_decoder; }
    // For a reply that the end of its body completes.
    void markDone() { m_done = true; }

private:
    ServerSentEventDecoder m_decoder;
    bool m_done = false;
};

} // namespace tessary
