#pragma once

#include "AnthropicThinkingBlock.h"
#include "AnthropicToolAccumulator.h"
#include "ProviderError.h"
#include "ServerSentEventStreamReader.h"
#include "StreamedTextJoiner.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

struct AnthropicStreamEvent;

// The read loop of one streamed Anthropic Messages reply: text and thinking, tool calls
// assembled from their JSON fragments, running usage totals, the thinking blocks a later
// request of the turn must send back (as provider turn states), in-stream errors, and the
// end at "message_stop", which a reply must reach.
class AnthropicStreamReader final : public ServerSentEventStreamReader {
public:
    // `apiKey` is scrubbed from in-stream error messages.
    explicit AnthropicStreamReader(QString apiKey = {});

    // An "error" event as the user sees it; the key is replaced in its message before the
    // usual redaction. Without an error object: "Anthropic stream error".
    static ProviderError mapWireError(const std::optional<QString> &type, const std::optional<QString> &message,
                                      const QString &apiKey);

private:
    // True at "message_stop".
    bool handlePayload(QByteArrayView payload, const EventSink &sink) override;
    void handleBlockStart(std::int64_t index, const AnthropicStreamEvent &event, QByteArrayView payload,
                          const EventSink &sink);
    void handleBlockDelta(std::int64_t index, AnthropicStreamEvent &event, const EventSink &sink);
    void handleBlockStop(std::int64_t index, const EventSink &sink);
    void yieldUsage(const EventSink &sink) const;

    // A thinking or redacted block while it streams, kept until its stop to be sent back.
    struct OpenThinking {
        AnthropicThinkingBlock block;
        qsizetype bytes = 0;
        bool tooLarge = false;
    };

    StreamedReplyText m_text;
    AnthropicToolAccumulator m_tools;
    QHash<std::int64_t, OpenThinking> m_thinking;
    QString m_apiKey;
    std::int64_t m_inputTokens = 0;
    std::int64_t m_outputTokens = 0;
};

} // namespace tessary
