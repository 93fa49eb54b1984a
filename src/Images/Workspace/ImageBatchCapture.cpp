// Capture: the form read once into a media job, with the requests it will send and the seeds
// they carry. Everything after capture works from the job alone.

#include "ImageGenerationViewModel.h"
#include "ProviderSettingsStore.h"

#include <QRandomGenerator>

#include <algorithm>

namespace tessary {

namespace {

constexpr std::int64_t seedModulus = std::int64_t(1) << 32;
constexpr std::int64_t maximumBatchImages = 8;

// The seed text as a number; validation has already limited it to 0…4294967295.
std::optional<std::int64_t> seedNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QList<ImageRequestPlanEntry> ImageGenerationViewModel::imageRequestPlan(std::int64_t imageCount,
                                                                        std::int64_t maximumPerRequest,
                                                                        std::optional<std::int64_t> seed)
{
    std::int64_t remaining = std::max<std::int64_t>(imageCount, 1);
    const std::int64_t perRequest = std::max<std::int64_t>(maximumPerRequest, 1);
    QList<ImageRequestPlanEntry> plan;
    if (!seed || *seed < 0) {
        if (remaining < 2)
            return {ImageRequestPlanEntry{1, std::nullopt}};
        // One image per request, so no two images of the batch repeat each other.
        QSet<std::int64_t> used;
        for (std::int64_t i = 0; i < remaining; ++i)
            plan.append(ImageRequestPlanEntry{1, uniqueRandomSeed(used)});
        return plan;
    }
    for (std::int64_t j = 0; remaining > 0; ++j) {
        const std::int64_t count = std::min(remaining, perRequest);
        plan.append(ImageRequestPlanEntry{count, (*seed + j) % seedModulus});
        remaining -= count;
    }
    return plan;
}

std::int64_t ImageGenerationViewModel::uniqueRandomSeed(QSet<std::int64_t> &used)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::int64_t candidate = std::int64_t(QRandomGenerator::system()->generate64() >> 32);
        if (!used.contains(candidate)) {
            used.insert(candidate);
            return candidate;
        }
    }
    std::int64_t value = 0;
    while (used.contains(value))
        ++value;
    used.insert(value);
    return value;
}

std::pair<QList<ImageGenerationRequest>, GeneratedImageRecipe>
ImageGenerationViewModel::makeProviderRequests(const ModelDescriptor &model) const
{
    const std::int64_t count = std::clamp<std::int64_t>(m_imageCount, 1, maximumBatchImages);
    const std::optional<ImageModelOptions> &options = model.imageOptions;
    const std::int64_t perRequest = options && options->maximumImageCount >= 2 ? options->maximumImageCount : 1;
    const std::optional<std::int64_t> seed = seedNumber(m_seed);
    const QString prompt = m_prompt.trimmed();
    const QString negative = m_negativePrompt.trimmed();
    const bool sendsNegative =
        options && options->supportsNegativePrompt.value_or(options->supportsGuidance) && !negative.isEmpty();
    const std::optional<QString> quality = selectedModelSupportsQuality() ? m_quality : std::nullopt;

    QList<ImageGenerationRequest> requests;
    for (const ImageRequestPlanEntry &entry : imageRequestPlan(count, perRequest, seed)) {
        ImageGenerationRequest request;
        request.model = model.id.modelIdentifier();
        request.prompt = prompt;
        request.steps = selectedModelSupportsSteps() ? int(m_steps) : 0;
        request.size = m_size;
        request.seed = entry.seed;
        if (options && options->supportsGuidance)
            request.guidance = m_guidance;
        if (sendsNegative)
            request.negative = negative;
        request.count = int(entry.count);
        request.quality = quality;
        if (options && options->supportsReferenceImages)
            request.referenceImages = m_referenceImages;
        requests.append(request);
    }

    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(model.id);
    recipe.prompt = prompt;
    recipe.negativePrompt = negative;
    recipe.steps = m_steps;
    recipe.size = m_size;
    recipe.guidance = m_guidance;
    recipe.quality = quality;
    recipe.imageCount = count;
    if (!requests.isEmpty())
        recipe.referenceImages = requests.first().referenceImages;
    recipe.seed = seed;
    return {requests, recipe};
}

std::optional<QueuedImageWork> ImageGenerationViewModel::makeBatchFromForm() const
{
    if (const std::optional<ModelDescriptor> model = selectedProviderModel(); model && m_configuration.providerRouter) {
        const auto [requests, recipe] = makeProviderRequests(*model);
        MediaImageJob job = MediaImageJob::capture(recipe, *model, model->displayName, requests);
        job.rejectionRecoveryWriter = std::nullopt;
        if (m_configuration.providerSettings && imageRejectionRecoveryEnabled()) {
            if (const std::optional<ModelDescriptor> writer = selectedPromptWriter())
                job.rejectionRecoveryWriter = writer->id;
        }
        return QueuedImageWork{job};
    }

    const ImageModel *local = localModel();
    if (!local)
        return std::nullopt;
    const QString prompt = m_prompt.trimmed();
    const QString negative = m_negativePrompt.trimmed();
    const std::optional<std::int64_t> seed = seedNumber(m_seed);
    const std::optional<QString> quality = selectedModelSupportsQuality() ? m_quality : std::nullopt;

    // A bridge batch is one image, without references.
    ImageGenerationRequest request;
    request.model = local->id;
    request.prompt = prompt;
    request.steps = selectedModelSupportsSteps() ? int(m_steps) : 0;
    request.size = m_size;
    request.seed = seed;
    if (local->supportsGuidance)
        request.guidance = m_guidance;
    if (local->supportsNegativePrompt.value_or(local->supportsGuidance) && !negative.isEmpty())
        request.negative = negative;
    request.count = 1;
    request.quality = quality;

    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::local(local->id);
    recipe.prompt = prompt;
    recipe.negativePrompt = negative;
    recipe.steps = m_steps;
    recipe.size = m_size;
    recipe.guidance = m_guidance;
    recipe.quality = quality;
    recipe.imageCount = 1;
    recipe.seed = seed;
    return QueuedImageWork{MediaImageJob::capture(recipe, std::nullopt, local->label, {request})};
}

} // namespace tessary
