#include "LocalRuntimesSettingsSection.h"

#include "DetachedTask.h"
#include "FlowLayout.h"
#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceImageModelSearchView.h"
#include "LocalDataCleanupSection.h"
#include "LocalModelStorageStore.h"
#include "MessageBoxTitle.h"
#include "ProviderHTTPTransport.h"
#include "RuntimeLocations.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "StackViewModel.h"
#include "SymbolIcon.h"
#include "SystemLocalModelStorageRevealer.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr std::int64_t currentBridgeAPIVersion = 14;

} // namespace

LocalRuntimesSettingsSection::LocalRuntimesSettingsSection(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_model(*m_deps.stack)
{
    setObjectName(u"settings-local"_s);
    if (!m_deps.flux3ImageRuntimeIsInstalled)
        m_deps.flux3ImageRuntimeIsInstalled = [] { return flux3ImageRuntimeIsInstalled(); };
    if (!m_deps.makeHubSearch)
        m_deps.makeHubSearch = [] {
            // Anonymous: no key is ever sent to the Hub search.
            return std::make_shared<HuggingFaceHubSearchClient>(
                HuggingFaceHubSearchClient::Configuration{std::make_shared<ProviderHTTPTransport>()});
        };
    if (!m_deps.revealer)
        m_deps.revealer = std::make_shared<SystemLocalModelStorageRevealer>();
    build();
    for (auto signal : {&StackViewModel::healthChanged, &StackViewModel::isWorkingChanged,
                        &StackViewModel::messageChanged, &StackViewModel::lastOperationFailedChanged,
                        &StackViewModel::outdatedBridgeIssueChanged, &StackViewModel::localImageModelsRevisionChanged})
        connect(&m_model, signal, this, &LocalRuntimesSettingsSection::update);
    // The mismatch banner follows the chosen folders too.
    connect(&m_model.modelStorage(), &LocalModelStorageStore::locationsChanged, this,
            &LocalRuntimesSettingsSection::update);
    update();
}

LocalRuntimesSettingsSection::~LocalRuntimesSettingsSection() = default;

QString LocalRuntimesSettingsSection::bridgeStatusText(const StackHealth &health)
{
    if (!health.kelvo)
        return u"Stopped"_s;
    if (!health.bridgeAPIVersion || *health.bridgeAPIVersion < currentBridgeAPIVersion)
        return u"Running an earlier version"_s;
    return u"Running"_s;
}

std::set<LocalRuntimeID> LocalRuntimesSettingsSection::runningLocalRuntimes(const StackHealth &health)
{
    std::set<LocalRuntimeID> running;
    if (health.ollama)
        running.insert(LocalRuntimeID::ollama);
    if (health.kelvo || health.image)
        running.insert(LocalRuntimeID::imageDiffusers);
    if (health.speech)
        running.insert(LocalRuntimeID::speech);
    return running;
}

QWidget *LocalRuntimesSettingsSection::row(QVBoxLayout *layout, const QString &objectName)
{
    auto *widget = new QWidget(m_content);
    widget->setObjectName(objectName);
    new FlowLayout(widget, 8, 6);
    layout->addWidget(widget);
    return widget;
}

QLabel *LocalRuntimesSettingsSection::labelledValue(QVBoxLayout *layout, const QString &label,
                                                    const QString &objectName)
{
    auto *line = new QHBoxLayout;
    QLabel *name = settingsParts::plainLabel(label, TextStyle::body, m_content);
    QLabel *value = settingsParts::plainLabel(QString(), TextStyle::body, m_content);
    value->setObjectName(objectName);
    value->setForegroundRole(QPalette::PlaceholderText);
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name->setBuddy(value);
    line->addWidget(name);
    line->addWidget(value, 1);
    layout->addLayout(line);
    return value;
}

QPushButton *LocalRuntimesSettingsSection::addButton(QWidget *row, const QString &title, const QString &objectName,
                                                     std::function<void()> action)
{
    QPushButton *button = settingsParts::button(title, objectName, row);
    connect(button, &QPushButton::clicked, this, std::move(action));
    row->layout()->addWidget(button);
    return button;
}

QLabel *LocalRuntimesSettingsSection::unavailableNote(QWidget *row, const QString &what, const QString &objectName)
{
    QLabel *note = settingsParts::plainLabel(what + u": "_s + LocalRuntimeAvailability::unavailableText().toLower(),
                                             TextStyle::caption, row);
    note->setObjectName(objectName);
    note->setForegroundRole(QPalette::PlaceholderText);
    row->layout()->addWidget(note);
    return note;
}

void LocalRuntimesSettingsSection::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"settings-local-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    m_content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    const LocalRuntimeAvailability &available = m_deps.availability;

    layout->addWidget(settingsParts::sectionHeader(u"Local runtimes"_s, m_content));
    layout->addWidget(settingsParts::captionText(
        available.imageRuntime
            ? u"The Hollin edition keeps its bridge, image, and speech runtimes in app-managed storage. Existing "
              u"Ollama installations and model folders are reused; a source-code checkout is not required."_s
            : u"The Hollin edition keeps its bridge and speech runtimes in app-managed storage. Existing Ollama "
              u"installations and model folders are reused; a source-code checkout is not required."_s,
        m_content));
    m_bridgeState = labelledValue(layout, u"Managed bridge"_s, u"local-bridge-state"_s);

    // The outdated bridge: why it still runs, and a restart when the app manages it.
    m_outdated = new QWidget(m_content);
    m_outdated->setObjectName(u"local-outdated-bridge"_s);
    auto *outdatedLayout = new QVBoxLayout(m_outdated);
    outdatedLayout->setContentsMargins(0, 0, 0, 0);
    outdatedLayout->setSpacing(6);
    auto *outdatedLine = new QHBoxLayout;
    auto *outdatedIcon = new QLabel(m_outdated);
    outdatedIcon->setObjectName(u"local-outdated-symbol"_s);
    m_outdatedText = settingsParts::plainLabel(QString(), TextStyle::caption, m_outdated);
    m_outdatedText->setWordWrap(true);
    outdatedLine->addWidget(outdatedIcon, 0, Qt::AlignTop);
    outdatedLine->addWidget(m_outdatedText, 1);
    outdatedLayout->addLayout(outdatedLine);
    m_outdatedRestart = settingsParts::button(u"Restart Bridge"_s, u"local-restart-bridge"_s, m_outdated);
    m_outdatedRestart->setToolTip(
        u"Stops the local bridge, cancelling any local render in progress, then starts this version’s bridge"_s);
    connect(m_outdatedRestart, &QPushButton::clicked, this, [this] { m_model.restartBridge(); });
    outdatedLayout->addWidget(m_outdatedRestart, 0, Qt::AlignLeft);
    layout->addWidget(m_outdated);

    m_imageState = labelledValue(layout, u"Local images"_s, u"local-images-state"_s);
    // FLUX 3: set-up, its model page, its weights; left out where it has no build.
    if (available.flux3ImageRuntime) {
        m_flux3State = labelledValue(layout, u"FLUX 3 Image Klein"_s, u"local-flux3-state"_s);
        m_flux3Controls = row(layout, u"local-flux3-controls"_s);
        addButton(m_flux3Controls, u"Set Up / Repair FLUX 3…"_s, u"local-flux3-setup"_s,
                  [this] { m_model.installFlux3Runtime(); });
        QPushButton *license = settingsParts::linkButton(u"Model and license"_s, u"local-flux3-license"_s,
                                                         flux3ModelPage(), m_flux3Controls);
        settingsParts::styleLink(*license, palette());
        ScaledTextStyleFont::apply(*license, TextStyle::body);
        m_flux3Controls->layout()->addWidget(license);
        addButton(m_flux3Controls, u"Download FLUX 3 Weights…"_s, u"local-flux3-download"_s, [this] {
            confirm(u"Download FLUX 3 Image Klein?"_s,
                    u"Downloads MFLUX Community’s pinned Q4 conversion into your selected image-model folder. The "
                    u"original FLUX Kommunity License applies; review the linked model terms. It uses a separate "
                    u"runtime and needs no provider key. Generation stays offline. Use a complete scene caption or "
                    u"Enhance; no extra prompt model is downloaded."_s,
                    u"Download About 5.3 GB"_s, true,
                    [this] { m_model.downloadImageModel(u"flux3-klein"_s, u"FLUX 3 Image Klein Q4"_s); });
        });
    }

    // The bridge and the image and speech runtimes.
    m_bridgeControls = row(layout, u"local-bridge-controls"_s);
    addButton(m_bridgeControls, QString(), u"local-bridge-button"_s, [this] {
        if (m_model.health().kelvo)
            m_model.stopBridge();
        else
            m_model.setUpLocalRuntime();
    });
    QPushButton *refresh = addButton(m_bridgeControls, u"Refresh"_s, u"local-refresh"_s, [this] {
        startDetached(
            [model = m_model.shared_from_this()]() -> QCoro::Task<> { co_await model->reloadLocalImageModels(); });
    });
    refresh->setAccessibleDescription(u"Checks local services again and rediscovers local image models"_s);
    if (available.imageRuntime)
        addButton(m_bridgeControls, u"Install Local Images…"_s, u"local-install-images"_s,
                  [this] { m_model.installLocalImageRuntime(); });
    if (available.speechRuntime) {
        addButton(m_bridgeControls, u"Install Local Speech…"_s, u"local-install-speech"_s,
                  [this] { m_model.installSpeechRuntime(); });
        addButton(m_bridgeControls, u"Repair Local Speech…"_s, u"local-repair-speech"_s,
                  [this] { m_model.repairSpeechRuntime(); });
    } else {
        unavailableNote(m_bridgeControls, u"Local speech"_s, u"local-speech-unavailable"_s);
    }
    m_progress = new QProgressBar(m_bridgeControls);
    m_progress->setObjectName(u"local-progress"_s);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(48);
    m_progress->setAccessibleName(u"Working"_s);
    m_bridgeControls->layout()->addWidget(m_progress);

    // The managed MLX runtimes and their pinned models.
    m_managedRuntimes = row(layout, u"local-managed-runtimes"_s);
    m_managedDownloads = row(layout, u"local-managed-downloads"_s);
    if (available.managedMLXRuntimes) {
        addButton(m_managedRuntimes, u"Set Up / Repair MLX Text…"_s, u"local-mlx-text"_s,
                  [this] { m_model.installManagedRuntime(false); });
        addButton(m_managedRuntimes, u"Set Up / Repair Upscaling…"_s, u"local-mlx-upscale"_s,
                  [this] { m_model.installManagedRuntime(true); });
        for (const auto &[title, objectName, isUpscaler] :
             {std::tuple{u"Download Qwen3 Pilot…"_s, u"local-download-qwen3"_s, false},
              std::tuple{u"Download Compact Upscaler…"_s, u"local-download-upscaler"_s, true}}) {
            // A copy: clang cannot capture a structured binding.
            const bool upscale = isUpscaler;
            addButton(m_managedDownloads, title, objectName, [this, upscale] {
                confirm(u"Download the pinned model to the selected model folder?"_s,
                        u"This explicitly downloads model files. Generation stays offline and never downloads "
                        u"missing weights."_s,
                        u"Download"_s, false, [this, upscale] { m_model.prefetchManagedModel(upscale); });
            });
        }
    } else {
        unavailableNote(m_managedRuntimes, u"MLX text and upscaling runtimes"_s, u"local-mlx-unavailable"_s);
    }

    // Local image models, once the image runtime is installed.
    m_imageModels = new QWidget(m_content);
    m_imageModels->setObjectName(u"local-image-models"_s);
    auto *imageModelsLayout = new QVBoxLayout(m_imageModels);
    imageModelsLayout->setContentsMargins(0, 0, 0, 0);
    imageModelsLayout->setSpacing(6);
    m_imageModelButtons = new QWidget(m_imageModels);
    new FlowLayout(m_imageModelButtons, 8, 6);
    if (available.imageRuntime) {
        addButton(m_imageModelButtons, u"Download FLUX.2 Klein…"_s, u"local-download-flux2"_s, [this] {
            confirm(u"Download FLUX.2 Klein 4B?"_s,
                    u"This downloads the Apache 2.0 model from Hugging Face into your selected image-model folder."_s,
                    u"Download 4.6 GB"_s, true,
                    [this] { m_model.downloadImageModel(u"flux2-klein"_s, u"FLUX.2 Klein 4B"_s); });
        });
    }
    QPushButton *hub = addButton(m_imageModelButtons, u"Find Local Image Models on Hugging Face…"_s,
                                 u"local-hub-search"_s, [this] { showHubSearch(); });
    hub->setAccessibleDescription(u"Searches the Hugging Face Hub for image models that download to this computer"_s);
    imageModelsLayout->addWidget(m_imageModelButtons);
    imageModelsLayout->addWidget(settingsParts::captionText(
        u"Local image models download from the Hugging Face Hub to this computer and run here. They are separate from "
        u"the Hugging Face provider in Providers, which runs models on Hugging Face’s servers with your API key."_s,
        m_imageModels));
    imageModelsLayout->addWidget(settingsParts::captionText(
        u"Image models start only for a render and exit when it finishes. Stop Illustration cancels a render in "
        u"progress; stopping the bridge also cancels it."_s,
        m_imageModels));
    layout->addWidget(m_imageModels);

    m_status = settingsParts::plainLabel(QString(), TextStyle::caption, m_content);
    m_status->setObjectName(u"local-status"_s);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    layout->addSpacing(16);
    m_storage = new LocalModelStorageSection(
        m_model.modelStorage(),
        {m_deps.revealer, m_deps.folderPanel, [model = m_model.shared_from_this()] { model->restartBridge(); }},
        m_content);
    layout->addWidget(m_storage);
    layout->addSpacing(16);
    m_cleanup = new LocalDataCleanupSection(m_model, m_deps.revealer, m_content);
    layout->addWidget(m_cleanup);
    layout->addStretch(1);
    scroll->setWidget(m_content);
    scroll->viewport()->setAutoFillBackground(false);
}

void LocalRuntimesSettingsSection::update()
{
    const StackHealth &health = m_model.health();
    const bool working = m_model.isWorking();
    const LocalRuntimeAvailability &available = m_deps.availability;
    const bool imageInstalled = m_model.hasLocalImageRuntime();
    const bool flux3Installed = m_deps.flux3ImageRuntimeIsInstalled();
    const bool speechValid = m_model.speechRuntimeLooksValid();
    const bool speechPackages = m_model.speechServerPackagesLookPresent();

    m_bridgeState->setText(bridgeStatusText(health));

    const std::optional<QString> outdated = m_model.outdatedBridgeMessage();
    m_outdated->setVisible(outdated.has_value());
    if (outdated) {
        m_outdatedText->setText(*outdated);
        const QColor orange = settingsParts::warningColor(palette());
        settingsParts::setTextColor(*m_outdatedText, orange);
        auto *icon = m_outdated->findChild<QLabel *>(u"local-outdated-symbol"_s);
        icon->setPixmap(settingsParts::tintedSymbol(u"exclamationmark.triangle.fill"_s, orange,
                                                    m_outdatedText->fontMetrics().height(), devicePixelRatioF()));
        m_outdated->setAccessibleName(*outdated);
        const std::optional<OutdatedBridgeIssue> &issue = m_model.outdatedBridgeIssue();
        m_outdatedRestart->setVisible(!issue || issue->kind != OutdatedBridgeIssue::Kind::notManaged);
        m_outdatedRestart->setEnabled(!working);
    }

    // Without a runtime of its own here, local images come from the image server the bridge
    // renders with: say whether it answers.
    m_imageState->setText(imageInstalled           ? u"mflux installed"_s
                          : available.imageRuntime ? u"Not installed"_s
                          : health.image           ? u"Image server answers"_s
                                                   : u"No image server answers"_s);
    if (m_flux3State)
        m_flux3State->setText(flux3Installed ? u"Runtime installed"_s : u"Not installed"_s);

    if (QPushButton *download = button(u"local-flux3-download"_s))
        download->setEnabled(flux3Installed);

    QPushButton *bridge = button(u"local-bridge-button"_s);
    bridge->setText(health.kelvo                 ? u"Stop Bridge"_s
                    : m_model.hasBridgeRuntime() ? u"Start Bridge"_s
                                                 : u"Install and Start Bridge…"_s);
    if (QPushButton *install = button(u"local-install-images"_s))
        install->setVisible(!imageInstalled);
    if (QPushButton *install = button(u"local-install-speech"_s))
        install->setVisible(!speechValid);
    if (QPushButton *repair = button(u"local-repair-speech"_s))
        repair->setVisible(speechValid && !speechPackages);
    if (QLabel *note = findChild<QLabel *>(u"local-speech-unavailable"_s))
        // A speech runtime already on this computer needs no note.
        note->setVisible(!speechValid);
    m_progress->setVisible(working);
    m_managedDownloads->setVisible(available.managedMLXRuntimes);
    m_imageModels->setVisible(imageInstalled);

    for (QWidget *controls :
         {m_flux3Controls, m_bridgeControls, m_managedRuntimes, m_managedDownloads, m_imageModelButtons}) {
        if (!controls)
            continue;
        for (QPushButton *control : controls->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly)) {
            if (control->objectName() != u"local-flux3-download")
                control->setEnabled(!working);
            else
                control->setEnabled(!working && flux3Installed);
        }
    }

    m_status->setText(m_model.message());
    settingsParts::setTextColor(*m_status, m_model.lastOperationFailed() ? settingsParts::errorColor(palette())
                                                                         : palette().color(QPalette::PlaceholderText));

    m_storage->setStackState({runningLocalRuntimes(health), m_model.imageStorageMismatch(), working});
}

void LocalRuntimesSettingsSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The status line's colour comes from the palette: a light or dark switch redraws it.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && m_status)
        update();
}

QPushButton *LocalRuntimesSettingsSection::button(const QString &objectName) const
{
    return findChild<QPushButton *>(objectName);
}

QLabel *LocalRuntimesSettingsSection::value(const QString &objectName) const
{
    return findChild<QLabel *>(objectName);
}

void LocalRuntimesSettingsSection::confirm(const QString &title, const QString &message, const QString &confirmTitle,
                                           bool showsTitle, std::function<void()> onConfirm)
{
    if (m_confirmation)
        m_confirmation->close();
    auto *box =
        new QMessageBox(QMessageBox::NoIcon, title, showsTitle ? title : QString(), QMessageBox::NoButton, window());
    box->setObjectName(u"local-download-confirmation"_s);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *accept = box->addButton(confirmTitle, QMessageBox::AcceptRole);
    accept->setObjectName(u"local-download-confirm"_s);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setText(u"Cancel"_s);
    box->setEscapeButton(cancel);
    // The view model refuses a download that reaches it while another operation runs.
    connect(box, &QMessageBox::finished, this, [box, accept, onConfirm = std::move(onConfirm)] {
        if (box->clickedButton() == accept)
            onConfirm();
    });
    m_confirmation = box;
    fitMessageBoxTitle(*box);
    box->open();
}

void LocalRuntimesSettingsSection::showHubSearch()
{
    if (m_hubSearch) {
        m_hubSearch->raise();
        m_hubSearch->activateWindow();
        return;
    }
    const bool canDownload = m_deps.availability.imageRuntime;
    auto *sheet = new HuggingFaceImageModelSearchView(
        m_model, m_deps.makeHubSearch(),
        [model = m_model.shared_from_this(), canDownload] { return canDownload && model->hasLocalImageRuntime(); },
        window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_hubSearch = sheet;
    sheet->open();
}

} // namespace tessary
