/*
 * Builds a form of default-model pickers from one table and keeps it in step with the settings
 * store and the loaded model lists. A choice goes from a picker straight into the store, and the
 * store's change signal brings it back to the picker. Loads are coroutines that may outlive the
 * widget, so they work on copied dependencies and check a guarded pointer before touching members.
 * Showing the page starts a load and hiding it cancels that load. The Runware sheet reports an
 * adopted model back here, which leads to a fresh load.
 */
#include "GenerationSettingsSection.h"

#include "DetachedTask.h"
#include "ProviderModelPicker.h"
#include "ProviderSettingsStore.h"
#include "RunwareModelSearchView.h"
#include "SettingsParts.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Ties one form row to its getter, setter and change signal in the store through member pointers,
// so the same loop can build each row. The images flag picks which of the two loaded lists the row
// offers.
struct DefaultModelRow {
    const char16_t *title;
    const char16_t *accessibilityName;
    bool images;
    const std::optional<ModelID> &(ProviderSettingsStore::*current)() const;
    void (ProviderSettingsStore::*setter)(const std::optional<ModelID> &);
    void (ProviderSettingsStore::*changed)();
};

// The order here is the order of m_pickers: publish() and updatePickerChoices() look up a picker's
// row by its index, so the two must stay aligned. The table is static, so references to its rows
// stay valid.
const std::array<DefaultModelRow, 4> &defaultModelRows()
{
    static const std::array<DefaultModelRow, 4> rows{{
        {u"Chat", u"Default chat model", false, &ProviderSettingsStore::selectedChatModel,
         &ProviderSettingsStore::setSelectedChatModel, &ProviderSettingsStore::selectedChatModelChanged},
        {u"Images", u"Default image model", true, &ProviderSettingsStore::selectedImageModel,
         &ProviderSettingsStore::setSelectedImageModel, &ProviderSettingsStore::selectedImageModelChanged},
        {u"Story text", u"Default story text model", false, &ProviderSettingsStore::selectedStoryTextModel,
         &ProviderSettingsStore::setSelectedStoryTextModel, &ProviderSettingsStore::selectedStoryTextModelChanged},
        {u"Story images", u"Default story image model", true, &ProviderSettingsStore::selectedStoryImageModel,
         &ProviderSettingsStore::setSelectedStoryImageModel, &ProviderSettingsStore::selectedStoryImageModelChanged},
    }};
    return rows;
}

QLabel *generationSectionHeader(const QString &text, QWidget *parent)
{
    QLabel *label = settingsParts::plainLabel(text, TextStyle::headline, parent);
    ScaledTextStyleFont::apply(*label, TextStyle::headline, QFont::DemiBold);
    return label;
}

} // namespace

// The settings pointer must be set, since it is used here without a check; the optional callbacks
// are tested before each use.
GenerationSettingsSection::GenerationSettingsSection(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
{
    setObjectName(u"generation-settings"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    layout->addWidget(generationSectionHeader(u"Default models"_s, this));
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    ProviderSettingsStore *settings = m_dependencies.settings;
    for (const DefaultModelRow &row : defaultModelRows()) {
        ProviderModelPicker::Options options;
        options.minimumWidth = 260;
        options.hugsContent = false;
        options.accessibilityName = QString::fromUtf16(row.accessibilityName);
        // The setter is captured by value and applied to the store first, so workspaces that
        // reload through catalogDidChange already find the new choice. The reload is detached, so
        // the picker does not wait for it.
        options.onSelect = [this, setter = row.setter](const ModelID &model) {
            // Stored at once; the open workspaces reload, this tab's lists stay.
            (m_dependencies.settings->*setter)(model);
            if (m_dependencies.catalogDidChange)
                startDetached(m_dependencies.catalogDidChange);
        };
        auto *picker = new ProviderModelPicker(std::move(options), this);
        // Turns the title into a stable name: “Story text” becomes generation-picker-story-text.
        picker->setObjectName(u"generation-picker-"_s + QString::fromUtf16(row.title).toLower().replace(u' ', u'-'));
        // Follows changes made anywhere in the store, not just in this form. With the picker as
        // context, the connection ends when the picker is destroyed.
        connect(settings, row.changed, picker,
                [picker, settings, current = row.current] { picker->setSelectedModelID((settings->*current)()); });
        QLabel *title = settingsParts::plainLabel(QString::fromUtf16(row.title), TextStyle::body, this);
        title->setBuddy(picker);
        form->addRow(title, picker);
        m_pickers.append(picker);
    }
    layout->addLayout(form);

    layout->addSpacing(8);
    layout->addWidget(generationSectionHeader(u"Runware catalog"_s, this));
    layout->addWidget(settingsParts::captionText(
        u"The Images model picker searches Runware and Hugging Face directly: type a name, then choose “Search "
        u"Runware”. This sheet searches Runware’s public checkpoints with your saved API key and makes the model you "
        u"choose the default image model."_s,
        this));
    m_findRunware = settingsParts::button(u"Find Runware Models…"_s, u"generation-find-runware-models"_s, this);
    m_findRunware->setAccessibleDescription(u"Searches Runware for image models using your keyring credential"_s);
    connect(m_findRunware, &QPushButton::clicked, this, [this] { setShowsRunwareModelSearch(true); });
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_findRunware);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addStretch(1);

    updatePickerChoices();
    // The lists are still empty here, so each picker starts with its stored selection and no
    // models until a load finishes.
    publish();
}

// Cancelling only asks the running load to stop; its coroutine may still resume later, where the
// guarded pointer keeps it away from this object.
GenerationSettingsSection::~GenerationSettingsSection()
{
    if (m_pageLoad)
        m_pageLoad->cancel();
}

void GenerationSettingsSection::updatePickerChoices()
{
    // Without a callback the local bridge counts as unavailable.
    const bool localIsAvailable = m_dependencies.localIsAvailable && m_dependencies.localIsAvailable();
    for (qsizetype index = 0; index < m_pickers.size(); ++index) {
        const DefaultModelRow &row = defaultModelRows()[size_t(index)];
        m_pickers[index]->setSelectedModelID((m_dependencies.settings->*row.current)());
        m_pickers[index]->setLocalIsAvailable(localIsAvailable);
    }
}

void GenerationSettingsSection::publish()
{
    for (qsizetype index = 0; index < m_pickers.size(); ++index) {
        // Two loaded lists serve four pickers: Chat and Story text share the text list, Images and
        // Story images share the image list.
        const bool images = defaultModelRows()[size_t(index)].images;
        m_pickers[index]->setModels(images ? m_imageModels : m_textModels);
        m_pickers[index]->setAvailability(images ? m_imageAvailability : m_textAvailability);
    }
    // The selection is applied again after the models are replaced, so each picker ends up showing
    // the stored choice against the new list.
    updatePickerChoices();
}

QCoro::Task<> GenerationSettingsSection::loadGenerationModels(CancellationToken cancellation)
{
    QPointer<GenerationSettingsSection> self(this);
    // The copy keeps the callbacks usable after a suspension, when this object and its members may
    // be gone.
    const Dependencies dependencies = m_dependencies;
    // Both lists are asked for at once.
    QCoro::Task<QList<ModelDescriptor>> chatTask = dependencies.availableModels(ModelCapability::chat, cancellation);
    // A QCoro task starts running when it is created, so this request is under way before the
    // first one is awaited.
    QCoro::Task<QList<ModelDescriptor>> imageTask = dependencies.availableModels(ModelCapability::images, cancellation);
    QList<ModelDescriptor> chat = co_await std::move(chatTask);
    QList<ModelDescriptor> images = co_await std::move(imageTask);
    // The settings store lives as long as the window that holds this page.
    if (!self)
        co_return;
    // The settings are read after both lists have arrived, so availability is judged on the
    // settings as they stand then and not as they were when the load began.
    const ProviderSettingsSnapshot snapshot = co_await dependencies.settings->snapshot();
    // A superseded or cancelled load still publishes a complete set: the last to finish wins.
    if (!self)
        co_return;
    const QList<ProviderID> providers = allCases<ProviderID>();
    // From here to publish() nothing suspends, so lists and availability from two overlapping
    // loads cannot mix.
    m_textModels = chat;
    m_imageModels = images;
    m_textAvailability = ProviderWorkspaceAvailability::evaluate(ModelCapability::chat, snapshot, chat, providers);
    m_imageAvailability = ProviderWorkspaceAvailability::evaluate(ModelCapability::images, snapshot, images, providers);
    publish();
    Q_EMIT modelsLoaded();
}

// This load has no link to m_pageLoad, so hiding the page does not cancel it.
void GenerationSettingsSection::startLoad()
{
    startDetached(loadGenerationModels());
}

// The order matters: Runware's cached models are dropped first, so that neither the workspaces nor
// this tab reload from the old list. The first two steps go ahead even if the page closes
// meanwhile; only the last one needs it.
QCoro::Task<> GenerationSettingsSection::runwareModelAdopted()
{
    QPointer<GenerationSettingsSection> self(this);
    const Dependencies dependencies = m_dependencies;
    if (dependencies.invalidate)
        dependencies.invalidate(ProviderID::runware);
    if (dependencies.catalogDidChange)
        co_await dependencies.catalogDidChange();
    if (self)
        co_await self->loadGenerationModels();
}

// Visibility is tested as well as the pointer because a closed sheet is deleted later, and until
// then the pointer is still set.
bool GenerationSettingsSection::showsRunwareModelSearch() const
{
    return m_runwareSheet && m_runwareSheet->isVisible();
}

void GenerationSettingsSection::setShowsRunwareModelSearch(bool shows)
{
    if (shows == showsRunwareModelSearch())
        return;
    if (!shows) {
        // The sheet exists here: a request to hide gets past the check above only while one is
        // visible.
        m_runwareSheet->close();
        return;
    }
    // Each presentation is a new sheet with a new client and store over the same defaults.
    QPointer<GenerationSettingsSection> self(this);
    auto *sheet = new RunwareModelSearchView(
        *m_dependencies.settings,
        [self]() -> QCoro::Task<> {
            if (self)
                co_await self->runwareModelAdopted();
        },
        m_dependencies.makeRunwareSearch ? m_dependencies.makeRunwareSearch() : nullptr,
        m_dependencies.makeRunwareStore ? m_dependencies.makeRunwareStore() : nullptr, this);
    // Deletion on close also clears the guarded m_runwareSheet, so the next presentation starts
    // afresh.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // Returns keyboard focus to the button that opens the sheet, whether the search was accepted
    // or dismissed.
    connect(sheet, &QDialog::finished, m_findRunware, [this] { m_findRunware->setFocus(Qt::OtherFocusReason); });
    m_runwareSheet = sheet;
    sheet->show();
}

void GenerationSettingsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimized window, and do
    // not count as opening the page again.
    if (event->spontaneous())
        return;
    // The page's own load, stopped when the page leaves the screen.
    if (m_pageLoad)
        m_pageLoad->cancel();
    // A new source gives this load its own token, separate from the one just cancelled.
    m_pageLoad = CancellationSource();
    startDetached(loadGenerationModels(m_pageLoad->token()));
}

void GenerationSettingsSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    if (m_pageLoad) {
        m_pageLoad->cancel();
        m_pageLoad.reset();
    }
}

} // namespace tessary
