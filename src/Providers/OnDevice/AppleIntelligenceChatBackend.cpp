/*
 * Streams one reply of the on-device model as inference events. streamWithTools() makes the stream
 * and starts produceOnDeviceReply(), which checks that a reply is possible and lets
 * runOnDeviceSession() forward the text. Errors travel as exceptions up to produceOnDeviceReply(),
 * which ends the stream with either finish() or fail(). A reply works on its own copies and a
 * shared hold on the service, not on the backend object.
 */
#include "AppleIntelligenceChatBackend.h"

#include "Cancellation.h"
#include "startReplyTask.h"

#include <QTextBoundaryFinder>

namespace tessary {

namespace {

using Continuation = AsyncStream<InferenceEvent>::Continuation;
constexpr ProviderID onDeviceBackendProvider = ProviderID::appleIntelligence;

// The shared pointer and the messages are taken by value, so they stay alive in the coroutine
// while it waits for snapshots.
QCoro::Task<> runOnDeviceSession(std::shared_ptr<OnDeviceLanguageModelService> model, QList<ChatMessage> messages,
                                 Continuation continuation, CancellationToken token)
{
    const OnDevicePrompt flattened = AppleIntelligenceAdapter::prompt(messages);
    AsyncStream<QString> snapshots = model->streamResponse(flattened.instructions, flattened.prompt);
    QString previous;
    while (std::optional<QString> snapshot = co_await snapshots.next(token)) {
        // A snapshot that arrives together with a cancellation is dropped here instead of being
        // shown.
        token.throwIfCancelled();
        // Each snapshot is compared with the one before it: "Hel", "Hello", "Hello" yields "Hel",
        // then "lo", then nothing.
        if (std::optional<QString> delta = AppleIntelligenceChatBackend::snapshotDelta(previous, *snapshot))
            continuation.yield(InferenceEvent::token(std::move(*delta)));
        previous = std::move(*snapshot);
    }
}

QCoro::Task<> produceOnDeviceReply(AppleIntelligenceAdapter::AvailabilityProbe availability,
                                   std::shared_ptr<OnDeviceLanguageModelService> model, QList<ChatMessage> messages,
                                   bool offersTools, Continuation continuation, CancellationToken token)
{
    std::exception_ptr failure;
    try {
        // Checked first, so a request with tools is refused the same way whatever the model's
        // state.
        if (offersTools)
            throw ProviderError::invalidRequest(
                onDeviceBackendProvider, RedactedProviderMessage(AppleIntelligenceChatBackend::toolsRefusedMessage()));
        if (const std::optional<QString> message = unavailableMessage(availability()))
            throw ProviderError::providerMessage(onDeviceBackendProvider, RedactedProviderMessage(*message));
        // The probe and the service are passed in separately, so the probe's yes does not prove
        // that this service has a model.
        if (!model->osSupportsModel())
            throw ProviderError::unavailable(onDeviceBackendProvider);
        co_await runOnDeviceSession(model, std::move(messages), continuation, token);
        // Reached only when the snapshots ended without an exception, so a failed or cancelled
        // reply has no completed event.
        continuation.yield(InferenceEvent::completed());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        continuation.finish();
        co_return;
    }
    // CancelledError and ProviderError keep their type; mapError() would turn both into a
    // providerMessage.
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        continuation.fail(CancelledError());
    } catch (const ProviderError &error) {
        continuation.fail(error);
    } catch (...) {
        continuation.fail(AppleIntelligenceAdapter::mapError(failure));
    }
}

} // namespace

AppleIntelligenceChatBackend::AppleIntelligenceChatBackend(AppleIntelligenceAdapter::AvailabilityProbe availability,
                                                           std::shared_ptr<OnDeviceLanguageModelService> model)
    : m_availability(std::move(availability))
    , m_model(std::move(model))
{
    Q_ASSERT(m_availability && m_model);
}

QString AppleIntelligenceChatBackend::toolsRefusedMessage()
{
    return QStringLiteral("The on-device model does not support tool calls.");
}

QCoro::Task<QList<LocalModel>> AppleIntelligenceChatBackend::listModels()
{
    if (m_availability() != AppleIntelligenceAvailability::available)
        co_return QList<LocalModel>{};
    co_return QList<LocalModel>{{AppleIntelligenceAdapter::onDeviceModel().id.modelIdentifier(), std::nullopt}};
}

AsyncStream<InferenceEvent> AppleIntelligenceChatBackend::streamWithTools(QList<ChatMessage> messages, QString,
                                                                          QList<ToolDefinition> tools,
                                                                          std::optional<ToolChoice>,
                                                                          GenerationContext context)
{
    auto made = AsyncStream<InferenceEvent>::make();
    const Continuation continuation = made.second;
    // The task captures copies of the members rather than `this`, and of the tools only whether
    // there are any.
    startReplyTask(continuation, context,
                   [availability = m_availability, model = m_model, messages = std::move(messages),
                    offersTools = !tools.isEmpty(), continuation](CancellationToken token) {
                       return produceOnDeviceReply(availability, model, messages, offersTools, continuation,
                                                   std::move(token));
                   });
    return std::move(made.first);
}

std::optional<QString> AppleIntelligenceChatBackend::snapshotDelta(const QString &previous, const QString &snapshot)
{
    if (snapshot == previous)
        return std::nullopt;
    if (snapshot.startsWith(previous)) {
        // The old text must end where a character of the new one ends: a combining mark that
        // joins its last character makes the new text a rewrite, not an extension. Then the
        // new text has more characters, and the first ones are exactly the old text's.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, snapshot);
        // "e" followed by "e" with a combining acute has no boundary at position 1, so the whole
        // new text is returned; "Hel" to "Hello" has one at 3 and gives "lo".
        finder.setPosition(previous.size());
        if (finder.isAtBoundary())
            return snapshot.mid(previous.size());
    }
    return snapshot;
}

} // namespace tessary
