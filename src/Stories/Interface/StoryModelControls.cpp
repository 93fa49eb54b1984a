#include "StoryModelControls.h"

#include "PimbrelTheme.h"
#include "ProviderModelPicker.h"
#include "ScaledTextStyleFont.h"
#include "StoryTintedPanel.h"
#include "StoryWorkspaceCoordinating.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

using namespace Qt::StringLiterals;

namespace tessary {

StoryModelPicker::StoryModelPicker(StoryWorkspaceCoordinating &model, StoryModelRole role, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_role(role)
{
    ProviderModelPicker::Options options;
    options.accessibilityName = accessibilityName(role);
    options.onSelect = [this](const ModelID &chosen) {
        if (m_role == StoryModelRole::narrator)
            m_model.selectNarratorModel(chosen);
        else
            m_model.selectImageModel(chosen);
    };
    m_picker = new ProviderModelPicker(std::move(options), this);
    // The picker's button takes the focus for it, so labels and the Tab order can name this.
    if (auto *button = m_picker->findChild<QPushButton *>(u"provider-model-picker"_s))
        setFocusProxy(button);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(m_picker);
    setMinimumHeight(36);
    connect(&m_model, &StoryWorkspaceCoordinating::changed, this, &StoryModelPicker::refresh);
    refresh();
}

QString StoryModelPicker::accessibilityName(StoryModelRole role)
{
    return role == StoryModelRole::narrator ? u"Story narrator model"_s : u"Story image model"_s;
}

void StoryModelPicker::refresh()
{
    const bool narrator = m_role == StoryModelRole::narrator;
    m_picker->setLocalIsAvailable(true);
    m_picker->setModels(narrator ? m_model.textModels() : m_model.imageModels());
    m_picker->setAvailability(narrator ? m_model.textAvailability() : m_model.imageAvailability());
    m_picker->setSelectedModelID(narrator ? m_model.selectedTextModelID() : m_model.selectedImageModelID());
}

void StoryModelPicker::paintEvent(QPaintEvent *)
{
    paintTintedPanel(*this, 8);
}

StoryModelControls::StoryModelControls(StoryWorkspaceCoordinating &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(u"story-reader-models"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 12);
    outer->setSpacing(8);

    const auto makeColumn = [this](const QString &heading, StoryModelRole role, const QString &identifier,
                                   StoryModelPicker *&picker) {
        auto *column = new QWidget(this);
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto *label = new QLabel(heading, column);
        label->setTextFormat(Qt::PlainText);
        ScaledTextStyleFont::apply(*label, TextStyle::caption, QFont::DemiBold);
        picker = new StoryModelPicker(m_model, role, column);
        picker->setObjectName(identifier);
        label->setBuddy(picker);
        layout->addWidget(label);
        layout->addWidget(picker);
        return column;
    };
    m_narratorColumn =
        makeColumn(u"Narrator model"_s, StoryModelRole::narrator, u"story-reader-narrator-model"_s, m_narrator);
    m_imageColumn = makeColumn(u"Image model"_s, StoryModelRole::image, u"story-reader-image-model"_s, m_image);

    m_columns = new QBoxLayout(QBoxLayout::LeftToRight);
    m_columns->setSpacing(sideBySideSpacing);
    m_columns->addWidget(m_narratorColumn, 1, Qt::AlignTop);
    m_columns->addWidget(m_imageColumn, 1, Qt::AlignTop);
    outer->addLayout(m_columns);

    m_caption = new QLabel(this);
    m_caption->setObjectName(u"story-model-scope"_s);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_caption, TextStyle::caption);
    setSecondaryTextColor(m_caption);
    outer->addWidget(m_caption);

    connect(&m_model, &StoryWorkspaceCoordinating::changed, this, &StoryModelControls::refresh);
    refresh();
}

bool StoryModelControls::imagesAreOff(const std::optional<StoryDocument> &story)
{
    if (!story)
        return false;
    const JSONValue *illustrates = jsonMember(story->extensions, u"tessaryIllustrates"_s);
    const std::optional<bool> value = illustrates ? illustrates->boolValue() : std::nullopt;
    return value && !*value;
}

QString StoryModelControls::scopeCaption(bool imagesAreOff)
{
    return imagesAreOff
               ? u"Images are off for this story. Model choices apply across Stories; running work keeps its model."_s
               : u"Model choices apply across Stories. Running work keeps its model."_s;
}

void StoryModelControls::refresh()
{
    const QString caption = scopeCaption(imagesAreOff(m_model.selectedStory()));
    if (m_caption->text() != caption)
        m_caption->setText(caption);
}

void StoryModelControls::arrange()
{
    const QMargins margins = contentsMargins() + layout()->contentsMargins();
    const int available = width() - margins.left() - margins.right();
    const int needed = m_narratorColumn->sizeHint().width() + sideBySideSpacing + m_imageColumn->sizeHint().width();
    const bool sideBySide = available >= needed;
    if (sideBySide == m_sideBySide)
        return;
    m_sideBySide = sideBySide;
    m_columns->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_columns->setSpacing(sideBySide ? sideBySideSpacing : stackedSpacing);
    m_columns->setAlignment(m_narratorColumn, sideBySide ? Qt::AlignTop : Qt::Alignment());
    m_columns->setAlignment(m_imageColumn, sideBySide ? Qt::AlignTop : Qt::Alignment());
}

void StoryModelControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

} // namespace tessary
