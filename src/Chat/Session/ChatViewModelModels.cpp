// The chat models: the start, the model lists with the providers' availability, the selected
// model, and the draft images that model accepts.
#include "ChatViewModel.h"

#include "ChatViewModelShared.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "UserDefaults.h"

#include <QCoro/QCoroFuture>
#include <algorithm>

namespace tessary {

// Runs the model refresh and the rest of the conversation load side by side: the decoding goes to
// its own thread, then the refresh is awaited, and only after that is the load awaited. The final
// error line is chosen last, because a load notice must win over whatever the refresh reported.
QCoro::Task<> ChatViewModel::start()
{
    // The coroutine can outlive the view model, so each resume after a co_await checks this
    // pointer before touching a member.
    QPointer<ChatViewModel> self(this);
    loadRemainingConversations();
    co_await refreshModels(false);
    if (!self)
        co_return;
    // A load that fails in its second part leaves its notice as one that failed at once.
    if (m_pendingLoad && m_restDecoding) {
        // A copy of the future is awaited, not the member, so the wait does not depend on
        // m_restDecoding staying as it is. The continuation set in loadRemainingConversations may
        // already have taken the rest by the time this resumes; completeConversationLoad then
        // finds no pending load and returns.
        const QFuture<void> decoding = *m_restDecoding;
        co_await decoding;
        if (!self)
            co_return;
        completeConversationLoad();
    }
    // Read after the load is in, so a notice from a failed second part is included. Both values
    // are copied before createConversation, which may change the error line.
    const std::optional<QString> notice = m_persistenceNotice;
    const std::optional<QString> refreshMessage = m_errorMessage;
    if (m_conversations.isEmpty())
        createConversation();
    if (notice) {
        setErrorMessage(notice);
        setPersistenceNotice(std::nullopt);
    } else if (refreshMessage && !m_errorMessage) {
        // Puts the refresh's message back only when the line is now empty, so a newer error is not
        // overwritten.
        setErrorMessage(refreshMessage);
    }
}

// Each call takes a new epoch, and a call that resumes to find a higher one gives up without
// writing anything. With calls 1 and 2 overlapping, call 1 sees epoch 2 after its next co_await
// and returns, so an older answer cannot replace a newer one. Without a registry or settings the
// single backend is asked instead.
QCoro::Task<> ChatViewModel::refreshModels(bool forceRefresh)
{
    QPointer<ChatViewModel> self(this);
    const qint64 epoch = ++m_refreshEpoch;
    Q_EMIT refreshEpochChanged();
    auto stale = [&self, epoch] { return !self || self->m_refreshEpoch != epoch; };

    // The shared pointer keeps the registry alive across the suspensions. The settings are only
    // watched, so they are checked again before their snapshot is taken.
    const std::shared_ptr<ProviderRegistry> registry = m_providerRegistry;
    const QPointer<ProviderSettingsStore> settings = m_providerSettings;
    if (!registry || !settings) {
        const std::shared_ptr<InferenceBackend> service = m_service;
        QList<LocalModel> models;
        std::exception_ptr failure;
        try {
            models = co_await service->listModels();
        } catch (...) {
            // The failure is kept and handled below, after the stale check, so an outdated call
            // reports neither its models nor its error.
            failure = std::current_exception();
        }
        if (stale())
            co_return;
        if (failure) {
            m_availableModels.clear();
            Q_EMIT availableModelsChanged();
            // With a model already selected the failure stays silent here: the list is emptied,
            // but the selection and the error line are left alone.
            if (m_selectedModel.isEmpty())
                setErrorMessage(tessary::errorMessage(failure));
            co_return;
        }
        if (m_availableModels != models) {
            m_availableModels = models;
            Q_EMIT availableModelsChanged();
        }
        const bool listed = std::any_of(models.begin(), models.end(),
                                        [this](const LocalModel &m) { return m.name == m_selectedModel; });
        // In this branch a selection missing from the list is replaced by the first model, or by
        // an empty name when there are none. The provider branch below keeps such a choice
        // instead.
        if (!listed)
            setSelectedModel(models.isEmpty() ? QString() : models.first().name);
        m_defaults.setString(selectedModelKey(), m_selectedModel);
        co_return;
    }

    if (forceRefresh) {
        // The local catalogues, which change without the app: the bridge's, and that of the
        // user's own server (a model started there since).
        for (const ProviderID provider : {ProviderID::localKelvo, ProviderID::openAICompatible}) {
            try {
                co_await registry->refreshModels(provider);
            } catch (...) {
                // A failed live discovery leaves the cached catalogue in use.
            }
            if (stale())
                co_return;
        }
    }
    if (stale())
        co_return;
    const QList<ModelDescriptor> models = co_await registry->availableModels(ModelCapability::chat);
    if (stale() || !settings)
        co_return;
    const ProviderSettingsSnapshot snapshot = co_await settings->snapshot();
    if (stale())
        co_return;

    // Availability is worked out per provider, and the descriptors are then filtered by it: a
    // model whose provider is not available is left out of m_providerModels even though the
    // registry returned it.
    const QList<ProviderWorkspaceAvailability> rows =
        ProviderWorkspaceAvailability::evaluate(ModelCapability::chat, snapshot, models, m_availableProviders);
    QSet<ProviderID> available;
    for (const ProviderWorkspaceAvailability &row : rows) {
        if (row.isAvailable)
            available.insert(row.providerID);
    }
    QList<ModelDescriptor> kept;
    for (const ModelDescriptor &model : models) {
        if (available.contains(model.id.providerID()))
            kept.append(model);
    }
    if (m_providerModels != kept) {
        m_providerModels = kept;
        Q_EMIT providerModelsChanged();
    }
    if (m_providerAvailability != rows) {
        m_providerAvailability = rows;
        Q_EMIT providerAvailabilityChanged();
    }

    // A stored or current choice is kept even when it is not listed: never replaced silently.
    std::optional<ModelID> selection = snapshot.selectedChatModel;
    if (!selection)
        selection = m_selectedProviderModelID;
    // Only with no stored and no current choice is one picked: the first localKelvo model wherever
    // it stands, otherwise the first of the list. For a list of X from another provider followed
    // by Y from localKelvo, Y is chosen.
    if (!selection) {
        for (const ModelDescriptor &model : std::as_const(kept)) {
            if (model.id.providerID() == ProviderID::localKelvo) {
                selection = model.id;
                break;
            }
        }
        if (!selection && !kept.isEmpty())
            selection = kept.first().id;
    }
    setSelectedProviderModelID(selection);
    setSelectedModel(selection ? chatViewModel::ownModelName(selection->rawValue()) : QString());

    QList<LocalModel> names;
    for (const ModelDescriptor &model : std::as_const(kept))
        names.append(LocalModel{model.id.rawValue(), std::nullopt});
    if (m_availableModels != names) {
        m_availableModels = names;
        Q_EMIT availableModelsChanged();
    }

    // An absent selection counts as unlisted here, but the condition below tests for it first. The
    // unavailable message is therefore left for a choice that exists and is not among the kept
    // models.
    const bool selectionListed = selection && std::any_of(kept.begin(), kept.end(), [&](const ModelDescriptor &m) {
                                     return m.id == *selection;
                                 });
    // With nothing listed and nothing chosen, the line stays empty until the user sends: a
    // first start greets with the choices, not with an error.
    if (!selection || (!kept.isEmpty() && selectionListed))
        setErrorMessage(std::nullopt);
    else
        setErrorMessage(chatViewModel::modelUnavailableError);
}

// Passing no model clears the choice. A model that is not in m_providerModels is ignored without a
// message, so the list must have been refreshed before a pick can succeed.
void ChatViewModel::selectProviderModel(const std::optional<ModelID> &model)
{
    if (!m_providerRegistry)
        return;
    if (model && std::none_of(m_providerModels.begin(), m_providerModels.end(), [&](const ModelDescriptor &m) {
            return m.id == *model;
        }))
        return;
    setSelectedProviderModelID(model);
    setSelectedModel(model ? chatViewModel::ownModelName(model->rawValue()) : QString());
    // The settings must learn of the pick too: refreshModels prefers their snapshot over
    // m_selectedProviderModelID, and would otherwise bring back the earlier choice.
    if (m_providerSettings)
        m_providerSettings->setSelectedChatModel(model);
    // Only the message about an unavailable model is settled by a new pick; other errors stay on
    // the line.
    if (model && m_errorMessage && isModelUnavailableMessage(*m_errorMessage))
        setErrorMessage(std::nullopt);
}

// Returns false with the draft unchanged and no error set, so telling the user is up to the
// caller. The type is compared and stored in lower case: IMAGE/PNG is looked up as image/png. The
// same image added twice gets two ids and counts twice.
bool ChatViewModel::addDraftAttachment(const QByteArray &data, const QString &mimeType)
{
    const QString type = mimeType.toLower();
    const std::optional<ModelDescriptor> descriptor = selectedModelDescriptor();
    if (!descriptor || !descriptor->capabilities.contains(ModelCapability::vision))
        return false;
    if (!draftImageTypes().contains(type))
        return false;
    if (data.size() > maximumDraftImageBytes)
        return false;
    if (m_draftAttachments.size() >= maximumDraftImages)
        return false;
    // The sum starts with the new image, so the limit covers the draft as it would be after
    // adding. A total exactly at the limit is accepted.
    qint64 total = data.size();
    for (const ChatImageAttachment &attachment : std::as_const(m_draftAttachments))
        total += attachment.data.size();
    if (total > maximumDraftBytes)
        return false;
    ChatImageAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.mimeType = type;
    attachment.data = data;
    m_draftAttachments.append(std::move(attachment));
    Q_EMIT draftAttachmentsChanged();
    return true;
}

void ChatViewModel::removeDraftAttachment(const QUuid &id)
{
    // An unknown id removes nothing and sends no signal.
    if (m_draftAttachments.removeIf([&](const ChatImageAttachment &a) { return a.id == id; }) > 0)
        Q_EMIT draftAttachmentsChanged();
}

} // namespace tessary
