// The workspace pages other than the chat, each built on its first visit, and what each reads
// of the window: the local stack, private mode, the providers' readiness.
#include "ContentView.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "ColumnSplit.h"
#include "Composer.h"
#include "DictationControls.h"
#include "DictationSession.h"
#include "GalleryDestinationView.h"
#include "ImageGalleryLightbox.h"
#include "ImageGenerationView.h"
#include "ImageGenerationViewModel.h"
#include "PrivateImageVisibility.h"
#include "ProviderDataSharingAuthorization.h"
#include "ProviderSettingsStore.h"
#include "SpeakableText.h"
#include "SpeechView.h"
#include "SpeechViewModel.h"
#include "StackViewModel.h"
#include "StoriesView.h"
#include "StoryWorkspaceCoordinating.h"
#include "UserDefaults.h"
#include "VideoGalleryView.h"
#include "VideoView.h"
#include "VideoViewModel.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QStackedWidget>

namespace tessary {

namespace {

using Kind = WorkspaceDestination::Kind;

// Consent first, so the model lists the view model loads next include the provider. A plain
// function, not a capturing coroutine lambda: the task outlives the lambda that starts it.
QCoro::Task<> allowVisionProviderFor(ProviderSettingsStore *settings, QPointer<ImageGenerationViewModel> model,
                                     ProviderID provider)
{
    // The settings pointer is raw, which holds only because a QCoro task starts running at the
    // call: this line is done before the coroutine can first suspend.
    settings->allowDataSharing(provider);
    // The model may already be gone when the button's callback fires, so it is held by QPointer
    // and tested before the call; consent is recorded in the settings either way.
    if (model)
        co_await model->allowVisionProvider(provider);
}

} // namespace

// Both halves are required because buildSpeechPage dereferences the model and the runtime without
// testing them. buildSpeech asks the same question before it gives the chat page its speak action.
bool ContentView::hasSpeech() const
{
    return m_deps.speechModel && m_deps.speechRuntime;
}

// Call this only when hasSpeech() is true.
void ContentView::buildSpeechPage()
{
    // The callback is copied into the lambda, so the page does not reach back into the window's
    // dependencies when it is clicked. It may be unset, hence the test before the call.
    const auto openSettings = m_deps.openSettings;
    m_speechPage = new SpeechView(
        *m_deps.speechModel, *m_deps.speechRuntime,
        [openSettings] {
            if (openSettings)
                openSettings(SettingsTab::local);
        },
        m_details);
    m_speechPage->setProperty("destinationKind", int(Kind::speech));
    m_details->addWidget(m_speechPage);
}

// Ready means enabled, holding a credential and granted consent, all three at once. A provider
// that is enabled and has its key but whose authorization is anything other than granted gives
// false, as does a window without provider settings.
bool ContentView::runwareIsReady() const
{
    const ProviderSettingsStore *settings = m_deps.providerSettings;
    return settings && settings->enabledProviders().contains(ProviderID::runware)
           && settings->credentialProviders().contains(ProviderID::runware)
           && settings->authorization(ProviderID::runware) == ProviderDataSharingAuthorization::granted;
}

// The video page and the videos side of the gallery both take their environment from here, so they
// share one reveals object and one set of defaults.
VideoInterfaceEnvironment ContentView::videoEnvironment() const
{
    VideoInterfaceEnvironment environment;
    environment.reveals = m_reveals;
    environment.defaults = m_deps.defaults;
    return environment;
}

// The story model is dereferenced below, so it must exist before this page is built. The other
// dependencies are handed on as they are, set or not.
void ContentView::buildStoriesPage()
{
    StoriesView::Environment environment;
    environment.promptLibrary = m_deps.promptLibrary;
    environment.speechModel = m_deps.speechModel;
    environment.imageReveals = m_reveals;
    environment.imageVisibility = m_visibility;
    environment.makeRecognizer = m_deps.dictationRecognizer;
    // ColumnSplit takes the sized column's preferred, minimum and maximum width, in that order,
    // then the minimum of the other column. Here the library on the leading edge is the sized one
    // and the reader gets the rest.
    environment.makeSplit = [](QWidget *library, QWidget *reader, QWidget *parent) -> QWidget * {
        return new ColumnSplit(ColumnSplitEdge::leading, StoriesView::libraryPreferredWidth,
                               StoriesView::libraryMinimumWidth, StoriesView::libraryMaximumWidth,
                               StoriesView::readerMinimumWidth, QStringLiteral("Resize story library"), library, reader,
                               parent);
    };
    m_storiesPage = new StoriesView(*m_deps.storyModel, std::move(environment), m_details);
    m_storiesPage->setProperty("destinationKind", int(Kind::stories));
    connect(m_storiesPage, &StoriesView::navigationTitleChanged, this, &ContentView::updateWindowTitle);
    m_details->addWidget(m_storiesPage);
}

// Needs a video model. The provider settings are optional: without them no signals are connected
// and runwareIsReady() answers false.
void ContentView::buildVideoPage()
{
    const auto openSettings = m_deps.openSettings;
    m_videoPage = new VideoView(
        *m_deps.videoModel, videoEnvironment(),
        [openSettings] {
            if (openSettings)
                openSettings(SettingsTab::providers);
        },
        m_details);
    m_videoPage->setProperty("destinationKind", int(Kind::video));
    m_details->addWidget(m_videoPage);
    // Readiness rests on three separate records, so a change of any of them reads the whole answer
    // again. The page is the context object of each connection, which therefore ends when the page
    // is destroyed.
    if (ProviderSettingsStore *settings = m_deps.providerSettings) {
        for (auto signal :
             {&ProviderSettingsStore::enabledProvidersChanged, &ProviderSettingsStore::credentialProvidersChanged,
              &ProviderSettingsStore::dataSharingRecordsChanged})
            connect(settings, signal, m_videoPage, [this] { updateVideoPage(); });
    }
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, m_videoPage, [this] { updateVideoPage(); });
    // The signals tell only of later changes; this call gives the new page its first state.
    updateVideoPage();
}

void ContentView::updateVideoPage()
{
    // The page exists only after its first visit, so a caller may come before there is anything to
    // update.
    if (!m_videoPage)
        return;
    m_videoPage->setRunwareIsReady(runwareIsReady());
    m_videoPage->setMasksImages(m_visibility->masksImages());
}

// Shared by the images page and the gallery's lightbox.
void ContentView::makeVideoDraft(const GeneratedImage &image)
{
    if (!m_deps.videoModel)
        return;
    // The image goes to the view model, not to the page, so it is in place before the switch below
    // and does not depend on the video page having been built.
    m_deps.videoModel->prepareStartingImage(image);
    setDestination(WorkspaceDestination::of(Kind::video));
}

// Returns null without a video model. buildGalleryPage offers this maker to the gallery only when
// the model is there, so the null covers other callers.
QWidget *ContentView::makeVideoGalleryPage(QWidget *parent)
{
    if (!m_deps.videoModel)
        return nullptr;
    auto *scroll = new QScrollArea(parent);
    // Lets the page follow the width of the viewport; otherwise the scroll area would leave it at
    // its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself out of the Tab order, so the focus goes to what is inside it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *page = new QWidget(scroll);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *gallery = new VideoGalleryView(*m_deps.videoModel, videoEnvironment(), page);
    layout->addWidget(gallery);
    scroll->setWidget(page);
    // The gallery is the context object as well as a capture: the connection is dropped when it is
    // destroyed, so the captured pointer is not used after that.
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, gallery,
            [gallery, this] { gallery->setMasksImages(m_visibility->masksImages()); });
    // Sets the current masking at once, as the signal above fires only on the next change.
    gallery->setMasksImages(m_visibility->masksImages());
    return scroll;
}

// The environment carries the page's ways out to the rest of the window. Callbacks whose service
// is absent stay unset: no provider settings, no vision consent; no stack, no local downloads or
// bridge controls; no video model, no video draft. The image model itself is required, since it is
// dereferenced below.
void ContentView::buildImagesPage()
{
    ImageGenerationView::Environment env;
    env.promptLibrary = m_deps.promptLibrary;
    env.defaults = m_deps.defaults;
    env.modelSearch = m_deps.imageModelSearch;
    env.reveals = m_reveals;
    if (ProviderSettingsStore *settings = m_deps.providerSettings) {
        // Held weakly because the task started by the callback may still be running when the view
        // model is destroyed.
        const QPointer<ImageGenerationViewModel> model(m_deps.imageModel);
        env.allowVisionProvider = [settings, model](ProviderID provider) {
            return allowVisionProviderFor(settings, model, provider);
        };
    }
    if (StackViewModel *stack = m_deps.stack) {
        const QPointer<StackViewModel> local(stack);
        env.downloadLocalImageModel = [local](const QString &id, const QString &name) {
            if (local)
                local->downloadImageModel(id, name);
        };
        env.startLocalBridge = [local] {
            if (local)
                local->setUpLocalRuntime();
        };
        env.restartLocalBridge = [local] {
            if (local)
                local->restartBridge();
        };
        // The runtime of the selected model: its own id, or the bridge model's without a provider model.
        env.installLocalImageRuntime = [local, images = QPointer<ImageGenerationViewModel>(m_deps.imageModel)] {
            // Both objects are looked at when the callback runs, not when it is made, so the
            // runtime installed is that of the model selected at that moment.
            if (!local || !images)
                return;
            const std::optional<ModelID> &selected = images->selectedProviderModelID();
            local->installLocalImageRuntime(selected ? selected->modelIdentifier() : images->selectedModelID());
        };
    }
    const auto openSettings = m_deps.openSettings;
    env.openGenerationSettings = [openSettings] {
        if (openSettings)
            openSettings(SettingsTab::generation);
    };
    env.openGallery = [this] { setDestination(WorkspaceDestination::of(Kind::gallery)); };
    // Returns whether the recipe was reused; a view model that is gone counts as not reused.
    env.reuseRecipe = [images = QPointer<ImageGenerationViewModel>(m_deps.imageModel)](const QUuid &imageID) {
        return images && images->reuseRecipe(imageID);
    };
    if (m_deps.videoModel)
        env.makeVideoDraft = [this](const GeneratedImage &image) { makeVideoDraft(image); };
    env.makeSplit = [](QWidget *preview, QWidget *controls, QWidget *parent) -> QWidget * {
        // The same argument order as the stories split, with the controls on the trailing edge as
        // the sized column: 300 wide at first, between 240 and 360, while the preview keeps at
        // least 280.
        auto *split = new ColumnSplit(ColumnSplitEdge::trailing, 300, 240, 360, 280,
                                      QStringLiteral("Resize image controls"), preview, controls, parent);
        return split;
    };
    m_imagesPage = new ImageGenerationView(*m_deps.imageModel, std::move(env), m_details);
    m_imagesPage->setProperty("destinationKind", int(Kind::images));
    // The private mode notice names the provider of the selected image model, so it has to follow
    // this field. Other fields of the workspace do not affect it and are ignored.
    connect(m_deps.imageModel, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        if (field == ImageWorkspaceField::selectedProviderModelID)
            updateNotice();
    });
    m_details->addWidget(m_imagesPage);
    // Five signals lead to one update that reads the whole state again, so it does not matter
    // which comes first when several change together.
    if (StackViewModel *stack = m_deps.stack) {
        for (auto signal :
             {&StackViewModel::healthChanged, &StackViewModel::isWorkingChanged, &StackViewModel::messageChanged,
              &StackViewModel::activeImageDownloadModelIDChanged, &StackViewModel::imageDownloadFailureChanged})
            connect(stack, signal, m_imagesPage, [this] { updateImagesPage(); });
    }
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, m_imagesPage, [this] { updateImagesPage(); });
    updateImagesPage();
}

// Joins the images and, when there is a video model, the videos in one page. The image model is
// required; without a video model both video callbacks stay unset.
void ContentView::buildGalleryPage()
{
    ImageGalleryWorkspace::Environment env;
    env.defaults = m_deps.defaults;
    env.onReuse = [this] { setDestination(WorkspaceDestination::of(Kind::images)); };
    GalleryDestinationView::Videos videos;
    if (VideoViewModel *video = m_deps.videoModel) {
        videos.makeGallery = [this](QWidget *parent) { return makeVideoGalleryPage(parent); };
        // The count is asked for again at each call. The libraryChanged connection below tells the
        // page when to ask.
        videos.count = [video] { return video->library().clips.size(); };
    }
    m_galleryPage =
        new GalleryDestinationView(*m_deps.imageModel, *m_reveals, std::move(env), std::move(videos), m_details);
    if (VideoViewModel *video = m_deps.videoModel)
        connect(video, &VideoViewModel::libraryChanged, m_galleryPage, &GalleryDestinationView::refreshCounts);
    m_galleryPage->setProperty("destinationKind", int(Kind::gallery));
    // The side shown last is kept in the window and put back here, before showsVideosChanged is
    // connected, so restoring it does not run the handler below.
    m_galleryPage->setShowsVideos(m_galleryShowsVideos);
    m_galleryPage->setMasksImages(m_visibility->masksImages());
    connect(m_visibility, &PrivateImageVisibility::masksImagesChanged, m_galleryPage,
            [this] { m_galleryPage->setMasksImages(m_visibility->masksImages()); });
    // The notice depends on the side shown: the videos name Runware, the images name the provider
    // of the selected image model.
    connect(m_galleryPage, &GalleryDestinationView::showsVideosChanged, this, [this](bool videos) {
        m_galleryShowsVideos = videos;
        updateNotice();
    });
    connect(m_galleryPage, &GalleryDestinationView::lightboxRequested, this,
            [this](const LightboxPresentation &presentation, const QList<QUuid> &order) {
                // The lightbox pages through the browser's list as it stood, filtered and sorted.
                LightboxPresentation shown = presentation;
                // Only the copy is changed; the presentation that came with the signal is const
                // and stays as it was.
                shown.item.galleryIDs = order;
                ImageGalleryLightbox::Environment environment;
                environment.model = m_deps.imageModel;
                environment.reveals = m_reveals;
                // A value taken at opening, unlike the reveals, which are handed over as the
                // shared object.
                environment.masksImages = m_visibility->masksImages();
                const QPointer<GalleryDestinationView> gallery(m_galleryPage);
                // The reuse is passed to the gallery's own image workspace. Page and workspace are
                // both tested when it runs, because the lightbox is opened on the window and not
                // on the page.
                environment.reuse = [gallery](const QUuid &id) {
                    if (gallery && gallery->imageWorkspace())
                        gallery->imageWorkspace()->reuseFromLightbox(id);
                };
                if (m_deps.videoModel)
                    environment.makeVideoDraft = [this](const GeneratedImage &image) { makeVideoDraft(image); };
                const QPointer<ImageGenerationViewModel> model(m_deps.imageModel);
                // Tells the image model the id of a private image once it has been saved from the
                // lightbox.
                environment.privateImageSaved = [model](const QUuid &id) {
                    if (model)
                        model->notePrivateImage(id);
                };
                ImageGalleryLightbox::open(*this, shown, std::move(environment), QStringLiteral("gallery-lightbox"));
            });
    m_details->addWidget(m_galleryPage);
}

// Does nothing before the page is built. Without a stack the download status keeps its default
// values and the bridge counts as unavailable.
void ContentView::updateImagesPage()
{
    if (!m_imagesPage)
        return;
    LocalImageDownloadStatus status;
    if (StackViewModel *stack = m_deps.stack) {
        status.activeModelID = stack->activeImageDownloadModelID();
        status.message = stack->message();
        status.isWorking = stack->isWorking();
        status.failure = stack->imageDownloadFailure();
    }
    m_imagesPage->setKelvoIsAvailable(m_deps.stack && m_deps.stack->health().kelvo);
    m_imagesPage->setLocalImageDownload(status);
    m_imagesPage->setMasksImages(m_visibility->masksImages());
}

// Wires two independent features into the chat page, which must already exist: speaking a reply,
// and dictating into the composer. Either can be missing without affecting the other.
void ContentView::buildSpeech()
{
    SpeechViewModel *speech = m_deps.speechModel;
    if (hasSpeech()) {
        const QPointer<SpeechViewModel> model(speech);
        m_chatPage->setOnSpeak([model](const QString &content) {
            // Replies are Markdown, so the text is first turned into something fit to be read
            // aloud.
            if (model)
                model->generate(speakableTextFromMarkdown(content), QStringLiteral("Chat reply"), true);
        });
    }

    // Without a recognizer factory there is no session and the composer is given no dictation
    // controls.
    if (!m_deps.dictationRecognizer)
        return;
    Composer *composer = m_chatPage->composer();
    m_dictation = new DictationSession(m_deps.dictationRecognizer(), {}, this);
    DictationControls::Composer hooks;
    hooks.currentOwner = [composer] { return composer->dictationOwner(); };
    // Reads and writes the draft through the chat model, so dictated text takes the same path as
    // the rest of the draft.
    hooks.draft = [this] { return m_chatModel.draft(); };
    hooks.setDraft = [this](const QString &draft) { m_chatModel.setDraft(draft); };
    const QPointer<SpeechViewModel> model(speech);
    // Yields true when there is no speech model, as there is nothing to stop; otherwise the
    // model's answer decides. The body never awaits, so the captured pointer is read before the
    // call returns and the lambda need not outlive it.
    hooks.stopSpeech = [model]() -> QCoro::Task<bool> { co_return !model || model->stopForDictation(); };
    hooks.restoreFocus = [composer] { composer->focusField(); };
    // The owner at this moment is passed in; the connection below passes on each later change.
    m_dictationControls = new DictationControls(*m_dictation, composer->dictationOwner(), std::move(hooks));
    composer->setDictationControls(m_dictationControls);
    connect(composer, &Composer::dictationOwnerChanged, m_dictationControls, &DictationControls::setOwner);
    connect(m_dictation, &DictationSession::stateChanged, composer, [composer](DictationSession::State state) {
        using Session = DictationSession::State;
        using Strip = Composer::DictationState;
        // The composer has its own state type, so the session's states are translated one to one.
        // There is no default case, which lets the compiler warn when a state is added and not
        // handled here.
        switch (state) {
        case Session::idle:
            return composer->setDictationState(Strip::idle);
        case Session::requestingPermission:
            return composer->setDictationState(Strip::requestingPermission);
        case Session::capturing:
            return composer->setDictationState(Strip::capturing);
        case Session::readyToFinish:
            return composer->setDictationState(Strip::readyToFinish);
        case Session::finalizing:
            return composer->setDictationState(Strip::finalizing);
        }
    });
}

} // namespace tessary
