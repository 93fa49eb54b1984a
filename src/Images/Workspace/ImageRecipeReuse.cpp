// Loading an image's recipe back into the form, the one-step undo of that, and the prompt
// library's presets taken from and applied to the form. None of them starts a generation.

#include "ImageGenerationViewModel.h"
#include "ProviderSettingsStore.h"

#include <QRegularExpression>

#include <algorithm>

namespace tessary {

namespace {

// Reused recipes and presets are clamped to these bounds, so a stored guidance of 15 loads as 12
// and 0.5 loads as 1. Undo skips the clamp, since it puts back values the form already held.
constexpr double minimumGuidance = 1.0;
constexpr double maximumGuidance = 12.0;

bool isListed(const QList<ModelDescriptor> &models, const ModelID &id)
{
    return std::any_of(models.begin(), models.end(), [&](const ModelDescriptor &model) { return model.id == id; });
}

// A whole decimal number with an optional sign, between 0 and 2^32 - 1.
bool isPresetSeed(const QString &seed)
{
    // \A and \z tie the match to the whole text. Unlike $, \z also refuses a trailing newline, and
    // [0-9] keeps out digits of other scripts.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(seed).hasMatch())
        return false;
    // Digits beyond any 32-bit value are refused before they could overflow.
    QString digits = seed;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits.remove(0, 1);
    // Leading zeros go first so that the length test counts significant digits only:
    // "0000000000042" passes as 42. The loop stops at one digit, so "000" becomes "0".
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    // 4294967295 has ten digits, so anything longer is out of range. Ten digits fit easily in a
    // qlonglong; values such as 4294967296 get through here and fail the range test below.
    if (digits.size() > 10)
        return false;
    const qlonglong value = (seed.startsWith(u'-') ? -1 : 1) * digits.toLongLong();
    // "-0" gives 0 and passes, while "-5" gives -5 and is refused.
    return value >= 0 && value <= 4'294'967'295LL;
}

} // namespace

// Makes a model the selection and the stored default in one go; nullopt clears both. Callers run
// this before they write their own fields, so the values they load win over whatever
// applySelectionDefaults() sets.
void ImageGenerationViewModel::selectReusedProviderModel(const std::optional<ModelID> &modelID)
{
    supersedeBrowserDownload(modelID);
    setSelectedProviderModelID(modelID);
    setSelectedModelID(modelID ? modelID->modelIdentifier() : QString());
    // A browser selection stands for a model picked without changing the stored default. The next
    // lines do store this model as the default, so the two can't hold together.
    setBrowserSelection(std::nullopt);
    if (m_configuration.providerSettings)
        m_configuration.providerSettings->setSelectedImageModel(modelID);
    applySelectionDefaults();
    clearStaleGenerationFailure(false);
}

ImageGenerationFormSnapshot ImageGenerationViewModel::formSnapshot() const
{
    // The values are matched to the struct's members by position, so a new or moved member has to
    // change in both places. The browser selection isn't part of the snapshot; reuseRecipe() and
    // undoReuse() carry it separately.
    return ImageGenerationFormSnapshot{m_selectedProviderModelID,
                                       m_selectedModelID,
                                       m_prompt,
                                       m_negativePrompt,
                                       m_steps,
                                       m_size,
                                       m_guidance,
                                       m_quality,
                                       m_imageCount,
                                       m_referenceImages,
                                       m_seed};
}

// An unknown image fails before the form is touched. After that reuse always succeeds: whatever
// the selected model can't take is skipped or replaced, and the main substitutions are reported in
// the note.
bool ImageGenerationViewModel::reuseRecipe(const QUuid &imageID)
{
    const auto found = m_recipesByImageID.constFind(imageID);
    if (found == m_recipesByImageID.constEnd()) {
        setErrorMessage(QStringLiteral("The generation settings for this image are no longer available."));
        return false;
    }
    // Copied out of the hash, so the recipe stays valid through the setters even if the hash
    // changes meanwhile.
    const GeneratedImageRecipe recipe = *found;
    // Both copies must be taken before the first setter, because selectReusedProviderModel()
    // overwrites the model and clears the browser selection.
    const ImageGenerationFormSnapshot before = formSnapshot();
    const std::optional<BrowserSelection> browserBefore = m_browserSelection;
    QStringList notes;

    if (const ModelID *model = recipe.model.providerModel()) {
        if (m_configuration.providerRegistry && isListed(m_providerModels, *model)) {
            // Selecting the current model again would reapply its defaults, drop the browser
            // selection and overwrite the stored default, so an unchanged model is left alone.
            if (m_selectedProviderModelID != *model)
                selectReusedProviderModel(*model);
        } else {
            notes << QStringLiteral("Its model, %1, isn’t available, so the current model is kept.")
                         .arg(model->modelIdentifier());
        }
    } else {
        const QString local = *recipe.model.localName();
        bool found = false;
        // With a provider registry, a local model is looked up as a provider model under
        // localKelvo. Without one, the bridge's own models decide and only the plain name is
        // selected.
        if (m_configuration.providerRegistry) {
            const ModelID id(ProviderID::localKelvo, local);
            found = isListed(m_providerModels, id);
            if (found && m_selectedProviderModelID != id)
                selectReusedProviderModel(id);
        } else if (bridgeModel(local)) {
            found = true;
            setSelectedModelID(local);
            applyModelDefaults();
        }
        if (!found)
            notes << QStringLiteral("Its local model, %1, isn’t available, so the current model is kept.").arg(local);
    }

    setPrompt(recipe.prompt);
    setNegativePrompt(recipe.negativePrompt);
    // From here on, limits are those of the model now selected, which may be the kept one, so the
    // fields must follow the model switch. Taking max and then min stays defined even if the
    // minimum exceeded maximumSteps, where std::clamp would not.
    if (selectedModelSupportsSteps())
        setSteps(std::min(std::max(recipe.steps, minimumSteps()), maximumSteps));
    // An unsupported size leaves the form's size in place, and the note is added only when that
    // differs from the recipe's.
    if (supportedSizes().contains(recipe.size))
        setSize(recipe.size);
    else if (m_size != recipe.size)
        notes << QStringLiteral("This model doesn’t offer %1, so %2 is used.").arg(recipe.size, m_size);
    setGuidance(std::clamp(recipe.guidance, minimumGuidance, maximumGuidance));
    setQuality(selectedModelSupportsQuality() ? recipe.quality : std::nullopt);
    setImageCount(std::clamp<std::int64_t>(recipe.imageCount, 1, maximumImageCount));
    const std::optional<ModelDescriptor> selected = selectedProviderModel();
    if (selected && selected->imageOptions && selected->imageOptions->supportsReferenceImages)
        setReferenceImages(recipe.referenceImages);
    else if (!recipe.referenceImages.isEmpty())
        notes << QStringLiteral("This model doesn’t take reference images, so they were left out.");
    // A recipe without a seed clears the field, so a seed left from earlier work doesn't carry
    // over.
    if (recipe.seed) {
        setSeed(QString::number(*recipe.seed));
        notes << QStringLiteral("Seed %1 is kept, so Generate repeats this image; clear it for a variation.")
                     .arg(*recipe.seed);
    } else {
        setSeed(QString());
    }

    // There is a single undo slot: a second reuse replaces it, and undo then returns to the form
    // as it was between the two.
    setReuseUndo(before);
    setReuseUndoBrowserSelection(browserBefore);
    setReuseNote((QStringList{QStringLiteral("Loaded this image’s prompt and settings.")} + notes).join(u' '));
    setErrorMessage(std::nullopt);
    return true;
}

bool ImageGenerationViewModel::canUndoReuse() const
{
    return m_reuseUndo.has_value();
}

// False without an undo, and also when the form already equals the snapshot. The browser selection
// isn't compared.
bool ImageGenerationViewModel::reuseUndoChangesForm() const
{
    return m_reuseUndo && *m_reuseUndo != formSnapshot();
}

void ImageGenerationViewModel::undoReuse()
{
    if (!m_reuseUndo)
        return;
    // Local copies keep the values usable until the end, whatever happens to the stored undo while
    // the setters run.
    const ImageGenerationFormSnapshot snapshot = *m_reuseUndo;
    const std::optional<BrowserSelection> browser = m_reuseUndoBrowserSelection;

    if (m_configuration.providerRegistry) {
        if (snapshot.providerModelID == m_selectedProviderModelID) {
            // The selection is already the one to go back to.
        } else if (browser && snapshot.providerModelID == browser->model) {
            // The model came from the model browser: the stored default it left alone comes back.
            supersedeBrowserDownload(snapshot.providerModelID);
            // Say the default was A, the browser had picked B, and the recipe switched to C, which
            // became the default. Undo selects B and stores A again. selectReusedProviderModel()
            // would store B instead, which is why its steps are spelled out here.
            if (m_configuration.providerSettings)
                m_configuration.providerSettings->setSelectedImageModel(browser->defaultWhenChosen);
            setSelectedProviderModelID(snapshot.providerModelID);
            setSelectedModelID(snapshot.providerModelID->modelIdentifier());
            applySelectionDefaults();
            clearStaleGenerationFailure(false);
            setBrowserSelection(browser);
        } else {
            selectReusedProviderModel(snapshot.providerModelID);
        }
    } else {
        setSelectedModelID(snapshot.modelID);
    }

    // The fields come after the model so that its defaults don't replace them. They are written
    // back unclamped because they were read from this form.
    setPrompt(snapshot.prompt);
    setNegativePrompt(snapshot.negativePrompt);
    setSteps(snapshot.steps);
    setSize(snapshot.size);
    setGuidance(snapshot.guidance);
    setQuality(snapshot.quality);
    setImageCount(snapshot.imageCount);
    setReferenceImages(snapshot.referenceImages);
    setSeed(snapshot.seed);
    setReuseUndo(std::nullopt);
    setReuseUndoBrowserSelection(std::nullopt);
    setReuseNote(std::nullopt);
}

// Builds a new preset from the form without saving it. Reference images are not part of it.
ImageGenerationPreset ImageGenerationViewModel::currentPreset(const QString &name) const
{
    ImageGenerationPreset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    // A provider model wins. A bare local name is qualified with localKelvo, the provider
    // applyPreset() checks for when there is no registry. With neither, the preset has no model
    // and applying it keeps the current one.
    if (m_selectedProviderModelID)
        preset.modelID = m_selectedProviderModelID;
    else if (!m_selectedModelID.isEmpty())
        preset.modelID = ModelID(ProviderID::localKelvo, m_selectedModelID);
    preset.prompt = m_prompt;
    preset.negativePrompt = m_negativePrompt;
    preset.steps = m_steps;
    preset.size = m_size;
    preset.guidance = m_guidance;
    preset.quality = m_quality;
    preset.imageCount = m_imageCount;
    preset.seed = m_seed;
    preset.useCount = 0;
    preset.createdAt = Timestamp::now();
    // Copied rather than read from the clock again, so both times are equal on a new preset.
    preset.updatedAt = preset.createdAt;
    return preset;
}

// Stricter than reuse: a missing model rejects the whole preset before any field changes. No undo
// is stored, reference images stay as they are, and an unsupported size is skipped without a note.
bool ImageGenerationViewModel::applyPreset(const ImageGenerationPreset &preset)
{
    if (const std::optional<ModelID> &model = preset.modelID) {
        if (m_configuration.providerRegistry) {
            if (!isListed(m_providerModels, *model)) {
                setErrorMessage(
                    QStringLiteral("The preset’s model is unavailable. Refresh models or choose another preset."));
                return false;
            }
            // Runs even when this model is already selected, so its defaults are applied again
            // underneath the preset's values.
            selectReusedProviderModel(*model);
        } else {
            const QString local = model->modelIdentifier();
            // Without a registry only local models can be selected, so a preset made for another
            // provider is refused even if the bridge has a model of the same name.
            if (model->providerID() != ProviderID::localKelvo || !bridgeModel(local)) {
                setErrorMessage(
                    QStringLiteral("The preset’s local model is unavailable. Start Kelvo and refresh models."));
                return false;
            }
            setSelectedModelID(local);
            applyModelDefaults();
        }
    }
    setPrompt(preset.prompt);
    setNegativePrompt(preset.negativePrompt);
    if (selectedModelSupportsSteps())
        setSteps(std::min(std::max(preset.steps, minimumSteps()), maximumSteps));
    if (supportedSizes().contains(preset.size))
        setSize(preset.size);
    setGuidance(std::clamp(preset.guidance, minimumGuidance, maximumGuidance));
    setImageCount(std::clamp<std::int64_t>(preset.imageCount, 1, maximumImageCount));
    setQuality(selectedModelSupportsQuality() ? preset.quality : std::nullopt);
    // A preset's seed is text, so it is checked before use: "+7" is kept as written, while "abc"
    // or "-5" leaves the field empty.
    setSeed(isPresetSeed(preset.seed) ? preset.seed : QString());
    setErrorMessage(std::nullopt);
    return true;
}

} // namespace tessary
