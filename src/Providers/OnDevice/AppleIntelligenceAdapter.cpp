/*
 * Offers one catalogue model behind an availability check, and holds the two conversions a reply
 * needs: chat history to instructions and prompt before it, exception to ProviderError after it.
 * Discovery asks the probe on each call and caches nothing, so a changed system state shows at the
 * next call. The conversions are static and touch no adapter state, so the chat backend calls them
 * without an adapter.
 */
#include "AppleIntelligenceAdapter.h"

#include "CuratedModelCatalog.h"
#include "OnDeviceGenerationError.h"

#include <QStringList>

namespace tessary {

namespace {

constexpr ProviderID onDeviceProvider = ProviderID::appleIntelligence;

// A coroutine that takes the state by value: the throw is held in the task and reaches the caller
// at its co_await.
QCoro::Task<QList<ModelDescriptor>> onDeviceModels(AppleIntelligenceAvailability availability)
{
    if (const std::optional<QString> message = unavailableMessage(availability))
        throw ProviderError::providerMessage(onDeviceProvider, RedactedProviderMessage(*message));
    co_return QList<ModelDescriptor>{AppleIntelligenceAdapter::onDeviceModel()};
}

} // namespace

// The probe must hold a callable, because discoverModels() calls it unchecked.
AppleIntelligenceAdapter::AppleIntelligenceAdapter(AvailabilityProbe availability)
    : ProviderAdapter(tessary::descriptor(onDeviceProvider))
    , m_availability(std::move(availability))
{}

QCoro::Task<QList<ModelDescriptor>> AppleIntelligenceAdapter::discoverModels(CancellationToken)
{
    return onDeviceModels(m_availability());
}

ModelDescriptor AppleIntelligenceAdapter::onDeviceModel()
{
    // The catalogue must list at least one model for this provider: first() needs a non-empty
    // list.
    return curatedModels(onDeviceProvider).first();
}

OnDevicePrompt AppleIntelligenceAdapter::prompt(const QList<ChatMessage> &messages)
{
    QStringList system;
    QList<const ChatMessage *> transcript;
    for (const ChatMessage &message : messages) {
        if (message.role == ChatMessage::Role::system)
            system.append(message.content);
        else if (message.role == ChatMessage::Role::user || message.role == ChatMessage::Role::assistant)
            transcript.append(&message);
    }

    OnDevicePrompt flattened;
    flattened.instructions = system.join(QStringLiteral("\n\n"));
    if (flattened.instructions.isEmpty())
        flattened.instructions = QStringLiteral("You are a helpful assistant.");
    // With no user or assistant text the prompt stays empty and only the instructions are set.
    if (transcript.isEmpty())
        return flattened;

    const ChatMessage &last = *transcript.last();
    // A history that ends with an assistant text has no final user message to answer, so the texts
    // are joined bare, without role labels.
    if (last.role == ChatMessage::Role::assistant) {
        QStringList contents;
        for (const ChatMessage *message : transcript)
            contents.append(message->content);
        flattened.prompt = contents.join(QStringLiteral("\n\n"));
        return flattened;
    }
    if (transcript.size() == 1) {
        flattened.prompt = last.content;
        return flattened;
    }
    QStringList earlier;
    // Stops before the last message, which is added below as the final "User: " line. User "Hi",
    // assistant "Hello", user "Bye" ends as "User: Hi", "Assistant: Hello", "User: Bye" after the
    // opening instruction, parted by blank lines.
    for (qsizetype i = 0; i + 1 < transcript.size(); ++i) {
        const ChatMessage &message = *transcript[i];
        const QString label =
            message.role == ChatMessage::Role::user ? QStringLiteral("User") : QStringLiteral("Assistant");
        earlier.append(label + QStringLiteral(": ") + message.content);
    }
    flattened.prompt = QStringLiteral("Continue this conversation. Reply to the final user message only.\n\n")
                       + earlier.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nUser: ") + last.content;
    return flattened;
}

// `error` must not be null, as std::rethrow_exception requires.
ProviderError AppleIntelligenceAdapter::mapError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OnDeviceGenerationError &generation) {
        switch (generation.errorCase()) {
        case OnDeviceGenerationError::Case::exceededContextWindowSize:
            return ProviderError::invalidRequest(
                onDeviceProvider,
                RedactedProviderMessage(
                    QStringLiteral("The conversation is too long for the on-device model. Start a new conversation.")));
        case OnDeviceGenerationError::Case::assetsUnavailable:
            return ProviderError::unavailable(onDeviceProvider);
        case OnDeviceGenerationError::Case::guardrailViolation:
            return ProviderError::contentPolicy(
                onDeviceProvider,
                RedactedProviderMessage(QStringLiteral("Apple's on-device safety guardrails declined this request.")));
        case OnDeviceGenerationError::Case::other:
            break;
        }
        return ProviderError::providerMessage(onDeviceProvider, RedactedProviderMessage(generation.message()));
    } catch (...) {
        return ProviderError::providerMessage(onDeviceProvider,
                                              RedactedProviderMessage(errorMessage(std::current_exception())));
    }
}

} // namespace tessary
