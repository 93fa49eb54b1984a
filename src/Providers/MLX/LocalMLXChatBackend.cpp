/*
 * Runs each chat reply as one job of its own operation and turns the job's output frames into
 * stream events. streamWithTools creates the operation and the stream, starts produce as a task
 * and returns the stream. produce checks the request, awaits the launch configuration, runs the
 * job and closes the stream with finish or fail. The producer, the stop callbacks and the cleanup
 * share ownership of the operation, so it lives until the last of them lets go.
 */
#include "LocalMLXChatBackend.h"

#include "InferenceError.h"
#include "LocalMLXAdapter.h"
#include "OwnedMLXOperation.h"
#include "TaskHandle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tessary {

namespace {

using Continuation = AsyncStream<InferenceEvent>::Continuation;

// Refuses whatever the job cannot carry: jobMessages copies only role and content, so attachments
// or tool results would otherwise vanish in silence. A tool choice of kind none passes, since it
// asks for nothing.
bool isSupported(const QList<ChatMessage> &messages, const QString &model, const QList<ToolDefinition> &tools,
                 const std::optional<ToolChoice> &toolChoice, bool extendedThinking)
{
    if (model != LocalMLXAdapter::pilotModel() || !tools.isEmpty() || extendedThinking || messages.isEmpty())
        return false;
    if (toolChoice && toolChoice->kind() != ToolChoice::Kind::none)
        return false;
    return std::none_of(messages.begin(), messages.end(), [](const ChatMessage &message) {
        return message.role == ChatMessage::Role::tool || !message.attachments.isEmpty() || !message.toolCalls.isEmpty()
               || !message.toolResults.isEmpty();
    });
}

QJsonArray jobMessages(const QList<ChatMessage> &messages)
{
    QJsonArray array;
    for (const ChatMessage &message : messages)
        array.append(QJsonObject{{QStringLiteral("role"), rawValue(message.role)},
                                 {QStringLiteral("content"), message.content}});
    return array;
}

// One output frame of a text job: exactly {"token": <text>}.
void relayToken(quint8 type, const QByteArray &payload, const Continuation &out)
{
    if (type != 1)
        throw InferenceError::invalidResponse();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError)
        throw InferenceError::invalidResponse();
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(QStringLiteral("token"));
    // The size test rejects extra members: {"token": "a", "n": 1} fails although its token is a
    // string. For an array, document.object() is empty, so the lookup above can come before
    // isObject().
    if (!document.isObject() || object.size() != 1 || !token.isString())
        throw InferenceError::invalidResponse();
    out.yield(InferenceEvent::token(token.toString()));
}

// Takes its arguments by value because a coroutine keeps such parameters in its own frame;
// references could dangle across the awaits.
QCoro::Task<> produce(LocalMLXChatBackend::ConfigurationAction configuration,
                      std::shared_ptr<OwnedMLXOperation> operation, QList<ChatMessage> messages, QString model,
                      QList<ToolDefinition> tools, std::optional<ToolChoice> toolChoice, bool extendedThinking,
                      Continuation out, CancellationToken token)
{
    // Comes before the configuration action, so a refused request neither asks for a configuration
    // nor runs the operation.
    if (!isSupported(messages, model, tools, toolChoice, extendedThinking)) {
        out.fail(InferenceError::server(LocalMLXChatBackend::unsupportedRequestMessage()));
        co_return;
    }
    // Registered before the first await, so a cancel that arrives while the configuration is being
    // made reaches the operation too.
    const CancellationRegistration stop = token.onCancel([operation] { operation->cancel(); });
    try {
        OwnedMLXConfiguration launch = co_await configuration();
        const QJsonObject job{{QStringLiteral("operation"), QStringLiteral("text")},
                              {QStringLiteral("model"), model},
                              {QStringLiteral("messages"), jobMessages(messages)}};
        // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
        OwnedMLXOperation::FrameHandler handler = [out](quint8 type, const QByteArray &payload) {
            relayToken(type, payload, out);
        };
        QCoro::Task<> exchange = operation->run(std::move(launch), job, std::nullopt, std::move(handler));
        co_await std::move(exchange);
        // Reached only when the run ended without an exception; a failed run closes the stream
        // with its error and without `completed`.
        out.yield(InferenceEvent::completed());
        out.finish();
    } catch (...) {
        // Covers the configuration action as well as the run, so the reader gets an error rather
        // than a stream left open.
        out.fail(std::current_exception());
    }
}

// The order matters: the lease is dealt with only after the producer has finished, when its run is
// no longer in progress. An exception from either step reaches whoever awaits the cleanup.
QCoro::Task<> confirmStop(TaskHandle producer, std::shared_ptr<OwnedMLXOperation> operation)
{
    co_await producer.waitFinished();
    operation->releaseLeaseIfFinished();
}

} // namespace

LocalMLXChatBackend::LocalMLXChatBackend(ConfigurationAction configuration, AsyncClock &clock)
    : m_configuration(std::move(configuration))
    , m_clock(clock)
{}

QString LocalMLXChatBackend::unsupportedRequestMessage()
{
    return QStringLiteral("Managed MLX supports only the Qwen3 pilot, text chat, and thinking off.");
}

QCoro::Task<QList<LocalModel>> LocalMLXChatBackend::listModels()
{
    // Does not ask the runtime probe, so the pilot is listed even while the runtime is not
    // installed.
    co_return QList<LocalModel>{LocalModel{LocalMLXAdapter::pilotModel(), std::nullopt}};
}

AsyncStream<InferenceEvent> LocalMLXChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                 QList<ToolDefinition> tools,
                                                                 std::optional<ToolChoice> toolChoice,
                                                                 GenerationContext context)
{
    // One operation per reply, so cancelling one stream leaves the others running.
    auto operation = std::make_shared<OwnedMLXOperation>(OwnedMLXOperation::standardDeadline, m_clock);
    auto [stream, continuation] = AsyncStream<InferenceEvent>::make();
    const bool extendedThinking = context.extendedThinkingRequested;
    TaskHandle producer = TaskHandle::start(
        [configuration = m_configuration, operation, messages, model, tools, toolChoice, extendedThinking,
         out = continuation](CancellationToken token) {
            return produce(configuration, operation, messages, model, tools, toolChoice, extendedThinking, out, token);
        },
        context.cancellation);
    // The cleanup holds its own handles, so it can confirm the stop after the reader has dropped
    // the stream.
    if (context.cleanup)
        context.cleanup->add([producer, operation] { return confirmStop(producer, operation); });
    // Ignores why the stream ended and cancels both: the operation, and the task that may still be
    // waiting for its configuration.
    continuation.setOnTermination([operation, producer](StreamTermination) {
        operation->cancel();
        producer.cancel();
    });
    // A return statement does not move from a structured binding by itself, hence the explicit
    // move.
    return std::move(stream);
}

} // namespace tessary
