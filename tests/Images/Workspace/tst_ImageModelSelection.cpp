#include "ImageWorkspaceTestSupport.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

ImageModelOptions optionsWith(std::optional<QString> defaultSize, QStringList sizes, bool guidance,
                              std::optional<int> defaultSteps = std::nullopt)
{
    ImageModelOptions options;
    options.defaultSize = std::move(defaultSize);
    options.supportedSizes = std::move(sizes);
    options.supportsGuidance = guidance;
    options.defaultSteps = defaultSteps;
    options.defaultGuidance = guidance ? std::optional(4.5) : std::nullopt;
    return options;
}

} // namespace

class tst_ImageModelSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingListedFallsBackToTheBridgeDefault()
    {
        WorkspaceHarness harness;
        harness.useProviders({});
        ImageGenerationViewModel &model = harness.make();
        model.setErrorMessage(u"Old"_s);
        harness.refresh();
        QCOMPARE(model.selectedProviderModelID(), ModelID(u"localKelvo:flux2-klein"_s));
        QCOMPARE(model.selectedModelID(), u"flux2-klein"_s);
        QVERIFY(!model.errorMessage());
    }

    void fallbackOrder()
    {
        WorkspaceHarness harness;
        harness.useProviders({{ProviderID::openAI, {imageModel(u"openAI:gpt-image-1"_s)}},
                              {ProviderID::localKelvo, {imageModel(u"localKelvo:sdxl"_s)}}});
        ImageGenerationViewModel &model = harness.make();
        // Nothing stored, nothing selected: the first local bridge model.
        harness.refresh();
        QCOMPARE(model.selectedProviderModelID(), ModelID(u"localKelvo:sdxl"_s));
        // The current selection is kept over the fallback.
        model.setSelectedProviderModelID(ModelID(u"openAI:gpt-image-1"_s));
        harness.refresh();
        QCOMPARE(model.selectedProviderModelID(), ModelID(u"openAI:gpt-image-1"_s));
        // The stored default comes first.
        harness.settings->setSelectedImageModel(ModelID(u"localKelvo:sdxl"_s));
        harness.refresh();
        QCOMPARE(model.selectedProviderModelID(), ModelID(u"localKelvo:sdxl"_s));
    }

    // A model no provider can serve now is never chosen while another can be, whether it was
    // stored, selected before or the built-in default; the stored default stays stored and
    // comes back once it is listed again.
    void anUnavailableChoiceGivesWayToAnAvailableOne_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("current");
        QTest::newRow("stored, its provider switched off") << u"openAI:gpt-image-1"_s << QString();
        QTest::newRow("stored, not served by the bridge") << u"localKelvo:flux2-klein"_s << QString();
        QTest::newRow("selected before, no longer served") << QString() << u"localKelvo:flux2-klein"_s;
    }
    void anUnavailableChoiceGivesWayToAnAvailableOne()
    {
        QFETCH(QString, stored);
        QFETCH(QString, current);
        WorkspaceHarness harness;
        // The bridge lists the image server's own checkpoints; flux2-klein is not among them.
        harness.useProviders(
            {{ProviderID::openAI, {imageModel(u"openAI:gpt-image-1"_s)}},
             {ProviderID::localKelvo,
              {imageModel(u"localKelvo:sd_xl_base_1.0"_s), imageModel(u"localKelvo:dreamshaper_8"_s)}}});
        harness.settings->setEnabled(false, ProviderID::openAI);
        if (!stored.isEmpty())
            harness.settings->setSelectedImageModel(ModelID(stored));
        ImageGenerationViewModel &model = harness.make();
        if (!current.isEmpty())
            model.setSelectedProviderModelID(ModelID(current));
        harness.refresh();
        QVERIFY(!rawIDs(model.providerModels()).contains(u"openAI:gpt-image-1"_s));
        // The first checkpoint the bridge lists.
        QCOMPARE(model.selectedProviderModelID(), ModelID(u"localKelvo:dreamshaper_8"_s));
        QCOMPARE(model.selectedModelID(), u"dreamshaper_8"_s);
        QVERIFY(!model.selectedModelUnavailableMessage());
        if (stored.isEmpty())
            return;
        QCOMPARE(harness.settings->selectedImageModel(), ModelID(stored));
        if (stored.startsWith(u"openAI")) {
            harness.settings->allowDataSharing(ProviderID::openAI);
            harness.refresh();
            QCOMPARE(model.selectedProviderModelID(), ModelID(stored));
        }
    }

    void browserSelectionLastsWhileTheDefaultStays()
    {
        WorkspaceHarness harness;
        const ModelID a(u"openAI:gpt-image-1"_s);
        const ModelID b(u"openAI:dall-e-3"_s);
        const ModelID picked(u"localKelvo:sdxl"_s);
        harness.useProviders({{ProviderID::openAI, {imageModel(a.rawValue()), imageModel(b.rawValue())}},
                              {ProviderID::localKelvo, {imageModel(picked.rawValue())}}});
        harness.settings->setSelectedImageModel(a);
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QVERIFY(model.selectModelIfAvailable(picked));
        QVERIFY(!model.selectModelIfAvailable(ModelID(u"openAI:unlisted"_s)));
        QCOMPARE(harness.settings->selectedImageModel(), a);
        harness.refresh();
        QCOMPARE(model.selectedProviderModelID(), picked);
        harness.settings->setSelectedImageModel(b);
        harness.refresh();
        QVERIFY(!model.browserSelection());
        QCOMPARE(model.selectedProviderModelID(), b);
    }

    void pendingAdoption()
    {
        WorkspaceHarness harness;
        const ModelID a(u"openAI:gpt-image-1"_s);
        const ModelID adopted(u"localKelvo:sdxl"_s);
        harness.useProviders({{ProviderID::openAI, {imageModel(a.rawValue())}},
                              {ProviderID::localKelvo, {imageModel(adopted.rawValue())}}});
        harness.settings->setSelectedImageModel(a);
        ImageGenerationViewModel &model = harness.make();
        // Not listed: forgotten, the usual order decides.
        model.setPendingAdoptedModelID(ModelID(u"localKelvo:unlisted"_s));
        harness.refresh();
        QVERIFY(!model.pendingAdoptedModelID());
        QVERIFY(!model.browserSelection());
        QCOMPARE(model.selectedProviderModelID(), a);
        // Listed: it becomes the browser's selection, and a followed download is superseded.
        model.setBrowserDownload(
            BrowserDownload{ModelID(u"localKelvo:flux"_s), a, false, BrowserDownloadPhase::downloading});
        model.setPendingAdoptedModelID(adopted);
        harness.refresh();
        QCOMPARE(model.selectedProviderModelID(), adopted);
        QCOMPARE(model.browserSelection(), (BrowserSelection{adopted, a}));
        QVERIFY(model.browserDownload()->isSuperseded);
    }

    void defaultsOncePerSelection()
    {
        WorkspaceHarness harness;
        const ModelID a(u"openAI:gpt-image-1"_s);
        const ModelID b(u"openAI:dall-e-3"_s);
        harness.useProviders(
            {{ProviderID::openAI,
              {imageModel(a.rawValue(), optionsWith(u"1024x1024"_s, {u"1024x1024"_s, u"1536x1024"_s}, true, 20)),
               imageModel(b.rawValue(), optionsWith(u"1792x1024"_s, {u"1792x1024"_s}, false, 30))}}});
        harness.settings->setSelectedImageModel(a);
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QCOMPARE(model.steps(), 20);
        QCOMPARE(model.size(), u"1024x1024"_s);
        QCOMPARE(model.guidance(), 4.5);
        model.setSteps(33);
        model.setSize(u"1536x1024"_s);
        harness.refresh();
        model.selectProviderModel(a);
        QCOMPARE(model.steps(), 33);
        QCOMPARE(model.size(), u"1536x1024"_s);
        // Another model: its defaults once, guidance reset where it has none.
        model.selectProviderModel(b);
        QCOMPARE(harness.settings->selectedImageModel(), b);
        QCOMPARE(model.steps(), 30);
        QCOMPARE(model.size(), u"1792x1024"_s);
        QCOMPARE(model.guidance(), 3.0);
        QCOMPARE(model.defaultsAppliedSelection(), b.rawValue());
        // The picker ignores a model that is not listed.
        model.selectProviderModel(ModelID(u"openAI:unlisted"_s));
        QCOMPARE(model.selectedProviderModelID(), b);
    }

    void applyModelDefaults_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("expectedCount");
        QTest::newRow("above") << 12 << 8;
        QTest::newRow("below") << 0 << 1;
        QTest::newRow("within") << 3 << 3;
    }

    void applyModelDefaults()
    {
        QFETCH(int, imageCount);
        QFETCH(int, expectedCount);
        WorkspaceHarness harness;
        ImageModelOptions options = optionsWith(std::nullopt, {}, false);
        options.maximumImageCount = 4;
        options.minimumSteps = 12;
        harness.useProviders({{ProviderID::openAI, {imageModel(u"openAI:gpt-image-1"_s, options)}}});
        harness.settings->setSelectedImageModel(ModelID(u"openAI:gpt-image-1"_s));
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        model.setSize(u"640x640"_s);
        model.setGuidance(7);
        model.setSteps(4);
        model.setImageCount(imageCount);
        model.setQuality(u"high"_s);
        model.setReferenceImages({ImageReference{QByteArray("png"), u"image/png"_s}});
        model.applyModelDefaults();
        QCOMPARE(model.size(), u"640x640"_s);
        QCOMPARE(model.guidance(), 3.0);
        QCOMPARE(model.steps(), 12);
        QCOMPARE(model.imageCount(), expectedCount);
        QVERIFY(model.referenceImages().isEmpty());
        // An OpenAI model keeps its quality choice.
        QCOMPARE(model.quality(), u"high"_s);
    }

    void bridgeDefaultsWithoutTheModel()
    {
        WorkspaceHarness harness;
        harness.serveBridgeModels({bridgeImageModel(u"flux2-klein"_s)});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QVERIFY(model.defaultsAppliedSelection());
        model.setSelectedModelID(u"unlisted"_s);
        model.setSteps(17);
        model.setSize(u"640x640"_s);
        model.setGuidance(6);
        model.setQuality(u"high"_s);
        model.applyModelDefaults();
        QVERIFY(!model.defaultsAppliedSelection());
        QCOMPARE(model.steps(), 17);
        QCOMPARE(model.size(), u"640x640"_s);
        QCOMPARE(model.guidance(), 6.0);
        QVERIFY(!model.quality());
        QVERIFY(!model.selectedModelSupportsSteps());
    }

    void keepFormWithinModelLimits_data()
    {
        QTest::addColumn<QString>("defaultSize");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default listed") << u"512x512"_s << u"512x512"_s;
        QTest::newRow("default not listed") << u"2048x2048"_s << u"1024x1024"_s;
        QTest::newRow("no default") << QString() << u"1024x1024"_s;
    }

    void keepFormWithinModelLimits()
    {
        QFETCH(QString, defaultSize);
        QFETCH(QString, expected);
        WorkspaceHarness harness;
        ImageModelOptions options = optionsWith(defaultSize.isEmpty() ? std::nullopt : std::optional(defaultSize),
                                                {u"1024x1024"_s, u"512x512"_s}, true);
        options.maximumImageCount = 4;
        harness.useProviders({{ProviderID::gemini, {imageModel(u"gemini:imagen"_s, options)}}});
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({imageModel(u"gemini:imagen"_s, options)});
        model.setSelectedProviderModelID(ModelID(u"gemini:imagen"_s));
        model.setSize(u"640x640"_s);
        model.setSteps(80);
        model.setImageCount(12);
        model.setGuidance(9);
        model.setPrompt(u"kept"_s);
        model.setQuality(u"high"_s);
        model.keepFormWithinModelLimits();
        QCOMPARE(model.size(), expected);
        QCOMPARE(model.steps(), 50);
        // The fixed bound, not the model's four.
        QCOMPARE(model.imageCount(), 8);
        QCOMPARE(model.guidance(), 9.0);
        QCOMPARE(model.prompt(), u"kept"_s);
        QVERIFY(!model.quality());
    }

    void aLocalModelLeavesTheImageCount()
    {
        WorkspaceHarness harness;
        ImageModel flux = bridgeImageModel(u"flux2-klein"_s, 4, u"1024x1024"_s);
        harness.serveBridgeModels({flux});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        model.setImageCount(12);
        model.keepFormWithinModelLimits();
        QCOMPARE(model.imageCount(), 12);
        QCOMPARE(model.supportedSizes(), QStringList{u"1024x1024"_s});
    }

    void selectionQueries()
    {
        WorkspaceHarness harness;
        harness.useProviders({});
        ImageGenerationViewModel &model = harness.make();
        ImageModelOptions low;
        low.minimumSteps = 0;
        ImageModelOptions high;
        high.minimumSteps = 80;
        model.setProviderModels({imageModel(u"openAI:low"_s, low), imageModel(u"openAI:high"_s, high)});
        model.setSelectedProviderModelID(ModelID(u"openAI:low"_s));
        QCOMPARE(model.minimumSteps(), 1);
        model.setSelectedProviderModelID(ModelID(u"openAI:high"_s));
        QCOMPARE(model.minimumSteps(), 50);
        QCOMPARE(model.defaultsSelectionKey(), u"openAI:high"_s);
        // Not listed: no model, no sizes, no key.
        model.setSelectedProviderModelID(ModelID(u"openAI:gone"_s));
        QVERIFY(!model.selectedProviderModel());
        QCOMPARE(model.minimumSteps(), 1);
        QVERIFY(model.supportedSizes().isEmpty());
        QVERIFY(!model.defaultsSelectionKey());
        QVERIFY(model.selectedModelSupportsSteps());
        QVERIFY(!model.selectedModelSupportsNegativePrompt());
    }

    void canRewritePrompt()
    {
        WorkspaceHarness harness;
        harness.useProviders({});
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({imageModel(u"openAI:gpt-image-1"_s)});
        model.setSelectedProviderModelID(ModelID(u"openAI:gpt-image-1"_s));
        model.setPromptWriterModels({textModel(u"localKelvo:qwen3:8b"_s), textModel(u"openAI:gpt-4o"_s)});
        model.setSelectedPromptWriterID(ModelID(u"localKelvo:qwen3:8b"_s));
        model.setPrompt(u" \n "_s);
        QVERIFY(!model.canRewritePrompt());
        model.setPrompt(u"A fox"_s);
        QVERIFY(model.canRewritePrompt());
        // A writer on this computer waits for the render; a cloud writer does not.
        model.setIsGenerating(true);
        QVERIFY(!model.canRewritePrompt());
        model.setSelectedPromptWriterID(ModelID(u"openAI:gpt-4o"_s));
        QVERIFY(model.canRewritePrompt());
        model.setIsEnhancingPrompt(true);
        QVERIFY(!model.canRewritePrompt());
        model.cancelPromptRewrite();
        QVERIFY(!model.isEnhancingPrompt());
        QVERIFY(model.canRewritePrompt());
    }

    void staleFailures_data()
    {
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("cleared");
        const int missing = int(GenerationFailure::Cause::missingWeights);
        const int bridge = int(GenerationFailure::Cause::bridgeUnavailable);
        const int other = int(GenerationFailure::Cause::other);
        QTest::newRow("weights now ready") << missing << u"ready"_s << true;
        QTest::newRow("weights partial") << missing << u"partial"_s << false;
        QTest::newRow("bridge listed") << bridge << u"bridgeList"_s << true;
        QTest::newRow("bridge reachable") << bridge << u"reachable"_s << true;
        QTest::newRow("bridge still down") << bridge << u"unreachable"_s << false;
        QTest::newRow("other, same selection") << other << u"ready"_s << false;
        QTest::newRow("other, selection changed") << other << u"selection"_s << true;
    }

    void staleFailures()
    {
        QFETCH(int, cause);
        QFETCH(QString, event);
        QFETCH(bool, cleared);
        WorkspaceHarness harness;
        harness.useProviders({});
        ImageGenerationViewModel &model = harness.make();
        const ModelID flux(u"localKelvo:flux2-klein"_s);
        ImageModelOptions options;
        options.cacheState = event == u"partial"_s ? LocalImageCacheState::partial : LocalImageCacheState::ready;
        model.setProviderModels({imageModel(flux.rawValue(), options), imageModel(u"localKelvo:sdxl"_s)});
        model.setSelectedProviderModelID(flux);
        model.setGenerationFailure(GenerationFailure{GenerationFailure::Cause(cause), flux, flux.rawValue()});
        model.setGenerationDidFail(true);
        model.setErrorMessage(u"It failed."_s);
        if (cause == int(GenerationFailure::Cause::bridgeUnavailable))
            model.setLocalStackStatus(LocalImageStackStatus{event == u"reachable"_s, false, true});
        if (event == u"selection"_s)
            model.setSelectedProviderModelID(ModelID(u"localKelvo:sdxl"_s));
        model.clearStaleGenerationFailure(event == u"bridgeList"_s);
        QCOMPARE(!model.generationFailure().has_value(), cleared);
        QCOMPARE(!model.generationDidFail(), cleared);
        QCOMPARE(!model.errorMessage().has_value(), cleared);
    }

    void bridgeCacheStates()
    {
        WorkspaceHarness harness;
        ImageModel partial = bridgeImageModel(u"partial"_s);
        partial.cacheState = u"partial"_s;
        ImageModel cached = bridgeImageModel(u"cached"_s);
        cached.cacheState = u"odd"_s;
        ImageModel missing = bridgeImageModel(u"missing"_s);
        missing.isCached = false;
        harness.serveBridgeModels({partial, cached, missing});
        ImageGenerationViewModel &model = harness.make();
        harness.refresh();
        QCOMPARE(model.cacheStateOfModel(ModelID(u"localKelvo:partial"_s)), LocalImageCacheState::partial);
        QCOMPARE(model.cacheStateOfModel(ModelID(u"localKelvo:cached"_s)), LocalImageCacheState::ready);
        QCOMPARE(model.cacheStateOfModel(ModelID(u"localKelvo:missing"_s)), LocalImageCacheState::missing);
        QVERIFY(!model.cacheStateOfModel(ModelID(u"localKelvo:unknown"_s)));
        QCOMPARE(model.currentModelID(), u"partial"_s);
    }
};

QTEST_GUILESS_MAIN(tst_ImageModelSelection)
#include "tst_ImageModelSelection.moc"
