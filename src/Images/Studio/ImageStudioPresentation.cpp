/*
 * Turns the state of image generation, downloads, the local bridge and the queue into what the
 * studio displays: texts, symbol names, flags and small value structs. The functions work from
 * their arguments and keep no changing state, and those that need the time take it as now, so
 * equal inputs give equal results. Several build on one another: the preview helpers first settle
 * which bytes or URL are on display, then match that against the gallery, and the readiness texts
 * reuse the bridge and cache wording. Precedence is mostly expressed by the order of early
 * returns, so moving a check changes which message wins.
 */
#include "ImageStudioPresentation.h"

#include "ImageBytes.h"
#include "ImageGalleryManifest.h"
#include "KelvoImageBackend.h"
#include "ProviderID.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

// Plain digits without group separators, whatever the user's locale, unlike guidanceText, which
// follows the locale it is given.
QString number(std::int64_t value)
{
    return QString::number(value);
}

} // namespace

// Install is the answer left over after the other alternatives were tested, so a new kind of
// Action would take the install title until it gets a test of its own here and in symbol.
QString LocalImageSetupPresentation::title(const Action &action)
{
    if (const auto *download = std::get_if<Download>(&action))
        return download->resumes ? QStringLiteral("Resume Download")
                                 : QStringLiteral("Download ") + download->displayName;
    if (std::holds_alternative<StartBridge>(action))
        return QStringLiteral("Start Local Bridge");
    if (std::holds_alternative<RestartBridge>(action))
        return QStringLiteral("Restart Bridge");
    return QStringLiteral("Install Local Image Runtime");
}

// Tests the alternatives in the same order as title. Resuming a download and restarting the bridge
// share one symbol, so the symbol alone does not tell them apart.
QString LocalImageSetupPresentation::symbol(const Action &action)
{
    if (const auto *download = std::get_if<Download>(&action))
        return download->resumes ? QStringLiteral("arrow.clockwise.circle") : QStringLiteral("arrow.down.circle");
    if (std::holds_alternative<StartBridge>(action))
        return QStringLiteral("play.circle");
    if (std::holds_alternative<RestartBridge>(action))
        return QStringLiteral("arrow.clockwise.circle");
    return QStringLiteral("shippingbox");
}

namespace ImageStudio {

QString shortModelID(const ModelID &model)
{
    QString id = model.modelIdentifier();
    // Only a leading prefix is cut: "hf:org/name" becomes "org/name", while an identifier without
    // it comes back unchanged.
    if (id.startsWith(QLatin1String("hf:")))
        id.remove(0, 3);
    return id;
}

bool isCloudModel(const std::optional<ModelDescriptor> &selected)
{
    // No selection counts as not cloud, so no warning about charges is built on it.
    if (!selected)
        return false;
    // Cloud is decided by exclusion. A further provider that runs on the computer must be added to
    // this list, or imageCountNote would speak of charges for it.
    const ProviderID provider = selected->id.providerID();
    return provider != ProviderID::localKelvo && provider != ProviderID::localMLX
           && provider != ProviderID::appleIntelligence;
}

// Explains why a batch takes several requests, or gives nothing when there is nothing to explain.
// A seed of blanks counts as empty.
std::optional<QString> imageCountNote(std::int64_t imageCount, const std::optional<ImageModelOptions> &options,
                                      bool isCloud, const QString &seed)
{
    if (imageCount < 2)
        return std::nullopt;
    // Without known options one image per request is assumed, so a batch of two or more gets a
    // note.
    const std::int64_t perRequest = options ? options->maximumImageCount : 1;
    const bool seedIsEmpty = seed.trimmed().isEmpty();
    // The note is dropped only when one request can hold the whole batch and a seed is given. With
    // 4 images and a maximum of 4, seed "7" gives no note, but a blank seed does, because each
    // image then gets its own seed and its own request.
    if (perRequest >= imageCount && !(perRequest >= 2 && seedIsEmpty))
        return std::nullopt;
    // Tested before the seed, since both texts below mention charges and local rendering should
    // not.
    if (!isCloud)
        return QStringLiteral("Renders one image after another.");
    if (seedIsEmpty)
        return QStringLiteral(
            "Each image gets its own seed, so they are requested one at a time. Each request may be charged.");
    return QStringLiteral(
        "This model makes fewer images per request, so they are requested in turn; each request may be charged.");
}

// A download started from the browser takes precedence over a finished one that the model list has
// not resolved. The unresolved model is considered only when browserDownload is empty.
std::optional<DownloadNote> downloadNote(const std::optional<BrowserDownload> &browserDownload,
                                         const std::optional<ModelID> &unresolvedDownloadedModelID,
                                         const LocalImageDownloadStatus &status, bool keepsDefault)
{
    if (browserDownload) {
        const QString name = shortModelID(browserDownload->model);
        const QString modelID = browserDownload->model.modelIdentifier();
        switch (browserDownload->phase) {
        case BrowserDownloadPhase::downloading:
            // The status message belongs to whichever model is active. If that is another model or
            // none, its text would mislead here, so the case falls through to the checking note.
            if (status.activeModelID == modelID) {
                return DownloadNote{status.message + QLatin1Char(' ')
                                        + (keepsDefault
                                               ? QStringLiteral("It is selected here when it is ready.")
                                               : QStringLiteral("Choose it from the model list when it is ready.")),
                                    DownloadNote::Kind::information, true};
            }
            [[fallthrough]];
        case BrowserDownloadPhase::checking:
            return DownloadNote{QStringLiteral("Checking the local model list for ") + name + QStringLiteral("\u2026"),
                                DownloadNote::Kind::information, true};
        case BrowserDownloadPhase::ended:
            return DownloadNote{name + QStringLiteral(" is downloaded. ")
                                    + (keepsDefault ? QStringLiteral("It is selected here when this render ends.")
                                                    : QStringLiteral("Choose it from the model list.")),
                                DownloadNote::Kind::information, false};
        }
    }
    if (!unresolvedDownloadedModelID)
        return std::nullopt;
    // A failure is shown only if it names this very model; one left by another download leads to
    // the general hint below.
    if (status.failure && status.failure->modelID == unresolvedDownloadedModelID->modelIdentifier())
        return DownloadNote{status.failure->message, DownloadNote::Kind::warning, false};
    return DownloadNote{shortModelID(*unresolvedDownloadedModelID)
                            + QStringLiteral(" downloaded, but the local bridge does not list it yet. Start or refresh "
                                             "the bridge, then choose it from the model list."),
                        DownloadNote::Kind::warning, false};
}

// Either source is enough: the local model's own flag or the provider's options. A null local
// model or absent options simply count as no support.
bool showsGuidance(const ImageModel *localModel, const std::optional<ImageModelOptions> &options)
{
    if (localModel && localModel->supportsGuidance)
        return true;
    return options && options->supportsGuidance;
}

std::optional<QString> modelNote(const ImageModel *localModel, const std::optional<ImageModelOptions> &options)
{
    // The options' note wins over the local model's when both exist. Presence is what counts, so a
    // note that is present but empty still hides the other.
    if (options && options->statusNote)
        return options->statusNote;
    if (localModel && localModel->statusNote)
        return localModel->statusNote;
    return std::nullopt;
}

// Shown only when both the guidance and the negative prompt controls are hidden, as the note
// explains their absence. The identifier must match exactly, including case.
bool showsQwenNote(bool guidanceShown, bool negativeShown, const QString &selectedModelID)
{
    return !guidanceShown && !negativeShown && selectedModelID == QLatin1String("qwen-image-2.1");
}

QString qwenNote()
{
    return QStringLiteral("Qwen Image 2.1 recommends no guidance. Negative prompts are ignored in its default mode; "
                          "enabling them would roughly double each denoising step.");
}

// Picks the first non-empty source: the model's sizes, then the workspace's, then the current size
// alone. The result therefore has at least one entry, and the lists are not merged.
QStringList sizeOptions(const std::optional<ImageModelOptions> &options, const QStringList &workspaceSizes,
                        const QString &currentSize)
{
    if (options && !options->supportedSizes.isEmpty())
        return options->supportedSizes;
    if (!workspaceSizes.isEmpty())
        return workspaceSizes;
    return {currentSize};
}

QString sizeLabel(const QString &size, const QString &selectedModelID)
{
    QString label = size;
    // Changes the label only; size keeps its raw form for the lookup below. "1024x1024" reads as
    // "1024 × 1024".
    label.replace(QLatin1Char('x'), QStringLiteral(" \u00D7 "));
    if (selectedModelID != QLatin1String("qwen-image-2.1"))
        return label;
    // Keyed by the raw size string with a plain "x". The table is built on the first call that
    // gets here and reused afterwards.
    static const QList<std::pair<QString, QString>> suffixes{
        {QStringLiteral("1024x1024"), QStringLiteral(" \u00B7 1:1 draft")},
        {QStringLiteral("2048x2048"), QStringLiteral(" \u00B7 1:1 native 2K")},
        {QStringLiteral("2400x1792"), QStringLiteral(" \u00B7 4:3 native 2K")},
        {QStringLiteral("1792x2400"), QStringLiteral(" \u00B7 3:4 native 2K")},
        {QStringLiteral("2528x1696"), QStringLiteral(" \u00B7 3:2 native 2K")},
        {QStringLiteral("1696x2528"), QStringLiteral(" \u00B7 2:3 native 2K")},
        {QStringLiteral("2752x1536"), QStringLiteral(" \u00B7 16:9 native 2K")},
        {QStringLiteral("1536x2752"), QStringLiteral(" \u00B7 9:16 native 2K")},
    };
    // "2752x1536" ends as "2752 × 1536 · 16:9 native 2K". A size outside the table keeps the plain
    // label.
    for (const auto &[known, suffix] : suffixes) {
        if (size == known)
            return label + suffix;
    }
    return label;
}

QString qualityName(const std::optional<QString> &quality)
{
    // Comparing an absent quality with a string is false, so no value, an unknown word and a
    // different case such as "LOW" all end at "Auto".
    if (quality == QLatin1String("low"))
        return QStringLiteral("Low");
    if (quality == QLatin1String("medium"))
        return QStringLiteral("Medium");
    if (quality == QLatin1String("high"))
        return QStringLiteral("High");
    return QStringLiteral("Auto");
}

QString guidanceText(double guidance, const QLocale &locale)
{
    // Fixed notation with one decimal and the locale's decimal sign: 3.5 reads "3,5" in a German
    // locale, and 4 reads "4.0" in an English one.
    return locale.toString(guidance, 'f', 1);
}

// Adds a preset after the user's own text instead of replacing it. Blank text yields the preset
// alone, with no leading comma. Duplicates are not filtered, so adding the same preset twice
// repeats its words.
QString mergedNegativePrompt(const QString &current, const QString &preset)
{
    const QString trimmed = current.trimmed();
    return trimmed.isEmpty() ? preset : trimmed + QStringLiteral(", ") + preset;
}

QList<NegativePromptPreset> negativePromptPresets()
{
    // Each text is a comma-separated list without a trailing comma, which suits the ", " that
    // mergedNegativePrompt places between entries.
    return {
        {QStringLiteral("Technical artifacts"),
         QStringLiteral("blurry, low detail, compression artifacts, watermark, signature")},
        {QStringLiteral("Anatomy artifacts"),
         QStringLiteral("distorted anatomy, malformed hands, extra fingers, extra limbs")},
        {QStringLiteral("Synthetic textures"), QStringLiteral("plastic skin, waxy texture, oversaturated colors")},
    };
}

// Chooses which single area is shown. A running render beats a paused queue, and both beat local
// setup, so setup cannot hide the controls of work already under way.
GenerateArea generateArea(const GenerateInputs &inputs, const std::optional<LocalImageSetupPresentation> &setup)
{
    if (inputs.isGenerating)
        return GenerateArea::running;
    if (inputs.isQueuePaused)
        return GenerateArea::paused;
    // A download offer leaves the area idle, and so does a setup with an explanation but no
    // action. Only starting, restarting or installing the runtime takes the area over.
    if (setup && setup->action && !std::holds_alternative<LocalImageSetupPresentation::Download>(*setup->action))
        return GenerateArea::setUp;
    return GenerateArea::idle;
}

// One blocking condition is enough. Running and paused are included although generateArea shows
// other areas for them, so the answer also holds for a caller that does not ask for the area
// first.
bool isGenerateDisabled(const GenerateInputs &inputs)
{
    return inputs.selectedLocalModelUnavailable || !inputs.queueReadable || inputs.isGenerating || inputs.isQueuePaused
           || !inputs.canGenerate;
}

bool selectedLocalModelUnavailable(const std::optional<ModelDescriptor> &selectedProviderModel,
                                   const std::optional<ModelID> &selectedProviderModelID, bool kelvoIsAvailable)
{
    // The descriptor's identifier wins over the bare one, which serves when the selection could
    // not be resolved to a descriptor.
    const std::optional<ModelID> id =
        selectedProviderModel ? std::optional(selectedProviderModel->id) : selectedProviderModelID;
    // Nothing chosen, or an empty identifier, counts as unavailable and so disables generating.
    if (!id || id->rawValue().isEmpty())
        return true;
    // Other providers are not judged here, even when their descriptor is absent; that case is left
    // to the other inputs of isGenerateDisabled.
    if (id->providerID() != ProviderID::localKelvo)
        return false;
    if (!kelvoIsAvailable)
        return true;
    // With Kelvo running, an identifier without a descriptor means the model is not in the list,
    // so it cannot be used.
    return !selectedProviderModel.has_value();
}

bool hasImageModels(qsizetype providerModels, qsizetype bridgeModels)
{
    return providerModels > 0 || bridgeModels > 0;
}

QString addToQueueTitle(qsizetype waiting)
{
    return waiting == 0 ? QStringLiteral("Add to Queue") : QStringLiteral("Add to Queue (%1 waiting)").arg(waiting);
}

QString addToQueueHelp(qsizetype waiting)
{
    // At or above capacity the help explains the limit; one below it, the usual text still
    // applies.
    if (waiting >= queueCapacity)
        return QStringLiteral("The queue holds %1 renders. Remove one, or wait for one to start.").arg(queueCapacity);
    return QStringLiteral("Saves this prompt and these settings, then runs them when the current render finishes.");
}

QString resumeQueueTitle(qsizetype waiting)
{
    return QStringLiteral("Resume Queue (%1 waiting)").arg(waiting);
}

QString queuedBatchDetail(const QueuedImageGeneration &row)
{
    // Only exactly one image takes the singular, so a count of 0 reads "0 images".
    return row.modelLabel + QStringLiteral(" \u00B7 ")
           + (row.imageCount == 1 ? QStringLiteral("1 image") : number(row.imageCount) + QStringLiteral(" images"));
}

QString holdReasonTitle(ImageQueueHold::Reason reason)
{
    // There is no default label, so the compiler can warn when a new reason is added. An
    // unavailable bridge breaks out to the shared return at the end.
    switch (reason) {
    case ImageQueueHold::Reason::memory:
        return QStringLiteral("Memory check blocked this image request");
    case ImageQueueHold::Reason::busy:
        return QStringLiteral("The local renderer is still busy");
    case ImageQueueHold::Reason::bridgeUnavailable:
        break;
    }
    return QStringLiteral("The local bridge is not answering");
}

QString generationStageText(const std::optional<ImageGenerationStage> &stage,
                            const std::optional<ImageProgress> &progress, const std::optional<ImageQueueHold> &hold,
                            bool isRetryScheduled, bool isGenerating)
{
    // A hold with a retry scheduled hides the stage, since the wait is what matters then. A hold
    // without a scheduled retry does not change the text.
    if (hold && isRetryScheduled)
        return holdReasonTitle(hold->reason) + QStringLiteral(" \u00B7 trying again shortly");
    if (stage) {
        switch (*stage) {
        case ImageGenerationStage::submitting:
            return QStringLiteral("Starting generation\u2026");
        case ImageGenerationStage::queued:
            return QStringLiteral("Waiting for the renderer\u2026");
        case ImageGenerationStage::preparing:
            return QStringLiteral("Checking memory for the image model\u2026");
        case ImageGenerationStage::loading:
            return QStringLiteral("Loading the image model into memory\u2026");
        case ImageGenerationStage::generating:
            // Step 0 means progress is reported but no step has finished. Without any progress the
            // general text is used.
            return progress && progress->step == 0 ? QStringLiteral("Preparing prompt and first image step\u2026")
                                                   : QStringLiteral("Generating the image\u2026");
        case ImageGenerationStage::saving:
            return QStringLiteral("Saving the finished image\u2026");
        case ImageGenerationStage::cancelling:
            return QStringLiteral("Cancelling generation\u2026");
        // Shares the last return with the case of no stage, so it reads as complete only once
        // isGenerating is false.
        case ImageGenerationStage::completed:
            break;
        }
    }
    return isGenerating ? QStringLiteral("Generating\u2026") : QStringLiteral("Generation complete");
}

// The result is a position from 0 to 3 in stageStripTitles, so the two must change together.
int stageStripStep(const std::optional<ImageGenerationStage> &stage)
{
    if (!stage)
        return 0;
    switch (*stage) {
    case ImageGenerationStage::submitting:
    case ImageGenerationStage::queued:
    case ImageGenerationStage::preparing:
        return 0;
    case ImageGenerationStage::loading:
        return 1;
    case ImageGenerationStage::generating:
        return 2;
    case ImageGenerationStage::saving:
    case ImageGenerationStage::completed:
    // Cancelling lands on the last step with saving and completed; the strip does not remember
    // which stage was interrupted.
    case ImageGenerationStage::cancelling:
        break;
    }
    return 3;
}

QStringList stageStripTitles()
{
    // The order is the contract: loading is step 1 in stageStripStep and must find "Load" at index
    // 1.
    return {QStringLiteral("Start"), QStringLiteral("Load"), QStringLiteral("Generate"), QStringLiteral("Save")};
}

QString stageLine(const QString &stageText, const std::optional<ImageBatchProgress> &batch, bool isGenerating)
{
    // The batch position is added only while generating, for example "Image 2 of 4 · Generating
    // the image…". Afterwards the stage text stands alone even if batch is still set.
    if (batch && isGenerating)
        return QStringLiteral("Image ") + number(batch->current) + QStringLiteral(" of ") + number(batch->total)
               + QStringLiteral(" \u00B7 ") + stageText;
    return stageText;
}

bool showsStepCount(const std::optional<ImageProgress> &progress, const std::optional<ImageGenerationStage> &stage)
{
    // Step 0 is hidden because generationStageText already describes it as preparation. An absent
    // stage equals none of the three values, so it hides the count too.
    return progress && progress->step > 0
           && (stage == ImageGenerationStage::generating || stage == ImageGenerationStage::saving
               || stage == ImageGenerationStage::completed);
}

double progressFraction(const ImageProgress &progress)
{
    // A total of zero or less gives an empty bar and avoids dividing by zero.
    if (progress.total < 1)
        return 0;
    // 5 of 20 gives 0.25. The conversion to double comes before the division, which would
    // otherwise cut to 0, and a step beyond the total is held at 1.
    return std::clamp(double(progress.step) / double(progress.total), 0.0, 1.0);
}

QString progressAccessibilityValue(const QString &stageLine, const std::optional<ImageProgress> &progress,
                                   bool showsSteps)
{
    // The progress test guards the dereferences below, whatever showsSteps says. Step 5 of 20 is
    // read out as the stage line followed by " Step 5 of 20".
    if (showsSteps && progress)
        return stageLine + QStringLiteral(" Step ") + number(progress->step) + QStringLiteral(" of ")
               + number(progress->total);
    return stageLine;
}

QString minutesAndSeconds(double seconds)
{
    // Must come before the cast, because converting NaN or an infinity to an integer is undefined.
    // Such values and negative ones read "0:00".
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // The default rounding mode is to nearest, ties to even.
    const auto whole = static_cast<std::int64_t>(std::nearbyint(seconds));
    // Seconds are padded to two digits and minutes are not split into hours: 125.4 gives "2:05"
    // and 3725 gives "62:05".
    return number(whole / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString elapsedText(const std::optional<ImageProgress> &progress, const std::optional<ImageGenerationStage> &stage,
                    const std::optional<QDateTime> &startedAt, const std::optional<SubmittedImageSettings> &settings,
                    const QDateTime &now)
{
    double seconds = 0;
    // Once completed, the reported duration comes first, so the time stops growing with now.
    // Before that the start time is preferred, and the reported value serves only when no start is
    // known.
    if (progress && progress->elapsed && stage == ImageGenerationStage::completed)
        seconds = *progress->elapsed;
    else if (startedAt)
        seconds = std::max(0.0, double(startedAt->msecsTo(now)) / 1000.0);
    else if (progress && progress->elapsed)
        seconds = *progress->elapsed;
    const QString time = minutesAndSeconds(seconds);
    // The settings summary goes in front when there is one; the word "elapsed" is added in both
    // cases.
    return (settings ? settings->summary() + QStringLiteral(" \u00B7 ") + time : time) + QStringLiteral(" elapsed");
}

RendererContact rendererContact(const std::optional<QDateTime> &lastContact,
                                const std::optional<ImageProgress> &progress, const QDateTime &now)
{
    if (!lastContact)
        return {QStringLiteral("Waiting for the renderer to respond"), QStringLiteral("clock")};
    const qint64 since = lastContact->msecsTo(now);
    // Up to 2999 ms since the last contact counts as responding. A contact time later than now
    // gives a negative value and is treated the same way.
    if (since < 3000) {
        if (progress && progress->step == 0)
            return {QStringLiteral("Renderer responding \u00B7 step progress begins after preparation"),
                    QStringLiteral("waveform.path.ecg")};
        return {QStringLiteral("Renderer responding"), QStringLiteral("waveform.path.ecg")};
    }
    // Whole seconds, cut rather than rounded: 3999 ms reads "3s ago". The smallest number shown is
    // 3.
    return {QStringLiteral("Waiting for a renderer update \u00B7 last response ") + number(since / 1000)
                + QStringLiteral("s ago"),
            QStringLiteral("clock")};
}

QString queueRetryCountdown(const ImageQueueHold &hold, qsizetype retryDelayCount, const QDateTime &now)
{
    // Without a retry time nothing will happen by itself, so the text points to the user's own
    // action.
    if (!hold.retriesAt)
        return QStringLiteral("Waiting for Resume Queue");
    // Rounded up so that the countdown does not reach "now" early: 1200 ms left reads "in 2s",
    // while 0 or a time already past reads "now".
    const auto left = static_cast<std::int64_t>(std::ceil(double(now.msecsTo(*hold.retriesAt)) / 1000.0));
    const QString when = left >= 1 ? QStringLiteral("in ") + number(left) + QLatin1Char('s') : QStringLiteral("now");
    // Each delay leads to one more attempt after the first, so 3 delays make 4 attempts in total.
    const std::int64_t total = std::int64_t(retryDelayCount) + 1;
    // Names the coming attempt, capped at the total: with 3 delays, a hold at attempt 1 reads
    // "attempt 2 of 4", and one at attempt 4 still reads "attempt 4 of 4".
    const std::int64_t attempt = std::min(hold.attempt + 1, total);
    return QStringLiteral("Trying again ") + when + QStringLiteral(" \u00B7 attempt ") + number(attempt)
           + QStringLiteral(" of ") + number(total);
}

// Returns a title only for a problem that blocks local images. Kelvo being offline is reported
// first, and a setup step such as a pending download gives no title here.
std::optional<QString> localImagesStatusTitle(bool kelvoIsAvailable, const std::optional<LocalImageModelSetup> &setup)
{
    if (!kelvoIsAvailable)
        return QStringLiteral("Kelvo is offline");
    if (setup && setup->step == LocalImageModelSetup::Step::installRuntime)
        return QStringLiteral("Local images need setup");
    if (setup && setup->step == LocalImageModelSetup::Step::restartBridge)
        return QStringLiteral("The local bridge needs a restart");
    return std::nullopt;
}

// Does not test for a ready cache, which would read as not installed. Callers must rule that state
// out first, as readiness does.
QString localCacheStatusText(const std::optional<LocalImageModelSetup> &setup,
                             const std::optional<LocalImageCacheState> &cacheState)
{
    const bool partial = cacheState == LocalImageCacheState::partial;
    if (setup && setup->step == LocalImageModelSetup::Step::download)
        return partial ? QStringLiteral("Partly downloaded; finish the download before generating")
                       : QStringLiteral("Weights are not on this computer yet; download them before generating");
    return partial ? QStringLiteral("Incomplete on this computer") : QStringLiteral("Not installed on this computer");
}

Readiness readiness(const ReadinessInputs &in)
{
    const bool ready = in.cacheState == LocalImageCacheState::ready;
    // An unavailable provider outranks everything else. The identifier is required as well,
    // because the text names its provider.
    if (in.unavailableMessage && in.selectedProviderModelID)
        return {QStringLiteral("exclamationmark.triangle.fill"), displayName(in.selectedProviderModelID->providerID())
                                                                     + QStringLiteral(" unavailable: ")
                                                                     + *in.unavailableMessage};
    // Without a descriptor the provider checks below cannot run, so the line rests on the cache
    // state and on whether an identifier is at least chosen.
    if (!in.selectedProviderModel) {
        const QString symbol = ready ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("arrow.down.circle");
        if (!in.selectedProviderModelID)
            return {symbol, QStringLiteral("Choose an image model in Settings")};
        return {symbol, ready ? QStringLiteral("Model cached on this computer")
                              : localCacheStatusText(in.setup, in.cacheState)};
    }
    const ProviderID provider = in.selectedProviderModel->id.providerID();
    if (provider != ProviderID::localKelvo)
        return {QStringLiteral("cloud"),
                QStringLiteral("Uses ") + displayName(provider) + QStringLiteral("; API key stays in keyring")};
    // Comes before the ready check: weights on disk are of no use while the bridge is offline,
    // needs a restart or lacks its runtime.
    if (const std::optional<QString> title = localImagesStatusTitle(in.kelvoIsAvailable, in.setup))
        return {QStringLiteral("powerplug"), *title};
    if (ready)
        return {QStringLiteral("checkmark.circle.fill"),
                QStringLiteral("Ready on this computer; no provider key required")};
    // Only the symbol differs from the return below; localCacheStatusText words the partial state
    // itself.
    if (in.cacheState == LocalImageCacheState::partial)
        return {QStringLiteral("arrow.triangle.2.circlepath.circle"), localCacheStatusText(in.setup, in.cacheState)};
    return {QStringLiteral("arrow.down.circle"), localCacheStatusText(in.setup, in.cacheState)};
}

// Gives nothing when no setup is needed. Otherwise it fills in an explanation, an action, or the
// progress, waiting note or failure that goes with the action.
std::optional<LocalImageSetupPresentation>
localSetupPresentation(const std::optional<LocalImageModelSetup> &setup, const LocalImageDownloadStatus &status,
                       const std::optional<LocalImageSetupPresentation::Action> &requested,
                       const std::optional<QString> &awaitingRefresh, bool isGenerating)
{
    using Step = LocalImageModelSetup::Step;
    using P = LocalImageSetupPresentation;
    if (!setup || setup->step == Step::ready)
        return std::nullopt;
    P presentation;
    switch (setup->step) {
    case Step::ready:
        return std::nullopt;
    // Explanation only: with no action set, generateArea stays idle for this step.
    case Step::installedOutsideApp:
        presentation.explanation = setup->message();
        return presentation;
    case Step::startBridge:
    case Step::restartBridge:
    case Step::installRuntime: {
        presentation.explanation = setup->message();
        const P::Action action = setup->step == Step::startBridge     ? P::Action(P::StartBridge{})
                                 : setup->step == Step::restartBridge ? P::Action(P::RestartBridge{})
                                                                      : P::Action(P::InstallRuntime{});
        presentation.action = action;
        // Progress is shown only if the running task is the very action offered. The variants
        // compare by alternative and content, so other running work leads to the waiting note
        // instead.
        if (status.isWorking && requested == action) {
            presentation.progress = status.message;
        } else if (status.isWorking) {
            presentation.waitingNote =
                QStringLiteral("Another local setup task is running. Try again when it finishes.");
        } else {
            // The action is enabled only when no setup task is working and no render is running.
            presentation.isActionEnabled = !isGenerating;
        }
        return presentation;
    }
    // Leaves the switch, because a download depends on per-model state that the bridge steps do
    // not have.
    case Step::download:
        break;
    }
    presentation.action = P::Download{setup->modelID, setup->displayName, setup->resumes};
    // The active download is tested first, then the refresh that follows it. In both cases the
    // button is not enabled here, as this model is already being dealt with.
    if (status.activeModelID == setup->modelID) {
        presentation.progress = status.message;
    } else if (awaitingRefresh == setup->modelID) {
        presentation.progress =
            QStringLiteral("Checking ") + setup->displayName + QStringLiteral("\u2019s downloaded weights\u2026");
    } else {
        if (status.isWorking)
            presentation.waitingNote =
                QStringLiteral("Another local setup task is running. The download can start when it finishes.");
        // A failure is shown only for the model on offer. It may appear together with the waiting
        // note when another task is running.
        if (status.failure && status.failure->modelID == setup->modelID)
            presentation.failure = status.failure->message;
        presentation.isActionEnabled = !isGenerating && !status.isWorking;
    }
    return presentation;
}

// The finished output wins over the preview. Presence decides, so a byte array that is present but
// empty is still returned.
std::optional<QByteArray> shownData(const PreviewSource &source)
{
    return source.outputImageData ? source.outputImageData : source.previewImageData;
}

std::optional<QUrl> shownLocation(const PreviewSource &source)
{
    // Bytes take precedence over any location, so shownData and shownLocation never both return a
    // value for the same source.
    if (shownData(source))
        return std::nullopt;
    return source.outputURL ? source.outputURL : source.previewURL;
}

std::optional<QUrl> livePreviewURL(const PreviewSource &source)
{
    // The finished output's URL is returned unchanged, as its picture no longer varies with the
    // step.
    if (source.outputURL)
        return source.outputURL;
    if (!source.previewURL)
        return std::nullopt;
    // The step makes the URL differ from one step to the next, so a picture loaded for an earlier
    // step is not taken for the current one. Without progress there is no number to add.
    if (!source.progress)
        return source.previewURL;
    const QUrl &url = *source.previewURL;
    if (!url.isValid())
        return url;
    // Appended after the URL's own items, as they stand, so nothing it carries is re-encoded.
    const QString item = QStringLiteral("step=") + QString::number(source.progress->step);
    // Taken fully encoded so that percent escapes survive. A query of "a=1" at step 7 becomes
    // "a=1&step=7".
    const QString query = url.query(QUrl::FullyEncoded);
    QUrl stepped = url;
    // An empty query after a bare question mark counts as none, which avoids a leading ampersand.
    stepped.setQuery(url.hasQuery() && !query.isEmpty() ? query + QLatin1Char('&') + item : item, QUrl::StrictMode);
    // Strict mode rejects a malformed query instead of repairing it; the plain URL is used then,
    // so the preview still has an address.
    return stepped.isValid() ? stepped : url;
}

bool isLoadablePreviewURL(const QUrl &url, const QUrl &bridgeBaseURL)
{
    const QString scheme = url.scheme().toLower();
    // Every condition must hold: http or https, no user name or password in the URL, and the same
    // origin as the bridge. A file URL or a relative one fails on its scheme.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && url.userInfo().isEmpty() && isSameBridgeOrigin(bridgeBaseURL, url);
}

namespace {

// The preview's own identity: its bytes or its location, and the token of the image forming.
PrivateImageIdentity previewOwnIdentity(const PreviewSource &source, const QUuid &revealToken)
{
    PrivateImageIdentity identity;
    // Empty bytes are skipped, since all empty previews would otherwise share one digest and look
    // like the same image.
    if (const std::optional<QByteArray> data = shownData(source); data && !data->isEmpty())
        identity.digests.insert(PrivateImageIdentity::digest(*data));
    if (const std::optional<QUrl> location = shownLocation(source))
        identity.urls.insert(location->toString(QUrl::FullyEncoded));
    identity.tokens.insert(revealToken.toString(QUuid::WithoutBraces));
    return identity;
}

// Finds the gallery image that the preview shows, or null. The pointer leads into images, so it
// holds only while that list exists and is not changed.
const GeneratedImage *matchingImage(const PreviewSource &source, const QList<GeneratedImage> &images)
{
    const std::optional<QByteArray> data = shownData(source);
    const std::optional<QUrl> location = shownLocation(source);
    if (!data) {
        for (const GeneratedImage &image : images) {
            // The location test matters: without it, an image that has no URL would equal an
            // absent location and be matched.
            if (location && image.url == location)
                return &image;
        }
        return nullptr;
    }
    // The bytes' file name is a digest of them: made once, and only when an image in a file of
    // their size is met, not for every such image of a large history.
    std::optional<QString> fileName;
    for (const GeneratedImage &image : images) {
        // An image with its bytes in memory is judged by them alone; its file is not consulted
        // when they differ.
        if (image.data) {
            if (*image.data == *data)
                return &image;
            continue;
        }
        // Comparing sizes is cheap and rules out most files before a digest is needed.
        if (!image.file || image.file->size != data->size())
            continue;
        if (!fileName)
            fileName = imageGalleryContentFileName(*data);
        const QString &path = image.file->path;
        // The name must be the whole last part of the path: for "ab.png", "dir/ab.png" matches but
        // "dir/xab.png" does not. The length test comes first so that the index before the name is
        // not negative.
        if (path.endsWith(*fileName)
            && (path.size() == fileName->size() || path.at(path.size() - fileName->size() - 1) == u'/'))
            return &image;
    }
    return nullptr;
}

} // namespace

// Unites the preview's own identity with that of the matching gallery image, so the result carries
// the keys of both. Without a match only the preview's own remain.
PrivateImageIdentity livePreviewIdentity(const PreviewSource &source, const QList<GeneratedImage> &images,
                                         const QUuid &revealToken)
{
    const PrivateImageIdentity own = previewOwnIdentity(source, revealToken);
    if (const GeneratedImage *image = matchingImage(source, images))
        return own.united(imageIdentity(*image));
    return own;
}

std::optional<LightboxPresentation> previewLightbox(const PreviewSource &source, const QList<GeneratedImage> &images,
                                                    const QUuid &revealToken)
{
    const std::optional<QByteArray> data = shownData(source);
    const std::optional<QUrl> location = shownLocation(source);
    // With neither bytes nor a location there is nothing to open, and below this point at least
    // one of them is present.
    if (!data && !location)
        return std::nullopt;
    LightboxPresentation presentation;
    const QList<GeneratedImageGalleryItem> items = GeneratedImageGalleryItem::items(images);
    const GeneratedImage *match = matchingImage(source, images);
    // A picture already in the gallery opens as its gallery item; any other is wrapped in a
    // temporary image shown as 1 of 1.
    if (match) {
        const auto it = std::find_if(items.begin(), items.end(), [match](const GeneratedImageGalleryItem &item) {
            return item.image.id == match->id;
        });
        presentation = LightboxPresentation::gridItem(*it);
    } else {
        GeneratedImage image;
        if (data) {
            image.data = data;
            // If the type cannot be told from the bytes, PNG is assumed.
            image.mimeType = imageMIMEType(*data).value_or(QStringLiteral("image/png"));
        } else {
            image.url = location;
        }
        presentation = {{image, 1, 1, {}}, false, QStringLiteral("Image preview"), imageIdentity(image)};
    }
    // Must follow both branches, because each assigns the whole struct and would overwrite it. The
    // identity set there is kept and widened by the live preview's, including its reveal token.
    presentation.revealIdentity = livePreviewIdentity(source, images, revealToken).united(presentation.revealIdentity);
    return presentation;
}

} // namespace ImageStudio

} // namespace tessary
