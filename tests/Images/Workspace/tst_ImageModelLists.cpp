#include "ImageWorkspaceTestSupport.h"

#include "ImageModelOrdering.h"
#include "ProviderError.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

ModelDescriptor visionModel(const QString &rawID)
{
    return textModel(rawID, {ModelCapability::chat, ModelCapability::vision});
}

const ProviderWorkspaceAvailability *entryOf(const QList<ProviderWorkspaceAvailability> &entries, ProviderID provider)
{
    for (const ProviderWorkspaceAvailability &entry : entries) {
        if (entry.providerID == provider)
            return &entry;
    }
    return nullptr;
}

} // namespace

class tst_ImageModelLists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyTheNewestRefreshApplies()
    {
        WorkspaceHarness harness;
        const ModelDescriptor flux = imageModel(u"localKelvo:flux2-klein"_s);
        const ModelDescriptor sdxl = imageModel(u"localKelvo:sdxl"_s);
        harness.useProviders({{ProviderID::localKelvo, {flux, sdxl}}});
        // The first refresh's first registry call waits until the test lets it go.
        LocalCleanupSignal gate;
        int reads = 0;
        harness.beforeSettingsRead = [&]() -> QCoro::Task<> {
            if (++reads == 1)
                co_await gate.wait();
        };
        ImageGenerationViewModel &model = harness.make();
        QCoro::Task<> first = model.refreshModels();
        FieldSpy spy(model);
        harness.refresh();
        QCOMPARE(rawIDs(model.providerModels()), (QStringList{flux.id.rawValue(), sdxl.id.rawValue()}));
        QCOMPARE(model.selectedProviderModelID(), flux.id);
        QCOMPARE(spy.count(ImageWorkspaceField::providerModels), 1);

        // The overtaken refresh's results arrive last, and would choose the new default: nothing
        // of them is applied.
        harness.settings->setSelectedImageModel(sdxl.id);
        spy.clear();
        gate.finish();
        await(std::move(first));
        QCOMPARE(model.selectedProviderModelID(), flux.id);
        QCOMPARE(spy.count(ImageWorkspaceField::selectedProviderModelID), 0);
        QCOMPARE(spy.count(ImageWorkspaceField::providerAvailability), 0);
        QCOMPARE(model.refreshEpoch(), 2);
        // The next refresh does.
        harness.refresh();
        QCOMPARE(model.selectedProviderModelID(), sdxl.id);
    }

    void localBridgeExplanation_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("offered") << true
                                 << u"Start Kelvo with a local image runtime; no Hugging Face API key is required"_s;
        QTest::newRow("not offered") << false << u"No compatible models available"_s;
    }

    void localBridgeExplanation()
    {
        QFETCH(bool, offered);
        QFETCH(QString, explanation);
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::openAI, {imageModel(u"openAI:gpt-image-1"_s)}}});
        if (!offered)
            harness.configuration.availableProviders.removeAll(ProviderID::localKelvo);
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        const ProviderWorkspaceAvailability *local = entryOf(model.providerAvailability(), ProviderID::localKelvo);
        QVERIFY(local);
        QVERIFY(!local->isAvailable);
        QCOMPARE(local->explanation, explanation);
        QCOMPARE(rawIDs(model.providerModels()), QStringList{u"openAI:gpt-image-1"_s});
        QVERIFY(model.models().isEmpty());
    }

    void aRunningBatchKeepsTheSelectionAndTheForm()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::localKelvo, {imageModel(u"localKelvo:flux2-klein"_s)}},
                              {ProviderID::openAI, {visionModel(u"openAI:gpt-4o"_s)}}});
        ImageGenerationViewModel &model = harness.make();
        model.setIsGenerating(true);
        model.setErrorMessage(u"Earlier failure"_s);
        model.setPendingAdoptedModelID(ModelID(u"localKelvo:flux2-klein"_s));
        harness.refresh();
        QCOMPARE(rawIDs(model.providerModels()), QStringList{u"localKelvo:flux2-klein"_s});
        QCOMPARE(model.selectedVisionModelID(), ModelID(u"openAI:gpt-4o"_s));
        QVERIFY(!model.selectedProviderModelID());
        QCOMPARE(model.errorMessage(), u"Earlier failure"_s);
        QCOMPARE(model.steps(), 8);
        // The adoption waits for a refresh that may select.
        QCOMPARE(model.pendingAdoptedModelID(), ModelID(u"localKelvo:flux2-klein"_s));
    }

    void visionAndWriterOrders()
    {
        WorkspaceHarness harness;
        harness.useProviders({
            {ProviderID::localKelvo,
             {visionModel(u"localKelvo:llava:7b"_s), visionModel(u"localKelvo:qwen-vl:32b"_s),
              textModel(u"localKelvo:gemma3"_s), textModel(u"localKelvo:llama3.1:8b"_s),
              textModel(u"localKelvo:qwen3:32b"_s)}},
            {ProviderID::openAI,
             {visionModel(u"openAI:gpt-4o"_s),
              textModel(u"openAI:gpt-live"_s, {ModelCapability::chat}, CatalogProvenance::live)}},
        });
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QCOMPARE(rawIDs(model.visionModels()),
                 (QStringList{u"openAI:gpt-4o"_s, u"localKelvo:qwen-vl:32b"_s, u"localKelvo:llava:7b"_s}));
        // The on-device writers first, largest first; a live-only model is no writer.
        const QStringList writers = rawIDs(model.promptWriterModels());
        QVERIFY(!writers.contains(u"openAI:gpt-live"_s));
        QVERIFY(writers.indexOf(u"localKelvo:qwen3:32b"_s) < writers.indexOf(u"localKelvo:llama3.1:8b"_s));
        QVERIFY(writers.indexOf(u"localKelvo:llama3.1:8b"_s) < writers.indexOf(u"localKelvo:gemma3"_s));
        QVERIFY(writers.indexOf(u"localKelvo:gemma3"_s) < writers.indexOf(u"openAI:gpt-4o"_s));
        // No xAI writer: the first on-device one.
        QCOMPARE(model.selectedPromptWriterID(), model.promptWriterModels().first().id);
        QVERIFY(isOnDevice(model.selectedPromptWriterID()->providerID()));

        // Chosen as the chat model, the live model becomes a writer and the preselection.
        harness.settings->setSelectedChatModel(ModelID(u"openAI:gpt-live"_s));
        harness.refresh();
        QVERIFY(rawIDs(model.promptWriterModels()).contains(u"openAI:gpt-live"_s));
        QVERIFY(isOnDevice(model.selectedPromptWriterID()->providerID()));
        harness.settings->setSelectedPromptModel(ModelID(u"openAI:gpt-live"_s));
        harness.refresh();
        QCOMPARE(model.selectedPromptWriterID(), ModelID(u"openAI:gpt-live"_s));
    }

    void anXAIWriterIsPreferred()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::localKelvo, {textModel(u"localKelvo:qwen3:32b"_s)}},
                              {ProviderID::xAI, {textModel(u"xAI:grok-4"_s)}}});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QCOMPARE(rawIDs(model.promptWriterModels()).first(), u"localKelvo:qwen3:32b"_s);
        QCOMPARE(model.selectedPromptWriterID(), ModelID(u"xAI:grok-4"_s));
        // The picker's choice is stored; a refresh's is not.
        QVERIFY(!harness.settings->selectedPromptModel());
        model.choosePromptWriter(ModelID(u"localKelvo:qwen3:32b"_s));
        QCOMPARE(harness.settings->selectedPromptModel(), ModelID(u"localKelvo:qwen3:32b"_s));
    }

    void visionSelectionKeepsTheStoredOrTheCurrentChoice()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::openAI, {visionModel(u"openAI:gpt-4o"_s), visionModel(u"openAI:o3"_s)}}});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QCOMPARE(model.selectedVisionModelID(), ModelID(u"openAI:gpt-4o"_s));
        model.setSelectedVisionModelID(ModelID(u"openAI:o3"_s));
        harness.refresh();
        QCOMPARE(model.selectedVisionModelID(), ModelID(u"openAI:o3"_s));
        harness.settings->setSelectedVisionModel(ModelID(u"openAI:gpt-4o"_s));
        harness.refresh();
        QCOMPARE(model.selectedVisionModelID(), ModelID(u"openAI:gpt-4o"_s));
    }

    void providersAwaitingPermission()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::openAI, {visionModel(u"openAI:gpt-4o"_s)}},
                              {ProviderID::gemini, {visionModel(u"gemini:gemini-2.5-flash"_s)}}});
        // A key is stored but the provider is off.
        harness.settings->setEnabled(false, ProviderID::gemini);
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QCOMPARE(model.visionProvidersAwaitingPermission(), QList<ProviderID>{ProviderID::gemini});
        QCOMPARE(rawIDs(model.visionModels()), QStringList{u"openAI:gpt-4o"_s});
    }

    void allowVisionProvider()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::openAI, {visionModel(u"openAI:gpt-4o"_s)}},
                              {ProviderID::gemini, {visionModel(u"gemini:gemini-2.5-flash"_s)}}});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        model.chooseVisionModel(ModelID(u"openAI:gpt-4o"_s));
        await(model.allowVisionProvider(ProviderID::gemini));
        QCOMPARE(model.selectedVisionModelID(), ModelID(u"gemini:gemini-2.5-flash"_s));
        QCOMPARE(harness.settings->selectedVisionModel(), ModelID(u"gemini:gemini-2.5-flash"_s));
        QVERIFY(!model.pendingVisionProvider());
        QVERIFY(!model.recreationAnalysisError());
    }

    void allowVisionProviderReportsWhyNoneCame_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("discovery fails") << true;
        QTest::newRow("no vision models") << false;
    }

    void allowVisionProviderReportsWhyNoneCame()
    {
        QFETCH(bool, fails);
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::openAI, {textModel(u"openAI:gpt-4.1"_s)}}});
        const auto adapter = harness.adapters[ProviderID::openAI];
        if (fails)
            adapter->failure = std::make_exception_ptr(ProviderError::unavailable(ProviderID::openAI));
        ImageGenerationViewModel &model = harness.make();
        await(model.allowVisionProvider(ProviderID::openAI));
        QVERIFY(!model.pendingVisionProvider());
        const QString name = displayName(ProviderID::openAI);
        QVERIFY(model.recreationAnalysisError());
        if (fails)
            QVERIFY2(model.recreationAnalysisError()->startsWith(name + u" models could not be loaded: "_s),
                     qPrintable(*model.recreationAnalysisError()));
        else
            QCOMPARE(*model.recreationAnalysisError(), name + u" has no image-analysis models available."_s);
    }

    void bridgeList()
    {
        WorkspaceHarness harness;
        ImageModel flux = bridgeImageModel(u"flux2-klein"_s, 4, u"1024x1024"_s);
        flux.defaultGuidance = 1.5;
        flux.supportsGuidance = true;
        harness.serveBridgeModels({flux, bridgeImageModel(u"sdxl"_s, 30)});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QCOMPARE(model.models().size(), 2);
        QCOMPARE(model.selectedModelID(), u"flux2-klein"_s);
        QCOMPARE(model.steps(), 4);
        QCOMPARE(model.size(), u"1024x1024"_s);
        QCOMPARE(model.guidance(), 1.5);
        QCOMPARE(model.defaultsAppliedSelection(), u"localKelvo:flux2-klein"_s);
        QVERIFY(model.providerModels().isEmpty());

        // A bridge that fails: the list empties, the reason shows, the selection stays.
        model.setSelectedModelID(u"sdxl"_s);
        harness.bridgeModelsReply = LoopbackReply::json(500, R"({"error":"The image server stopped."})");
        harness.refresh();
        QVERIFY(model.models().isEmpty());
        QCOMPARE(model.errorMessage(), u"The image server stopped."_s);
        QCOMPARE(model.selectedModelID(), u"sdxl"_s);

        // Back again: the message goes, the kept selection keeps the user's steps.
        model.setSteps(12);
        harness.serveBridgeModels({flux, bridgeImageModel(u"sdxl"_s, 30)});
        harness.refresh();
        QVERIFY(!model.errorMessage());
        QCOMPARE(model.selectedModelID(), u"sdxl"_s);
        QCOMPARE(model.steps(), 30);
        model.setSteps(12);
        harness.refresh();
        QCOMPARE(model.steps(), 12);
    }

    void refreshAfterLocalDownloadAdoptsTheModel()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::localKelvo, {imageModel(u"localKelvo:sdxl"_s)}}});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        model.setWorkspaceIsVisible(true);
        const ModelID flux(u"localKelvo:flux2-klein"_s);
        model.setBrowserDownload(BrowserDownload{flux, std::nullopt, false, BrowserDownloadPhase::downloading});

        harness.adapters[ProviderID::localKelvo]->models = {imageModel(u"localKelvo:sdxl"_s),
                                                            imageModel(flux.rawValue())};
        await(model.refreshAfterLocalDownload(u"flux2-klein"_s));
        QVERIFY(!model.browserDownload());
        QCOMPARE(model.selectedProviderModelID(), flux);
        QCOMPARE(model.browserSelection()->model, flux);
        QVERIFY(!model.localModelAwaitingRefresh());
        QCOMPARE(model.localRefreshAwaitedAfterEpoch(), 1);
    }

    void aDownloadTheListDoesNotHoldIsUnresolved()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::localKelvo, {imageModel(u"localKelvo:sdxl"_s)}}});
        ImageGenerationViewModel &model = harness.make();
        const ModelID flux(u"localKelvo:flux2-klein"_s);
        model.setBrowserDownload(BrowserDownload{flux, std::nullopt, false, BrowserDownloadPhase::downloading});
        await(model.refreshAfterLocalDownload(u"flux2-klein"_s));
        QVERIFY(!model.browserDownload());
        QCOMPARE(model.unresolvedDownloadedModelID(), flux);
        QCOMPARE(model.selectedProviderModelID(), ModelID(u"localKelvo:sdxl"_s));
    }
};

QTEST_GUILESS_MAIN(tst_ImageModelLists)
#include "tst_ImageModelLists.moc"
