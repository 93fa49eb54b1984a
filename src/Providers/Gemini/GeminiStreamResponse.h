#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace tessary {

// One response of Gemini's GenerateContentResponse family, as far as the reader needs it.
// Optional fields are absent when missing or null; keys not declared are ignored.
struct GeminiStreamResponse {
    struct FunctionCall {
        std::optional<QString> id;
        QString name;
        // The text of "args" as it stands in the payload (checked JSON); absent when missing.
        std::optional<QByteArray> args;
    };
    struct Part {
        std::optional<QString> text;
        std::optional<bool> thought;
        std::optional<FunctionCall> functionCall;
        std::optional<QString> thoughtSignature;
    };
    struct Candidate {
        QList<Part> parts;
        std::optional<QString> finishReason;
    };
    struct Usage {
        std::optional<std::int64_t> promptTokenCount;
        std::optional<std::int64_t> candidatesTokenCount;
        std::optional<std::int64_t> totalTokenCount;
    };
    struct Detail {
        std::optional<QString> type; // "@type"
        std::optional<QString> retryDelay;
    };
    struct WireError {
        std::optional<std::int64_t> code;
        QString message;
        std::optional<QString> status;
        std::optional<QList<Detail>> details;
    };
    struct PromptFeedback {
        std::optional<QString> blockReason;
    };

    QList<Candidate> candidates;
    std::optional<Usage> usageMetadata;
    // Rare: kept apart, so the many small responses do not carry them.
    std::shared_ptr<const WireError> error;
    std::optional<PromptFeedback> promptFeedback;
};

// One event of the interaction family: {"event_type":…,"delta":{"type","text","content":{"text"}}}.
struct GeminiInteractionEvent {
    struct Delta {
        std::optional<QString> type;
        std::optional<QString> text;
        std::optional<QString> contentText; // "content"."text"
        bool hasContent = false;
    };
    std::optional<QString> eventType;
    std::optional<Delta> delta;
};

// What one event-stream payload holds: either family may arrive on the same stream.
using GeminiStreamPayload = std::variant<GeminiStreamResponse, GeminiInteractionEvent>;

} // namespace tessary
