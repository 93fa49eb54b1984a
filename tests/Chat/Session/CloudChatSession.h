#pragma once

#include "ChatSessionTestSupport.h"

#include "ChatConversationFileStore.h"
#include "NoLocalAdmission.h"
#include "ProviderRouter.h"
#include "SystemResourceSnapshot.h"
#include "TessaryAdmission.h"
#include "resolveProviderCredential.h"

#include <QTemporaryDir>

namespace tessary::test {

// The chat session as the app builds it for one cloud provider: the key saved in the settings
// store with the provider on and data sharing allowed, the registry over the provider's
// adapter, the router over its backend (never admitting it locally), and the conversations
// saved to files in a folder of their own (or kept in a store the test gives).
struct CloudChatSession {
    ProviderID provider;
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> settingsDefaults = UserDefaults::temporary();
    std::unique_ptr<ProviderSettingsStore> settings;
    std::shared_ptr<ChatConversationFileStore> files;
    std::shared_ptr<ProviderRegistry> registry;
    Harness h;

    CloudChatSession(ProviderID provider, const QString &key)
        : provider(provider)
    {
        settings = std::make_unique<ProviderSettingsStore>(
            *settingsDefaults, std::make_shared<InMemoryCredentialStore>(), QSet<ProviderID>{provider});
        test::await(settings->saveCredential(key, provider));
        settings->setEnabled(true, provider);
        settings->allowDataSharing(provider);
    }

    // The key as the app hands it to an adapter: from the settings store.
    ProviderCredentialSource credential() const
    {
        return [store = settings.get(), provider = provider]() -> QCoro::Task<std::optional<QString>> {
            co_return co_await store->credential(provider);
        };
    }

    // Builds the session around the provider and lists its models as the picker does,
    // after a discovery as the settings' connection test runs it.
    ChatViewModel &start(std::shared_ptr<ProviderAdapter> adapter,
                         std::shared_ptr<ToolSupportingInferenceBackend> backend,
                         std::shared_ptr<ChatConversationStoring> store = nullptr)
    {
        registry =
            std::make_shared<ProviderRegistry>(QList<std::shared_ptr<ProviderAdapter>>{std::move(adapter)},
                                               [store = settings.get()]() -> QCoro::Task<ProviderSettingsSnapshot> {
                                                   co_return co_await store->snapshot();
                                               });
        auto router = std::make_shared<ProviderRouter>(
            registry, ProviderRouter::ChatBackends{{provider, std::move(backend)}}, ProviderRouter::ImageBackends{},
            &SystemResourceSnapshot::current, std::make_shared<TessaryAdmission>(), nullptr,
            std::make_shared<NoLocalAdmission>());
        files = std::make_shared<ChatConversationFileStore>(
            folder.filePath(QStringLiteral("Chat")),
            LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        h.configuration.conversationStore = store ? std::move(store) : files;
        h.configuration.providerRegistry = registry;
        h.configuration.providerSettings = settings.get();
        h.configuration.providerRouter = router;
        h.configuration.availableProviders = {provider};
        h.model = std::make_unique<ChatViewModel>(h.configuration);
        test::await(registry->refreshModels(provider));
        test::await(h.model->refreshModels(false));
        return *h.model;
    }

    // Picks the model from what the picker offers and sends the text; false when the picker
    // does not offer it or the turn did not end in time.
    bool send(const ModelID &model, const QString &text)
    {
        ChatViewModel &vm = *h.model;
        const QList<ModelDescriptor> offered = vm.providerModels();
        if (std::none_of(offered.cbegin(), offered.cend(), [&](const ModelDescriptor &m) { return m.id == model; }))
            return false;
        vm.selectProviderModel(model);
        vm.setDraft(text);
        vm.send();
        return h.waitUntilIdle(15000);
    }

    // The conversations as read back from their files.
    QList<ChatConversation> saved() const
    {
        files->waitForPendingSaves();
        ChatConversationFileStore reread(folder.filePath(QStringLiteral("Chat")), LocalDataTrash{});
        return reread.load();
    }
};

// A chat session around a provider's stand-in (a ChatStandIn of the provider test kit): the
// session is built on make() with the stand-in's adapter and backend, taking the key from the
// settings store, and the stand-in's model is picked.
template <class StandIn>
struct StandInChatSession : CloudChatSession {
    StandIn service;
    std::shared_ptr<ChatConversationStoring> store;
    ModelID model;

    StandInChatSession(ProviderID provider, const QString &key,
                       std::shared_ptr<ChatConversationStoring> store = nullptr)
        : CloudChatSession(provider, key)
        , store(std::move(store))
        , model(provider, service.chatModel())
    {}

    ChatViewModel &make()
    {
        const auto parts = service.parts(credential());
        ChatViewModel &vm = start(parts.adapter, parts.backend, store);
        vm.selectProviderModel(model);
        return vm;
    }

    // Sends `text` with the stand-in's model; false when the turn did not end in time.
    bool send(const QString &text) { return CloudChatSession::send(model, text); }
};

} // namespace tessary::test
