// The Images workspace's controls column: the prompt with its writing aids, the model with its
// readiness and local set-up, and the settings.
#include "ImageGenerationView.h"

#include "AccessibleText.h"
#include "CombinedAccessibleElement.h"
#include "FittingRowLayout.h"
#include "FlowLayout.h"
#include "ImageCloudTaskRows.h"
#include "ImageGenerationViewModel.h"
#include "ImageGenerationViewParts.h"
#include "ImagePresetButton.h"
#include "ImagePromptWriterControls.h"
#include "ImageRecreateFromImage.h"
#include "ImageReferenceImagesSection.h"
#include "ImageWritingAidTexts.h"
#include "PromptLibraryButton.h"
#include "ProviderModelPicker.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "SystemSecurityScopedResourceAccess.h"
#include "WrappingPushButton.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessary {

using namespace ImageStudio;
using namespace imageGenerationViewParts;

namespace {

// The queued batches: as tall as their rows, but never more than a quarter of the column (and
// at least one row), so a long queue scrolls inside it and each row keeps its height.
class WaitingQueueArea final : public QScrollArea {
public:
    explicit WaitingQueueArea(QWidget &column)
        : QScrollArea(&column)
        , m_column(column)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        // Only the rows' buttons take the focus; a row they reach comes into view, however the
        // focus got there.
        setFocusPolicy(Qt::NoFocus);
        column.installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && widget() && widget()->isAncestorOf(now))
                ensureWidgetVisible(now, 0, 4);
        });
    }

    QSize sizeHint() const override
    {
        const QSize rows = widget() ? widget()->sizeHint() : QSize();
        return {rows.width(), std::min(rows.height(), cap())};
    }
    QSize minimumSizeHint() const override { return {0, std::min(firstRowHeight(), sizeHint().height())}; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cap follows the column's height, the height the rows' (rows added to a shown
        // list show only later, and a scroll area does not pass their size on by itself).
        if ((watched == &m_column && event->type() == QEvent::Resize)
            || (watched == widget() && event->type() == QEvent::LayoutRequest))
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int firstRowHeight() const
    {
        const QLayout *rows = widget() ? widget()->layout() : nullptr;
        QLayoutItem *first = rows ? rows->itemAt(0) : nullptr;
        if (!first)
            return 0;
        const QMargins margins = rows->contentsMargins();
        return first->sizeHint().height() + margins.top() + margins.bottom();
    }
    int cap() const { return std::max(firstRowHeight(), m_column.height() / 4); }

    QWidget &m_column;
};

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    ScaledTextStyleFont::apply(*label, TextStyle::caption, QFont::DemiBold);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The loader of pictures the user picks for references and recreation.
ReferenceImageFileLoader writingAidLoader()
{
    return ReferenceImageFileLoader(std::make_shared<SystemSecurityScopedResourceAccess>(), 10'485'760);
}

ImageFileChooser writingAidChooser(const ImageGenerationView::Environment &env)
{
    return env.chooseImageFile ? ImageFileChooser(env.chooseImageFile) : ImageFileChooser(chooseImageFile);
}

// Orca reads no value of a spin box or slider here: the value goes into the name.
void setAccessibility(QWidget &widget, const ImageGenerationView::SettingAccessibility &accessibility)
{
    setName(widget, accessibility.label + QStringLiteral(", ") + accessibility.value);
    setDescription(widget, accessibility.hint);
}

} // namespace

QWidget *ImageGenerationView::buildControls()
{
    auto *pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("image-controls"));
    pane->setBackgroundRole(QPalette::AlternateBase);
    pane->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);
    stack->addWidget(buildPromptSection());
    auto *recreate = new ImageRecreateFromImage(m_model, writingAidLoader(), m_env.allowVisionProvider,
                                                writingAidChooser(m_env), content);
    connect(recreate, &ImageRecreateFromImage::promptFocusRequested, this,
            [this] { m_prompt->setFocus(Qt::OtherFocusReason); });
    stack->addWidget(recreate);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    stack->addWidget(divider);
    stack->addWidget(buildModelSection());
    m_errorBanner = new QLabel(content);
    m_errorBanner->setObjectName(QStringLiteral("image-error-banner"));
    m_errorBanner->setWordWrap(true);
    m_errorBanner->setTextFormat(Qt::PlainText);
    m_errorBanner->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorBanner->setFocusPolicy(Qt::StrongFocus);
    ScaledTextStyleFont::apply(*m_errorBanner, TextStyle::caption);
    {
        QPalette p = m_errorBanner->palette();
        p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
        m_errorBanner->setPalette(p);
    }
    stack->addWidget(m_errorBanner);
    stack->addStretch(1);
    // The column's width is the user's: at a large text size the rows wrap or narrow within it
    // instead of widening the content past the visible edge.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *bottomDivider = new QFrame(pane);
    bottomDivider->setFrameShape(QFrame::HLine);
    layout->addWidget(bottomDivider);

    m_waitingList = new QWidget(pane);
    m_waitingList->setObjectName(QStringLiteral("image-waiting-list"));
    m_waitingList->setAccessibleName(QStringLiteral("Queued image renders"));
    auto *waiting = new QVBoxLayout(m_waitingList);
    waiting->setContentsMargins(20, 12, 20, 0);
    waiting->setSpacing(8);
    waiting->addWidget(heading(QStringLiteral("Waiting"), m_waitingList));
    m_waitingArea = new WaitingQueueArea(*pane);
    m_waitingArea->setObjectName(QStringLiteral("image-waiting-rows"));
    auto *rows = new QWidget(m_waitingArea);
    m_waitingRows = new QVBoxLayout(rows);
    m_waitingRows->setContentsMargins(0, 0, 0, 0);
    m_waitingRows->setSpacing(8);
    m_waitingArea->setWidget(rows);
    waiting->addWidget(m_waitingArea);
    layout->addWidget(m_waitingList);

    m_queueMessage = note(pane, TextStyle::caption, QStringLiteral("image-queue-message"));
    m_queueMessage->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(m_queueMessage);
    layout->addWidget(new ImageCloudTaskRows(m_model, pane));

    layout->addWidget(buildGenerateArea());
    return pane;
}

QWidget *ImageGenerationView::buildPromptSection()
{
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The heading and its tools share a line while both fit; at large text sizes the tools go
    // below the heading rather than cut it.
    auto *header = new QWidget(section);
    header->setObjectName(QStringLiteral("image-prompt-header"));
    auto *title = new QLabel(QStringLiteral("Prompt"), header);
    ScaledTextStyleFont::apply(*title, TextStyle::headline);
    auto *tools = new QWidget(header);
    auto *toolsRow = new QHBoxLayout(tools);
    toolsRow->setContentsMargins(0, 0, 0, 0);
    toolsRow->addWidget(new ImagePromptWriterMenu(m_model, tools));
    if (m_env.promptLibrary) {
        PromptTextBinding binding;
        binding.read = [this] { return m_model.prompt(); };
        binding.write = [this](const QString &text) { m_model.setPrompt(text); };
        auto *library = new PromptLibraryButton(*m_env.promptLibrary, PromptLibraryCategory::image, binding, tools);
        library->setObjectName(QStringLiteral("image-prompt-library"));
        toolsRow->addWidget(library);
        connect(&m_model, &ImageGenerationViewModel::fieldChanged, library, [library](ImageWorkspaceField field) {
            if (field == ImageWorkspaceField::prompt)
                library->textChanged();
        });
    }
    auto *presetSlot = new QWidget(tools);
    presetSlot->setObjectName(QStringLiteral("image-preset-button-slot"));
    m_presetSlot = new QHBoxLayout(presetSlot);
    m_presetSlot->setContentsMargins(0, 0, 0, 0);
    if (m_env.promptLibrary) {
        auto *presets = new ImagePresetButton(*m_env.promptLibrary, m_model, presetSlot);
        presets->setObjectName(QStringLiteral("image-preset-button"));
        m_presetSlot->addWidget(presets);
    }
    toolsRow->addWidget(presetSlot);
    new FittingRowLayout(title, tools, 8, 4, header);
    layout->addWidget(header);
    layout->addWidget(new ImagePromptWriterControls(m_model, section));

    m_prompt = new QPlainTextEdit(section);
    m_prompt->setObjectName(QStringLiteral("image-prompt"));
    m_prompt->setTabChangesFocus(true);
    m_prompt->setMinimumHeight(110);
    m_prompt->setAccessibleName(QStringLiteral("Image prompt"));
    m_prompt->setAccessibleDescription(QStringLiteral("Describe the image to generate"));
    ScaledTextStyleFont::apply(*m_prompt, TextStyle::body);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        if (m_prompt->toPlainText() != m_model.prompt())
            m_model.setPrompt(m_prompt->toPlainText());
    });
    layout->addWidget(m_prompt);
    layout->addWidget(new ImagePromptRewriteStatus(m_model, section));
    return section;
}

QWidget *ImageGenerationView::buildModelSection()
{
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("image-model-section"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    const auto group = [section](QWidget *&holder, const QString &title, int spacing = 6) {
        holder = new QWidget(section);
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing);
        if (!title.isEmpty())
            column->addWidget(heading(title, holder));
        return column;
    };

    QWidget *modelGroup = nullptr;
    QVBoxLayout *model = group(modelGroup, QStringLiteral("Model"));
    ProviderModelPicker::Options options;
    options.accessibilityName = QStringLiteral("Image model");
    options.onSelect = [this](const ModelID &id) { m_model.selectProviderModel(id); };
    options.searchSource = m_env.modelSearch;
    m_picker = new ProviderModelPicker(std::move(options), modelGroup);
    m_picker->setObjectName(QStringLiteral("image-model-picker"));
    m_picker->setAccessibleName(QStringLiteral("Image model"));
    m_picker->setToolTip(QStringLiteral("Choose a provider and image model, or search Runware and Hugging Face"));
    model->addWidget(m_picker);
    m_localPicker = new QComboBox(modelGroup);
    m_localPicker->setObjectName(QStringLiteral("image-local-model-picker"));
    m_localPicker->setAccessibleName(QStringLiteral("Model"));
    connect(m_localPicker, &QComboBox::activated, this, [this](int index) {
        m_model.setSelectedModelID(m_localPicker->itemData(index).toString());
        m_model.applyModelDefaults();
    });
    model->addWidget(m_localPicker);

    m_downloadNote = new QWidget(modelGroup);
    m_downloadNote->setObjectName(QStringLiteral("image-download-note"));
    {
        auto *row = new QHBoxLayout(m_downloadNote);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_downloadNoteBusy = busyBar(m_downloadNote);
        m_downloadNoteBusy->setMaximumWidth(40);
        m_downloadNoteText = note(m_downloadNote, TextStyle::caption);
        m_dismissDownload = new QPushButton(QStringLiteral("Dismiss"), m_downloadNote);
        connect(m_dismissDownload, &QPushButton::clicked, this, [this] { m_model.dismissUnresolvedDownload(); });
        row->addWidget(m_downloadNoteBusy);
        row->addWidget(m_downloadNoteText, 1);
        row->addWidget(m_dismissDownload, 0, Qt::AlignTop);
    }
    model->addWidget(m_downloadNote);
    layout->addWidget(modelGroup);

    m_readinessRow = new QWidget(section);
    m_readinessRow->setObjectName(QStringLiteral("image-model-readiness"));
    {
        auto *row = new QHBoxLayout(m_readinessRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_readinessIcon = iconLabel(m_readinessRow);
        m_readinessText = note(m_readinessRow, TextStyle::caption);
        row->addWidget(m_readinessIcon, 0, Qt::AlignTop);
        row->addWidget(m_readinessText, 1);
        makeCombinedAccessibleElement(*m_readinessRow);
    }
    layout->addWidget(m_readinessRow);

    m_setupRows = new QWidget(section);
    m_setupRows->setObjectName(QStringLiteral("image-local-setup"));
    {
        auto *rows = new QVBoxLayout(m_setupRows);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        m_setupExplanation = note(m_setupRows, TextStyle::caption2, QStringLiteral("image-setup-explanation"));
        m_setupProgressRow = new QWidget(m_setupRows);
        auto *progress = new QHBoxLayout(m_setupProgressRow);
        progress->setContentsMargins(0, 0, 0, 0);
        progress->setSpacing(8);
        auto *spinner = busyBar(m_setupProgressRow);
        spinner->setMaximumWidth(40);
        m_setupProgressText = note(m_setupProgressRow, TextStyle::caption);
        progress->addWidget(spinner);
        progress->addWidget(m_setupProgressText, 1);
        makeCombinedAccessibleElement(*m_setupProgressRow);
        m_downloadButton = new QPushButton(m_setupRows);
        m_downloadButton->setObjectName(QStringLiteral("image-download-model"));
        m_downloadButton->setAccessibleDescription(
            QStringLiteral("Downloads this model’s weights to the selected image-model folder. Generation stays off "
                           "until they are ready."));
        connect(m_downloadButton, &QPushButton::clicked, this, [this] {
            if (const auto presentation = localSetupPresentation(); presentation && presentation->action)
                performSetupAction(*presentation->action);
        });
        m_setupWaiting = note(m_setupRows, TextStyle::caption2, QStringLiteral("image-setup-waiting"));
        m_setupFailure = new QLabel(m_setupRows);
        m_setupFailure->setObjectName(QStringLiteral("image-setup-failure"));
        m_setupFailure->setWordWrap(true);
        m_setupFailure->setTextFormat(Qt::PlainText);
        m_setupFailure->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        ScaledTextStyleFont::apply(*m_setupFailure, TextStyle::caption);
        QPalette p = m_setupFailure->palette();
        p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
        m_setupFailure->setPalette(p);
        for (QWidget *w : std::initializer_list<QWidget *>{m_setupExplanation, m_setupProgressRow, m_downloadButton,
                                                           m_setupWaiting, m_setupFailure})
            rows->addWidget(w);
    }
    layout->addWidget(m_setupRows);

    m_modelNote = note(section, TextStyle::caption2, QStringLiteral("image-model-note"));
    layout->addWidget(m_modelNote);

    // Size, quality and steps side by side where they fit, else under each other.
    auto *settingsRowHolder = new QWidget(section);
    auto *settingsRow = new FlowLayout(settingsRowHolder, 14, 14);
    settingsRow->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *size = group(m_sizeGroup, QStringLiteral("Size"));
    m_size = new QComboBox(m_sizeGroup);
    m_size->setObjectName(QStringLiteral("image-size"));
    m_size->setAccessibleName(QStringLiteral("Image size"));
    m_size->setAccessibleDescription(QStringLiteral("Selects the dimensions of generated images"));
    // The sizes change with the model: the box keeps to its longest one, not to the first list.
    m_size->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_size, &QComboBox::activated, this,
            [this](int index) { m_model.setSize(m_size->itemData(index).toString()); });
    size->addWidget(m_size);
    QVBoxLayout *quality = group(m_qualityGroup, QStringLiteral("Quality"));
    m_quality = new QComboBox(m_qualityGroup);
    m_quality->setObjectName(QStringLiteral("image-quality"));
    m_quality->setAccessibleName(QStringLiteral("Image quality"));
    m_quality->setAccessibleDescription(QStringLiteral("Selects the OpenAI image quality setting"));
    m_quality->addItem(QStringLiteral("Auto"), QString());
    m_quality->addItem(QStringLiteral("Low"), QStringLiteral("low"));
    m_quality->addItem(QStringLiteral("Medium"), QStringLiteral("medium"));
    m_quality->addItem(QStringLiteral("High"), QStringLiteral("high"));
    connect(m_quality, &QComboBox::activated, this, [this](int index) {
        const QString value = m_quality->itemData(index).toString();
        m_model.setQuality(value.isEmpty() ? std::nullopt : std::optional(value));
    });
    quality->addWidget(m_quality);
    QVBoxLayout *steps = group(m_stepsGroup, QStringLiteral("Steps"));
    m_steps = new QSpinBox(m_stepsGroup);
    m_steps->setObjectName(QStringLiteral("image-steps"));
    m_steps->setMaximum(50);
    connect(m_steps, &QSpinBox::valueChanged, this, [this](int value) { m_model.setSteps(value); });
    steps->addWidget(m_steps);
    settingsRow->addWidget(m_sizeGroup);
    settingsRow->addWidget(m_qualityGroup);
    settingsRow->addWidget(m_stepsGroup);
    layout->addWidget(settingsRowHolder);

    QWidget *countGroup = nullptr;
    QVBoxLayout *count = group(countGroup, QStringLiteral("Images"));
    m_imageCount = new QSpinBox(countGroup);
    m_imageCount->setObjectName(QStringLiteral("image-count"));
    m_imageCount->setRange(1, 8);
    ScaledTextStyleFont::apply(*m_imageCount, TextStyle::body, std::nullopt, FontDesign::monospaced);
    connect(m_imageCount, &QSpinBox::valueChanged, this, [this](int value) { m_model.setImageCount(value); });
    m_imageCountNote = note(countGroup, TextStyle::caption, QStringLiteral("image-count-note"));
    count->addWidget(m_imageCount);
    count->addWidget(m_imageCountNote);
    layout->addWidget(countGroup);

    m_guidanceGroup = new QWidget(section);
    {
        auto *column = new QVBoxLayout(m_guidanceGroup);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto *header = new QHBoxLayout;
        header->addWidget(heading(QStringLiteral("Guidance"), m_guidanceGroup));
        header->addStretch(1);
        m_guidanceValue = new QLabel(m_guidanceGroup);
        m_guidanceValue->setObjectName(QStringLiteral("image-guidance-value"));
        ScaledTextStyleFont::apply(*m_guidanceValue, TextStyle::caption, std::nullopt, FontDesign::monospaced);
        m_guidanceValue->setForegroundRole(QPalette::PlaceholderText);
        header->addWidget(m_guidanceValue);
        column->addLayout(header);
        // Half steps from 1.0 to 12.0.
        m_guidance = new QSlider(Qt::Horizontal, m_guidanceGroup);
        m_guidance->setObjectName(QStringLiteral("image-guidance"));
        m_guidance->setRange(2, 24);
        connect(m_guidance, &QSlider::valueChanged, this, [this](int value) { m_model.setGuidance(value / 2.0); });
        column->addWidget(m_guidance);
    }
    layout->addWidget(m_guidanceGroup);

    m_negativeGroup = new QWidget(section);
    {
        auto *column = new QVBoxLayout(m_negativeGroup);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        m_negativePresets = new QToolButton(m_negativeGroup);
        m_negativePresets->setObjectName(QStringLiteral("negative-prompt-presets"));
        m_negativePresets->setText(QStringLiteral("Add common exclusions"));
        m_negativePresets->setIcon(symbolIcon(QStringLiteral("plus.circle")));
        m_negativePresets->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_negativePresets->setAutoRaise(true);
        m_negativePresets->setPopupMode(QToolButton::InstantPopup);
        m_negativePresets->setFocusPolicy(Qt::StrongFocus);
        ScaledTextStyleFont::apply(*m_negativePresets, TextStyle::caption);
        auto *menu = new QMenu(m_negativePresets);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            for (const NegativePromptPreset &preset : negativePromptPresets()) {
                menu->addAction(preset.title, this, [this, text = preset.text] {
                    m_model.setNegativePrompt(mergedNegativePrompt(m_model.negativePrompt(), text));
                });
            }
            if (!m_model.negativePrompt().isEmpty()) {
                menu->addSeparator();
                menu->addAction(QStringLiteral("Clear"), this, [this] { m_model.setNegativePrompt(QString()); });
            }
        });
        m_negativePresets->setMenu(menu);
        // In a narrow column the presets go under the heading; a wide row would make every
        // wrapping text of the column measure its height at the wrong width.
        auto *header = new QWidget(m_negativeGroup);
        new FittingRowLayout(heading(QStringLiteral("Negative prompt"), header), m_negativePresets, 8, 4, header);
        column->addWidget(header);
        m_negative = new QPlainTextEdit(m_negativeGroup);
        m_negative->setObjectName(QStringLiteral("image-negative-prompt"));
        m_negative->setPlaceholderText(QStringLiteral("Optional details to avoid"));
        m_negative->setTabChangesFocus(true);
        m_negative->setAccessibleName(QStringLiteral("Negative prompt"));
        m_negative->setAccessibleDescription(QStringLiteral("Describes details to avoid in generated images"));
        const int line = m_negative->fontMetrics().lineSpacing();
        m_negative->setMinimumHeight(2 * line + 12);
        m_negative->setMaximumHeight(4 * line + 12);
        connect(m_negative, &QPlainTextEdit::textChanged, this, [this] {
            if (m_negative->toPlainText() != m_model.negativePrompt())
                m_model.setNegativePrompt(m_negative->toPlainText());
        });
        column->addWidget(m_negative);
    }
    layout->addWidget(m_negativeGroup);

    m_qwenNote = note(section, TextStyle::caption2, QStringLiteral("image-qwen-note"));
    m_qwenNote->setText(qwenNote());
    layout->addWidget(m_qwenNote);
    layout->addWidget(new ImageReferenceImagesSection(m_model, writingAidLoader(), writingAidChooser(m_env), section));

    QWidget *seedGroup = nullptr;
    QVBoxLayout *seed = group(seedGroup, QStringLiteral("Seed"));
    auto *seedRow = new QWidget(seedGroup);
    m_seed = new QLineEdit(seedRow);
    m_seed->setObjectName(QStringLiteral("image-seed"));
    m_seed->setPlaceholderText(QStringLiteral("Random"));
    m_seed->setAccessibleName(QStringLiteral("Generation seed"));
    m_seed->setAccessibleDescription(QStringLiteral("Leave this empty to give every image in a batch its own random "
                                                    "seed. A number starts a repeatable sequence."));
    connect(m_seed, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setSeed(text); });
    auto *dice = new WrappingPushButton(seedRow);
    dice->setFlat(true);
    dice->setAutoDefault(false);
    dice->setObjectName(QStringLiteral("image-random-seed"));
    dice->setIcon(symbolIcon(QStringLiteral("dice")));
    dice->setText(QStringLiteral("Use Random Seed"));
    dice->setToolTip(QStringLiteral("Use a random seed"));
    dice->setAccessibleName(QStringLiteral("Use random seed"));
    dice->setAccessibleDescription(QStringLiteral("Clears the seed so the next generation chooses one randomly"));
    dice->setFocusPolicy(Qt::StrongFocus);
    connect(dice, &QToolButton::clicked, this, [this] { m_model.setSeed(QString()); });
    // The button goes under the field when both do not fit the column.
    new FittingRowLayout(m_seed, dice, 6, 6, seedRow);
    seed->addWidget(seedRow);
    const QString invalid = QStringLiteral("Use a whole number from 0 through 4,294,967,295, or leave this empty.");
    m_seedInvalid = note(seedGroup, TextStyle::caption, QStringLiteral("image-seed-invalid"));
    m_seedInvalid->setText(invalid);
    m_seedInvalid->setAccessibleName(QStringLiteral("Invalid generation seed. ") + invalid);
    QPalette p = m_seedInvalid->palette();
    p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_seedInvalid->setPalette(p);
    m_seedInvalid->setForegroundRole(QPalette::WindowText);
    seed->addWidget(m_seedInvalid);
    layout->addWidget(seedGroup);
    return section;
}

void ImageGenerationView::refreshPrompt()
{
    if (m_prompt->toPlainText() != m_model.prompt()) {
        const QSignalBlocker blocker(m_prompt);
        m_prompt->setPlainText(m_model.prompt());
        m_prompt->moveCursor(QTextCursor::End);
    }
    m_prompt->setEnabled(!m_model.isEnhancingPrompt());
    const std::optional<QString> &error = m_model.errorMessage();
    m_errorBanner->setVisible(error.has_value());
    if (error) {
        setText(*m_errorBanner, QStringLiteral("⚠ ") + *error);
        setName(*m_errorBanner, QStringLiteral("Image generation error: ") + *error);
    }
}

void ImageGenerationView::refreshModelSection()
{
    const bool providerForm = !m_model.providerModels().isEmpty() || !m_model.providerAvailability().isEmpty();
    m_picker->setVisible(providerForm);
    m_localPicker->setVisible(!providerForm);
    if (providerForm) {
        m_picker->setModels(m_model.providerModels());
        m_picker->setAvailability(m_model.providerAvailability());
        m_picker->setSelectedModelID(m_model.selectedProviderModelID());
        m_picker->setLocalIsAvailable(m_kelvoIsAvailable);
    } else {
        const QSignalBlocker blocker(m_localPicker);
        QStringList ids;
        for (const ImageModel &model : m_model.models())
            ids.append(model.id);
        QStringList shown;
        for (int i = 0; i < m_localPicker->count(); ++i)
            shown.append(m_localPicker->itemData(i).toString());
        if (shown != ids) {
            m_localPicker->clear();
            for (const ImageModel &model : m_model.models())
                m_localPicker->addItem(model.label, model.id);
        }
        m_localPicker->setCurrentIndex(ids.indexOf(m_model.selectedModelID()));
    }

    const std::optional<DownloadNote> download =
        providerForm
            ? downloadNote(m_model.browserDownload(), m_model.unresolvedDownloadedModelID(), m_download,
                           m_model.browserDownload() && m_model.downloadKeepsDefault(*m_model.browserDownload()))
            : std::nullopt;
    m_downloadNote->setVisible(download.has_value());
    if (download) {
        const bool warning = download->kind == DownloadNote::Kind::warning;
        setText(*m_downloadNoteText, (warning ? QStringLiteral("⚠ ") : QString()) + download->text);
        m_downloadNoteText->setForegroundRole(warning ? QPalette::WindowText : QPalette::PlaceholderText);
        m_downloadNoteBusy->setVisible(!warning && download->isWorking);
        m_dismissDownload->setVisible(warning);
        setName(*m_downloadNote, download->text);
    }

    ReadinessInputs readinessInputs;
    readinessInputs.unavailableMessage = m_model.selectedModelUnavailableMessage();
    readinessInputs.selectedProviderModel = m_model.selectedProviderModel();
    readinessInputs.selectedProviderModelID = m_model.selectedProviderModelID();
    readinessInputs.cacheState = m_model.selectedLocalCacheState();
    readinessInputs.setup = m_model.localModelSetup();
    readinessInputs.kelvoIsAvailable = m_kelvoIsAvailable;
    const Readiness ready = readiness(readinessInputs);
    setSymbol(*m_readinessIcon, ready.symbol);
    setText(*m_readinessText, ready.text);
    setName(*m_readinessRow, ready.text);

    const std::optional<LocalImageSetupPresentation> setup = localSetupPresentation();
    m_setupRows->setVisible(setup.has_value());
    if (setup) {
        m_setupExplanation->setVisible(setup->explanation.has_value());
        if (setup->explanation)
            setText(*m_setupExplanation, *setup->explanation);
        const auto *download =
            setup->action ? std::get_if<LocalImageSetupPresentation::Download>(&*setup->action) : nullptr;
        m_setupProgressRow->setVisible(download && setup->progress);
        m_downloadButton->setVisible(download && !setup->progress);
        if (download) {
            if (setup->progress) {
                setText(*m_setupProgressText, *setup->progress);
                setName(*m_setupProgressRow, QStringLiteral("Downloading ") + download->displayName
                                                 + QStringLiteral(". ") + *setup->progress);
            }
            m_downloadButton->setText(LocalImageSetupPresentation::title(*setup->action));
            m_downloadButton->setIcon(symbolIcon(LocalImageSetupPresentation::symbol(*setup->action)));
            m_downloadButton->setEnabled(setup->isActionEnabled);
            const QString verb =
                download->resumes ? QStringLiteral("Resume downloading ") : QStringLiteral("Download ");
            m_downloadButton->setToolTip(download->resumes
                                             ? verb + download->displayName
                                             : verb + download->displayName
                                                   + QStringLiteral(" to the selected image-model folder"));
            setName(*m_downloadButton, verb + download->displayName);
        }
        m_setupWaiting->setVisible(setup->waitingNote.has_value());
        if (setup->waitingNote)
            setText(*m_setupWaiting, *setup->waitingNote);
        m_setupFailure->setVisible(setup->failure.has_value());
        if (setup->failure) {
            setText(*m_setupFailure, QStringLiteral("⚠ ") + *setup->failure);
            setName(*m_setupFailure, QStringLiteral("Download failed: ") + *setup->failure);
        }
    }

    const std::optional<ImageModelOptions> options = selectedOptions();
    const std::optional<QString> modelNoteText = modelNote(selectedLocalModel(), options);
    m_modelNote->setVisible(modelNoteText.has_value());
    if (modelNoteText) {
        setText(*m_modelNote, QStringLiteral("ⓘ ") + *modelNoteText);
        setName(*m_modelNote, QStringLiteral("Model note: ") + *modelNoteText);
    }
}

void ImageGenerationView::refreshSettings()
{
    const std::optional<ImageModelOptions> options = selectedOptions();
    const ImageModel *local = selectedLocalModel();
    {
        const QSignalBlocker blocker(m_size);
        const QStringList sizes = sizeOptions(options, m_model.supportedSizes(), m_model.size());
        QStringList labels;
        for (const QString &size : sizes)
            labels.append(sizeLabel(size, m_model.selectedModelID()));
        QStringList shown;
        for (int i = 0; i < m_size->count(); ++i)
            shown.append(m_size->itemData(i).toString() + QLatin1Char('\n') + m_size->itemText(i));
        QStringList wanted;
        for (qsizetype i = 0; i < sizes.size(); ++i)
            wanted.append(sizes.at(i) + QLatin1Char('\n') + labels.at(i));
        if (shown != wanted) {
            m_size->clear();
            for (qsizetype i = 0; i < sizes.size(); ++i)
                m_size->addItem(labels.at(i), sizes.at(i));
        }
        m_size->setCurrentIndex(sizes.indexOf(m_model.size()));
    }
    // Screen readers speak no value of these controls: the value is part of the name.
    setName(*m_size, QStringLiteral("Image size, ") + m_model.size());
    setName(*m_quality, QStringLiteral("Image quality, ") + qualityName(m_model.quality()));
    setAccessibility(*m_steps, stepsAccessibility(m_model.steps()));
    setAccessibility(*m_imageCount, imageCountAccessibility(m_model.imageCount(), m_imageCount->maximum()));
    setName(*m_seed, QStringLiteral("Generation seed, ")
                         + (m_model.seed().isEmpty() ? QStringLiteral("Random") : m_model.seed()));
    m_qualityGroup->setVisible(m_model.selectedModelSupportsQuality());
    {
        const QSignalBlocker blocker(m_quality);
        const int index = m_quality->findData(m_model.quality().value_or(QString()));
        m_quality->setCurrentIndex(index);
    }
    m_stepsGroup->setVisible(m_model.selectedModelSupportsSteps());
    {
        const QSignalBlocker blocker(m_steps);
        m_steps->setMinimum(int(std::clamp<std::int64_t>(m_model.minimumSteps(), 1, 50)));
        m_steps->setValue(int(m_model.steps()));
    }
    {
        const QSignalBlocker blocker(m_imageCount);
        m_imageCount->setValue(int(m_model.imageCount()));
    }
    const std::optional<QString> countNote =
        imageCountNote(m_model.imageCount(), options, isCloudModel(m_model.selectedProviderModel()), m_model.seed());
    m_imageCountNote->setVisible(countNote.has_value());
    if (countNote)
        setText(*m_imageCountNote, *countNote);

    const bool guidance = showsGuidance(local, options);
    m_guidanceGroup->setVisible(guidance);
    {
        const QSignalBlocker blocker(m_guidance);
        m_guidance->setValue(int(std::lround(m_model.guidance() * 2)));
    }
    const SettingAccessibility guidanceSpoken = guidanceAccessibility(m_model.guidance(), locale());
    setText(*m_guidanceValue, guidanceSpoken.value);
    setAccessibility(*m_guidance, guidanceSpoken);

    const bool negative = m_model.selectedModelSupportsNegativePrompt();
    m_negativeGroup->setVisible(negative);
    if (m_negative->toPlainText() != m_model.negativePrompt()) {
        const QSignalBlocker blocker(m_negative);
        m_negative->setPlainText(m_model.negativePrompt());
        m_negative->moveCursor(QTextCursor::End);
    }
    m_qwenNote->setVisible(showsQwenNote(guidance, negative, m_model.selectedModelID()));

    if (m_seed->text() != m_model.seed())
        m_seed->setText(m_model.seed());
    m_seedInvalid->setVisible(!m_model.isSeedValid());
}

} // namespace tessary
