/*
 * Checks an image request against the resolved model, derives one memory estimate for the
 * requested size and packs both into the inputs of an admitted stream. That estimate decides the
 * refusal before the gate, the headroom rule and the admission itself. A model with no figures
 * takes another path, where the current memory pressure replaces the estimate. A mismatched
 * request is reported through the returned stream rather than thrown.
 */
#include "AdmittedLocalImageBackend.h"

#include "LocalMemoryBudget.h"
#include "ProviderError.h"

namespace tessary {

namespace {

QCoro::Task<std::optional<quint64>> knownEstimate(std::optional<quint64> bytes)
{
    co_return bytes;
}

// Policies are matched exactly; an unknown one gives an empty list, so none of its sizes counts as
// staged.
QStringList stagedSizes(const QString &policy)
{
    if (policy == u"staged-z-image-turbo-v1")
        return {QStringLiteral("512x512"), QStringLiteral("768x768")};
    if (policy == u"staged-z-image-turbo-v2")
        return {QStringLiteral("512x512"), QStringLiteral("768x768"), QStringLiteral("576x1344")};
    if (policy == u"staged-z-image-turbo-v3")
        return {QStringLiteral("512x512"),  QStringLiteral("768x768"),  QStringLiteral("1024x1024"),
                QStringLiteral("1152x896"), QStringLiteral("896x1152"), QStringLiteral("1152x864"),
                QStringLiteral("864x1152"), QStringLiteral("1248x832"), QStringLiteral("832x1248"),
                QStringLiteral("1280x720"), QStringLiteral("720x1280"), QStringLiteral("1344x576"),
                QStringLiteral("576x1344")};
    return {};
}

// Zero counts as no figure, so a model that declares 0 bytes is refused before the gate instead of
// being admitted as needing nothing.
std::optional<quint64> positive(std::optional<quint64> bytes)
{
    return bytes && *bytes > 0 ? bytes : std::nullopt;
}

AsyncStream<ImageGenerationEvent> failedStream(std::exception_ptr error)
{
    auto [stream, out] = AsyncStream<ImageGenerationEvent>::make();
    out.fail(std::move(error));
    return std::move(stream);
}

} // namespace

const QString AdmittedLocalImageBackend::admissionLabel = QStringLiteral("image generation");

AdmittedLocalImageBackend::AdmittedLocalImageBackend(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<ModelDescriptor>> AdmittedLocalImageBackend::imageModels()
{
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    co_return co_await configuration->backend->imageModels();
}

// Say the sizes are 512x512 and 768x768, the default is 512x512 and the model's single figure is 6
// GiB: without a table by size, 512x512 gets 6 GiB and 768x768 gets no estimate.
std::optional<quint64> AdmittedLocalImageBackend::sizeEstimate(const ModelDescriptor &model, const QString &size)
{
    if (!model.imageOptions)
        return positive(model.memoryRequirementBytes);
    const ImageModelOptions &options = *model.imageOptions;
    if (!options.supportedSizes.contains(size))
        return std::nullopt;
    // Once a table exists it decides alone: a size it lacks reads as a default value, which ends
    // as no estimate, and the model's single figure is not consulted.
    if (options.memoryRequirementsBySize)
        return positive(options.memoryRequirementsBySize->value(size));
    if (!options.defaultSize || *options.defaultSize != size)
        return std::nullopt;
    return positive(model.memoryRequirementBytes);
}

bool AdmittedLocalImageBackend::isStagedSize(const ModelDescriptor &model, const QString &size,
                                             std::optional<quint64> estimate)
{
    // The presence tests must stay ahead of the dereferences they guard. The limit is inclusive: 7
    // GiB, or 7516192768 bytes, still qualifies and one byte more does not.
    return model.id.rawValue() == u"localKelvo:z-image-turbo" && model.imageOptions && model.imageOptions->memoryPolicy
           && estimate && *estimate <= stagedSizeLimit && stagedSizes(*model.imageOptions->memoryPolicy).contains(size);
}

AsyncStream<ImageGenerationEvent> AdmittedLocalImageBackend::generate(ImageGenerationRequest request,
                                                                      ModelDescriptor model, GenerationContext context)
{
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    if (configuration->resolvedModel) {
        const ModelDescriptor &resolved = *configuration->resolvedModel;
        const QString raw = resolved.id.rawValue();
        // The request names its model without the provider prefix, so the id is cut at its first
        // colon: `localKelvo:z-image-turbo` is compared as `z-image-turbo`, and an id with no
        // colon is compared whole.
        const qsizetype colon = raw.indexOf(u':');
        const QString identifier = colon < 0 ? raw : raw.mid(colon + 1);
        if (model.id != resolved.id || request.model != identifier) {
            return failedStream(std::make_exception_ptr(ProviderError::invalidRequest(
                resolved.id.providerID(),
                RedactedProviderMessage(QStringLiteral(
                    "The image request does not match the resolved model. Refresh models before resuming.")))));
        }
        // Equal ids do not guarantee equal figures: from here the resolved descriptor supplies the
        // estimate, the staging policy and the model passed to the backend.
        model = resolved;
    }

    const std::optional<quint64> estimate = sizeEstimate(model, request.size);
    const std::shared_ptr<ImageGenerating> backend = configuration->backend;
    AdmittedLocalStream::Inputs<ImageGenerationEvent> inputs;
    inputs.label = admissionLabel;
    inputs.estimate = [estimate] { return knownEstimate(estimate); };
    inputs.fixedHeadroom = [model, size = request.size](std::optional<quint64> bytes) {
        return isStagedSize(model, size, bytes);
    };
    // A size without an estimate is refused before it takes the gate, rather than admitted
    // only to fail after.
    inputs.refuseBeforeAdmission = [](std::optional<quint64> bytes) -> std::exception_ptr {
        if (bytes)
            return nullptr;
        return std::make_exception_ptr(LocalAdmissionRefusal(
            LocalAdmissionRefusal::Reason::memory(),
            QStringLiteral("This local image model has no positive memory estimate for the requested size. Refresh "
                           "models or update the bridge before loading it."),
            false));
    };
    // An image server of the user's own reports no memory figures and holds its models itself:
    // like a loopback chat server's model, it is judged by the pressure alone.
    const bool reportsNoFigures =
        !model.memoryRequirementBytes && !(model.imageOptions && model.imageOptions->memoryRequirementsBySize);
    if (reportsNoFigures) {
        // The refusal set above has to be replaced too, since it would turn away every request for
        // such a model, whose estimate is empty. The pressure is read when the producer runs, not
        // when the stream is built.
        inputs.checksMemory = false;
        inputs.refuseBeforeAdmission = [resources = configuration->environment.resources,
                                        loadAnyway = configuration->loadAnyway](std::optional<quint64>) {
            std::exception_ptr refusal;
            // The producer calls this outside a try block, so the refusal must come back as a
            // pointer; an exception leaving here would skip `out.fail`.
            try {
                unreportedServerMemoryCheck(resources().pressure, loadAnyway);
            } catch (...) {
                refusal = std::current_exception();
            }
            return refusal;
        };
    }
    inputs.wrapped = [backend, request, model](GenerationContext wrappedContext) {
        return backend->generate(request, model, std::move(wrappedContext));
    };
    return AdmittedLocalStream::make<ImageGenerationEvent>(configuration->environment, std::move(inputs),
                                                           std::move(context));
}

} // namespace tessary
