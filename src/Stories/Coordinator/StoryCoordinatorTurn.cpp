// Beginning a story and starting its turns: the set-up sheet's draft, the draft story saved
// before any model is called, and the checks a turn passes before anything is sent.
#include "StoryCoordinator.h"

#include "BackgroundWorkPool.h"
#include "DetachedTask.h"
#include "LocalStreamCleanup.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "StoryDocument.h"
#include "StoryContracts.h"
#include "StoryEditHistory.h"
#include "StoryNarratorPrompt.h"
#include "StorySpecialChecks.h"
#include "TessaryError.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The list decides how a saved tone returns to the set-up sheet: reviewDraftSetup restores a tone
// found here as a preset and any other as custom text.
const QStringList &presetTones()
{
    static const QStringList tones{u"Adventure"_s, u"Mystery"_s, u"Wonder"_s,
                                   u"Suspense"_s,  u"Comedy"_s,  u"Explicit (NSFW)"_s};
    return tones;
}

// The key in a story's extensions that keeps the setup's picture choice. beginStory writes it and
// reviewDraftSetup reads it back.
QString illustratesKey()
{
    return u"tessaryIllustrates"_s;
}

// Prefers a TessaryError's own message; for any other exception, what() is read as UTF-8.
QString turnErrorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const TessaryError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

QString noNarratorModelText()
{
    return u"Choose an available story text model."_s;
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
    // With this id cleared, the next beginStory makes a new story instead of reusing a draft.
    m_draftSetupStoryID.reset();
    setSetup(StorySetupDraft{});
}

// Puts an unplayed draft back on the set-up sheet and remembers its id, so that beginStory
// rewrites that draft. A story with scenes, or no longer a draft, is left alone.
void StoryCoordinator::reviewDraftSetup()
{
    if (!isIdle())
        return;
    const StoryDocument *story = selectedDocument();
    if (!story || !story->draft || !story->scenes.isEmpty())
        return;
    m_draftSetupStoryID = story->id;
    // Starts from the current setup, so fields not assigned below keep their values.
    StorySetupDraft setup = m_setup;
    setup.title = story->title;
    setup.premise = story->opening.isEmpty() ? story->facts.goal : story->opening;
    if (presetTones().contains(story->tone)) {
        setup.tone = story->tone;
    } else {
        // A saved tone of "Noir" matches no preset, so it becomes tone "Custom" with the text
        // "Noir", which beginStory turns back into "Noir".
        setup.tone = u"Custom"_s;
        setup.customToneText = story->tone;
    }
    const JSONValue *illustrates = jsonMember(story->extensions, illustratesKey());
    // The test is whether a boolean is present, not whether it is true: a stored false stays
    // false, while a missing or non-boolean value counts as true.
    setup.generatesImages = illustrates && illustrates->boolValue() ? *illustrates->boolValue() : true;
    setSetup(setup);
}

// Returns true once the save has been started, not once it has finished; a write that fails later
// is reported through the error message. False means that the coordinator was busy, a field was
// blank, or the checks before the write threw.
bool StoryCoordinator::beginStory()
{
    if (!isIdle())
        return false;
    const QString title = m_setup.title.trimmed();
    const QString premise = m_setup.premise.trimmed();
    // Trimming comes before the empty test, so a custom tone of spaces alone is refused like a
    // missing one.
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
        // The remembered draft is looked up again because it may have been removed or have gained
        // scenes since. If it no longer qualifies, the new story built above is used under its
        // fresh id.
        const auto draft = std::find_if(m_documents.cbegin(), m_documents.cend(), [this](const StoryDocument &d) {
            return d.id == *m_draftSetupStoryID && d.draft && d.scenes.isEmpty();
        });
        if (draft != m_documents.cend()) {
            // Copying the whole draft carries over its id, its creation time and whatever else is
            // not assigned below, including an edit history in its extensions.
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

    // Everything here that may throw runs before the generating flag is set or the list is
    // touched, so a failure needs nothing undone but the message shown.
    try {
        // A stored draft that already has an edit history gets this setup as an edit on top of it;
        // a story without one gets a history created at its start.
        const auto stored = std::find_if(m_documents.cbegin(), m_documents.cend(),
                                         [&story](const StoryDocument &d) { return d.id == story.id; });
        if (stored != m_documents.cend() && stored->extensions.contains(editHistoryKey()))
            story = applyStartingSetupEdit(*stored, story, newIdentifier());
        else if (!story.extensions.contains(editHistoryKey()))
            story = createEditHistoryAtStart(story, newIdentifier());
        (void)writableLibraryStore();
    } catch (const std::exception &error) {
        setErrorMessage(turnErrorText(error));
        return false;
    }

    // Listed, selected and begun once it is written, the coordinator generating from now on; a
    // failed write keeps the setup as it is. Stopped meanwhile, the draft is listed and not begun.
    const std::shared_ptr<StoryLibraryStoring> library = activeLibrary();
    // The flag also carries a Stop to the landed handler: with no turn waiting and no task,
    // stopGeneration just clears it, and the handler then finds it false.
    setIsGenerating(true);
    auto landed = [this, story] {
        // Read before it is cleared, and cleared before continueStory, which returns at once while
        // the flag is set.
        const bool begins = m_isGenerating;
        setIsGenerating(false);
        QList<StoryDocument> documents = m_documents;
        // Takes out the earlier copy of a reused draft, so that the story is not listed twice.
        documents.removeIf([&story](const StoryDocument &d) { return d.id == story.id; });
        documents.prepend(story);
        setDocuments(documents);
        // An illustration waiting for an earlier story is dropped.
        m_pendingIllustration.reset();
        // Must come before continueStory, which acts on the selected story.
        setSelectedStoryID(story.id);
        setSetup(StorySetupDraft{});
        m_draftSetupStoryID.reset();
        invalidateCaches();
        if (begins)
            continueStory(std::nullopt, std::nullopt);
    };
    // The setup, the list and the remembered draft id are left untouched, so beginning can be
    // tried again from the same sheet.
    auto failed = [this](const std::exception &error) {
        setIsGenerating(false);
        setErrorMessage(turnErrorText(error));
    };
    writeLibraryApart(library->saveApart(story), std::move(landed), std::move(failed));
    return true;
}

// Null both when no model is selected and when the selected one is not in the list. The pointer
// leads into m_textModels and holds only while that list is unchanged, so a turn copies the model
// before it suspends.
const ModelDescriptor *StoryCoordinator::narratorModel() const
{
    const std::optional<ModelID> modelID = selectedTextModelID();
    if (!modelID)
        return nullptr;
    const auto model = std::find_if(m_textModels.cbegin(), m_textModels.cend(),
                                    [&modelID](const ModelDescriptor &m) { return m.id == *modelID; });
    return model == m_textModels.cend() ? nullptr : &*model;
}

// Returned by value so that a turn can carry it to the worker thread. Having no image model does
// not stop a turn.
std::optional<ModelDescriptor> StoryCoordinator::storyImageModel() const
{
    const std::optional<ModelID> imageID = selectedImageModelID();
    if (!imageID)
        return std::nullopt;
    for (const ModelDescriptor &candidate : m_imageModels) {
        if (candidate.id == *imageID)
            return candidate;
    }
    return std::nullopt;
}

// Accepts a turn but sends nothing itself: it records the request as the waiting turn, which
// advanceWaitingTurn prepares and startPreparedTurn sends. It returns nothing, so a caller learns
// whether the turn was taken from m_isGenerating.
void StoryCoordinator::continueStory(const std::optional<QString> &action, const std::optional<QString> &specialID)
{
    if (m_isGenerating || m_textStopID || m_pendingTextStop)
        return;
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        setErrorMessage(*held);
        return;
    }
    const StoryDocument *selected = selectedDocument();
    // With the story's checks known the gates refuse here; a turn asked for before they arrived
    // waits for them, computed off the interface thread, rather than being refused.
    if (!selected || (selectedDerivedState() && !canContinue()))
        return;
    if (!narratorModel()) {
        setErrorMessage(noNarratorModelText());
        return;
    }
    // Keeps the previous retry values before the next lines overwrite them; endWaitingTurn(true)
    // puts them back if the turn is never sent.
    m_waitingTurn = WaitingTurn{selected->id, action, specialID, m_lastAction, m_lastSpecialID, m_retryStoryID, {}, {}};
    // An empty string records a turn without an action, while nullopt means there is nothing to
    // retry. retryScene turns the empty string back into nullopt.
    m_lastAction = action.value_or(QString());
    m_lastSpecialID = specialID;
    m_retryStoryID = selected->id;
    setErrorMessage(std::nullopt);
    // Set before advancing, because advanceWaitingTurn may end the turn within the call and clear
    // the flag; set afterwards, it would stay on with no turn.
    setIsGenerating(true);
    advanceWaitingTurn();
}

// Moves the waiting turn as far as it can go now, and may be called repeatedly. Each call leaves
// the turn waiting, ends it, or starts one preparation; while a preparation id is set, further
// calls do nothing.
void StoryCoordinator::advanceWaitingTurn()
{
    // A turn asked for while a change of the library is being written goes on from what it wrote.
    if (!m_waitingTurn || m_waitingTurn->preparation || m_libraryWrites > 0)
        return;
    const StoryDocument *selected = selectedDocument();
    // The turn belongs to the story it was asked for. If another is selected by now, it ends and
    // the earlier retry values return.
    if (!selected || selected->id != m_waitingTurn->storyID) {
        endWaitingTurn(true);
        return;
    }
    const DerivedState *derived = selectedDerivedState();
    if (!derived)
        return; // applyCheck comes back here once they arrive
    if (!canContinue()) {
        endWaitingTurn(true);
        return;
    }
    const ModelDescriptor *model = narratorModel();
    if (!model) {
        setErrorMessage(noNarratorModelText());
        endWaitingTurn(true);
        return;
    }
    // Holds copies of all that the messages are built from, so the worker thread reads no
    // coordinator state and startPreparedTurn can compare them with what is current.
    TurnPreparation preparation;
    preparation.id = QUuid::createUuid();
    preparation.revision = m_workspaceRevision;
    preparation.document = *selected;
    preparation.mechanics = *derived->mechanics; // canContinue holds only with it known
    preparation.model = *model;
    preparation.imageModel = storyImageModel();
    preparation.action = m_waitingTurn->action;
    preparation.specialID = m_waitingTurn->specialID;
    // Marks which preparation owns the turn. A result arriving with another id, or after the turn
    // has ended, is dropped.
    m_waitingTurn->preparation = preparation.id;
    startDetached(prepareTurn(QPointer<StoryCoordinator>(this), std::move(preparation)));
}

// Runs on a worker thread and works from its argument alone. A refused Special or an unreadable
// ledger comes back as text in failure, with no messages built.
StoryCoordinator::PreparedTurn StoryCoordinator::prepareTurnMessages(const TurnPreparation &preparation)
{
    PreparedTurn prepared;
    const StoryDocument &document = preparation.document;
    // The preflight and the prompt's replay share one script context.
    const StoryContractsScope scope;
    try {
        // The gates' replay of this very document derived its Special status already.
        if (preparation.mechanics.specialStatus)
            checkSpecialTurn(*preparation.mechanics.specialStatus, preparation.specialID);
        else
            makeSpecialTurnEvent(document, preparation.mechanics.special, preparation.specialID, u"preflight"_s);
    } catch (const std::exception &error) {
        prepared.failure = turnErrorText(error);
        return prepared;
    }
    try {
        // Called only to see whether it throws; the ledger itself is not used here.
        document.canonLedger();
    } catch (const std::exception &) {
        prepared.failure = u"The story continuity ledger is invalid or newer than supported. Its saved data is "
                           "preserved; generation is unavailable."_s;
        return prepared;
    }
    // The messages depend on this model's context window, which is one reason a change of model
    // has the turn prepared again.
    prepared.messages =
        makeTurnMessages(document, preparation.action, preparation.model.contextWindow, &preparation.mechanics);
    addImageCaptionInstruction(prepared.messages, preparation.imageModel);
    return prepared;
}

// Takes its arguments by value because they must outlive the suspensions below. The coordinator
// may be destroyed during any of them, hence the QPointer and its repeated tests.
QCoro::Task<> StoryCoordinator::prepareTurn(QPointer<StoryCoordinator> self, TurnPreparation preparation)
{
    // Named, not written inside the co_await: g++ 12 destroys such a lambda twice.
    QFuture<PreparedTurn> preparing =
        QtConcurrent::run(backgroundWorkPool(), [preparation] { return prepareTurnMessages(preparation); });
    // A preparation already done would resume inside the call that asked for the turn, ending
    // it before its caller has held the composer's text: its outcome always comes from the
    // event loop.
    QCoro::Task<> nextPass = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(nextPass);
    PreparedTurn prepared = co_await preparing;
    if (self && self->m_turnResumed) {
        // Called through a copy, so the callback may replace the member while it runs. The
        // coordinator is tested again afterwards in case the callback destroyed it.
        const std::function<void()> resumed = self->m_turnResumed;
        resumed();
    }
    if (self)
        self->startPreparedTurn(preparation, std::move(prepared));
}

// Back on the coordinator with the finished messages, this drops them, has them prepared again,
// ends the turn with an error, or hands them to runGeneration.
void StoryCoordinator::startPreparedTurn(const TurnPreparation &preparation, PreparedTurn prepared)
{
    // Stopped, dropped or prepared again meanwhile: the newer state owns the turn.
    if (!m_waitingTurn || m_waitingTurn->preparation != preparation.id)
        return;
    // Cleared first, since advanceWaitingTurn below does nothing while a preparation is marked as
    // running.
    m_waitingTurn->preparation.reset();
    const StoryDocument *selected = selectedDocument();
    if (!selected || selected->id != preparation.document.id) {
        endWaitingTurn(true);
        return;
    }
    const ModelDescriptor *model = narratorModel();
    // Compares each input the messages were built from. This comes before the failure is looked
    // at, so an error found in an outdated copy of the story is not shown.
    const bool current = preparation.revision == m_workspaceRevision && *selected == preparation.document && model
                         && *model == preparation.model && storyImageModel() == preparation.imageModel;
    if (!current) {
        advanceWaitingTurn();
        return;
    }
    if (prepared.failure) {
        setErrorMessage(*prepared.failure);
        endWaitingTurn(true);
        return;
    }
    // From here a Stop must cancel the task instead of ending a waiting turn. m_isGenerating stays
    // on across the handover.
    m_waitingTurn.reset();

    TurnInputs inputs;
    inputs.generationID = QUuid::createUuid();
    inputs.router = m_configuration.router;
    inputs.model = preparation.model.id;
    inputs.messages = std::move(prepared.messages);
    inputs.cleanup = std::make_shared<LocalStreamCleanup>();
    inputs.snapshot = std::make_shared<StoryDocument>(preparation.document);
    inputs.mechanics = std::make_shared<const StoryMechanicsState>(preparation.mechanics);
    inputs.action = preparation.action;
    inputs.specialID = preparation.specialID;

    // Set before the task starts, because narration and failures whose id differs from this one
    // are ignored.
    m_generationID = inputs.generationID;
    setStreamingNarrative(QString());
    // Shared with the running turn, so stopGeneration can have the same cleanup confirmed after
    // cancelling the task.
    m_textCleanup = inputs.cleanup;
    const QPointer<StoryCoordinator> self(this);
    m_generationTask = TaskHandle::start(
        [self, inputs](CancellationToken token) { return runGeneration(self, inputs, std::move(token)); });
}

// Ends a turn that was not sent. With givesBack the retry values from before it return;
// stopGeneration passes false, which leaves the stopped turn's action as the one to retry.
void StoryCoordinator::endWaitingTurn(bool givesBack)
{
    // Emptied before anything else changes, so a second call finds no turn and returns.
    const std::optional<WaitingTurn> ended = std::exchange(m_waitingTurn, std::nullopt);
    if (!ended)
        return;
    if (givesBack) {
        m_lastAction = ended->lastAction;
        m_lastSpecialID = ended->lastSpecialID;
        m_retryStoryID = ended->retryStoryID;
        // Whatever was typed meanwhile stays.
        if (ended->composerText && m_customAction.isEmpty())
            setCustomAction(*ended->composerText);
    }
    setIsGenerating(false);
}

void StoryCoordinator::choose(const StoryChoicePresentation &choice)
{
    if (!canContinue() || !choice.isEnabled)
        return;
    const std::optional<StoryScenePresentation> latest = latestScene();
    if (!latest)
        return;
    // The choice passed in may be older than the scene now shown, so its id and label must match a
    // choice that is still enabled there.
    const bool listed = std::any_of(latest->choices.cbegin(), latest->choices.cend(), [&](const auto &c) {
        return c.id == choice.id && c.label == choice.label && c.isEnabled;
    });
    if (!listed)
        return;
    std::optional<QString> specialID;
    if (const StoryDocument *story = selectedDocument(); story && !story->scenes.isEmpty()) {
        // The Special's id is read from the saved scene, matched by the choice's text. The first
        // match decides: if two choices share a text, the second one's id is not considered.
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
    // continueStory may refuse the turn or end it at once; the typed text then stays in the
    // composer.
    if (!m_isGenerating)
        return;
    // Keeps the text as typed, not the trimmed action: "  open the door " sends "open the door"
    // but comes back with its spaces if the turn is given back.
    if (m_waitingTurn)
        m_waitingTurn->composerText = m_customAction;
    setCustomAction(QString());
}

// Plays the Special as an ordinary action with an id attached.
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
    // A Special without an id (an imported or hand-written one) is the ability "".
    QString id;
    if (const JSONValue::Object *special = state->special ? state->special->objectValue() : nullptr) {
        if (const JSONValue *member = jsonMember(*special, u"id"_s); member && member->stringValue())
            id = *member->stringValue();
    }
    // A label of "Fireball" gives the action "You use Fireball." The id is passed even when empty,
    // because nullopt would mean a turn without a Special.
    continueStory(u"You use "_s + *label + u'.', id);
}

} // namespace tessary
