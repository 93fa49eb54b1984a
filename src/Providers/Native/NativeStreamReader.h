#pragma once

#include "Cancellation.h"
#include "InferenceEvent.h"

#include <QByteArrayView>

#include <functional>

namespace tessary {

// The read loop of one streamed reply of a native provider, without the network: body chunks
// in, events out. Failures are thrown (ProviderTransportError, ProviderError, CancelledError);
// events handed to the sink before a failure stay delivered.
class NativeStreamReader {
public:
    using EventSink = std::function<void(InferenceEvent &&)>;

    virtual ~NativeStreamReader() = default;

    // Handles one body chunk; true once the reply's end event finished it, after which the
    // rest of the body is not read. Throws CancelledError when `cancellation` is cancelled
    // between two events.
    virtual bool append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation) = 0;

    // The body ended before the end event: completes the reply (handing `completed` to the
    // sink) where the provider allows it, otherwise throws.
    virtual void endOfBody(const EventSink &sink) = 0;
};

} // namespace tessary
