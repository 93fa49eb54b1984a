#include "HarnessScreenshots.h"
#include "HarnessStoryScreenshots.h"
#include "ImageGenerationView.h"
#include "GeneratedImage.h"
#include "ImageRecreateFromImage.h"
#include "ImageGenerationViewModel.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "ArtifactCardView.h"
#include "ContentView.h"
#include "GalleryBrowserPane.h"
#include "GalleryDestinationView.h"
#include "GalleryUpscaleControls.h"
#include "GeneratedImageGallery.h"
#include "AsyncClock.h"
#include "ImageUpscaling.h"
#include "ImageGalleryWorkspace.h"
#include "CuratedModelCatalog.h"
#include "GenerationSettingsSection.h"
#include "HarnessCleanupScene.h"
#include "LocalDataCleanupSheet.h"
#include "ModelBrowserSearchController.h"
#include "ModelBrowserView.h"
#include "OnboardingView.h"
#include "ProviderModelPicker.h"
#include "MagicInspectorView.h"
#include "DetachedTask.h"
#include "ApplicationActivitySource.h"
#include "Composer.h"
#include "PrivateImageReveals.h"
#include "PrivateImageVisibility.h"
#include "PrivateMaskedImage.h"
#include "PrivateModeController.h"
#include "PromptLibraryButton.h"
#include "PromptLibraryStore.h"
#include "DictationControls.h"
#include "DictationSession.h"
#include "ProviderCredentialRow.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsSection.h"
#include "ProviderSettingsStore.h"
#include "ResearchToolsSettingsSection.h"
#include "SettingsWindow.h"
#include "SpeechViewModel.h"
#include "RuntimeDetails.h"
#include "ServiceControls.h"
#include "StackViewModel.h"
#include "StoriesView.h"
#include "StoryCastView.h"
#include "StoryCharacterEditView.h"
#include "JsonCoding.h"
#include "StoryCoordinator.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryLibraryStoring.h"
#include "TessaryApp.h"
#include "DetachedTask.h"
#include "TextScale.h"
#include "ToolSettingsStore.h"
#include "TranscriptView.h"
#include "UserDefaults.h"
#include "MemoryVideoPlayerView.h"
#include "StoredFile.h"
#include "VideoClipDetail.h"
#include "VideoView.h"
#include "VideoViewModel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QLinearGradient>
#include <QLabel>
#include <QLineEdit>
#include <QDateTime>
#include <QPushButton>
#include <QFrame>
#include <QMessageBox>
#include <QPainter>
#include <QToolButton>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QScrollArea>
#include <QPalette>
#include <QScrollBar>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>

namespace tessary {

namespace {

// Long enough for a window manager-less X server to map and paint the window, and for a
// window to settle after a change of text size.
constexpr int settleMilliseconds = 700;

struct Shot {
    QString fileName;
    // Sets the scene up and returns the window to take, or none when the scene cannot be
    // shown in this run.
    std::function<QWidget *()> prepare;
    // When set, the picture waits (up to a minute) until this holds: an operation under way.
    std::function<bool()> isReady;
};

// An upscaler held at a third of its first image until it is cancelled: the gallery's
// upscaling state without a worker.
class HeldUpscaling final : public ImageUpscaling {
public:
    QCoro::Task<UpscaledImage> upscale(QByteArray, int, Progress progress, CancellationToken cancellation) override
    {
        progress(1.0 / 3.0);
        co_await SystemClock::shared().sleep(std::chrono::hours(1), cancellation);
        co_return UpscaledImage{};
    }
    QSize imagePixelSize(const QByteArray &image, int, bool) const override { return QImage::fromData(image).size(); }
};

constexpr int readyPollMilliseconds = 200;
constexpr int readyPolls = 300;

struct CaptureRun {
    QString folder;
    QList<Shot> shots;
    qsizetype next = 0;
    int polls = 0;
    bool saved = true;
};

bool save(QWidget &window, const QString &path)
{
    QPixmap picture;
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && window.screen())
        picture = window.screen()->grabWindow(window.winId());
    if (picture.isNull())
        picture = window.grab();
    const bool saved = picture.save(path, "PNG");
    std::fprintf(stderr, "tessary: %s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

// Fixed catalogue answers for the browser's search pictures: Runware finds three models (the
// preview one blocked, one already listed), HF Inference nothing, and the Hub explains that its
// runtime is missing.
class ScreenshotSearchSource final : public ModelBrowserSearchSource {
public:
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
             QStringLiteral("Downloading Hugging Face models needs the local image runtime. Install it in Settings › "
                            "Local."),
             true, std::nullopt},
        };
    }
    QCoro::Task<QList<ModelSearchResult>> search(ModelSearchTargetID target, QString, CancellationToken) override
    {
        QList<ModelSearchResult> results;
        if (target != ModelSearchTargetID::runware)
            co_return results;
        const auto model = [](const char *air, const char *name, const char *architecture) {
            RunwareSearchModel found;
            found.air = QString::fromLatin1(air);
            found.name = QString::fromLatin1(name);
            found.architecture = QString::fromLatin1(architecture);
            found.category = QStringLiteral("checkpoint");
            return ModelSearchResult{found};
        };
        results = {model("runware:101@1", "FLUX.1 Dev", "flux1d"),
                   model("civitai:618692@691639", "FLUX Realism", "flux1d"),
                   model("alibaba:qwen-image@2.1-pro", "Qwen Image 2.1 Pro", "qwen")};
        co_return results;
    }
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

QWidget *inFront(QWidget &window)
{
    window.raise();
    window.activateWindow();
    return &window;
}

// Takes the pictures one after another, each after the scene has settled, then quits.
void takeNext(const std::shared_ptr<CaptureRun> &run, const QPointer<QWidget> &context)
{
    while (context && run->next < run->shots.size()) {
        if (const Shot &waiting = run->shots[run->next];
            waiting.isReady && !waiting.isReady() && ++run->polls < readyPolls) {
            QTimer::singleShot(readyPollMilliseconds, context, [run, context] { takeNext(run, context); });
            return;
        }
        run->polls = 0;
        const Shot &shot = run->shots[run->next++];
        const QString path = QDir(run->folder).filePath(shot.fileName);
        const QPointer<QWidget> window = shot.prepare();
        // A shot without a file name only sets the next one's scene up.
        if (!window) {
            if (!shot.fileName.isEmpty())
                std::fprintf(stderr, "tessary: skipped %s\n", qPrintable(path));
            continue;
        }
        QTimer::singleShot(settleMilliseconds, context, [run, context, window, path] {
            run->saved = window && save(*window, path) && run->saved;
            takeNext(run, context);
        });
        return;
    }
    QCoreApplication::exit(run->saved ? 0 : 1);
}

// A dark palette like the desktop's dark styles, for the dark-mode pictures; in normal use the
// palette comes from the desktop.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x24, 0x24, 0x26);
    const QColor base(0x1c, 0x1c, 0x1e);
    const QColor text(0xf2, 0xf2, 0xf7);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9f));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4c));
    palette.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x73));
    return palette;
}

} // namespace

void HarnessScreenshots::captureThenQuit(TessaryApp &app, const QString &folder)
{
    // The scenes change the text size and a conversation's research column, which only the
    // harness's throwaway settings and conversations may take.
    if (!app.isRunningUnderTests())
        return;
    ContentView *window = app.mainWindow();
    if (!window)
        return;
    QDir().mkpath(folder);

    const auto showSettings = [&app](double textScale) {
        return [&app, textScale]() -> QWidget * {
            app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
            return inFront(app.openSettings(SettingsTab::accessibility));
        };
    };
    auto run = std::make_shared<CaptureRun>();
    run->folder = folder;
    run->shots = {
        {QStringLiteral("main-window.png"), [window] { return inFront(*window); }},
        {QStringLiteral("main-window-inspector.png"),
         [&app, window]() -> QWidget * {
             if (!window->inspectorIsShown() && app.chatModel().activeConversationID())
                 window->toggleInspector();
             return window->inspectorIsShown() ? inFront(*window) : nullptr;
         }},
        {QStringLiteral("settings-accessibility-text-100.png"), showSettings(textscale::actualSize)},
        {QStringLiteral("settings-accessibility-text-200.png"), showSettings(2.0)},
    };

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("chat")) {
        // The active conversation with its last reply drawn as streaming, from its start and at
        // its newest message, at two text sizes in the light and the dark palette.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto chatScene = [&app, window, light](bool dark, double textScale, bool newest) {
            return [&app, window, light, dark, textScale, newest]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                TranscriptView *transcript = window->chatView()->transcript();
                transcript->setGenerating(true);
                transcript->setFollowing(newest);
                if (newest)
                    transcript->scrollToNewest();
                else
                    transcript->verticalScrollBar()->setValue(0);
                return inFront(*window);
            };
        };
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString name = QStringLiteral("chat-%1-text-%2")
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                run->shots.append({name + QStringLiteral("-start.png"), chatScene(dark, textScale, false)});
                run->shots.append({name + QStringLiteral("-newest.png"), chatScene(dark, textScale, true)});
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("research")) {
        // The inspector beside a conversation with several kinds of results, every group and
        // card open, at two text sizes in the light and the dark palette.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto researchScene = [&app, window, light](bool dark, double textScale) {
            return [&app, window, light, dark, textScale]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                if (!window->inspectorIsShown())
                    window->toggleInspector();
                for (ArtifactClusterGroup *group : window->findChildren<ArtifactClusterGroup *>()) {
                    if (!group->isExpanded())
                        group->header()->click();
                }
                QCoreApplication::processEvents();
                for (ArtifactCardView *card : window->findChildren<ArtifactCardView *>())
                    card->setShowsDetails(true);
                return inFront(*window);
            };
        };
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                run->shots.append({QStringLiteral("research-%1-text-%2.png")
                                       .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                       .arg(qRound(textScale * 100)),
                                   researchScene(dark, textScale)});
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("tools")) {
        // The Research tools tab as it first opens, then with a gateway typed and its host
        // confirmed and Weather allowed, at two text sizes in the light and the dark palette.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto toolsScene = [&app, light](bool configured, bool dark, double textScale) {
            return [&app, light, configured, dark, textScale]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                SettingsWindow &settings = app.openSettings(SettingsTab::tools);
                auto *section = qobject_cast<ResearchToolsSettingsSection *>(settings.page(SettingsTab::tools));
                if (configured && section && app.toolSettings().webSearchEndpoint().isEmpty()) {
                    app.toolSettings().setWebSearchEndpoint(QStringLiteral("https://search.example.com/api"));
                    app.toolSettings().setToolEnabled(true, QStringLiteral("weather"));
                    section->confirmGatewayHost();
                }
                return inFront(settings);
            };
        };
        run->shots.append({QStringLiteral("settings-tools-first-open.png"), toolsScene(false, false, 1.0)});
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString name = QStringLiteral("settings-tools-%1-text-%2.png")
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                run->shots.append({name, toolsScene(true, dark, textScale)});
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("providers")) {
        // The Providers tab with a key saved, an OpenAI-compatible server on plain HTTP with a
        // key typed, a success and a failure status line; the consent alert; the About tab. The
        // server is on this computer, so a harness run still never leaves it.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto providers = [&app]() -> SettingsWindow & {
            SettingsWindow &settings = app.openSettings(SettingsTab::providers);
            auto *section = qobject_cast<ProviderSettingsSection *>(settings.page(SettingsTab::providers));
            ProviderSettingsCoordinator *coordinator = app.settingsCoordinator();
            ProviderSettingsStore &store = app.providerSettings();
            if (section && coordinator && !store.credentialProviders().contains(ProviderID::openAI)) {
                startDetached(coordinator->allowDataSharing(ProviderID::openAI));
                startDetached(store.saveCredential(QStringLiteral("sk-screenshot"), ProviderID::openAI));
                startDetached(coordinator->setEnabled(true, ProviderID::openAICompatible));
                store.allowDataSharing(ProviderID::openAICompatible);
                store.setOpenAICompatibleBaseURL(QStringLiteral("http://127.0.0.1:11434/v1"));
                coordinator->setCredentialDraft(ProviderID::openAICompatible, QStringLiteral("typed"));
                section->row(ProviderID::openAI)->setExpanded(true);
                section->row(ProviderID::openAICompatible)->setExpanded(true);
            }
            return settings;
        };
        const auto providersScene = [&app, light, providers](bool dark, double textScale, SettingsTab tab) {
            return [&app, light, providers, dark, textScale, tab]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                SettingsWindow &settings = providers();
                settings.setSelectedTab(tab);
                return inFront(settings);
            };
        };
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString suffix = QStringLiteral("%1-text-%2.png")
                                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                           .arg(qRound(textScale * 100));
                run->shots.append({QStringLiteral("settings-providers-") + suffix,
                                   providersScene(dark, textScale, SettingsTab::providers)});
                run->shots.append(
                    {QStringLiteral("settings-about-") + suffix, providersScene(dark, textScale, SettingsTab::about)});
            }
        }
        run->shots.append(
            {QStringLiteral("settings-providers-consent.png"), [&app, light, providers]() -> QWidget * {
                 QApplication::setPalette(light);
                 app.standardDefaults().setDouble(textscale::defaultsKey(), 1.0);
                 SettingsWindow &settings = providers();
                 settings.setSelectedTab(SettingsTab::providers);
                 auto *section = qobject_cast<ProviderSettingsSection *>(settings.page(SettingsTab::providers));
                 ProviderCredentialRow *row = section ? section->row(ProviderID::anthropic) : nullptr;
                 if (!row)
                     return nullptr;
                 row->setExpanded(true);
                 if (auto *toggle = row->findChild<QCheckBox *>(QStringLiteral("provider-anthropic-toggle")))
                     toggle->click();
                 return row->consentAlert() ? inFront(*row->consentAlert()) : nullptr;
             }});
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("privacy")) {
        // Private mode on screen: the Privacy tab; a window covered while another application
        // is in front; masked images, one revealed; the prompt library popover with saved
        // prompts. Light and dark, at two text sizes.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        auto *activity = dynamic_cast<ManualApplicationActivity *>(&app.activity());
        const auto setUp = [&app, light, activity](bool dark, double textScale) {
            QApplication::setPalette(dark ? darkPalette() : light);
            app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
            if (activity)
                activity->setActive(true);
        };
        const auto suffix = [](bool dark, double textScale) {
            return QStringLiteral("%1-text-%2.png")
                .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                .arg(qRound(textScale * 100));
        };
        // A window of two masked pictures drawn here, so no image of the user's is needed.
        auto gallery = std::make_shared<QPointer<QWidget>>();
        const auto maskedScene = [&app, window, setUp, gallery](bool dark, double textScale) {
            return [&app, window, setUp, gallery, dark, textScale]() -> QWidget * {
                setUp(dark, textScale);
                app.privateMode().setHalfPrivate(true);
                if (!*gallery) {
                    auto *shown = new QWidget(window, Qt::Window);
                    shown->setWindowTitle(QStringLiteral("Masked images"));
                    shown->setAttribute(Qt::WA_DeleteOnClose);
                    auto *layout = new QHBoxLayout(shown);
                    for (const auto &colors : {std::pair{QColor(0x2b, 0x6c, 0xb0), QColor(0xf2, 0xa6, 0x3b)},
                                               std::pair{QColor(0x3a, 0x8f, 0x5c), QColor(0xe9, 0xe4, 0xd0)}}) {
                        QImage image(480, 360, QImage::Format_RGB32);
                        image.fill(colors.first);
                        QPainter painter(&image);
                        painter.setBrush(colors.second);
                        painter.setPen(Qt::NoPen);
                        painter.drawEllipse(QPoint(240, 150), 90, 90);
                        painter.fillRect(QRect(0, 260, 480, 100), colors.second.darker(150));
                        painter.end();
                        auto *masked = new PrivateMaskedImage(window->privateImageReveals(), shown);
                        masked->setImage(image, PrivateImageIdentity{{QUuid::createUuid()}, {}, {}, {}});
                        masked->setMasked(window->privateImageVisibility().masksImages());
                        masked->setMinimumSize(320, 240);
                        layout->addWidget(masked);
                    }
                    shown->resize(720, 320);
                    *gallery = shown;
                }
                // The second one revealed, the first still blurred with its Reveal button.
                window->privateImageReveals().hideAll();
                const auto images = (*gallery)->findChildren<PrivateMaskedImage *>();
                for (PrivateMaskedImage *image : images)
                    image->setMasked(true);
                if (images.size() > 1)
                    images[1]->revealButton()->click();
                (*gallery)->show();
                return inFront(**gallery);
            };
        };
        const auto popoverScene = [&app, window, setUp](bool dark, double textScale) {
            return [&app, window, setUp, dark, textScale]() -> QWidget * {
                setUp(dark, textScale);
                app.privateMode().setHalfPrivate(false);
                PromptLibraryStore &library = app.promptLibrary();
                if (library.document().prompts.isEmpty()) {
                    library.savePrompt(
                        QStringLiteral("Explain simply"),
                        QStringLiteral("Explain the following as you would to a curious twelve-year-old, "
                                       "with one everyday example and no jargon."),
                        PromptLibraryCategory::chat);
                    library.savePrompt(QStringLiteral("Review my code"),
                                       QStringLiteral("Review this code for bugs, unclear names and missing tests. "
                                                      "List the problems first, then suggest fixes."),
                                       PromptLibraryCategory::chat);
                    library.savePrompt(QStringLiteral("Summary"),
                                       QStringLiteral("Summarise this in three bullet points."),
                                       PromptLibraryCategory::chat);
                }
                app.chatModel().setDraft(QStringLiteral("Plan a three-day trip to Lisbon."));
                inFront(*window);
                PromptLibraryButton *button = window->chatView()->composer()->promptLibraryButton();
                if (!button)
                    return nullptr;
                button->setPresented(false);
                button->setPresented(true);
                button->popover()->nameField()->setText(QStringLiteral("Trip planner"));
                button->setProposedName(QStringLiteral("Trip planner"));
                return button->popover();
            };
        };
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                run->shots.append({QStringLiteral("settings-privacy-") + suffix(dark, textScale),
                                   [&app, setUp, dark, textScale]() -> QWidget * {
                                       setUp(dark, textScale);
                                       app.privateMode().setHalfPrivate(false);
                                       return inFront(app.openSettings(SettingsTab::privacy));
                                   }});
                run->shots.append(
                    {QStringLiteral("masked-images-") + suffix(dark, textScale), maskedScene(dark, textScale)});
                run->shots.append({QStringLiteral("prompt-library-popover-") + suffix(dark, textScale),
                                   popoverScene(dark, textScale)});
            }
        }
        for (const bool dark : {false, true}) {
            run->shots.append({QStringLiteral("covered-main-window-") + suffix(dark, 1.0),
                               [&app, window, setUp, activity, gallery, dark]() -> QWidget * {
                                   if (*gallery)
                                       (*gallery)->close();
                                   setUp(dark, 1.0);
                                   app.privateMode().setHalfPrivate(true);
                                   inFront(*window);
                                   if (activity)
                                       activity->setActive(false);
                                   return window;
                               }});
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("speech")) {
        // The chat composer while dictating (fed from the file TESSARY_DICTATION_INPUT names),
        // then the Speech destination with a draft, at two text sizes in both palettes.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto dictatingScene = [window, light](bool dark, double textScale, TessaryApp &app) {
            return [&app, window, light, dark, textScale]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                DictationControls *strip = window->dictationControls();
                if (!strip)
                    return nullptr;
                if (window->dictationSession()->state() == DictationSession::State::idle) {
                    app.chatModel().setDraft(QStringLiteral("Directions for the robot:"));
                    strip->pressStart();
                }
                return inFront(*window);
            };
        };
        const auto speechScene = [window, light](bool dark, double textScale, TessaryApp &app) {
            return [&app, window, light, dark, textScale]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::speech));
                if (!window->speechPage())
                    return nullptr;
                app.speechModel().setDraft(
                    QStringLiteral("Welcome to Tessary. This passage is read aloud by the local speech runtime, "
                                   "one short clip at a time."));
                return inFront(*window);
            };
        };
        using Scene = std::function<std::function<QWidget *()>(bool, double, TessaryApp &)>;
        const QList<std::pair<QString, Scene>> scenes{{QStringLiteral("composer-dictating"), dictatingScene},
                                                      {QStringLiteral("speech"), speechScene}};
        // The strip as dictation starts; the recognizer loads its model meanwhile.
        run->shots.append({QStringLiteral("composer-dictating-start.png"), dictatingScene(false, 1.0, app)});
        for (const auto &[name, scene] : scenes) {
            for (const bool dark : {false, true}) {
                for (const double textScale : {1.0, 2.0}) {
                    const QString file = QStringLiteral("%1-%2-text-%3.png")
                                             .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(qRound(textScale * 100));
                    run->shots.append({file, scene(dark, textScale, app)});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("stories")) {
        // The Stories destination with an empty library, then with four stories and a search,
        // then the set-up sheet with a preset, a custom and the explicit tone, at two text sizes
        // in both palettes. The stories live in the harness's in-memory library.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto stories = [window]() -> StoriesView * {
            window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
            return window->storiesPage();
        };
        const auto fillLibrary = [window](TessaryApp &app) {
            if (!app.storyModel().libraryPresentations().isEmpty() || !app.storyModel().librarySearch().isEmpty())
                return;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const QList<std::array<QString, 4>> rows{
                {QStringLiteral("Harbour Lights"),
                 QStringLiteral("A lighthouse keeper hears knocking from below the rocks."), QStringLiteral("Mystery"),
                 QStringLiteral("2")},
                {QStringLiteral("harbour lights"), QStringLiteral("The same harbour, a winter later."),
                 QStringLiteral("Suspense"), QStringLiteral("1")},
                {QStringLiteral("The Glass Orchard"),
                 QStringLiteral("Fruit that rings like bells when the wind turns."), QStringLiteral("Wonder"),
                 QStringLiteral("0")},
                {QStringLiteral("Copper Moon"), QStringLiteral("A heist above the rooftops of a harbour town."),
                 QStringLiteral("cozy noir"), QStringLiteral("3")}};
            for (qsizetype index = 0; index < rows.size(); ++index) {
                StoryDocument story;
                story.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
                story.title = rows[index][0];
                story.opening = rows[index][1];
                story.seed = rows[index][1];
                story.tone = rows[index][2];
                story.facts.protagonist = QStringLiteral("Ada");
                story.facts.goal = QStringLiteral("Find out who knocks.");
                story.createdAt = double(now - (index + 1) * 3600 * 1000);
                story.updatedAt = story.createdAt;
                for (int scene = 1; scene <= rows[index][3].toInt(); ++scene) {
                    StoryScene recorded;
                    recorded.narration = QStringLiteral("The tide turns.");
                    story.scenes.append(recorded);
                }
                story.draft = story.scenes.isEmpty();
                app.storyStore().save(story);
            }
            // The next workspace, built afresh, loads the library again.
            window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::chat));
            app.storyModel().setLibrarySearch(QStringLiteral("harbour"));
        };
        const auto storiesScene = [light, stories, fillLibrary](bool dark, double textScale, int kind,
                                                                TessaryApp &app) {
            return [&app, light, stories, fillLibrary, dark, textScale, kind]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                if (kind == 1)
                    fillLibrary(app);
                StoriesView *view = stories();
                if (!view)
                    return nullptr;
                if (kind < 2) {
                    view->closeSheet();
                    return inFront(*view->window());
                }
                if (!view->activeSheet())
                    view->presentNewStorySetup();
                StorySetupDraft setup = app.storyModel().setup();
                setup.title = QStringLiteral("The Lighthouse");
                setup.premise = QStringLiteral("A keeper hears knocking from below the rocks every night at eleven.");
                setup.tone = kind == 2 ? QStringLiteral("Adventure")
                                       : (kind == 3 ? QStringLiteral("Custom") : QStringLiteral("Explicit (NSFW)"));
                setup.customToneText = kind == 3 ? QStringLiteral("cozy gothic romance") : QString();
                app.storyModel().setSetup(setup);
                return view->sheetDialog() ? inFront(*view->sheetDialog()) : nullptr;
            };
        };
        const QStringList names{QStringLiteral("empty"), QStringLiteral("search"), QStringLiteral("setup-preset"),
                                QStringLiteral("setup-custom"), QStringLiteral("setup-explicit")};
        for (int kind = 0; kind < names.size(); ++kind) {
            for (const bool dark : {false, true}) {
                for (const double textScale : {1.0, 2.0}) {
                    const QString file = QStringLiteral("stories-%1-%2-text-%3.png")
                                             .arg(names[kind], dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(qRound(textScale * 100));
                    run->shots.append({file, storiesScene(dark, textScale, kind, app)});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("story-read")
        || qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("story-tracking")) {
        // The Read pane (HarnessStoryScreenshots.h).
        run->shots.clear();
        for (HarnessStoryShot &shot : harnessStoryReadShots(app, *window, QApplication::palette(), darkPalette()))
            run->shots.append({shot.fileName, std::move(shot.prepare), std::move(shot.isReady)});
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("story-sheets")) {
        // The import preview of a continuable playthrough and of a read-only story file, and the
        // title sheet renaming a story with a long title, at two text sizes in both palettes.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto storySheetScene = [window, light](bool dark, double textScale, int kind, TessaryApp &app) {
            return [&app, window, light, dark, textScale, kind]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
                StoriesView *view = window->storiesPage();
                if (!view)
                    return nullptr;
                StoryWorkspaceSheet sheet;
                sheet.revision = app.storyModel().workspaceRevision();
                if (kind == 2) {
                    sheet.kind = StoryWorkspaceSheet::Kind::rename;
                    sheet.title = QStringLiteral("The Lighthouse Keeper of Harbour Lights and the Knocking Below "
                                                 "the Rocks at Eleven Every Night ");
                } else {
                    StoryImportPreviewPresentation preview;
                    preview.title = kind == 0 ? QStringLiteral("Harbour Lights")
                                              : QStringLiteral("The Glass Orchard, an edition for reading");
                    preview.sourceFormat =
                        kind == 0 ? QStringLiteral("Portable playthrough") : QStringLiteral("Standalone HTML edition");
                    preview.sceneCount = kind == 0 ? 12 : 3;
                    preview.characterCount = kind == 0 ? 4 : 0;
                    preview.assetCount = kind == 0 ? 2 : 0;
                    preview.canContinue = kind == 0;
                    if (kind == 0) {
                        preview.missingAssets = {QStringLiteral("https://example.org/harbour/portrait-mara.webp"),
                                                 QStringLiteral("media/scene-7-the-lighthouse-stair.png")};
                        preview.warnings = {QStringLiteral("Two scene images were larger than the limit and were "
                                                           "left out.")};
                    } else {
                        preview.warnings = {QStringLiteral("This edition records its story only."),
                                            QStringLiteral("Scene 3 uses mechanics this version cannot run.")};
                        preview.firstBlocker = StoryCompatibilityIssue{
                            QStringLiteral("unsupported"), QStringLiteral("/scenes/2/effects/0"), 3,
                            QStringLiteral("Scene 3 uses mechanics this version cannot run.")};
                    }
                    sheet.kind = StoryWorkspaceSheet::Kind::importPreview;
                    sheet.preview = preview;
                }
                const auto shown = view->activeSheet();
                if (!shown || shown->kind != sheet.kind || shown->preview != sheet.preview)
                    view->presentSheet(sheet);
                return view->sheetDialog() ? inFront(*view->sheetDialog()) : nullptr;
            };
        };
        const QStringList names{QStringLiteral("import-continuable"), QStringLiteral("import-read-only"),
                                QStringLiteral("title")};
        for (int kind = 0; kind < names.size(); ++kind) {
            for (const bool dark : {false, true}) {
                for (const double textScale : {1.0, 2.0}) {
                    const QString file = QStringLiteral("story-sheet-%1-%2-text-%3.png")
                                             .arg(names[kind], dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(qRound(textScale * 100));
                    run->shots.append({file, storySheetScene(dark, textScale, kind, app)});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("story-editors")) {
        // The character editor for the protagonist and for a cast member with a stored portrait,
        // a new one picked and a Guard topic, then the Special editor of a played story, at two
        // text sizes in both palettes.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const QString storyID = QStringLiteral("5D1E0A4C-EDITORS");
        {
            StoryDocument story;
            story.id = storyID;
            story.title = QStringLiteral("Harbour Lights");
            story.opening = QStringLiteral("A lighthouse keeper hears knocking from below the rocks.");
            story.seed = story.opening;
            story.tone = QStringLiteral("Mystery");
            story.facts.protagonist = QStringLiteral("Ada");
            story.facts.special = json::decode<JSONValue>(
                QByteArray(R"({"id":"gust","label":"Gust of Wind","desc":"Knock someone off balance for a moment.",)"
                           R"("maxUses":3,"cooldownTurns":2})"));
            story.createdAt = double(QDateTime::currentMSecsSinceEpoch() - 3600 * 1000);
            story.updatedAt = story.createdAt;
            for (int scene = 1; scene <= 2; ++scene) {
                StoryScene recorded;
                recorded.narration = QStringLiteral("The tide turns.");
                story.scenes.append(recorded);
            }
            app.storyStore().save(story);
        }
        const auto axisRow = [](const QString &key, const QString &label, std::optional<double> value,
                                bool allowsClear) {
            return StoryAxisPresentation{key, label, value, 0, 100, allowsClear};
        };
        StoryCharacterPresentation you;
        you.id = QStringLiteral("__you__");
        you.sourceName = QStringLiteral("Ada");
        you.name = QStringLiteral("You");
        you.isProtagonist = true;
        you.profile = {{QStringLiteral("role"), QStringLiteral("Lighthouse keeper")},
                       {QStringLiteral("hair"), QStringLiteral("Short, salt-grey")}};
        you.personal = {axisRow(QStringLiteral("health"), QStringLiteral("Health"), 80, false),
                        axisRow(QStringLiteral("resolve"), QStringLiteral("Resolve"), 55, false)};
        you.guardScopes = {axisRow(QStringLiteral("Secrets"), QStringLiteral("Secrets"), 70, true)};
        StoryCharacterPresentation mara;
        mara.id = QStringLiteral("character-0a1b2c3d4e5f60718293");
        mara.sourceName = QStringLiteral("Mara Vale");
        mara.name = QStringLiteral("Mara Vale");
        mara.caption = QStringLiteral("Captain of the Gull, who rows out when no one else will");
        mara.profile = {{QStringLiteral("role"), QStringLiteral("Captain")},
                        {QStringLiteral("look"), QStringLiteral("A scar above the brow, oilskin coat")},
                        {QStringLiteral("hair"), QStringLiteral("Copper red, tied back")}};
        mara.personal = {axisRow(QStringLiteral("mood"), QStringLiteral("Mood"), 40, false)};
        mara.towardPlayer = {axisRow(QStringLiteral("trust"), QStringLiteral("Trust"), 35, true),
                             axisRow(QStringLiteral("affection"), QStringLiteral("Affection"), std::nullopt, true)};
        mara.fromPlayer = {axisRow(QStringLiteral("trust"), QStringLiteral("Trust"), 60, true)};
        mara.guardScopes = {axisRow(QStringLiteral("Fear"), QStringLiteral("Fear"), 20, true),
                            axisRow(QStringLiteral("The lighthouse"), QStringLiteral("The lighthouse"), 65, true)};
        mara.portraitReference = QStringLiteral("media/portrait-mara.png");
        // The played story selected and checked, so that its sheets can save.
        const auto storyReady = [window, &app, storyID] {
            window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
            if (app.storyModel().selectedStoryID() != storyID)
                app.storyModel().selectStory(storyID);
            return app.storyModel().canEditSelectedStory();
        };
        const auto editorScene = [&app, window, light](bool dark, double textScale, int kind,
                                                       const StoryCharacterPresentation &character) {
            return [&app, window, light, dark, textScale, kind, character]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                StoriesView *view = window->storiesPage();
                if (!view)
                    return nullptr;
                if (kind == 2)
                    view->presentSpecialSettings();
                else
                    view->editCharacter(character);
                if (auto *editor = qobject_cast<StoryCharacterEditView *>(view->sheetDialog()); editor && kind != 0) {
                    editor->portraitPicked(QUrl::fromLocalFile(QStringLiteral("/home/ada/Pictures/face.webp")));
                    // The portrait rows, or the end of the sheet with its Guard topics.
                    QTimer::singleShot(100, editor, [editor, kind] {
                        QScrollBar *bar = editor->scrollArea()->verticalScrollBar();
                        if (kind == 3)
                            bar->setValue(bar->maximum());
                        else
                            editor->scrollArea()->ensureWidgetVisible(editor->keepPortraitButton());
                    });
                }
                return view->sheetDialog() ? inFront(*view->sheetDialog()) : nullptr;
            };
        };
        const QStringList names{QStringLiteral("character-protagonist"), QStringLiteral("character-cast"),
                                QStringLiteral("special"), QStringLiteral("character-cast-guard")};
        for (int kind = 0; kind < names.size(); ++kind) {
            for (const bool dark : {false, true}) {
                for (const double textScale : {1.0, 2.0}) {
                    const QString file = QStringLiteral("stories-%1-%2-text-%3.png")
                                             .arg(names[kind], dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(qRound(textScale * 100));
                    run->shots.append({file, editorScene(dark, textScale, kind, kind == 0 ? you : mara), storyReady});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("story-panes")) {
        // The Cast pane (list and detail side by side, the list alone, a character with a masked
        // portrait alone) and the Ledger pane, in a wide and a narrow window, at two text sizes in
        // both palettes, of a played story with a stored portrait.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const QString storyID = QStringLiteral("5D1E0A4C-PANES");
        auto stored = std::make_shared<bool>(false);
        startDetached([](TessaryApp &app, QString storyID, std::shared_ptr<bool> stored) -> QCoro::Task<> {
            QImage face(240, 300, QImage::Format_RGB32);
            QPainter painter(&face);
            QLinearGradient gradient(0, 0, 0, 300);
            gradient.setColorAt(0, QColor(0xc0, 0x5a, 0x2b));
            gradient.setColorAt(1, QColor(0x2b, 0x45, 0x6c));
            painter.fillRect(face.rect(), gradient);
            painter.setBrush(QColor(0xf1, 0xc2, 0x9a));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(70, 70, 100, 130);
            painter.end();
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            face.save(&buffer, "PNG");
            GeneratedImage image;
            image.data = png;
            image.mimeType = QStringLiteral("image/png");
            const QUrl portrait = co_await app.storyStore().storeIllustration(image, storyID, QString());
            const auto scene = [](const char *narration, const char *chosen, const char *present, const char *bible) {
                return QStringLiteral(R"({"narration":"%1","choices":[{"text":"Go on"},{"text":"Turn back"}],%2)"
                                      R"("imagePrompt":"","isEnding":false,"stateChanges":[],"mechanicsVersion":2,)"
                                      R"("characters":[%3],"canonChanges":[%4]})")
                    .arg(QString::fromUtf8(narration), QString::fromUtf8(chosen), QString::fromUtf8(present),
                         QString::fromUtf8(bible));
            };
            const QStringList scenes{
                scene("Knocking below the rocks.", R"("chosen":"Go on",)", R"({"name":"Mara Vale"})",
                      R"({"kind":"event","text":"The knocking began at eleven.","status":"active"})"),
                scene("Odo waits by his boat.", R"("chosen":"Go on",)", R"({"name":"Mara Vale"},{"name":"Odo"})",
                      R"({"kind":"promise","text":"Odo will wait with the boat until dawn.","status":"active"},)"
                      R"({"kind":"rule","text":"Nobody rows out after midnight.","status":"active"})"),
                scene("The cistern hatch gives with a groan.", "", R"({"name":"Mara Vale"},{"name":"Inès"})",
                      R"({"id":"canon-2-2","status":"superseded"},)"
                      R"({"kind":"fact","text":"Three chalk rings mark the keeper's path to the café below.",)"
                      R"("status":"active"})")};
            const QString json =
                QStringLiteral(
                    R"({"schemaVersion":1,"id":"%1","title":"Harbour Lights","tone":"Mystery",)"
                    R"("opening":"A keeper hears knocking.",)"
                    R"("seed":"","draft":false,"createdAt":1767225600123,"updatedAt":1767225600456,)"
                    R"("authorVars":{},"facts":{"title":"Harbour Lights","protagonist":"Ada","companion":"Mara Vale",)"
                    R"("goal":"Find out who knocks below the rocks","tone":"Mystery","achievements":[],"arcPlan":[],)"
                    R"("artStyle":"","endingMode":"","explicitness":"","intimateVoice":"","item":"","plotPoints":[],)"
                    R"("protagonistGender":"","protagonistLook":"","special":null,"targetScenes":0,"theme":""},)"
                    R"("authorCast":[{"name":"Mara Vale","axes":{"trust":35},"role":"Captain of the Gull",)"
                    R"("look":"A scar above the brow, oilskin coat","hair":"Copper red, tied back","ref":"%2"},)"
                    R"({"name":"Odo","axes":{},"role":"Ferryman","look":"A grey beard and a ferryman's cap"},)"
                    R"({"name":"Inès","axes":{},"role":"Lighthouse cook"}],)"
                    R"("tessary.canon.v1":{"version":1,"revision":4,"entities":{"mara":"Mara Vale","odo":"Odo"},)"
                    R"("facts":{"storm":"The storm has lasted three days"},"relationships":{"r":{"source":"mara",)"
                    R"("target":"odo","kind":"owes a favour to"}},"cast":{"mara":{"goal":"Keep the light",)"
                    R"("status":"Tired"}}},"scenes":[%3]})")
                    .arg(storyID, portrait.toString(), scenes.join(QLatin1Char(',')));
            app.storyStore().save(StoryDocument::decoded(json.toUtf8()));
            *stored = true;
        }(app, storyID, stored));
        const auto storyReady = [window, &app, storyID, stored] {
            if (!*stored)
                return false;
            window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
            if (app.storyModel().selectedStoryID() != storyID)
                app.storyModel().selectStory(storyID);
            return !app.storyModel().castPresentations().isEmpty() && app.storyModel().canEditSelectedStory();
        };
        // kind: 0 the cast with Mara chosen, 1 the cast list, 2 Mara masked, 3 the ledger.
        const auto paneScene = [&app, window, light](bool dark, double textScale, bool narrow, int kind) {
            return [&app, window, light, dark, textScale, narrow, kind]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                app.privateMode().setHalfPrivate(kind == 2);
                window->resize(narrow ? 1000 : 1440, 860);
                StoriesView *view = window->storiesPage();
                if (!view)
                    return nullptr;
                view->setPane(kind == 3 ? StoryReaderPane::ledger : StoryReaderPane::cast);
                if (kind != 3) {
                    const QList<StoryCharacterPresentation> cast = app.storyModel().castPresentations();
                    const auto mara = std::find_if(cast.cbegin(), cast.cend(), [](const auto &character) {
                        return character.name == QStringLiteral("Mara Vale");
                    });
                    view->castView()->setSelectedCharacterID(
                        kind == 1 || mara == cast.cend() ? std::nullopt : std::optional(mara->id));
                }
                return inFront(*window);
            };
        };
        const QList<std::tuple<QString, bool, int>> panes{{QStringLiteral("cast-wide"), false, 0},
                                                          {QStringLiteral("cast-narrow"), true, 1},
                                                          {QStringLiteral("character-narrow-masked"), true, 2},
                                                          {QStringLiteral("ledger-wide"), false, 3},
                                                          {QStringLiteral("ledger-narrow"), true, 3}};
        for (const auto &[name, narrow, kind] : panes) {
            for (const bool dark : {false, true}) {
                for (const double textScale : {1.0, 2.0}) {
                    const QString file = QStringLiteral("stories-%1-%2-text-%3.png")
                                             .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(qRound(textScale * 100));
                    run->shots.append({file, paneScene(dark, textScale, narrow, kind), storyReady});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("video")) {
        // The Video destination with a draft on a starting image and one planned shot, at two
        // text sizes in both palettes. Nothing is sent to Runware.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto videoScene = [window, light](bool dark, double textScale, bool lower, TessaryApp &app) {
            return [&app, window, light, dark, textScale, lower]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::video));
                if (!window->videoPage())
                    return nullptr;
                VideoViewModel &video = app.videoModel();
                if (!video.draft()) {
                    VideoShot shot;
                    shot.name = QStringLiteral("Harbour at dawn");
                    shot.image = harnessGradientPicture({640, 427}, QColor(0x2b, 0x6c, 0xb0), QColor(0xf2, 0xa6, 0x3b));
                    shot.usesMotionPrompt = true;
                    shot.prompt = QStringLiteral("The boats sway gently while the camera drifts slowly to the left.");
                    video.setDraft(shot);
                    video.addShot();
                }
                // The lower half: the notes, the shot plan and the gallery.
                if (auto *scroll = window->videoPage()->findChild<QScrollArea *>()) {
                    QScrollBar *bar = scroll->verticalScrollBar();
                    bar->setValue(lower ? bar->maximum() : 0);
                }
                return inFront(*window);
            };
        };
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                for (const bool lower : {false, true}) {
                    const QString file = QStringLiteral("video-%1%2-text-%3.png")
                                             .arg(lower ? QStringLiteral("plan-") : QString(),
                                                  dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(qRound(textScale * 100));
                    run->shots.append({file, videoScene(dark, textScale, lower, app)});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("video-clip")) {
        // The clip sheet over the main window: the clip of TESSARY_HARNESS_VIDEO_CLIP (an MP4)
        // played for a second and paused, and a clip that holds no movie, at two text sizes in
        // both palettes. The clip is read from its file, as the library keeps it.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const QString clipPath = qEnvironmentVariable("TESSARY_HARNESS_VIDEO_CLIP");
        auto *reveals = new PrivateImageReveals(window);
        const auto shown = std::make_shared<QPointer<VideoClipDetail>>();
        const auto clipScene = [=, &app](bool dark, double textScale, bool playable) {
            return [=, &app]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                if (*shown)
                    (*shown)->close();
                VideoClip clip;
                clip.id = QUuid::createUuid();
                clip.shot.name = QStringLiteral("Harbour at dawn");
                clip.shot.image =
                    harnessGradientPicture({640, 427}, QColor(0x2b, 0x6c, 0xb0), QColor(0xf2, 0xa6, 0x3b));
                clip.shot.usesMotionPrompt = true;
                clip.shot.prompt = QStringLiteral("The boats sway gently while the camera drifts slowly to the left.");
                clip.shot.resolution = VideoResolution::medium;
                if (playable)
                    clip.dataFile = StoredFile{clipPath, QFileInfo(clipPath).size()};
                else
                    clip.data = QByteArray("\0\0\0\x10"
                                           "ftypisom\0\0\0\0"
                                           "\0\0\0\x08"
                                           "moov"
                                           "\0\0\0\x08"
                                           "mdat",
                                           32);
                auto *detail = new VideoClipDetail(clip, {}, {}, reveals, window);
                detail->setAttribute(Qt::WA_DeleteOnClose);
                *shown = detail;
                detail->open();
                return nullptr;
            };
        };
        for (const bool playable : {true, false}) {
            if (playable && !QFileInfo(clipPath).isFile())
                continue;
            for (const bool dark : {false, true}) {
                for (const double textScale : {1.0, 2.0}) {
                    const QString file = QStringLiteral("video-clip-%1%2-text-%3.png")
                                             .arg(playable ? QString() : QStringLiteral("unplayable-"),
                                                  dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(qRound(textScale * 100));
                    // The sheet opens; the picture waits until it plays a second in, or says why not.
                    run->shots.append({QString(), clipScene(dark, textScale, playable)});
                    run->shots.append({file,
                                       [shown]() -> QWidget * {
                                           if (!*shown)
                                               return nullptr;
                                           if (VideoMedia::Playback *playback = (*shown)->playback())
                                               playback->pause();
                                           return *shown;
                                       },
                                       [shown, playable] {
                                           VideoClipDetail *detail = *shown;
                                           if (!detail)
                                               return true;
                                           if (!playable)
                                               return !detail->playbackFailure().isEmpty();
                                           VideoMedia::Playback *playback = detail->playback();
                                           if (playback && !playback->isPlaying()
                                               && playback->positionMilliseconds() == 0)
                                               playback->play();
                                           return playback && playback->positionMilliseconds() >= 1000
                                                  && detail->videoView()->hasFrame();
                                       }});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("images")
        || qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("gallery")) {
        // The image studio in each of its states (or, for "gallery", the Gallery destination),
        // at two text sizes in both palettes. The workspace's fields are set as a render would
        // set them; nothing is sent anywhere.
        const bool galleryScenes = qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("gallery");
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto picture = [](QColor from, QColor to) { return harnessGradientPicture({768, 768}, from, to); };
        const auto cloudModel = [] {
            ModelDescriptor model;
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
            options.cacheState = LocalImageCacheState::ready;
            model.imageOptions = options;
            return model;
        };
        // Every scene starts from an idle studio with a cloud model and a prompt.
        const auto reset = [&app, cloudModel, localModel] {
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
        const QList<std::pair<QString, State>> states{
            {QStringLiteral("idle"), [](ImageGenerationViewModel &) {}},
            {QStringLiteral("waiting"),
             [](ImageGenerationViewModel &model) {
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
                 model.setProgress(ImageProgress{12, 30});
                 model.setSubmittedSettings(SubmittedImageSettings{QStringLiteral("1024x1024"), 30});
                 model.setPreviewImageData(picture(QColor(0x33, 0x41, 0x55), QColor(0x94, 0xa3, 0xb8)));
             }},
            {QStringLiteral("hold"),
             [](ImageGenerationViewModel &model) {
                 const QDateTime now = QDateTime::currentDateTimeUtc();
                 model.setIsGenerating(true);
                 model.setGenerationStage(ImageGenerationStage::preparing);
                 model.setQueueHold(ImageQueueHold{
                     ImageQueueHold::Reason::memory,
                     QStringLiteral("The image model needs more free memory than this computer has now."),
                     QUuid::createUuid(), 2, now.addSecs(14)});
             }},
            {QStringLiteral("stopped"),
             [](ImageGenerationViewModel &model) {
                 model.setGenerationDidFail(true);
                 model.setErrorMessage(QStringLiteral("Runware rejected the request: the prompt was refused."));
             }},
            {QStringLiteral("results-queue"),
             [images](ImageGenerationViewModel &model) {
                 model.setGeneratedImages(images());
                 model.setIsGenerating(true);
                 model.setGenerationStage(ImageGenerationStage::saving);
                 model.setProgress(ImageProgress{30, 30});
                 model.setQueuedImages({{QUuid::createUuid(), QStringLiteral("A lighthouse on a basalt cliff at dusk"),
                                         1, QStringLiteral("FLUX.1 Dev")},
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
                 for (int index = 0; index < 32; ++index)
                     queued.append({QUuid::createUuid(),
                                    QStringLiteral("Batch %1: a lighthouse on a basalt cliff at dusk").arg(index + 1),
                                    1 + index % 4, QStringLiteral("FLUX.1 Dev")});
                 model.setQueuedImages(queued);
             }},
            {QStringLiteral("writing-aids"),
             [picture, writer, cloudModel](ImageGenerationViewModel &model) {
                 ModelDescriptor takesReferences = cloudModel();
                 takesReferences.imageOptions->supportsReferenceImages = true;
                 model.setProviderModels({takesReferences});
                 model.setPromptWriterModels({writer()});
                 model.setSelectedPromptWriterID(writer().id);
                 model.setVisionModels({writer()});
                 model.setSelectedVisionModelID(writer().id);
                 model.setPromptBeforeEnhancement(PromptTextsBeforeEnhancement{QStringLiteral("A lighthouse"), {}});
                 model.setEnhancedPrompt(model.prompt());
                 model.setPromptRewriteKind(ImagePromptRewrite::enhance());
                 model.setPromptEnhancementNote(QStringLiteral("Rewritten for FLUX.1 Dev by Grok 4."));
                 model.setReferenceImages(
                     {ImageReference{picture(Qt::darkBlue, Qt::yellow), QStringLiteral("image/png")},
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
                 model.setPromptWriterModels({writer()});
                 model.setSelectedPromptWriterID(writer().id);
                 model.setPromptRewriteKind(ImagePromptRewrite::remix());
                 model.setIsEnhancingPrompt(true);
             }},
            {QStringLiteral("local-setup"),
             [localModel](ImageGenerationViewModel &model) {
                 model.setSelectedProviderModelID(localModel().id);
                 model.setSelectedModelID(localModel().id.modelIdentifier());
                 model.setLocalStackStatus(LocalImageStackStatus{false, false, true});
             }},
        };
        // Twelve pictures in the Gallery destination: as a grid, as a list, with three selected,
        // while a batch renders, and empty.
        const auto many = [picture] {
            QList<GeneratedImage> list;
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
        const QList<std::pair<QString, GalleryState>> galleryStates{
            {QStringLiteral("grid"), [](ImageGenerationViewModel &, GalleryBrowserPane &) {}},
            {QStringLiteral("list"),
             [](ImageGenerationViewModel &, GalleryBrowserPane &pane) { pane.setLayout(GalleryLayout::list); }},
            {QStringLiteral("selecting"),
             [](ImageGenerationViewModel &model, GalleryBrowserPane &pane) {
                 GallerySelection selection;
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
                 for (qsizetype index = 0; index < 2; ++index) {
                     selection.ids.insert(model.generatedImages().at(index).id);
                     recipes.insert(model.generatedImages().at(index).id, recipe);
                 }
                 model.setRecipesByImageID(recipes);
                 pane.setSelection(selection);
                 ImageUpscaleController &upscaling = model.upscaleController();
                 auto *controls = pane.findChild<GalleryUpscaleControls *>();
                 if (!controls || upscaling.isRunning())
                     return;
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
                    run->shots.append(
                        {file, [&app, window, light, dark, textScale, reset, many, state = state]() -> QWidget * {
                             QApplication::setPalette(dark ? darkPalette() : light);
                             app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                             window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::gallery));
                             GalleryDestinationView *gallery = window->galleryPage();
                             if (!gallery || !gallery->imageWorkspace())
                                 return nullptr;
                             gallery->setShowsVideos(false);
                             reset();
                             app.imageModel().setGeneratedImages(many());
                             GalleryBrowserPane &pane = *gallery->imageWorkspace()->browser();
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
                    run->shots.append(
                        {file,
                         [&app, window, light, dark, textScale, reset, name = name, state = state]() -> QWidget * {
                             QApplication::setPalette(dark ? darkPalette() : light);
                             app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                             window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::images));
                             if (!window->imagesPage())
                                 return nullptr;
                             reset();
                             state(app.imageModel());
                             if (auto *recreate = window->imagesPage()->findChild<ImageRecreateFromImage *>())
                                 recreate->setExpanded(!app.imageModel().visionModels().isEmpty());
                             window->imagesPage()->refreshNow();
                             if (auto *grid = window->imagesPage()->findChild<GeneratedImageGallery *>()) {
                                 GallerySelection selection;
                                 if (name == QStringLiteral("results-queue-long"))
                                     selection.ids.insert(app.imageModel().generatedImages().constFirst().id);
                                 grid->setSelection(selection);
                             }
                             return inFront(*window);
                         }});
                }
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("onboarding")) {
        // Every page of the first-run sheet (a run without TESSARY_HARNESS_ONBOARDING_COMPLETED),
        // the local set-up's bridge confirmation, and the model browser over the curated
        // catalogue with the chat's providers that need attention, at two text sizes in both
        // palettes.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto sheetScene = [&app, window, light](bool dark, double textScale, std::optional<OnboardingRoute> route,
                                                      bool confirming) {
            return [&app, window, light, dark, textScale, route, confirming]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                auto *sheet = qobject_cast<OnboardingView *>(window->firstRunSheet());
                if (!sheet)
                    return nullptr;
                if (sheet->downloadConfirmation())
                    sheet->cancelDownload();
                sheet->setRoute(route);
                sheet->adjustSize();
                if (confirming) {
                    sheet->requestDownload(LocalSetupDownload::bridgeRuntime);
                    return sheet->downloadConfirmation();
                }
                return inFront(*sheet);
            };
        };
        const auto browserScene = [&app, window, light](bool dark, double textScale) {
            return [&app, window, light, dark, textScale]() -> QWidget * {
                QApplication::setPalette(dark ? darkPalette() : light);
                app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                if (QDialog *sheet = window->firstRunSheet())
                    sheet->hide();
                static QPointer<QWidget> shown;
                delete shown;
                QList<ModelDescriptor> models = curatedModels(ProviderID::openAI);
                models += curatedModels(ProviderID::anthropic);
                models += curatedModels(ProviderID::gemini);
                models.prepend(localMLXModel());
                auto *frame = new QFrame(window, Qt::Tool);
                shown = frame;
                frame->setAttribute(Qt::WA_DeleteOnClose);
                frame->setWindowTitle(QStringLiteral("Choose Model"));
                auto *layout = new QVBoxLayout(frame);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(new ModelBrowserView(
                    models,
                    ProviderModelPicker::browserAvailability(app.chatModel().providerAvailability(), false,
                                                             models.value(1).id, models),
                    models.value(1).id, {}, [](const QString &) {}, frame));
                frame->adjustSize();
                frame->show();
                return inFront(*frame);
            };
        };
        startDetached(app.chatModel().refreshModels(false));
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString suffix = QStringLiteral("%1-text-%2.png")
                                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                           .arg(qRound(textScale * 100));
                const std::array<std::pair<const char *, std::optional<OnboardingRoute>>, 4> pages{{
                    {"welcome", std::nullopt},
                    {"local", OnboardingRoute::local},
                    {"provider", OnboardingRoute::provider},
                    {"workspace", OnboardingRoute::workspace},
                }};
                for (const auto &[page, route] : pages)
                    run->shots.append({QStringLiteral("onboarding-%1-").arg(QLatin1String(page)) + suffix,
                                       sheetScene(dark, textScale, route, false)});
                run->shots.append({QStringLiteral("onboarding-confirmation-") + suffix,
                                   sheetScene(dark, textScale, OnboardingRoute::local, true)});
            }
        }
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                run->shots.append({QStringLiteral("model-browser-%1-text-%2.png")
                                       .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                       .arg(qRound(textScale * 100)),
                                   browserScene(dark, textScale)});
            }
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("image-search")) {
        // The model browser searching Runware for "flux" with its results, the empty HF
        // Inference search and the Hub's missing runtime; the Settings Generation tab; and the
        // Runware search sheet as a new user without a key sees it.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto setLook = [&app, light](bool dark, double textScale) {
            QApplication::setPalette(dark ? darkPalette() : light);
            app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
        };
        const auto searchScene = [window, setLook](bool dark, double textScale) {
            return [window, setLook, dark, textScale]() -> QWidget * {
                setLook(dark, textScale);
                static QPointer<QWidget> shown;
                delete shown;
                auto *frame = new QFrame(window, Qt::Tool);
                shown = frame;
                frame->setAttribute(Qt::WA_DeleteOnClose);
                frame->setWindowTitle(QStringLiteral("Choose Model"));
                auto *layout = new QVBoxLayout(frame);
                layout->setContentsMargins(0, 0, 0, 0);
                const ModelDescriptor listed{ModelID(QStringLiteral("runware:civitai:618692@691639")),
                                             QStringLiteral("FLUX Realism")};
                auto *browser = new ModelBrowserView({listed}, {}, listed.id, {}, {}, frame);
                browser->setSearch(
                    std::make_shared<ScreenshotSearchSource>(), [] {}, [](const QString &) {});
                browser->setSearchText(QStringLiteral("flux"));
                browser->searchController()->search(ModelSearchTargetID::runware, QStringLiteral("flux"));
                browser->searchController()->search(ModelSearchTargetID::huggingFaceInference, QStringLiteral("flux"));
                layout->addWidget(browser);
                frame->resize(560, 760);
                frame->show();
                return inFront(*frame);
            };
        };
        const auto generationScene = [&app, setLook](bool dark, double textScale) {
            return [&app, setLook, dark, textScale]() -> QWidget * {
                setLook(dark, textScale);
                SettingsWindow &settings = app.openSettings(SettingsTab::generation);
                settings.resize(settings.sizeHint());
                return inFront(settings);
            };
        };
        const auto suffix = [](bool dark, double textScale) {
            return QStringLiteral("%1-text-%2.png")
                .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                .arg(qRound(textScale * 100));
        };
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                run->shots.append(
                    {QStringLiteral("model-browser-search-") + suffix(dark, textScale), searchScene(dark, textScale)});
                run->shots.append({QStringLiteral("settings-generation-") + suffix(dark, textScale),
                                   generationScene(dark, textScale)});
            }
        }
        run->shots.append({QStringLiteral("settings-runware-search-") + suffix(false, 1.0),
                           [&app, setLook]() -> QWidget * {
                               setLook(false, 1.0);
                               SettingsWindow &settings = app.openSettings(SettingsTab::generation);
                               auto *generation =
                                   qobject_cast<GenerationSettingsSection *>(settings.page(SettingsTab::generation));
                               if (!generation)
                                   return nullptr;
                               generation->setShowsRunwareModelSearch(true);
                               return generation->runwareModelSearch();
                           },
                           [&app] {
                               SettingsWindow *settings = app.settingsWindow();
                               auto *generation = settings ? qobject_cast<GenerationSettingsSection *>(
                                                      settings->page(SettingsTab::generation))
                                                           : nullptr;
                               return generation && generation->runwareModelSearch()
                                      && generation->runwareModelSearch()->hasSearched();
                           }});
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("runtime")) {
        // The local runtime panel in each summary state, its details, the Settings Local tab and
        // its model storage section, at two text sizes. The services are a stand-in whose state
        // the file TESSARY_HARNESS_RUNTIME_STATE names.
        run->shots.clear();
        const QString stateFile = qEnvironmentVariable("TESSARY_HARNESS_RUNTIME_STATE");
        const QPalette light = QApplication::palette();
        const auto setState = [&app, stateFile](const QString &state) {
            QFile file(stateFile);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(state.toUtf8());
            file.close();
            startDetached(app.stack().refresh());
        };
        const auto setLook = [&app, light, window](bool dark, double textScale) {
            QApplication::setPalette(dark ? darkPalette() : light);
            app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
            // Tall enough for the whole sidebar at large text.
            window->resize(1100, 860);
        };
        const auto panelScene = [window, setState, setLook](const QString &state, bool dark, double textScale) {
            return [window, setState, setLook, state, dark, textScale]() -> QWidget * {
                setLook(dark, textScale);
                if (window->serviceControls())
                    window->serviceControls()->setShowsRuntimeDetails(false);
                setState(state);
                return inFront(*window);
            };
        };
        const auto localTab = [&app, setState, setLook](bool storage, bool dark, double textScale) {
            return [&app, setState, setLook, storage, dark, textScale]() -> QWidget * {
                setLook(dark, textScale);
                setState(QStringLiteral("ready"));
                SettingsWindow &settings = app.openSettings(SettingsTab::local);
                settings.resize(settings.sizeHint());
                auto *scroll = settings.findChild<QScrollArea *>(QStringLiteral("settings-local-scroll"));
                auto *section = settings.findChild<QWidget *>(QStringLiteral("local-model-storage"));
                if (scroll && section)
                    QTimer::singleShot(300, scroll, [scroll, section, storage] {
                        scroll->verticalScrollBar()->setValue(
                            storage ? section->mapTo(scroll->widget(), QPoint(0, 0)).y() - 12 : 0);
                    });
                return inFront(settings);
            };
        };
        const auto suffix = [](bool dark, double textScale) {
            return QStringLiteral("%1-text-%2.png")
                .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                .arg(qRound(textScale * 100));
        };
        for (const double textScale : {1.0, 2.0}) {
            for (const QString &state : {QStringLiteral("offline"), QStringLiteral("partial"), QStringLiteral("ready")})
                run->shots.append({QStringLiteral("runtime-panel-%1-").arg(state) + suffix(false, textScale),
                                   panelScene(state, false, textScale)});
            run->shots.append({QStringLiteral("runtime-panel-ready-") + suffix(true, textScale),
                               panelScene(QStringLiteral("ready"), true, textScale)});
            run->shots.append({QStringLiteral("runtime-details-") + suffix(false, textScale),
                               [window, setLook, textScale]() -> QWidget * {
                                   setLook(false, textScale);
                                   ServiceControls *panel = window->serviceControls();
                                   if (!panel)
                                       return nullptr;
                                   inFront(*window);
                                   panel->setShowsRuntimeDetails(true);
                                   RuntimeDetails *details = panel->runtimeDetails();
                                   if (details)
                                       details->modelsDisclosure()->setChecked(true);
                                   return details ? details->window() : nullptr;
                               }});
            for (const bool dark : {false, true}) {
                run->shots.append(
                    {QStringLiteral("settings-local-") + suffix(dark, textScale), localTab(false, dark, textScale)});
                run->shots.append({QStringLiteral("settings-local-storage-") + suffix(dark, textScale),
                                   localTab(true, dark, textScale)});
            }
        }
        // Working last: the unload keeps the stand-in's resident model and stays busy a while.
        for (const double textScale : {1.0, 2.0}) {
            run->shots.append({QStringLiteral("runtime-panel-working-") + suffix(false, textScale),
                               [&app, window, setState, setLook, textScale]() -> QWidget * {
                                   setLook(false, textScale);
                                   if (app.settingsWindow())
                                       app.settingsWindow()->close();
                                   setState(QStringLiteral("working"));
                                   QTimer::singleShot(200, window, [&app] { app.stack().unloadResidentModels(); });
                                   return inFront(*window);
                               }});
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("set-up")) {
        // A new user's local set-up (a run without TESSARY_HARNESS_ONBOARDING_COMPLETED) against
        // whatever answers on loopback: the first-run sheet's local page, Set Up Local Runtime
        // started from its bridge row, and once it has ended the checklist, the runtime panel and
        // its details, at two text sizes in both palettes.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto setLook = [&app, light](bool dark, double textScale) {
            QApplication::setPalette(dark ? darkPalette() : light);
            app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
        };
        const auto sheet = [window]() { return qobject_cast<OnboardingView *>(window->firstRunSheet()); };
        const auto localPage = [sheet, setLook](bool dark, double textScale, bool startSetUp) {
            return [sheet, setLook, dark, textScale, startSetUp]() -> QWidget * {
                setLook(dark, textScale);
                OnboardingView *view = sheet();
                if (!view)
                    return nullptr;
                view->show();
                view->setRoute(OnboardingRoute::local);
                view->adjustSize();
                // As the user does: the bridge row's button, then the confirmation when it asks.
                if (startSetUp) {
                    view->pressRowButton(1);
                    if (view->pendingDownload())
                        view->confirmDownload();
                }
                return inFront(*view);
            };
        };
        const auto setUpEnded = [&app] { return !app.stack().isWorking() && app.stack().health().kelvo; };
        const auto suffix = [](bool dark, double textScale) {
            return QStringLiteral("%1-text-%2.png")
                .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                .arg(qRound(textScale * 100));
        };
        const auto checked = [sheet] { return sheet() && sheet()->hasCheckedLocalServices(); };
        run->shots.append(
            {QStringLiteral("set-up-before-") + suffix(false, 1.0), localPage(false, 1.0, false), checked});
        run->shots.append({QStringLiteral("set-up-working-") + suffix(false, 1.0), localPage(false, 1.0, true)});
        for (const double textScale : {1.0, 2.0}) {
            for (const bool dark : {false, true})
                run->shots.append({QStringLiteral("set-up-checklist-") + suffix(dark, textScale),
                                   localPage(dark, textScale, false), setUpEnded});
        }
        for (const double textScale : {1.0, 2.0}) {
            for (const bool dark : {false, true})
                run->shots.append({QStringLiteral("set-up-panel-") + suffix(dark, textScale),
                                   [window, sheet, setLook, dark, textScale]() -> QWidget * {
                                       setLook(dark, textScale);
                                       if (OnboardingView *view = sheet())
                                           view->hide();
                                       if (window->serviceControls())
                                           window->serviceControls()->setShowsRuntimeDetails(false);
                                       window->resize(1100, 860);
                                       return inFront(*window);
                                   }});
            run->shots.append({QStringLiteral("set-up-details-") + suffix(false, textScale),
                               [window, setLook, textScale]() -> QWidget * {
                                   setLook(false, textScale);
                                   ServiceControls *panel = window->serviceControls();
                                   if (!panel)
                                       return nullptr;
                                   inFront(*window);
                                   panel->setShowsRuntimeDetails(true);
                                   RuntimeDetails *details = panel->runtimeDetails();
                                   return details ? details->window() : nullptr;
                               }});
        }
    }

    if (qEnvironmentVariable("TESSARY_HARNESS_SCENES") == QStringLiteral("cleanup")) {
        // The local data cleanup: its section at the end of Settings › Local, and its sheet
        // measuring, measured (the download cache shares a file with the runtimes), confirming,
        // and done with a failure (the harness's Trash refuses the renders), at two text sizes
        // in both palettes.
        run->shots.clear();
        const QPalette light = QApplication::palette();
        const auto scene = std::make_shared<HarnessCleanupScene>(app);
        const auto sheet = std::make_shared<QPointer<LocalDataCleanupSheet>>();
        const auto setLook = [&app, light](bool dark, double textScale) {
            QApplication::setPalette(dark ? darkPalette() : light);
            app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
        };
        const auto settingsAt = [&app]() -> SettingsWindow & {
            SettingsWindow &settings = app.openSettings(SettingsTab::local);
            settings.resize(settings.sizeHint());
            return settings;
        };
        const auto sizeText = [sheet](const char *category) {
            auto *label = *sheet
                              ? (*sheet)->findChild<QLabel *>(QStringLiteral("cleanup-size-") + QLatin1String(category))
                              : nullptr;
            return label ? label->text() : QString();
        };
        for (const double textScale : {1.0, 2.0}) {
            for (const bool dark : {false, true}) {
                const QString suffix = QStringLiteral("%1-text-%2.png")
                                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                           .arg(qRound(textScale * 100));
                run->shots.append(
                    {QStringLiteral("cleanup-section-") + suffix,
                     [setLook, settingsAt, sheet, dark, textScale]() -> QWidget * {
                         if (*sheet)
                             (*sheet)->close();
                         setLook(dark, textScale);
                         SettingsWindow &settings = settingsAt();
                         auto *scroll = settings.findChild<QScrollArea *>(QStringLiteral("settings-local-scroll"));
                         if (scroll)
                             QTimer::singleShot(300, scroll, [scroll] {
                                 scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                             });
                         return inFront(settings);
                     }});
                run->shots.append(
                    {QStringLiteral("cleanup-sheet-measuring-") + suffix, [scene, sheet, settingsAt]() -> QWidget * {
                         scene->makeFixture();
                         scene->holdMeasurements();
                         auto *opened = new LocalDataCleanupSheet(scene->model(), nullptr, &settingsAt());
                         opened->setAttribute(Qt::WA_DeleteOnClose);
                         opened->setWindowModality(Qt::WindowModal);
                         opened->show();
                         *sheet = opened;
                         return inFront(*opened);
                     }});
                // Waits for the measurement it lets go.
                // Scrolled to the shared-space footer and the folders always kept.
                run->shots.append(
                    {QStringLiteral("cleanup-sheet-measured-") + suffix,
                     [sheet]() -> QWidget * {
                         if (!*sheet)
                             return nullptr;
                         if (auto *form = (*sheet)->findChild<QScrollArea *>(QStringLiteral("cleanup-form-scroll")))
                             form->verticalScrollBar()->setValue(form->verticalScrollBar()->maximum());
                         return inFront(**sheet);
                     },
                     [scene, sizeText] {
                         scene->releaseMeasurements();
                         return !sizeText("downloadCaches").startsWith(QStringLiteral("Measuring"));
                     }});
                run->shots.append({QStringLiteral("cleanup-confirming-") + suffix, [sheet]() -> QWidget * {
                                       if (!*sheet)
                                           return nullptr;
                                       (*sheet)->requestRemoval();
                                       return (*sheet)->confirmation();
                                   }});
                // Confirms, then waits for the removal to end.
                run->shots.append({QStringLiteral("cleanup-sheet-done-") + suffix,
                                   [sheet]() -> QWidget * { return *sheet ? inFront(**sheet) : nullptr; },
                                   [scene, sheet] {
                                       if (!*sheet)
                                           return true;
                                       if (!(*sheet)->didRequestCleanup())
                                           (*sheet)->confirmRemoval();
                                       return !scene->model().isWorking();
                                   }});
            }
        }
    }

    const QPointer<QWidget> context(window);
    // Not from inside the paint event that announces the first paint.
    QObject::connect(window, &ContentView::firstPainted, window,
                     [run, context] { QTimer::singleShot(0, context, [run, context] { takeNext(run, context); }); });
}

} // namespace tessary
