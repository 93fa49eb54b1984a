// The local services and the model lists: the start once the window is painted, what a change
// of the local stack reloads, and the runtime's status in the window.
#include "ContentView.h"

#include "ChatProviderToolbarPicker.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "DetachedTask.h"
#include "ImageGenerationViewModel.h"
#include "ProviderRegistry.h"
#include "ResearchViewModel.h"
#include "StackViewModel.h"

#include <QAction>

#include <cstdio>

namespace tessary {

QCoro::Task<QList<ModelDescriptor>> ContentView::refreshProviderCatalog(std::shared_ptr<ProviderRegistry> registry,
                                                                        ProviderID provider)
{
    // The user's own server may have moved: always discover it from an emptied catalogue.
    if (provider == ProviderID::openAICompatible)
        registry->invalidate(ProviderID::openAICompatible);
    co_return co_await registry->refreshModels(provider);
}

QCoro::Task<> ContentView::refreshLocalCatalog()
{
    // The window may close while the registry works; only the registry is used after the await.
    std::shared_ptr<ProviderRegistry> registry = m_deps.providerRegistry;
    if (!registry)
        co_return;
    try {
        co_await registry->refreshModels(ProviderID::localKelvo);
    } catch (...) {
        // A local catalogue that cannot be read leaves the lists as they are; nothing to show.
    }
}

QCoro::Task<> ContentView::refreshAfterBridgeChange()
{
    QPointer<ContentView> self(this);
    co_await refreshLocalCatalog();
    if (!self)
        co_return;
    co_await self->m_chatModel.refreshModels(false);
    if (!self)
        co_return;
    if (QPointer<ImageGenerationViewModel> images = self->m_deps.imageModel)
        co_await images->refreshModels();
    if (self && self->m_deps.refreshStoryModels)
        co_await self->m_deps.refreshStoryModels(false);
}

QCoro::Task<> ContentView::refreshAfterLocalImagesChange()
{
    QPointer<ContentView> self(this);
    co_await refreshLocalCatalog();
    if (!self)
        co_return;
    if (QPointer<ImageGenerationViewModel> images = self->m_deps.imageModel)
        co_await images->refreshModels();
    if (self && self->m_deps.refreshStoryModels)
        co_await self->m_deps.refreshStoryModels(false);
}

QCoro::Task<> ContentView::refreshModelLists()
{
    QPointer<ContentView> self(this);
    co_await m_chatModel.refreshModels(false);
    if (!self)
        co_return;
    if (QPointer<ImageGenerationViewModel> images = self->m_deps.imageModel)
        co_await images->refreshModels();
    if (self && self->m_deps.refreshStoryModels)
        co_await self->m_deps.refreshStoryModels(false);
}

void ContentView::updateLocalImageStackStatus()
{
    StackViewModel *stack = m_deps.stack;
    if (!stack || !m_deps.imageModel)
        return;
    m_deps.imageModel->setLocalStackStatus(
        LocalImageStackStatus{stack->health().kelvo, stack->bridgeIsOutdated(), stack->hasLocalImageRuntime()});
}

void ContentView::startServices()
{
    if (m_servicesStarted)
        return;
    m_servicesStarted = true;
    Q_EMIT servicesStarting();
    // The local runtime's health alongside the chat's start.
    if (m_deps.stack)
        startDetached(m_deps.stack->refresh());
    // For the benchmarks of the whole window: the moment the image history read at the start
    // (on its worker thread) is shown.
    if (m_deps.imageModel && qEnvironmentVariableIsSet("TESSARY_STARTUP_TRACE")) {
        connect(m_deps.imageModel, &ImageGenerationViewModel::fieldChanged, this,
                [images = m_deps.imageModel](ImageWorkspaceField field) {
                    if (field != ImageWorkspaceField::isLoadingHistory || images->isLoadingHistory())
                        return;
                    std::fprintf(stderr, "tessary: image history loaded, %lld images\n",
                                 static_cast<long long>(images->generatedImages().size()));
                    std::fflush(stderr);
                });
    }
    // The chat's start and the image model lists run alongside each other.
    startDetached([chat = QPointer<ChatViewModel>(&m_chatModel),
                   images = QPointer<ImageGenerationViewModel>(m_deps.imageModel),
                   self = QPointer<ContentView>(this)]() -> QCoro::Task<> {
        std::optional<QCoro::Task<>> imageRefresh;
        if (images)
            imageRefresh.emplace(images->refreshModels());
        if (chat)
            co_await chat->start();
        if (imageRefresh)
            co_await std::move(*imageRefresh);
        if (self && self->m_deps.research)
            self->m_deps.research->syncArtifacts();
    });
}

void ContentView::updateRuntimeStatus()
{
    const StackViewModel *stack = m_deps.stack;
    if (!stack)
        return;
    const bool bridgeUp = stack->health().kelvo;
    m_chatPage->setStackIsAvailable(bridgeUp);
    m_picker->setLocalIsAvailable(bridgeUp);
    m_runtimeWorkingItem->setVisible(stack->isWorking());
}

} // namespace tessary
