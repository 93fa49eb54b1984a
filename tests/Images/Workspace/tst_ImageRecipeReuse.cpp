#include "ImageQueueTestSupport.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Steps from 28, two sizes, reference images.
const QString reuseStepsModel = u"runware:runware:100@1"_s;
// No Steps control, one size, no reference images.
const QString reusePlainModel = u"runware:runware:200@1"_s;
const QString reuseLocalModel = u"localKelvo:flux2-klein"_s;
const QString loaded = u"Loaded this image’s prompt and settings."_s;

ImageReference reference(char byte)
{
    return ImageReference{QByteArray(16, byte), u"image/png"_s};
}

GeneratedImageRecipe reuseRecipe(GeneratedImageRecipe::Model model)
{
    GeneratedImageRecipe recipe;
    recipe.model = std::move(model);
    recipe.prompt = u"A heron in the reeds"_s;
    recipe.negativePrompt = u"blur"_s;
    recipe.steps = 30;
    recipe.size = u"768x768"_s;
    recipe.guidance = 4.5;
    recipe.imageCount = 2;
    return recipe;
}

GeneratedImageRecipe::Model providerModel(const QString &rawID)
{
    return GeneratedImageRecipe::Model::provider(ModelID(rawID));
}

struct ReuseBench {
    WorkspaceHarness harness;

    ImageGenerationViewModel &providerWorkspace()
    {
        ImageModelOptions steps;
        steps.minimumSteps = 28;
        steps.defaultSteps = 32;
        steps.supportedSizes = {u"1024x1024"_s, u"768x768"_s};
        steps.supportsReferenceImages = true;
        steps.supportsGuidance = true;
        steps.maximumImageCount = 4;
        ImageModelOptions plain;
        plain.supportsSteps = false;
        plain.supportedSizes = {u"512x512"_s};
        const QList<ModelDescriptor> runware{imageModel(reuseStepsModel, steps), imageModel(reusePlainModel, plain)};
        const ModelDescriptor local = imageModel(reuseLocalModel, readyLocalOptions());
        harness.useProviders({{ProviderID::runware, runware}, {ProviderID::localKelvo, {local}}});
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels(runware + QList<ModelDescriptor>{local});
        model.selectProviderModel(ModelID(reuseStepsModel));
        model.setPrompt(u"A lighthouse at dusk"_s);
        return model;
    }

    ImageGenerationViewModel &bridgeWorkspace()
    {
        ImageGenerationViewModel &model = harness.make();
        model.setModels({readyBridgeModel(u"flux2-klein"_s)});
        model.setSelectedModelID(u"flux2-klein"_s);
        return model;
    }

    QUuid store(const GeneratedImageRecipe &recipe)
    {
        const QUuid id = QUuid::createUuid();
        ImageRecipesByID recipes = harness.model->recipesByImageID();
        recipes.insert(id, recipe);
        harness.model->setRecipesByImageID(recipes);
        return id;
    }
};

ImageGenerationPreset preset(std::optional<ModelID> model)
{
    ImageGenerationPreset preset;
    preset.id = QUuid::createUuid();
    preset.name = u"Dusk"_s;
    preset.modelID = std::move(model);
    preset.prompt = u"A harbour at dusk"_s;
    preset.negativePrompt = u"people"_s;
    preset.steps = 40;
    preset.size = u"1024x1024"_s;
    preset.guidance = 6;
    preset.imageCount = 3;
    preset.seed = u"7"_s;
    return preset;
}

} // namespace

class tst_ImageRecipeReuse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notesSayWhatDidNotCarryOver_data()
    {
        QTest::addColumn<QString>("recipeModel");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("references");
        QTest::addColumn<qint64>("seed");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("selected");
        QTest::newRow("everything fits") << reuseStepsModel << false << u"768x768"_s << 1 << qint64(-1) << loaded
                                         << reuseStepsModel;
        QTest::newRow("model gone") << u"runware:gone@1"_s << false << u"768x768"_s << 0 << qint64(-1)
                                    << loaded + u" Its model, gone@1, isn’t available, so the current model is kept."_s
                                    << reuseStepsModel;
        QTest::newRow("local model gone")
            << u"sdxl-turbo"_s << true << u"768x768"_s << 0 << qint64(-1)
            << loaded + u" Its local model, sdxl-turbo, isn’t available, so the current model is kept."_s
            << reuseStepsModel;
        QTest::newRow("references and seed, in that order")
            << reusePlainModel << false << u"512x512"_s << 3 << qint64(42)
            << loaded
                   + u" This model doesn’t take reference images, so they were left out. Seed 42 is kept, so "
                     u"Generate repeats this image; clear it for a variation."_s
            << reusePlainModel;
        QTest::newRow("model gone, then size, then seed")
            << u"openAI:gpt-image-1"_s << false << u"640x640"_s << 0 << qint64(0)
            << loaded
                   + u" Its model, gpt-image-1, isn’t available, so the current model is kept. This model doesn’t "
                     u"offer 640x640, so 1024x1024 is used. Seed 0 is kept, so Generate repeats this image; clear "
                     u"it for a variation."_s
            << reuseStepsModel;
        QTest::newRow("local model by its provider id")
            << u"flux2-klein"_s << true << u"1024x1024"_s << 0 << qint64(-1) << loaded << reuseLocalModel;
    }

    void notesSayWhatDidNotCarryOver()
    {
        QFETCH(QString, recipeModel);
        QFETCH(bool, local);
        QFETCH(QString, size);
        QFETCH(int, references);
        QFETCH(qint64, seed);
        QFETCH(QString, note);
        QFETCH(QString, selected);
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        model.setSize(u"1024x1024"_s);
        GeneratedImageRecipe recipe =
            reuseRecipe(local ? GeneratedImageRecipe::Model::local(recipeModel) : providerModel(recipeModel));
        recipe.size = size;
        for (int i = 0; i < references; ++i)
            recipe.referenceImages << reference(char('a' + i));
        if (seed >= 0)
            recipe.seed = seed;
        const QList<ImageReference> formReferences{reference('z')};
        model.setReferenceImages(formReferences);
        model.setErrorMessage(u"An earlier error."_s);

        QVERIFY(model.reuseRecipe(bench.store(recipe)));
        QCOMPARE(model.reuseNote(), note);
        QCOMPARE(model.selectedProviderModelID(), ModelID(selected));
        QCOMPARE(model.prompt(), recipe.prompt);
        QCOMPARE(model.negativePrompt(), recipe.negativePrompt);
        QCOMPARE(model.seed(), seed >= 0 ? QString::number(seed) : QString());
        QCOMPARE(model.errorMessage(), std::nullopt);
        if (selected == reuseStepsModel)
            QCOMPARE(model.referenceImages(), recipe.referenceImages);
        QVERIFY(model.canUndoReuse());
    }

    void valuesAreClampedToTheModel_data()
    {
        QTest::addColumn<QString>("recipeModel");
        QTest::addColumn<qint64>("steps");
        QTest::addColumn<double>("guidance");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("expectedSteps");
        QTest::addColumn<double>("expectedGuidance");
        QTest::addColumn<qint64>("expectedCount");
        QTest::newRow("below the lows") << reuseStepsModel << qint64(20) << 0.5 << qint64(0) << qint64(28) << 1.0
                                        << qint64(1);
        QTest::newRow("above the highs") << reuseStepsModel << qint64(90) << 30.0 << qint64(12) << qint64(50) << 12.0
                                         << qint64(8);
        QTest::newRow("within") << reuseStepsModel << qint64(33) << 7.5 << qint64(4) << qint64(33) << 7.5 << qint64(4);
        // The form's steps stay where the selection put them.
        QTest::newRow("no Steps control")
            << reusePlainModel << qint64(90) << 30.0 << qint64(12) << qint64(-1) << 12.0 << qint64(8);
    }

    void valuesAreClampedToTheModel()
    {
        QFETCH(QString, recipeModel);
        QFETCH(qint64, steps);
        QFETCH(double, guidance);
        QFETCH(qint64, count);
        QFETCH(qint64, expectedSteps);
        QFETCH(double, expectedGuidance);
        QFETCH(qint64, expectedCount);
        for (const bool fromPreset : {false, true}) {
            ReuseBench bench;
            ImageGenerationViewModel &model = bench.providerWorkspace();
            model.selectProviderModel(ModelID(recipeModel));
            const std::int64_t stepsBefore = model.steps();
            if (fromPreset) {
                ImageGenerationPreset values = preset(ModelID(recipeModel));
                values.steps = steps;
                values.guidance = guidance;
                values.imageCount = count;
                QVERIFY(model.applyPreset(values));
            } else {
                GeneratedImageRecipe recipe = reuseRecipe(providerModel(recipeModel));
                recipe.steps = steps;
                recipe.guidance = guidance;
                recipe.imageCount = count;
                QVERIFY(model.reuseRecipe(bench.store(recipe)));
            }
            QCOMPARE(model.steps(), expectedSteps >= 0 ? expectedSteps : stepsBefore);
            QCOMPARE(model.guidance(), expectedGuidance);
            QCOMPARE(model.imageCount(), expectedCount);
        }
    }

    void undoGoesBackOneReuse()
    {
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        const QUuid first = bench.store(reuseRecipe(providerModel(reusePlainModel)));
        GeneratedImageRecipe other = reuseRecipe(providerModel(reuseStepsModel));
        other.prompt = u"A second heron"_s;
        other.referenceImages = {reference('b')};
        const QUuid second = bench.store(other);
        QVERIFY(model.reuseRecipe(first));
        const ImageGenerationFormSnapshot afterFirst = model.formSnapshot();
        QVERIFY(model.reuseRecipe(second));
        QVERIFY(model.reuseUndoChangesForm());

        model.undoReuse();
        QCOMPARE(model.formSnapshot(), afterFirst);
        QVERIFY(!model.canUndoReuse());
        QCOMPARE(model.reuseNote(), std::nullopt);
        QCOMPARE(model.reuseUndoBrowserSelection(), std::nullopt);
        model.setPrompt(u"Typed after the undo"_s);
        model.undoReuse();
        QCOMPARE(model.prompt(), u"Typed after the undo"_s);
    }

    void undoPutsBackTheBrowserSelectionAndTheStoredDefault()
    {
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        model.selectProviderModel(ModelID(reuseLocalModel));
        // Chosen in the model browser: the stored default stays the local model.
        QVERIFY(model.selectModelIfAvailable(ModelID(reusePlainModel)));
        const std::optional<BrowserSelection> browser = model.browserSelection();
        QCOMPARE(browser, std::optional(BrowserSelection{ModelID(reusePlainModel), ModelID(reuseLocalModel)}));
        const ImageGenerationFormSnapshot before = model.formSnapshot();

        QVERIFY(model.reuseRecipe(bench.store(reuseRecipe(providerModel(reuseStepsModel)))));
        QCOMPARE(model.selectedProviderModelID(), ModelID(reuseStepsModel));
        QCOMPARE(model.browserSelection(), std::nullopt);
        QCOMPARE(bench.harness.settings->selectedImageModel(), ModelID(reuseStepsModel));

        model.undoReuse();
        QCOMPARE(model.formSnapshot(), before);
        QCOMPARE(model.browserSelection(), browser);
        QCOMPARE(bench.harness.settings->selectedImageModel(), ModelID(reuseLocalModel));
    }

    void aMissingRecipeChangesOnlyTheError()
    {
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        const ImageGenerationFormSnapshot before = model.formSnapshot();
        QVERIFY(!model.reuseRecipe(QUuid::createUuid()));
        QCOMPARE(model.errorMessage(), u"The generation settings for this image are no longer available."_s);
        QCOMPARE(model.formSnapshot(), before);
        QVERIFY(!model.canUndoReuse());
        QCOMPARE(model.reuseNote(), std::nullopt);
    }

    void presetSeeds_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("letters after digits") << u"123abc"_s << QString();
        QTest::newRow("negative") << u"-5"_s << QString();
        QTest::newRow("largest") << u"4294967295"_s << u"4294967295"_s;
        QTest::newRow("one past") << u"4294967296"_s << QString();
        QTest::newRow("far past") << u"184467440737095516160"_s << QString();
        QTest::newRow("plus sign") << u"+7"_s << u"+7"_s;
        QTest::newRow("minus zero") << u"-0"_s << u"-0"_s;
        QTest::newRow("leading zeros") << u"0000000000042"_s << u"0000000000042"_s;
        QTest::newRow("space") << u" 7"_s << QString();
        QTest::newRow("arabic-indic digits") << u"٤٢"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void presetSeeds()
    {
        QFETCH(QString, seed);
        QFETCH(QString, kept);
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        model.setSeed(u"99"_s);
        ImageGenerationPreset values = preset(std::nullopt);
        values.seed = seed;
        QVERIFY(model.applyPreset(values));
        QCOMPARE(model.seed(), kept);
    }

    void presetsApplyWithinTheSelection()
    {
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        model.setReferenceImages({reference('r')});
        model.setErrorMessage(u"An earlier error."_s);
        // Without a model the selection stays; the size is one the model offers.
        QVERIFY(model.applyPreset(preset(std::nullopt)));
        QCOMPARE(model.selectedProviderModelID(), ModelID(reuseStepsModel));
        QCOMPARE(model.prompt(), u"A harbour at dusk"_s);
        QCOMPARE(model.negativePrompt(), u"people"_s);
        QCOMPARE(model.steps(), std::int64_t(40));
        QCOMPARE(model.size(), u"1024x1024"_s);
        QCOMPARE(model.guidance(), 6.0);
        QCOMPARE(model.imageCount(), std::int64_t(3));
        QCOMPARE(model.quality(), std::nullopt);
        QCOMPARE(model.seed(), u"7"_s);
        QCOMPARE(model.referenceImages(), QList{reference('r')});
        QCOMPARE(model.errorMessage(), std::nullopt);
        QVERIFY(!model.canUndoReuse());

        // A size the model does not offer is left out, with no note.
        QVERIFY(model.applyPreset(preset(ModelID(reusePlainModel))));
        QCOMPARE(model.selectedProviderModelID(), ModelID(reusePlainModel));
        QCOMPARE(bench.harness.settings->selectedImageModel(), ModelID(reusePlainModel));
        QCOMPARE(model.size(), u"512x512"_s);
        QCOMPARE(model.reuseNote(), std::nullopt);
    }

    void presetsWhoseModelIsGoneChangeOnlyTheError()
    {
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        const ImageGenerationFormSnapshot before = model.formSnapshot();
        QVERIFY(!model.applyPreset(preset(ModelID(u"runware:gone@1"_s))));
        QCOMPARE(model.errorMessage(),
                 u"The preset’s model is unavailable. Refresh models or choose another preset."_s);
        QCOMPARE(model.formSnapshot(), before);

        ReuseBench bridge;
        ImageGenerationViewModel &local = bridge.bridgeWorkspace();
        const ImageGenerationFormSnapshot localBefore = local.formSnapshot();
        for (const QString &id : {u"runware:flux2-klein"_s, u"localKelvo:sdxl"_s}) {
            QVERIFY(!local.applyPreset(preset(ModelID(id))));
            QCOMPARE(local.errorMessage(),
                     u"The preset’s local model is unavailable. Start Kelvo and refresh models."_s);
            QCOMPARE(local.formSnapshot(), localBefore);
        }
        QVERIFY(local.applyPreset(preset(ModelID(reuseLocalModel))));
        QCOMPARE(local.selectedModelID(), u"flux2-klein"_s);
        QCOMPARE(local.prompt(), u"A harbour at dusk"_s);
    }

    void currentPresetNamesTheModel()
    {
        ReuseBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        model.setSeed(u"12"_s);
        model.setReferenceImages({reference('r')});
        const ImageGenerationPreset fromProvider = model.currentPreset(u"Cloud"_s);
        QCOMPARE(fromProvider.name, u"Cloud"_s);
        QCOMPARE(fromProvider.modelID, ModelID(reuseStepsModel));
        QCOMPARE(fromProvider.prompt, model.prompt());
        QCOMPARE(fromProvider.seed, u"12"_s);
        QCOMPARE(fromProvider.useCount, std::int64_t(0));
        QCOMPARE(fromProvider.createdAt, fromProvider.updatedAt);
        QVERIFY(model.currentPreset(u"Cloud"_s).id != fromProvider.id);

        ReuseBench bridge;
        ImageGenerationViewModel &local = bridge.bridgeWorkspace();
        QCOMPARE(local.currentPreset(u"Local"_s).modelID, ModelID(reuseLocalModel));
        local.setSelectedModelID(QString());
        QCOMPARE(local.currentPreset(u"None"_s).modelID, std::nullopt);
    }
};

QTEST_MAIN(tst_ImageRecipeReuse)
#include "tst_ImageRecipeReuse.moc"
