/*
 * Merges the local bridge's chat and image model lists into one discovery result, and decides
 * whether running work depends on that bridge. Each list comes from its own task, and settle turns
 * an ordinary failure into a missing value so that the other list survives. The work check treats
 * an absent model choice as the bridge's own.
 */
#include "WorkspaceLocalProviderAdapter.h"

#include "InferenceError.h"

namespace tessary {

namespace {

// The shared pointer is taken by value so the coroutine keeps the backend alive while it is
// suspended. It must not be null.
QCoro::Task<QList<ModelDescriptor>> chatDescriptors(std::shared_ptr<InferenceBackend> chat)
{
    const QList<LocalModel> models = co_await chat->listModels();
    QList<ModelDescriptor> descriptors;
    descriptors.reserve(models.size());
    for (const LocalModel &model : models)
        descriptors.append(WorkspaceLocalProviderAdapter::descriptorForLocalModel(model));
    co_return descriptors;
}

QCoro::Task<QList<ModelDescriptor>> missingList()
{
    throw InferenceError::kelvoUnavailable();
    // Never reached, but co_return makes this function a coroutine: the exception is then stored
    // in the task and surfaces in settle, not at the call.
    co_return {};
}

// Waits for a list that was started earlier; a failure leaves it missing.
QCoro::Task<std::optional<QList<ModelDescriptor>>> settle(QCoro::Task<QList<ModelDescriptor>> task)
{
    try {
        co_return co_await std::move(task);
    } catch (const CancelledError &) {
        // Cancellation has to pass through; otherwise it would look like a list that merely
        // failed.
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

WorkspaceLocalProviderAdapter::WorkspaceLocalProviderAdapter(std::shared_ptr<InferenceBackend> chat,
                                                             ModelSource bridgeChatModels, ModelSource imageModels)
    : ProviderAdapter(tessary::descriptor(ProviderID::localKelvo))
    , m_chat(std::move(chat))
    , m_bridgeChatModels(std::move(bridgeChatModels))
    , m_imageModels(std::move(imageModels))
{}

ModelDescriptor WorkspaceLocalProviderAdapter::descriptorForLocalModel(const LocalModel &model)
{
    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::localKelvo, model.name);
    // Only the display name is shortened. A model named "demo:latest" is shown as "demo", while
    // its id keeps the full name.
    descriptor.displayName = QString(model.name).remove(QStringLiteral(":latest"));
    descriptor.capabilities = {ModelCapability::chat, ModelCapability::tools};
    descriptor.provenance = CatalogProvenance::local;
    // Every listed capability gets a status, so those other than chat and tools read as unknown
    // instead of being absent.
    for (const auto &entry : RawValueEnum<ModelCapability>::values) {
        const ModelCapability capability = entry.first;
        const bool supported = capability == ModelCapability::chat || capability == ModelCapability::tools;
        descriptor.capabilityStatuses.insert(
            capability, ModelCapabilityStatus{supported ? CapabilitySupport::supported : CapabilitySupport::unknown,
                                              CapabilityEvidenceSource::curatedVerification, std::nullopt});
    }
    return descriptor;
}

QCoro::Task<QList<ModelDescriptor>> WorkspaceLocalProviderAdapter::discoverModels(CancellationToken cancellation)
{
    // Both lists are asked for before either is awaited, so they run at the same time.
    QCoro::Task<QList<ModelDescriptor>> chatTask = m_bridgeChatModels ? m_bridgeChatModels() : chatDescriptors(m_chat);
    QCoro::Task<QList<ModelDescriptor>> imageTask = m_imageModels ? m_imageModels() : missingList();
    const std::optional<QList<ModelDescriptor>> chat = co_await settle(std::move(chatTask));
    const std::optional<QList<ModelDescriptor>> images = co_await settle(std::move(imageTask));
    // Checked after both lists have settled, so a request cancelled meanwhile ends here instead of
    // returning a result.
    cancellation.throwIfCancelled();

    QList<ModelDescriptor> result = chat.value_or(QList<ModelDescriptor>()) + images.value_or(QList<ModelDescriptor>());
    // If chat fails and images brings two models, those two are returned. If chat succeeds with no
    // models and images fails, this throws. Two successful empty lists give an empty result
    // without an error.
    if (result.isEmpty() && (!chat || !images))
        throw InferenceError::kelvoUnavailable();
    co_return result;
}

bool isBridgeModel(const std::optional<ModelID> &model)
{
    return !model || model->providerID() == ProviderID::localKelvo;
}

bool LocalBridgeWork::isActive(const std::optional<Images> &images, const std::optional<Stories> &stories)
{
    // Image work on another provider does not end the check: a story illustration with no model
    // chosen still makes the bridge active.
    if (images && images->isGenerating && isBridgeModel(images->selectedModel))
        return true;
    if (!stories)
        return false;
    if (stories->isGeneratingTurn && isBridgeModel(stories->textModel))
        return true;
    return stories->isGeneratingIllustration && isBridgeModel(stories->imageModel);
}

} // namespace tessary
