#pragma once

#include "CohereStreamEvent.h"
#include "GroundingMetadata.h"
#include "IndexedToolCallAccumulator.h"
#include "ServerSentEventStreamReader.h"
#include "StreamedTextJoiner.h"

#include <QSet>
#include <QString>

namespace tessary {

// The read loop of one streamed Cohere reply: text, the tool plan as thinking, tool-call
// fragments merged by index, web citations gathered into grounding, usage, in-stream errors.
// The reply ends only at "message-end"; one whose finish reason says generation failed fails.
class CohereStreamReader final : public ServerSentEventStreamReader {
public:
    // `apiKey` is scrubbed from in-stream error messages.
    explicit CohereStreamReader(QString apiKey = {});

private:
    // True once the reply is finished.
    bool handlePayload(QByteArrayView payload, const EventSink &sink) override;
    void handleToolCall(const CohereStreamEvent &event, const EventSink &sink);
    void handleCitation(const CohereStreamEvent::Citation &citation, const EventSink &sink);
    void complete(const CohereStreamEvent &event, const EventSink &sink);

    QString m_apiKey;
    StreamedReplyText m_text;
    IndexedToolCallAccumulator m_toolCalls;
    QList<QString> m_citationURLs;
    QList<GroundingMetadata::SearchResult> m_searchResults;
    QSet<QString> m_takenURLs;
};

} // namespace tessary
