/*
 * Turns a chat request into the inputs of an admitted stream: a source for the memory estimate,
 * the memory rule and a function that opens the backend's stream. AdmittedLocalStream::make has
 * its producer task call those functions later, so they capture copies of the arguments and a
 * share of the backend rather than `this`.
 */
#include "AdmittedLocalChatBackend.h"

#include "LocalChatMemoryReporting.h"

namespace tessary {

namespace {

// The cast's result is not tested here, so call this only after the same cast has succeeded on
// `backend`.
QCoro::Task<std::optional<quint64>> reportedRequirement(std::shared_ptr<ToolSupportingInferenceBackend> backend,
                                                        QString model)
{
    auto *reporting = dynamic_cast<LocalChatMemoryReporting *>(backend.get());
    co_return co_await reporting->memoryRequirement(model);
}

QCoro::Task<std::optional<quint64>> declaredRequirement(std::optional<quint64> bytes)
{
    co_return bytes;
}

} // namespace

const QString AdmittedLocalChatBackend::admissionLabel = QStringLiteral("text generation");

AdmittedLocalChatBackend::AdmittedLocalChatBackend(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<LocalModel>> AdmittedLocalChatBackend::listModels()
{
    // This share keeps the configuration alive in the coroutine frame if the object goes away
    // while the backend is still answering.
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    co_return co_await configuration->backend->listModels();
}

AsyncStream<InferenceEvent> AdmittedLocalChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                      QList<ToolDefinition> tools,
                                                                      std::optional<ToolChoice> toolChoice,
                                                                      GenerationContext context)
{
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    const std::shared_ptr<ToolSupportingInferenceBackend> backend = configuration->backend;
    AdmittedLocalStream::Inputs<InferenceEvent> inputs;
    inputs.label = admissionLabel;
    // A reporting backend is the sole source: when it answers with no figure, `requiredBytes` does
    // not take its place.
    if (dynamic_cast<LocalChatMemoryReporting *>(backend.get()))
        inputs.estimate = [backend, model] { return reportedRequirement(backend, model); };
    else
        inputs.estimate = [bytes = configuration->requiredBytes] { return declaredRequirement(bytes); };
    inputs.fixedHeadroom = [](std::optional<quint64>) { return true; };
    // Applies to the second admission; the first passes false, so idle models can still be
    // reclaimed before a shortfall is overridden.
    inputs.secondAttemptLoadAnyway = configuration->loadAnyway;
    inputs.checksMemory = configuration->checksMemory;
    inputs.keep = model;
    inputs.wrapped = [backend, messages, model, tools, toolChoice](GenerationContext wrappedContext) {
        return backend->streamWithTools(messages, model, tools, toolChoice, std::move(wrappedContext));
    };
    return AdmittedLocalStream::make<InferenceEvent>(configuration->environment, std::move(inputs), std::move(context));
}

} // namespace tessary
