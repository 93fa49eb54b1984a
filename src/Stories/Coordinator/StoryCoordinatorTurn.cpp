// Beginning a story and starting its turns: the set-up sheet's draft, the draft story saved
// before any model is called, and the checks a turn passes before anything is sent.
#include "StoryCoordinator.h"

#include "LocalStreamCleanup.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "StoryDocument.h"
#include "StoryEditHistory.h"
#include "StoryMechanicsReplay.h"
#include "StoryNarratorPrompt.h"
#include "StorySpecialChecks.h"
#include "TessaryError.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QStringList &presetTones()
{
    static const QStringList tones{u"Adventure"_s, u"Mystery"_s, u"Wonder"_s,
                                   u"Suspense"_s,  u"Comedy"_s,  u"Explicit (NSFW)"_s};
    return tones;
}

QString illustratesKey()
{
    return u"tessaryIllustrates"_s;
}

QString turnErrorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const TessaryError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

void StoryCoordinator::setIsGenerating(bool on)
{
    assign(m_isGenerating, on, StoryCoordinatorField::isGenerating);
}

void StoryCoordinator::startNewStory()
{
    if (!isIdle())
        return;
    m_draftSetupStoryID.reset();
    setSetup(StorySetupDraft{});
}

void StoryCoordinator::reviewDraftSetup()
{
    if (!isIdle())
        return;
    const StoryDocument *story = selectedDocument();
    if (!story || !story->draft || !story->scenes.isEmpty())
        return;
    m_draftSetupStoryID = story->id;
    StorySetupDraft setup = m_setup;
    setup.title = story->title;
    setup.premise = story->opening.isEmpty() ? story->facts.goal : story->opening;
    if (presetTones().contains(story->tone)) {
        setup.tone = story->tone;
    } else {
        setup.tone = u"Custom"_s;
        setup.customToneText = story->tone;
    }
    const JSONValue *illustrates = jsonMember(story->extensions, illustratesKey());
    setup.generatesImages = illustrates && illustrates->boolValue() ? *illustrates->boolValue() : true;
    setSetup(setup);
}

bool StoryCoordinator::beginStory()
{
    if (!isIdle())
        return false;
    const QString title = m_setup.title.trimmed();
    const QString premise = m_setup.premise.trimmed();
    const QString tone = m_setup.tone == u"Custom"_s ? m_setup.customToneText.trimmed() : m_setup.tone;
    if (title.isEmpty() || premise.isEmpty() || tone.isEmpty())
        return false;
    const double now = double(QDateTime::currentMSecsSinceEpoch());

    StoryDocument story;
    story.id = newIdentifier();
    story.title = title;
    story.tone = tone;
    story.facts.title = title;
    story.facts.protagonist = u"You"_s;
    story.facts.goal = premise;
    story.facts.tone = tone;
    if (m_setup.tone == u"Explicit (NSFW)"_s)
        story.facts.explicitness = u"Explicit: adult and sexual content, graphic detail, and strong language are "
                                   "welcome; any sexual content involves consenting adults."_s;
    story.facts.targetScenes = 0;
    story.opening = premise;
    story.seed = premise;
    story.draft = true;
    story.createdAt = now;
    story.updatedAt = now;
    story.extensions.insert(illustratesKey(), JSONValue(m_setup.generatesImages));

    // A draft whose opening turn failed is begun again under its own identity.
    if (m_draftSetupStoryID) {
        const auto draft = std::find_if(m_documents.cbegin(), m_documents.cend(), [this](const StoryDocument &d) {
            return d.id == *m_draftSetupStoryID && d.draft && d.scenes.isEmpty();
        });
        if (draft != m_documents.cend()) {
            StoryDocument reused = *draft;
            reused.title = title;
            reused.facts.title = title;
            reused.opening = premise;
            reused.facts.goal = premise;
            reused.tone = tone;
            reused.facts.tone = tone;
            if (reused.facts.protagonist.isEmpty())
                reused.facts.protagonist = u"You"_s;
            reused.extensions.insert(illustratesKey(), JSONValue(m_setup.generatesImages));
            reused.updatedAt = now;
            story = std::move(reused);
        }
    }

    try {
        const auto stored = std::find_if(m_documents.cbegin(), m_documents.cend(),
                                         [&story](const StoryDocument &d) { return d.id == story.id; });
        if (stored != m_documents.cend() && stored->extensions.contains(editHistoryKey()))
            story = applyStartingSetupEdit(*stored, story, newIdentifier());
        else if (!story.extensions.contains(editHistoryKey()))
            story = createEditHistoryAtStart(story, newIdentifier());
        libraryStore().save(story);
    } catch (const std::exception &error) {
        setErrorMessage(turnErrorText(error));
        return false;
    }

    QList<StoryDocument> documents = m_documents;
    documents.removeIf([&story](const StoryDocument &d) { return d.id == story.id; });
    documents.prepend(story);
    setDocuments(documents);
    // An illustration waiting for an earlier story is dropped.
    m_pendingIllustration.reset();
    setSelectedStoryID(story.id);
    setSetup(StorySetupDraft{});
    m_draftSetupStoryID.reset();
    invalidateCaches();
    continueStory(std::nullopt, std::nullopt);
    return true;
}

StoryMechanicsState StoryCoordinator::turnMechanics(const StoryDocument &document)
{
    if (m_derivedCache && m_derivedCache->first == document && m_derivedCache->second.mechanics)
        return *m_derivedCache->second.mechanics;
    if (m_mechanicsCache && m_mechanicsCache->first == document && m_mechanicsCache->second)
        return *m_mechanicsCache->second;
    StoryMechanicsState state = replay(document);
    m_mechanicsCache.emplace(document, state);
    return state;
}

void StoryCoordinator::continueStory(const std::optional<QString> &action, const std::optional<QString> &specialID)
{
    if (m_isGenerating || m_textStopID || m_pendingTextStop)
        return;
    const std::optional<ModelID> modelID = selectedTextModelID();
    const auto model = std::find_if(m_textModels.cbegin(), m_textModels.cend(),
                                    [&modelID](const ModelDescriptor &m) { return modelID && m.id == *modelID; });
    const QString noModel = u"Choose an available story text model."_s;
    // The gates read the selected story's checks; a turn asked for before they arrived waits
    // for them, computed off the interface thread, rather than being refused.
    if (const StoryDocument *selected = selectedDocument(); selected && !selectedDerivedState()) {
        if (model == m_textModels.cend()) {
            setErrorMessage(noModel);
            return;
        }
        m_waitingTurn = WaitingTurn{selected->id, action, specialID};
        m_lastAction = action.value_or(QString());
        m_lastSpecialID = specialID;
        m_retryStoryID = selected->id;
        setErrorMessage(std::nullopt);
        setIsGenerating(true);
        return;
    }
    if (!canContinue())
        return;
    const std::optional<qsizetype> index = selectedStoryIndex();
    if (!index)
        return;
    if (model == m_textModels.cend()) {
        setErrorMessage(noModel);
        return;
    }

    const StoryDocument document = m_documents.at(*index);
    StoryMechanicsState state;
    try {
        state = turnMechanics(document);
        makeSpecialTurnEvent(document, state.special, specialID, u"preflight"_s);
    } catch (const std::exception &error) {
        setErrorMessage(turnErrorText(error));
        return;
    }
    try {
        document.canonLedger();
    } catch (const std::exception &) {
        setErrorMessage(u"The story continuity ledger is invalid or newer than supported. Its saved data is preserved; "
                        "generation is unavailable."_s);
        return;
    }

    QList<ChatMessage> messages = makeTurnMessages(document, action, model->contextWindow, &state);
    std::optional<ModelDescriptor> imageModel;
    if (const std::optional<ModelID> imageID = selectedImageModelID()) {
        for (const ModelDescriptor &candidate : std::as_const(m_imageModels)) {
            if (candidate.id == *imageID) {
                imageModel = candidate;
                break;
            }
        }
    }
    addImageCaptionInstruction(messages, imageModel);

    TurnInputs inputs;
    inputs.generationID = QUuid::createUuid();
    inputs.router = m_configuration.router;
    inputs.model = model->id;
    inputs.messages = std::move(messages);
    inputs.cleanup = std::make_shared<LocalStreamCleanup>();
    inputs.snapshot = std::make_shared<StoryDocument>(document);
    inputs.action = action;
    inputs.specialID = specialID;

    m_generationID = inputs.generationID;
    m_lastAction = action.value_or(QString());
    m_lastSpecialID = specialID;
    m_retryStoryID = document.id;
    setIsGenerating(true);
    setStreamingNarrative(QString());
    setErrorMessage(std::nullopt);
    m_textCleanup = inputs.cleanup;
    const QPointer<StoryCoordinator> self(this);
    m_generationTask = TaskHandle::start(
        [self, inputs](CancellationToken token) { return runGeneration(self, inputs, std::move(token)); });
}

void StoryCoordinator::startWaitingTurn()
{
    if (!m_waitingTurn)
        return;
    const WaitingTurn waiting = *std::exchange(m_waitingTurn, std::nullopt);
    if (m_selectedStoryID != waiting.storyID) {
        setIsGenerating(false);
        return;
    }
    // Quietly off, so that a turn that starts never reads as having ended.
    m_isGenerating = false;
    continueStory(waiting.action, waiting.specialID);
    if (!m_isGenerating)
        announce(StoryCoordinatorField::isGenerating);
}

void StoryCoordinator::dropWaitingTurn()
{
    if (!std::exchange(m_waitingTurn, std::nullopt))
        return;
    setIsGenerating(false);
}

void StoryCoordinator::choose(const StoryChoicePresentation &choice)
{
    if (!canContinue() || !choice.isEnabled)
        return;
    const std::optional<StoryScenePresentation> latest = latestScene();
    if (!latest)
        return;
    const bool listed = std::any_of(latest->choices.cbegin(), latest->choices.cend(), [&](const auto &c) {
        return c.id == choice.id && c.label == choice.label && c.isEnabled;
    });
    if (!listed)
        return;
    std::optional<QString> specialID;
    if (const StoryDocument *story = selectedDocument(); story && !story->scenes.isEmpty()) {
        for (const StoryChoice &candidate : story->scenes.constLast().choices) {
            if (candidate.text != choice.label)
                continue;
            const auto found = candidate.extensions.constFind(u"specialId"_s);
            if (found != candidate.extensions.cend() && found->stringValue())
                specialID = *found->stringValue();
            break;
        }
    }
    continueStory(choice.label, specialID);
}

void StoryCoordinator::submitCustomAction()
{
    const QString action = m_customAction.trimmed();
    if (!canContinue() || action.isEmpty() || m_isGenerating || m_textStopID || m_pendingTextStop)
        return;
    continueStory(action, std::nullopt);
    if (m_isGenerating)
        setCustomAction(QString());
}

void StoryCoordinator::useSpecial()
{
    if (!canUseSpecial())
        return;
    const StoryDocument *story = selectedDocument();
    const StoryMechanicsState *state = selectedMechanics();
    if (!story || !state)
        return;
    const std::optional<QString> label = specialDisplayLabel(state->special);
    if (!label)
        return;
    std::optional<QString> id;
    if (const JSONValue::Object *special = state->special ? state->special->objectValue() : nullptr) {
        if (const JSONValue *member = jsonMember(*special, u"id"_s); member && member->stringValue())
            id = *member->stringValue();
    }
    continueStory(u"You use "_s + *label + u'.', id);
}

} // namespace tessary
