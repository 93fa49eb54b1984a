// The generation task: the turn's stream through the tool loop, its events applied to the
// conversation, its failure, and its end once the local cleanups have run.
#include "ChatViewModel.h"

#include "ArtifactDeriver.h"
#include "ChatViewModelShared.h"
#include "LocalAdmissionRefusal.h"
#include "LocalMemoryBudget.h"
#include "ProviderRouter.h"
#include "ToolOrchestrator.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Set by finishEmptyReply when it had to fill an empty reply and no other error is showing.
const QString noReplyError = u"The model finished without a reply. Retry or choose another model."_s;

// The pointer returned points into conversation.messages, so appending to or removing from that
// list can leave it dangling: use it at once and look it up again after such a change. It is null
// when no message has the ID.
ChatMessage *messageWithID(ChatConversation &conversation, const QUuid &id)
{
    // The message a turn works on is nearly always the last one.
    for (qsizetype i = conversation.messages.size() - 1; i >= 0; --i) {
        if (conversation.messages[i].id == id)
            return &conversation.messages[i];
    }
    return nullptr;
}

// Load Anyway helps only with memory: a busy gate is not something loading anyway overrides.
bool offersLoadAnyway(std::exception_ptr error)
{
    // Rethrowing is how the type behind an exception_ptr is recovered. A LocalAdmissionRefusal is
    // decided here, even when the answer is no; the empty catch-all lets other errors fall through
    // to errorOffersLoadAnyway.
    try {
        std::rethrow_exception(error);
    } catch (const LocalAdmissionRefusal &refusal) {
        return refusal.canLoadAnyway() && !refusal.isBusy();
    } catch (...) {
    }
    return errorOffersLoadAnyway(error);
}

} // namespace

// A turn may touch the view model only while this holds. The state can change during a co_await,
// so the check is repeated after each one: the view model may be gone (the QPointer is then null),
// the token cancelled, or another generation's ID in place. The pointer is tested first because
// the last test reads through it.
bool ChatViewModel::isCurrent(const QPointer<ChatViewModel> &self, const CancellationToken &token,
                              const QUuid &generationID)
{
    return self && !token.isCancelled() && self->m_activeGenerationID == generationID;
}

// Picks the tools, then the backend, then applies stream events until the stream ends, and leaves
// through failGeneration or finishAfterCleanups. An exit because isCurrent failed changes nothing,
// as the state then belongs to whoever ended the turn. Parameters are taken by value so that the
// coroutine frame holds its own copies across suspensions.
QCoro::Task<> ChatViewModel::runGeneration(QPointer<ChatViewModel> self, GenerationInputs inputs,
                                           CancellationToken token)
{
    // The send step finishes (and stores this task's handle) before anything here runs.
    co_await chatViewModel::NextEventLoopTurn{};
    if (!isCurrent(self, token, inputs.generationID))
        co_return;

    // An executor that came with the inputs is used as it is, together with the registry beside
    // it.
    if (!inputs.toolExecutor) {
        // A turn started before the keyring answered would otherwise go without web search.
        const std::shared_ptr<ChatToolSettings> settings = self->m_toolSettings;
        // The local shared_ptr keeps the settings alive through this wait even if the view model
        // is destroyed meanwhile.
        co_await settings->settled();
        if (!isCurrent(self, token, inputs.generationID))
            co_return;
        // Read only after the settings have settled. The executor and the registry are both built
        // from this one set, so they start from the same tools.
        QSet<QString> toolIDs = usableToolIDs(allToolIDs(), *settings);
        inputs.toolExecutor = self->turnToolExecutor(toolIDs);
        inputs.toolRegistry = ToolRegistry{toolIDs};
    }

    const GenerationContext context{inputs.extendedThinking, inputs.cleanup, token};
    // A handler may not contain co_await, so each catch below stores its exception here and the
    // failure is dealt with after the handler has ended.
    std::exception_ptr failure;

    // Stays the backend when there is no router or no model ID; otherwise the router's choice
    // replaces it.
    std::shared_ptr<InferenceBackend> backend = inputs.service;
    if (inputs.router && inputs.modelID) {
        try {
            backend = co_await inputs.router->chatBackend(*inputs.modelID, inputs.loadAnyway, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await failGeneration(self, failure, inputs, token);
            co_return;
        }
        if (!isCurrent(self, token, inputs.generationID))
            co_return;
    }

    {
        // Released before the cleanups run, so they find the stream already let go.
        std::optional<ToolOrchestrator> orchestrator;
        // Declared after the orchestrator so that it is destroyed before it, locals being
        // destroyed in reverse order.
        std::optional<AsyncStream<InferenceEvent>> stream;
        try {
            ToolOrchestrator::Limits limits;
            limits.maximumToolRounds = 4;
            limits.outputLimit = 102400;
            // Four rounds of 8 calls would come to 32, so the total of 16 below is the tighter
            // bound: two full rounds use it up.
            limits.maximumCallsPerRound = 8;
            limits.maximumTotalCalls = 16;
            // 48 MiB (48 × 1024 × 1024).
            limits.maximumTranscriptBytes = 50331648;
            limits.maximumWallTime = std::chrono::seconds(120);
            orchestrator.emplace(backend, inputs.toolExecutor, inputs.toolRegistry, limits, inputs.clock);
            // The reply's text is held once, in its message; the tool loop reads it from there.
            stream.emplace(orchestrator->stream(inputs.messages, inputs.modelName, inputs.toolsSupported, context,
                                                [self] { return self ? self->activeResponseText() : QString(); }));
        } catch (...) {
            failure = std::current_exception();
        }
        // Skipped when setting up the stream threw. Otherwise it ends on an empty optional, which
        // marks the end of the stream, or on an exception from next().
        while (!failure) {
            std::optional<InferenceEvent> event;
            try {
                event = co_await stream->next(token);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            if (!event)
                break;
            // Checked between receiving and applying, so an event that arrives after a stop is
            // dropped instead of changing the conversation.
            if (!isCurrent(self, token, inputs.generationID))
                co_return;
            self->applyGenerationEvent(*event, inputs);
        }
    }

    if (failure) {
        co_await failGeneration(self, failure, inputs, token);
        co_return;
    }
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    co_await finishAfterCleanups(self, inputs, token);
}

QCoro::Task<> ChatViewModel::finishAfterCleanups(QPointer<ChatViewModel> self, GenerationInputs inputs,
                                                 CancellationToken token)
{
    // A failing cleanup comes back as a value in the result, which leaves room to check isCurrent
    // before acting on it.
    const std::exception_ptr failure = (co_await runCleanupsApart(inputs.cleanup)).failure;
    // A stop that came while the cleanups ran owns the state now, and runs them again.
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    if (failure)
        self->recordCleanupFailure(failure, inputs.cleanup);
    else
        self->finishGeneration(inputs);
}

// Shows the error, tidies the conversation, then ends the turn through the same cleanups as a
// successful one. The error message is set first: finishEmptyReply later sees it and does not put
// its own in its place.
QCoro::Task<> ChatViewModel::failGeneration(QPointer<ChatViewModel> self, std::exception_ptr error,
                                            GenerationInputs inputs, CancellationToken token)
{
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    const QString message = tessary::errorMessage(error);
    self->setErrorMessage(message);
    // Passing nullopt also clears an offer left by an earlier failure.
    self->setLoadAnywayMessage(offersLoadAnyway(error) ? std::optional(message) : std::nullopt);
    self->updateConversation(inputs.conversationID, true, [&](ChatConversation &c) {
        removeEmptyReply(c, inputs.replyID);
        // The turn is over: a tool card left "running" would stay so for good.
        cancelRunningArtifacts(c.artifacts);
    });
    // Updating the conversation emits conversationChanged, and directly connected slots run before
    // the emit returns. One of them may have stopped the turn or destroyed the view model.
    if (!isCurrent(self, token, inputs.generationID))
        co_return;
    co_await finishAfterCleanups(self, inputs, token);
}

// Streamed text, thinking, usage and metadata are applied without saving, since they can arrive
// many times a second. Tool starts, cancellations and results save at once, and finishGeneration
// saves whatever came after them.
void ChatViewModel::applyGenerationEvent(const InferenceEvent &event, const GenerationInputs &inputs)
{
    using Kind = InferenceEvent::Kind;
    const QUuid conversationID = inputs.conversationID;

    // The change goes into the message receiving the reply, made when there is none.
    auto intoResponse = [&](const std::function<void(ChatMessage &)> &apply) {
        // Stays false when the conversation no longer exists, because updateConversation then
        // returns without running the lambda, and no active response is recorded.
        bool created = false;
        QUuid responseID;
        updateConversation(conversationID, false, [&](ChatConversation &c) {
            responseID = ensureResponseMessage(c, inputs.modelDisplayName, inputs.modelID, created);
            if (ChatMessage *message = messageWithID(c, responseID))
                apply(*message);
        });
        if (created) {
            setActiveResponseID(responseID);
            setActiveResponseConversationID(conversationID);
        }
    };

    switch (event.kind()) {
    case Kind::token:
        intoResponse([&](ChatMessage &m) { appendReplyText(m, event.text()); });
        break;
    case Kind::thinkingDelta:
        intoResponse([&](ChatMessage &m) {
            // The optional is filled by the first delta, so a message without thinking stays
            // distinct from one whose thinking is empty.
            if (!m.thinking)
                m.thinking = QString();
            *m.thinking += event.text();
        });
        break;
    case Kind::toolCallCompleted:
        intoResponse([&](ChatMessage &m) {
            const ToolCall &call = event.toolCall();
            // A call reported twice under one ID is kept once, in its first form.
            if (std::none_of(m.toolCalls.begin(), m.toolCalls.end(),
                             [&](const ToolCall &c) { return c.id == call.id; }))
                m.toolCalls.append(call);
        });
        break;
    case Kind::toolStarted:
    case Kind::toolCancelled: {
        const ToolCall &call = event.toolCall();
        // A tool result clears the active response, so a later tool event may find none; the
        // turn's reply ID then serves as the source.
        const QUuid source = m_activeResponseID.value_or(inputs.replyID);
        const bool started = event.kind() == Kind::toolStarted;
        updateConversation(conversationID, true, [&](ChatConversation &c) {
            upsertToolArtifact(c, call, started ? ArtifactStatus::running : ArtifactStatus::cancelled,
                               started ? call.arguments : ResearchArtifact::cancelledPayload(), source);
        });
        break;
    }
    case Kind::toolResult:
        updateConversation(conversationID, true,
                           [&](ChatConversation &c) { appendToolResultMessage(c, event.toolResultPayload()); });
        // Text after a tool round starts a new message below the tool message.
        setActiveResponseID(std::nullopt);
        break;
    case Kind::usage:
        // Usage does not create a message. With no active response it is dropped, as a message
        // made for it would be an empty reply.
        if (!m_activeResponseID)
            break;
        updateConversation(conversationID, false, [&](ChatConversation &c) {
            if (ChatMessage *message = messageWithID(c, *m_activeResponseID))
                message->usage = event.usagePayload();
        });
        break;
    case Kind::grounding:
        intoResponse([&](ChatMessage &m) { m.grounding = event.groundingPayload(); });
        break;
    case Kind::responseMetadata:
        intoResponse([&](ChatMessage &m) { m.responseMetadata = event.responseMetadataPayload(); });
        break;
    // None of these changes the conversation. The completed event does not end the turn either:
    // the end of the stream does, in runGeneration.
    case Kind::toolCallDelta:
    case Kind::providerTurnState:
    case Kind::completed:
        break;
    }
}

// Reuses the active response if it is still in this conversation, otherwise appends a new
// assistant message. For text, a tool result, then more text, the list becomes assistant, tool,
// assistant. The flag is only ever set to true, so the caller must start it at false, and it is
// the caller that records the new ID as active.
QUuid ChatViewModel::ensureResponseMessage(ChatConversation &conversation, const QString &displayName,
                                           const std::optional<ModelID> &modelID, bool &created)
{
    if (m_activeResponseID && messageWithID(conversation, *m_activeResponseID))
        return *m_activeResponseID;
    ChatMessage message(ChatMessage::Role::assistant, QString());
    message.modelName = displayName;
    message.modelID = modelID;
    if (modelID)
        message.providerID = modelID->providerID();
    // Copied out before the message is moved into the list.
    const QUuid id = message.id;
    conversation.messages.append(std::move(message));
    created = true;
    return id;
}

void ChatViewModel::upsertToolArtifact(ChatConversation &conversation, const ToolCall &call, ArtifactStatus status,
                                       const QString &payload, const QUuid &sourceMessageID)
{
    // Keyed like the derived result of the same call, so the finished card replaces this one.
    const QUuid id = ArtifactDeriver::stableID(u"tool-result:"_s + call.id);
    for (ResearchArtifact &artifact : conversation.artifacts) {
        // A known card changes only its status and payload: a cancelled call keeps the title,
        // source, creation time and pin it had from its start.
        if (artifact.id == id) {
            artifact.status = status;
            artifact.payload = payload;
            return;
        }
    }
    ResearchArtifact artifact;
    artifact.id = id;
    artifact.kind = ResearchArtifact::Kind::toolResult;
    artifact.sourceMessageID = sourceMessageID;
    // The same category the derived card will carry, so the card keeps its group.
    artifact.toolCategory = ArtifactDeriver::toolCategory(call.name);
    artifact.title = call.name;
    artifact.payload = payload;
    artifact.status = status;
    artifact.createdAt = Timestamp::now();
    artifact.isPinned = false;
    artifact.isDismissed = false;
    artifact.provenance = ResearchArtifact::Provenance::derived;
    conversation.artifacts.append(std::move(artifact));
}

void ChatViewModel::appendToolResultMessage(ChatConversation &conversation, const ToolResult &result)
{
    // A failed call shows its error text as the message content; the full result is attached
    // either way.
    ChatMessage message(ChatMessage::Role::tool, result.error ? *result.error : result.content);
    message.toolResults = {result};
    // Derived before the message is moved into the list, as it is not to be read after that.
    const QList<ResearchArtifact> derivedArtifacts = ArtifactDeriver::deriveArtifacts(message);
    conversation.messages.append(std::move(message));
    for (const ResearchArtifact &artifact : derivedArtifacts) {
        auto stored = std::find_if(conversation.artifacts.begin(), conversation.artifacts.end(),
                                   [&](const ResearchArtifact &a) { return a.id == artifact.id; });
        if (stored == conversation.artifacts.end()) {
            conversation.artifacts.append(artifact);
            continue;
        }
        // What the user did to the card stays.
        ResearchArtifact replacement = artifact;
        // Everything else comes from the derived artifact, and the card keeps its position in the
        // list.
        replacement.isPinned = stored->isPinned;
        replacement.isDismissed = stored->isDismissed;
        *stored = std::move(replacement);
    }
}

// Returns true only if a message was removed. A reply that already holds something stays, so a
// failure midway does not lose what was received.
bool ChatViewModel::removeEmptyReply(ChatConversation &conversation, const QUuid &messageID)
{
    for (qsizetype i = conversation.messages.size() - 1; i >= 0; --i) {
        if (conversation.messages[i].id != messageID)
            continue;
        if (!isEmptyReply(conversation.messages[i]))
            return false;
        conversation.messages.removeAt(i);
        return true;
    }
    return false;
}

// Ends the turn's state once the cleanups have succeeded. The empty replies must be handled before
// the active IDs are cleared, since the second check reads one of them.
void ChatViewModel::finishGeneration(const GenerationInputs &inputs)
{
    // Before the views take the finished reply, so that they share its fitted text.
    fitStreamedText();
    finishEmptyReply(inputs.replyID, inputs.conversationID);
    // After a tool round the active response is a later message than the turn's first reply, so
    // both are checked. When they are the same message, one check is enough.
    if (m_activeResponseID && *m_activeResponseID != inputs.replyID)
        finishEmptyReply(*m_activeResponseID, inputs.conversationID);
    setIsGenerating(false);
    if (m_generationTask)
        setGenerationTask(std::nullopt);
    setGenerationCleanup(nullptr);
    // From here isCurrent fails for this turn.
    setActiveGenerationID(std::nullopt);
    setActiveResponseID(std::nullopt);
    setActiveResponseConversationID(std::nullopt);
    persistConversations();
}

void ChatViewModel::finishEmptyReply(const QUuid &messageID, const QUuid &conversationID)
{
    // Carries the outcome out of the lambda, so the error is set after the conversation has been
    // updated. It stays false if the message is gone, for instance removed by failGeneration.
    bool filled = false;
    updateConversation(conversationID, true, [&](ChatConversation &c) {
        for (ChatMessage &message : c.messages) {
            if (message.id != messageID)
                continue;
            if (isEmptyReply(message)) {
                message.content = chatViewModel::noReplyContent;
                filled = true;
            }
            break;
        }
    });
    if (filled && !m_errorMessage)
        setErrorMessage(noReplyError);
}

// Takes the place of finishGeneration when a cleanup failed: the generation's IDs and task are
// left set, and the stop is shown as pending with a retry on offer. Its message replaces an error
// shown earlier in the turn.
void ChatViewModel::recordCleanupFailure(std::exception_ptr error, std::shared_ptr<LocalStreamCleanup> cleanup)
{
    const LocalTextStopPending pending = stopPendingAfter(std::move(error), std::move(cleanup));
    setPendingStop(pending);
    setCanRetryStop(true);
    setIsStopping(true);
    setErrorMessage(pending.message());
}

} // namespace tessary
