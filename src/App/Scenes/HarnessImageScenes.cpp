/*
 * Builds the picture lists for the image studio, the Gallery and the image model searches. Each
 * entry holds a file name, a closure that prepares the app and returns the widget to picture, and
 * for some a readiness test. The studio and Gallery closures share the app's one image view model,
 * so they first reset it and then apply a named state on top. Searches and upscaling use the small
 * classes defined here, which give fixed answers or wait. The Runware sheet's entries also share a
 * pointer to the open sheet and depend on their order in the list.
 */
#include "HarnessSceneGroups.h"

#include "AsyncClock.h"
#include "ContentView.h"
#include "DetachedTask.h"
#include "GalleryBrowserPane.h"
#include "GalleryDestinationView.h"
#include "GalleryUpscaleControls.h"
#include "GeneratedImage.h"
#include "GeneratedImageGallery.h"
#include "GenerationSettingsSection.h"
#include "ImageGalleryWorkspace.h"
#include "ImageGenerationView.h"
#include "ImageGenerationViewModel.h"
#include "ImageRecreateFromImage.h"
#include "ImageUpscaling.h"
#include "ModelBrowserSearchController.h"
#include "ModelBrowserView.h"
#include "ProviderSettingsStore.h"
#include "RunwareDiscoveredModelStore.h"
#include "RunwareModelSearch.h"
#include "RunwareModelSearchView.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"

#include <QApplication>
#include <QLayout>
#include <QDateTime>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessary::scenes {

namespace {

// An upscaler held at a third of its first image until it is cancelled: the gallery's
// upscaling state without a worker.
class HeldUpscaling final : public ImageUpscaling {
public:
    // Progress is reported before the wait, so there is a third to show at once. The sleep takes
    // the caller's token, so cancelling ends it early; the empty result is reached only if the
    // full hour passes.
    QCoro::Task<UpscaledImage> upscale(QByteArray, int, Progress progress, CancellationToken cancellation) override
    {
        progress(1.0 / 3.0);
        co_await SystemClock::shared().sleep(std::chrono::hours(1), cancellation);
        co_return UpscaledImage{};
    }
    // Decodes the bytes to learn the size. Data that cannot be read gives a null image, whose size
    // is 0 × 0.
    QSize imagePixelSize(const QByteArray &image, int, bool) const override { return QImage::fromData(image).size(); }
};

// What Runware finds for "flux" in the pictures: three models, one of them the preview model.
QList<RunwareSearchModel> screenshotRunwareModels()
{
    // QStringLiteral accepts only literals, so these parameters are converted at run time; Latin-1
    // is enough because the texts are plain ASCII.
    const auto model = [](const char *air, const char *name, const char *architecture) {
        RunwareSearchModel found;
        found.air = QString::fromLatin1(air);
        found.name = QString::fromLatin1(name);
        found.architecture = QString::fromLatin1(architecture);
        found.category = QStringLiteral("checkpoint");
        return found;
    };
    // The second identifier appears again in imageSearchShots, with "runware:" in front, as the
    // model the browser already lists. Change both together, or the pictures lose their already
    // listed result.
    return {model("runware:101@1", "FLUX.1 Dev", "flux1d"), model("civitai:618692@691639", "FLUX Realism", "flux1d"),
            model("alibaba:qwen-image@2.1-pro", "Qwen Image 2.1 Pro", "qwen")};
}

// The Runware sheet's search in the pictures: the fixed answer, nothing sent anywhere.
class ScreenshotRunwareSearch final : public RunwareModelSearching {
public:
    // Ignores the query and has nothing to wait for, so a search ends with the same three models
    // whatever was typed.
    QCoro::Task<QList<RunwareSearchModel>> search(QString, QString, CancellationToken) override
    {
        co_return screenshotRunwareModels();
    }
};

// Fixed catalogue answers for the browser's search pictures: Runware finds three models (the
// preview one blocked, one already listed), HF Inference nothing, and the Hub explains that its
// runtime is missing.
class ScreenshotSearchSource final : public ModelBrowserSearchSource {
public:
    // The first two targets say what a search sends and where; the third leaves that text empty
    // and instead explains why its models cannot be downloaded here.
    QList<ModelSearchTarget> searchTargets() override
    {
        return {
            {ModelSearchTargetID::runware, QStringLiteral("Runware"),
             QStringLiteral("Sends only your search text to api.runware.ai, with your Runware API key."), std::nullopt,
             false, std::nullopt},
            {ModelSearchTargetID::huggingFaceInference, QStringLiteral("HF Inference"),
             QStringLiteral("Sends only your search text to huggingface.co, without your API key."), std::nullopt,
             false,
             QStringLiteral("HF Inference itself serves only a few text-to-image models; models other Hugging Face "
                            "providers serve aren’t supported here yet.")},
            {ModelSearchTargetID::huggingFaceLocal, QStringLiteral("Hugging Face"), QString(),
             QStringLiteral("Hugging Face image models download for the managed image runtime, which is not "
                            "available on this platform. Your image server keeps its own models."),
             true, std::nullopt},
        };
    }
    // The answer depends on the target and not on the query. A target other than Runware gets an
    // empty list and no error, which is what the picture of a search without results needs.
    QCoro::Task<QList<ModelSearchResult>> search(ModelSearchTargetID target, QString, CancellationToken) override
    {
        QList<ModelSearchResult> results;
        if (target != ModelSearchTargetID::runware)
            co_return results;
        for (const RunwareSearchModel &model : screenshotRunwareModels())
            results.append(ModelSearchResult{model});
        co_return results;
    }
    // No confirmation is asked for, and adopt and selectListed both answer with a failure, so
    // choosing a result here never ends in an adopted model.
    std::optional<ModelSearchConfirmation> confirmation(const ModelSearchResult &) override { return std::nullopt; }
    QCoro::Task<ModelSearchAdoptionOutcome> adopt(ModelSearchResult) override
    {
        co_return ModelSearchAdoptionOutcome::failed(QStringLiteral("Not in pictures."));
    }
    QCoro::Task<ModelSearchAdoptionOutcome> selectListed(ModelID) override
    {
        co_return ModelSearchAdoptionOutcome::failed(QStringLiteral("Not in pictures."));
    }
};

} // namespace

// The image studio in each of its states (or, for "gallery", the Gallery destination),
// at two text sizes in both palettes. The workspace's fields are set as a render would
// set them; nothing is sent anywhere.
QList<Shot> imageShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    // The variable picks one of two sets: "gallery" gives only the Gallery pictures, while another
    // value, or none, gives only the studio's. Both tables are built either way, and the loops
    // further down leave at once when their set is not wanted.
    const bool galleryScenes = qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("gallery");
    // Read while the list is built and copied into each closure, so a light scene that follows a
    // dark one still gets the starting palette.
    const QPalette light = QApplication::palette();
    const auto picture = [](QColor from, QColor to) { return harnessGradientPicture({768, 768}, from, to); };
    const auto cloudModel = [] {
        ModelDescriptor model;
        // The id is the provider's "runware:" followed by the model's own identifier,
        // runware:101@1, hence the repeated word. The sizes below include the 1024x1024 that reset
        // selects.
        model.id = ModelID(QStringLiteral("runware:runware:101@1"));
        model.displayName = QStringLiteral("FLUX.1 Dev");
        model.capabilities = {ModelCapability::images};
        ImageModelOptions options;
        options.supportedSizes = {QStringLiteral("1024x1024"), QStringLiteral("1344x768")};
        options.supportsGuidance = true;
        options.maximumImageCount = 4;
        model.imageOptions = options;
        return model;
    };
    const auto localModel = [] {
        ModelDescriptor model;
        model.id = ModelID(QStringLiteral("localKelvo:flux2-klein"));
        model.displayName = QStringLiteral("FLUX.2 Klein");
        model.capabilities = {ModelCapability::images};
        ImageModelOptions options;
        options.supportedSizes = {QStringLiteral("768x768")};
        // The model itself counts as ready, so in the local-setup scene whatever is not ready
        // comes from the stack status alone.
        options.cacheState = LocalImageCacheState::ready;
        model.imageOptions = options;
        return model;
    };
    // Every scene starts from an idle studio with a cloud model and a prompt.
    const auto reset = [&app, cloudModel, localModel] {
        // One view model serves all scenes, so a value set by one stays until something sets it
        // again. A state added below needs its fields returned to their idle values here, or they
        // show up in the scenes that follow.
        ImageGenerationViewModel &model = app.imageModel();
        model.setIsGenerating(false);
        model.setGenerationStage(std::nullopt);
        model.setProgress(std::nullopt);
        model.setBatchProgress(std::nullopt);
        model.setGenerationStartedAt(std::nullopt);
        model.setGenerationLastContactAt(std::nullopt);
        model.setSubmittedSettings(std::nullopt);
        model.setPreviewImageData(std::nullopt);
        model.setQueueHold(std::nullopt);
        model.setQueuedImages({});
        model.setGenerationDidFail(false);
        model.setErrorMessage(std::nullopt);
        model.setGeneratedImages({});
        // The list goes in before the selection, so the selected id names a model the view model
        // already has. The local model is included too, which lets the local-setup state switch to
        // it without replacing the list.
        model.setProviderModels({cloudModel(), localModel()});
        model.setSelectedProviderModelID(cloudModel().id);
        model.setSelectedModelID(cloudModel().id.modelIdentifier());
        model.setSize(QStringLiteral("1024x1024"));
        model.setPrompt(QStringLiteral("A lighthouse on a basalt cliff at dusk, warm windows, long exposure sea"));
        model.clearRecreationImage();
        model.setIsEnhancingPrompt(false);
        model.setPromptWriterModels({});
        model.setVisionModels({});
        model.setReferenceImages({});
        model.setQueueJobs({});
        model.setPromptEnhancementNote(std::nullopt);
        model.setPromptBeforeEnhancement(std::nullopt);
        model.setEnhancedPrompt(std::nullopt);
        model.setPromptRewriteKind(std::nullopt);
    };
    // A cloud writer and vision model, as the writing aids show them.
    const auto writer = [] {
        ModelDescriptor model;
        model.id = ModelID(QStringLiteral("xAI:grok-4"));
        model.displayName = QStringLiteral("Grok 4");
        model.capabilities = {ModelCapability::chat, ModelCapability::vision};
        return model;
    };
    const auto images = [picture] {
        QList<GeneratedImage> list;
        // The colour pairs differ clearly, so the three results can be told apart in a small grid.
        for (const auto &[from, to] : {std::pair{QColor(0x1e, 0x3a, 0x8a), QColor(0xf5, 0x9e, 0x0b)},
                                       std::pair{QColor(0x06, 0x5f, 0x46), QColor(0xa7, 0xf3, 0xd0)},
                                       std::pair{QColor(0x7c, 0x2d, 0x12), QColor(0xfd, 0xe6, 0x8a)}}) {
            GeneratedImage image;
            image.data = picture(from, to);
            image.mimeType = QStringLiteral("image/png");
            list.append(image);
        }
        return list;
    };
    using State = std::function<void(ImageGenerationViewModel &)>;
    // Each entry gives the middle of a file name and a change applied right after reset, so a
    // state sets only what differs from idle. The idle entry therefore has nothing to do.
    const QList<std::pair<QString, State>> states{
        {QStringLiteral("idle"), [](ImageGenerationViewModel &) {}},
        {QStringLiteral("waiting"),
         [](ImageGenerationViewModel &model) {
             // The clock is read when the scene runs and not when the list is built. The start
             // then lies 12 seconds back and the last contact at this moment, however late in the
             // run the scene comes.
             const QDateTime now = QDateTime::currentDateTimeUtc();
             model.setIsGenerating(true);
             model.setGenerationStage(ImageGenerationStage::loading);
             model.setBatchProgress(ImageBatchProgress{1, 2});
             model.setGenerationStartedAt(now.addSecs(-12));
             model.setGenerationLastContactAt(now);
             model.setSubmittedSettings(SubmittedImageSettings{QStringLiteral("1024x1024"), 30});
         }},
        {QStringLiteral("preview"),
         [picture](ImageGenerationViewModel &model) {
             const QDateTime now = QDateTime::currentDateTimeUtc();
             model.setIsGenerating(true);
             model.setGenerationStage(ImageGenerationStage::generating);
             model.setGenerationStartedAt(now.addSecs(-21));
             // 12 of 30 is 40 percent; the total is the same 30 as in the submitted settings, so
             // the two agree in the picture. No batch progress is set, as reset has cleared it.
             model.setProgress(ImageProgress{12, 30});
             model.setSubmittedSettings(SubmittedImageSettings{QStringLiteral("1024x1024"), 30});
             model.setPreviewImageData(picture(QColor(0x33, 0x41, 0x55), QColor(0x94, 0xa3, 0xb8)));
         }},
        {QStringLiteral("hold"),
         [](ImageGenerationViewModel &model) {
             const QDateTime now = QDateTime::currentDateTimeUtc();
             model.setIsGenerating(true);
             model.setGenerationStage(ImageGenerationStage::preparing);
             // The last value is a point in time, 14 seconds after the scene is set up, and not a
             // duration: what remains of it shrinks with the clock, to 12 seconds when the picture
             // is taken two seconds later.
             model.setQueueHold(
                 ImageQueueHold{ImageQueueHold::Reason::memory,
                                QStringLiteral("The image model needs more free memory than this computer has now."),
                                QUuid::createUuid(), 2, now.addSecs(14)});
         }},
        {QStringLiteral("stopped"),
         [](ImageGenerationViewModel &model) {
             // The flag and the message are separate fields and both are set. Generating stays
             // false from reset, so this is a run that has ended and not one under way.
             model.setGenerationDidFail(true);
             model.setErrorMessage(QStringLiteral("Runware rejected the request: the prompt was refused."));
         }},
        {QStringLiteral("results-queue"),
         [images](ImageGenerationViewModel &model) {
             // Finished results and a run under way at the same time: progress is full, 30 of 30,
             // but the stage is still saving, and two more entries wait behind it.
             model.setGeneratedImages(images());
             model.setIsGenerating(true);
             model.setGenerationStage(ImageGenerationStage::saving);
             model.setProgress(ImageProgress{30, 30});
             model.setQueuedImages({{QUuid::createUuid(), QStringLiteral("A lighthouse on a basalt cliff at dusk"), 1,
                                     QStringLiteral("FLUX.1 Dev")},
                                    {QUuid::createUuid(), QStringLiteral("A fox asleep in fresh snow, macro"), 4,
                                     QStringLiteral("FLUX.1 Dev")}});
         }},
        // A long queue, one result selected: the queue scrolls, the selection bar stays whole.
        {QStringLiteral("results-queue-long"),
         [images](ImageGenerationViewModel &model) {
             model.setGeneratedImages(images());
             model.setIsGenerating(true);
             model.setGenerationStage(ImageGenerationStage::generating);
             model.setProgress(ImageProgress{12, 30});
             QList<QueuedImageGeneration> queued;
             // The third value runs 1, 2, 3, 4 and starts again: index 3 gives 4 and index 4 gives
             // 1. The titles count from one, so index 0 is "Batch 1" and the last, index 31, is
             // "Batch 32".
             for (int index = 0; index < 32; ++index)
                 queued.append({QUuid::createUuid(),
                                QStringLiteral("Batch %1: a lighthouse on a basalt cliff at dusk").arg(index + 1),
                                1 + index % 4, QStringLiteral("FLUX.1 Dev")});
             model.setQueuedImages(queued);
         }},
        {QStringLiteral("writing-aids"),
         [picture, writer, cloudModel](ImageGenerationViewModel &model) {
             // The flag is set on a copy, so cloudModel and the other states are unaffected. The
             // arrow needs the options to be present, which cloudModel guarantees by filling them.
             ModelDescriptor takesReferences = cloudModel();
             takesReferences.imageOptions->supportsReferenceImages = true;
             // Replaces the list with the changed copy alone. Its id is the one reset selected, so
             // the selection still matches.
             model.setProviderModels({takesReferences});
             model.setPromptWriterModels({writer()});
             model.setSelectedPromptWriterID(writer().id);
             model.setVisionModels({writer()});
             model.setSelectedVisionModelID(writer().id);
             model.setPromptBeforeEnhancement(PromptTextsBeforeEnhancement{QStringLiteral("A lighthouse"), {}});
             // The prompt reset has just written doubles as the enhanced text, with "A lighthouse"
             // as the text before it. The view model thus holds both sides of a finished rewrite
             // without a writer having run.
             model.setEnhancedPrompt(model.prompt());
             model.setPromptRewriteKind(ImagePromptRewrite::enhance());
             model.setPromptEnhancementNote(QStringLiteral("Rewritten for FLUX.1 Dev by Grok 4."));
             model.setReferenceImages({ImageReference{picture(Qt::darkBlue, Qt::yellow), QStringLiteral("image/png")},
                                       ImageReference{picture(Qt::darkGreen, Qt::white), QStringLiteral("image/png")}});
             ChatImageAttachment image;
             image.mimeType = QStringLiteral("image/png");
             image.data = picture(QColor(0x1e, 0x3a, 0x8a), QColor(0xf5, 0x9e, 0x0b));
             model.setRecreationImage(image);
             model.setRecreationPrompt(QStringLiteral(
                 "A wide gradient sky from deep navy at the top left to warm amber at the bottom right, smooth and "
                 "even, no objects, flat digital illustration"));
             MediaImageJob tracked;
             tracked.id = QUuid::createUuid();
             tracked.model = takesReferences;
             tracked.modelLabel = takesReferences.displayName;
             tracked.state = MediaJobState::ambiguous;
             tracked.taskIDs = {QUuid::createUuid()};
             model.setQueueJobs({tracked});
         }},
        {QStringLiteral("rewriting"),
         [writer](ImageGenerationViewModel &model) {
             // No note, earlier text or enhanced text is set, unlike in writing-aids, because this
             // rewrite has not finished yet.
             model.setPromptWriterModels({writer()});
             model.setSelectedPromptWriterID(writer().id);
             model.setPromptRewriteKind(ImagePromptRewrite::remix());
             model.setIsEnhancingPrompt(true);
         }},
        {QStringLiteral("local-setup"),
         [localModel](ImageGenerationViewModel &model) {
             // The selection is kept in two fields, the full id and the bare identifier, so both
             // move to the local model, just as reset sets both for the cloud one.
             model.setSelectedProviderModelID(localModel().id);
             model.setSelectedModelID(localModel().id.modelIdentifier());
             model.setLocalStackStatus(LocalImageStackStatus{false, false, true});
         }},
    };
    // Twelve pictures in the Gallery destination: as a grid, as a list, with three selected,
    // while a batch renders, and empty.
    const auto many = [picture] {
        QList<GeneratedImage> list;
        // Steps of 30 degrees spread twelve hues round the colour circle, from 0 to 330. The
        // second colour lies 40 degrees further and has to wrap, since a hue ends at 359: index 11
        // gives 330 and 370 % 360 = 10.
        for (int index = 0; index < 12; ++index) {
            GeneratedImage image;
            image.data =
                picture(QColor::fromHsv(index * 30, 160, 120), QColor::fromHsv((index * 30 + 40) % 360, 90, 240));
            image.mimeType = QStringLiteral("image/png");
            list.append(image);
        }
        return list;
    };
    using GalleryState = std::function<void(ImageGenerationViewModel &, GalleryBrowserPane &)>;
    // These states also receive the browser pane, because layout and selection belong to it and
    // not to the view model. Each one starts from twelve pictures in a grid with nothing selected.
    const QList<std::pair<QString, GalleryState>> galleryStates{
        {QStringLiteral("grid"), [](ImageGenerationViewModel &, GalleryBrowserPane &) {}},
        {QStringLiteral("list"),
         [](ImageGenerationViewModel &, GalleryBrowserPane &pane) { pane.setLayout(GalleryLayout::list); }},
        {QStringLiteral("selecting"),
         [](ImageGenerationViewModel &model, GalleryBrowserPane &pane) {
             GallerySelection selection;
             // The ids are read from the view model, which the scene has just given twelve
             // pictures, so the three indexes are in range; at() requires that.
             for (qsizetype index = 0; index < 3; ++index)
                 selection.ids.insert(model.generatedImages().at(index).id);
             pane.setSelection(selection);
         }},
        {QStringLiteral("rendering"),
         [](ImageGenerationViewModel &model, GalleryBrowserPane &) {
             model.setIsGenerating(true);
             model.setGenerationStage(ImageGenerationStage::generating);
             model.setBatchProgress(ImageBatchProgress{2, 4});
             model.setQueuedImages({{QUuid::createUuid(), QStringLiteral("A fox asleep in fresh snow, macro"), 4,
                                     QStringLiteral("FLUX.1 Dev")}});
         }},
        {QStringLiteral("empty"),
         [](ImageGenerationViewModel &model, GalleryBrowserPane &) { model.setGeneratedImages({}); }},
        // Last: the batch stays under way through its four pictures.
        {QStringLiteral("upscaling"),
         [](ImageGenerationViewModel &model, GalleryBrowserPane &pane) {
             GallerySelection selection;
             ImageRecipesByID recipes;
             GeneratedImageRecipe recipe;
             recipe.model = GeneratedImageRecipe::Model::local(QStringLiteral("dreamshaper-8"));
             recipe.prompt = QStringLiteral("A lighthouse on a basalt cliff at dusk");
             // The first two pictures share one recipe that names a local model. The recipes are
             // stored before the selection is set and the action triggered, so they are in place
             // when the controls act.
             for (qsizetype index = 0; index < 2; ++index) {
                 selection.ids.insert(model.generatedImages().at(index).id);
                 recipes.insert(model.generatedImages().at(index).id, recipe);
             }
             model.setRecipesByImageID(recipes);
             pane.setSelection(selection);
             ImageUpscaleController &upscaling = model.upscaleController();
             auto *controls = pane.findChild<GalleryUpscaleControls *>();
             // This state runs for four pictures, and the upscale begun by the first is still held
             // when the others come. They renew the recipes and the selection but start nothing;
             // without this test each would trigger another upscale.
             if (!controls || upscaling.isRunning())
                 return;
             // The backend has to be replaced before the action is triggered, so the upscale it
             // starts goes to the held one and stays at a third.
             upscaling.setBackend(std::make_shared<HeldUpscaling>());
             controls->scaleAction(2)->trigger();
         }},
    };
    for (const auto &[name, state] : galleryStates) {
        if (!galleryScenes)
            break;
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString file = QStringLiteral("gallery-%1-%2-text-%3.png")
                                         .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                // The state function is copied into the closure because galleryStates is local and
                // gone when the scene runs. The app is captured by reference and the window as a
                // pointer, so both must outlive the list.
                shots.append({file, [&app, window, light, dark, textScale, reset, many, state = state]() -> QWidget * {
                                  applyLook(app, light, dark, textScale);
                                  // The window goes to the Gallery before its page is asked for.
                                  // Without a page or its image workspace, the scene gives up and
                                  // returns null.
                                  window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::gallery));
                                  GalleryDestinationView *gallery = window->galleryPage();
                                  if (!gallery || !gallery->imageWorkspace())
                                      return nullptr;
                                  gallery->setShowsVideos(false);
                                  reset();
                                  app.imageModel().setGeneratedImages(many());
                                  GalleryBrowserPane &pane = *gallery->imageWorkspace()->browser();
                                  // The reset covers only the view model, so the pane's own state
                                  // is put back here. Otherwise the list layout, or the three
                                  // selected pictures, would carry over into the next scene.
                                  pane.setSelection({});
                                  pane.setLayout(GalleryLayout::grid);
                                  state(app.imageModel(), pane);
                                  return inFront(*window);
                              }});
            }
        }
    }
    for (const auto &[name, state] : states) {
        if (galleryScenes)
            break;
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString file = QStringLiteral("images-%1-%2-text-%3.png")
                                         .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                // Both the name and the state are copied, since the closure compares the name when
                // it runs, after the table is gone.
                shots.append(
                    {file, [&app, window, light, dark, textScale, reset, name = name, state = state]() -> QWidget * {
                         applyLook(app, light, dark, textScale);
                         window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::images));
                         if (!window->imagesPage())
                             return nullptr;
                         reset();
                         state(app.imageModel());
                         // Opens the section exactly when the state has supplied vision models.
                         // Only writing-aids does; reset empties the list for the others, which
                         // closes the section again.
                         if (auto *recreate = window->imagesPage()->findChild<ImageRecreateFromImage *>())
                             recreate->setExpanded(!app.imageModel().visionModels().isEmpty());
                         // Brings the page up to date between the state change and the selection,
                         // so the grid already has the new pictures when one of their ids is
                         // selected.
                         window->imagesPage()->refreshNow();
                         if (auto *grid = window->imagesPage()->findChild<GeneratedImageGallery *>()) {
                             GallerySelection selection;
                             // The selection belongs to the grid, so this state is recognised by
                             // its name; rename both together. constFirst needs a list that is not
                             // empty, and the state has filled it with three pictures. Every other
                             // state sets an empty selection, which clears the one left here.
                             if (name == QStringLiteral("results-queue-long"))
                                 selection.ids.insert(app.imageModel().generatedImages().constFirst().id);
                             grid->setSelection(selection);
                         }
                         return inFront(*window);
                     }});
            }
        }
    }
    return shots;
}

// The model browser searching Runware for "flux" with its results, the empty HF
// Inference search and the Hub's missing runtime; the Settings Generation tab; and the
// Runware search sheet as a new user without a key sees it.
QList<Shot> imageSearchShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const auto setLook = [&app, light](bool dark, double textScale) { applyLook(app, light, dark, textScale); };
    const auto searchScene = [window, setLook](bool dark, double textScale) {
        return [window, setLook, dark, textScale]() -> QWidget * {
            setLook(dark, textScale);
            QFrame *frame = modelBrowserWindow(window);
            const ModelDescriptor listed{ModelID(QStringLiteral("runware:civitai:618692@691639")),
                                         QStringLiteral("FLUX Realism")};
            // The frame is the parent and deletes the browser with itself, so each picture gets a
            // browser of its own with no results left over from another.
            auto *browser = new ModelBrowserView({listed}, {}, listed.id, {}, {}, frame);
            browser->setSearch(
                std::make_shared<ScreenshotSearchSource>(), [] {}, [](const QString &) {});
            browser->setSearchText(QStringLiteral("flux"));
            // Setting the text only fills in the field as a user would see it; the searches are
            // started here, one for each target. The Hub target gets none, as its explanation is
            // all it has to show.
            browser->searchController()->search(ModelSearchTargetID::runware, QStringLiteral("flux"));
            browser->searchController()->search(ModelSearchTargetID::huggingFaceInference, QStringLiteral("flux"));
            frame->layout()->addWidget(browser);
            frame->resize(560, 760);
            frame->show();
            return inFront(*frame);
        };
    };
    const auto generationScene = [&app, setLook](bool dark, double textScale) {
        return [&app, setLook, dark, textScale]() -> QWidget * {
            setLook(dark, textScale);
            SettingsWindow &settings = app.openSettings(SettingsTab::generation);
            // Sized after the look is applied, because larger text changes the size hint and the
            // window may still have the size of an earlier scene.
            settings.resize(settings.sizeHint());
            return inFront(settings);
        };
    };
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            shots.append(
                {QStringLiteral("model-browser-search-") + lookSuffix(dark, textScale), searchScene(dark, textScale)});
            shots.append({QStringLiteral("settings-generation-") + lookSuffix(dark, textScale),
                          generationScene(dark, textScale)});
        }
    }
    // A picture's readiness is asked before its own scene is set up, so a shot without a file
    // name opens each sheet and the picture waits for that sheet's search to end.
    const auto generationSection = [&app]() -> GenerationSettingsSection * {
        SettingsWindow &settings = app.openSettings(SettingsTab::generation);
        // The cast gives null when the page is of another type, so the callers test the result
        // before using it.
        return qobject_cast<GenerationSettingsSection *>(settings.page(SettingsTab::generation));
    };
    // The closures are copied and run later, so they share one pointer on the heap: what an
    // opening shot stores, the picture after it reads. The QPointer turns null by itself when the
    // sheet is deleted, so they find no sheet and not a dangling one.
    auto sheet = std::make_shared<QPointer<RunwareModelSearchView>>();
    const auto sheetShown = [sheet]() -> QWidget * { return *sheet ? inFront(**sheet) : nullptr; };
    // Both tests are needed: before the first search begins, isSearching is false as well, and the
    // picture would be taken too early. Without a sheet the answer is false.
    const auto searched = [sheet] { return *sheet && (*sheet)->hasSearched() && !(*sheet)->isSearching(); };
    // A new user's sheet from the Generation tab: no key, no data-sharing permission.
    shots.append({QString(), [setLook, generationSection, sheet]() -> QWidget * {
                      setLook(false, 1.0);
                      if (GenerationSettingsSection *generation = generationSection()) {
                          generation->setShowsRunwareModelSearch(true);
                          *sheet = generation->runwareModelSearch();
                      }
                      return nullptr;
                  }});
    // Pictures the sheet the shot before it has stored, so the two must stay together. They must
    // also come before the loop below, which saves a key in the same settings store.
    shots.append({QStringLiteral("settings-runware-search-no-key-") + lookSuffix(false, 1.0), sheetShown, searched});
    // The same sheet with a key saved and Runware allowed, its search answered by the harness.
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            shots.append({QString(), [&app, setLook, generationSection, sheet, dark, textScale]() -> QWidget * {
                              setLook(dark, textScale);
                              GenerationSettingsSection *generation = generationSection();
                              if (!generation)
                                  return nullptr;
                              // On the first pass this closes the sheet without a key, and on
                              // later ones the sheet of the pass before, so only one is open at a
                              // time.
                              if (*sheet)
                                  (*sheet)->close();
                              ProviderSettingsStore &store = app.providerSettings();
                              // True only until the key is stored: the save is started without
                              // being awaited, and once the provider is listed the later passes
                              // skip it.
                              if (!store.credentialProviders().contains(ProviderID::runware)) {
                                  store.allowDataSharing(ProviderID::runware);
                                  startDetached(
                                      store.saveCredential(QStringLiteral("screenshot-key"), ProviderID::runware));
                              }
                              // Built directly and not through the section's
                              // setShowsRunwareModelSearch, because only the constructor lets the
                              // fixed search be passed in. The Generation section becomes its
                              // parent.
                              auto *shown = new RunwareModelSearchView(
                                  store, {}, std::make_shared<ScreenshotRunwareSearch>(),
                                  std::make_shared<RunwareDiscoveredModelStore>(app.settingsDefaults()), generation);
                              // Lets the close on the next pass delete the sheet, which also
                              // empties the shared pointer if nothing new has been stored in it by
                              // then.
                              shown->setAttribute(Qt::WA_DeleteOnClose);
                              shown->setWindowModality(Qt::WindowModal);
                              *sheet = shown;
                              shown->show();
                              return nullptr;
                          }});
            shots.append(
                {QStringLiteral("settings-runware-search-") + lookSuffix(dark, textScale), sheetShown, searched});
        }
    }
    return shots;
}

} // namespace tessary::scenes
