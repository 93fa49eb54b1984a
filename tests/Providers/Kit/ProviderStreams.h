#pragma once

#include "AsyncStream.h"
#include "Cancellation.h"
#include "InferenceEvent.h"
#include "ProviderError.h"
#include "StreamFraming.h"
#include "ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <exception>
#include <optional>

namespace tessary::test {

// A tool the model may call: "get_time", taking an empty object.
inline ToolDefinition timeTool()
{
    ToolDefinition tool;
    tool.function.name = QStringLiteral("get_time");
    tool.function.description = QStringLiteral("Current time");
    tool.function.parameters =
        JSONValue(JSONValue::Object{{QStringLiteral("type"), JSONValue(QStringLiteral("object"))}});
    return tool;
}

// One line per event, so a mismatch in a test reads as text.
inline QString describe(const InferenceEvent &event)
{
    const auto optional = [](const std::optional<QString> &text) { return text ? *text : QStringLiteral("-"); };
    switch (event.kind()) {
    case InferenceEvent::Kind::token:
        return QStringLiteral("token:") + event.text();
    case InferenceEvent::Kind::thinkingDelta:
        return QStringLiteral("thinking:") + event.text();
    case InferenceEvent::Kind::toolCallDelta: {
        const ToolCallDelta &delta = event.toolCallDeltaPayload();
        return QStringLiteral("delta:%1|%2|%3|%4")
            .arg(delta.index)
            .arg(optional(delta.id), optional(delta.name), optional(delta.arguments));
    }
    case InferenceEvent::Kind::toolCallCompleted: {
        const ToolCall &call = event.toolCall();
        return QStringLiteral("call:%1|%2|%3").arg(call.id, call.name, call.arguments);
    }
    case InferenceEvent::Kind::usage: {
        const ChatUsage &usage = event.usagePayload();
        return QStringLiteral("usage:%1/%2/%3")
            .arg(usage.promptTokens)
            .arg(usage.completionTokens)
            .arg(usage.totalTokens);
    }
    case InferenceEvent::Kind::grounding: {
        const GroundingMetadata &grounding = event.groundingPayload();
        QStringList urls = grounding.citations();
        for (const auto &result : grounding.searchResults())
            urls.append(QStringLiteral("result=") + result.url);
        return QStringLiteral("grounding:") + urls.join(u',');
    }
    case InferenceEvent::Kind::completed:
        return QStringLiteral("completed");
    default:
        return QStringLiteral("other");
    }
}

inline QStringList describe(const QList<InferenceEvent> &events)
{
    QStringList lines;
    for (const InferenceEvent &event : events)
        lines.append(describe(event));
    return lines;
}

// How a stream of events ended, with what it delivered.
struct StreamOutcome {
    QStringList events;
    std::optional<ProviderError> providerError;
    std::exception_ptr otherError;

    bool endedCleanly() const { return !providerError && !otherError; }
    std::optional<ProviderError::Case> errorCase() const
    {
        return providerError ? std::optional(providerError->errorCase()) : std::nullopt;
    }
};

inline QCoro::Task<StreamOutcome> collect(AsyncStream<InferenceEvent> stream, CancellationToken token = {})
{
    StreamOutcome outcome;
    try {
        while (auto event = co_await stream.next(token))
            outcome.events.append(describe(*event));
    } catch (const ProviderError &error) {
        outcome.providerError = error;
    } catch (...) {
        outcome.otherError = std::current_exception();
    }
    co_return outcome;
}

// The next event of a stream that the test keeps (to stop it later).
inline QCoro::Task<std::optional<InferenceEvent>> nextEvent(AsyncStream<InferenceEvent> *stream)
{
    co_return co_await stream->next();
}

// A task's value or its failure: QCoro::waitFor never returns when the task throws.
template <class T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    template <class E>
    std::optional<E> errorAs() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

template <class T>
QCoro::Task<TaskOutcome<T>> capture(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

template <class T>
TaskOutcome<T> waitForOutcome(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture(std::move(task)));
}

} // namespace tessary::test
