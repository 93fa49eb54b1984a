#pragma once

#include "ProviderError.h"
#include "ProviderTransportError.h"

#include <QByteArrayView>
#include <QList>

namespace tessary::test {

// Feeds a native provider's stream reader the chunks as the transport would, then the end of
// the body unless the reader said it was done, and records how the read ended in `outcome`
// (any type with `done`, `transportError` and `providerError`).
template <typename Reader, typename Sink, typename Outcome>
void readNativeStream(Reader &reader, const QList<QByteArrayView> &chunks, const Sink &sink, Outcome &outcome)
{
    try {
        for (QByteArrayView chunk : chunks) {
            if (reader.append(chunk, sink, {})) {
                outcome.done = true;
                break;
            }
        }
        if (!outcome.done)
            reader.endOfBody(sink);
    } catch (const ProviderTransportError &error) {
        outcome.transportError = error.errorCase();
    } catch (const ProviderError &error) {
        outcome.providerError = error;
    }
}

} // namespace tessary::test
