/*
 * Lets the user save the image form as a named preset and put a saved one back. The button opens a
 * popover whose rows are rebuilt from the library's document, sorted by use; each row gets an
 * apply and a delete button that carry just the preset's id. Saving takes the form's state from
 * the view model and gives it to the library, while applying goes the other way, from the library
 * to the view model. The popover holds no presets of its own: it reaches both through the button.
 */
#include "ImagePresetButton.h"

#include "ButtonKeyboardActivation.h"
#include "ImageGenerationViewModel.h"
#include "LibraryPopoverParts.h"
#include "PromptLibraryStore.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace tessary {

namespace {

const QString buttonTitle = QStringLiteral("Generation Presets");

// A preset's apply button: its name on one line, then its model in the caption style, each
// cut with an ellipsis.
class PresetApplyButton final : public QAbstractButton {
public:
    // Copies the two texts it shows, so the button does not depend on the preset after
    // construction.
    PresetApplyButton(const ImageGenerationPreset &preset, QWidget *parent)
        : QAbstractButton(parent)
        , m_name(preset.name)
        , m_model(ImagePresetButton::modelLine(preset))
    {
        setObjectName(QStringLiteral("image-preset-apply"));
        // The label and its value, as a screen reader reads a button.
        setAccessibleName(m_name + QStringLiteral(", ") + m_model);
        setAccessibleDescription(QStringLiteral("Applies this preset to the image form"));
        setToolTip(m_name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ScaledTextStyleFont::apply(*this, TextStyle::body);
    }

    const QString &modelText() const { return m_model; }

    QSize sizeHint() const override
    {
        // The height is the body line, a gap of 2 and the caption line: lines of 17 and 13 pixels
        // give 32. paintEvent() places the second line by the same sum, so a change to the gap
        // belongs in both. The vertical policy is Fixed, so a wrong sum would cut the caption.
        return QSize(200, fontMetrics().height() + 2 + QFontMetrics(captionFont()).height());
    }
    // Narrower than the hint is fine because both lines are elided to the real width; the height
    // has no such slack.
    QSize minimumSizeHint() const override { return QSize(80, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(QRect(0, 0, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(m_name, Qt::ElideRight, width()));
        const QFont caption = captionFont();
        const QFontMetrics captionMetrics(caption);
        painter.setFont(caption);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(QRect(0, metrics.height() + 2, width(), captionMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, captionMetrics.elidedText(m_model, Qt::ElideRight, width()));
        libraryPopover::paintFocusFrame(painter, *this);
    }

private:
    // Asked for anew on each use instead of being stored, so measuring and painting follow the
    // button's current font.
    QFont captionFont() const { return libraryPopover::captionFont(*this); }

    QString m_name;
    QString m_model;
};

} // namespace

// Takes the list by value and sorts that copy, leaving the library's stored order alone. With use
// counts 3, 1 and 3, the third updated after the first, the result is third, first, second.
QList<ImageGenerationPreset> ImagePresetButton::displayOrder(QList<ImageGenerationPreset> presets)
{
    std::stable_sort(presets.begin(), presets.end(),
                     [](const ImageGenerationPreset &a, const ImageGenerationPreset &b) {
                         if (a.useCount != b.useCount)
                             return a.useCount > b.useCount;
                         // The operands are swapped to put the later time first. Equal times give
                         // false both ways, so the stable sort keeps those presets in stored
                         // order.
                         return b.updatedAt < a.updatedAt;
                     });
    return presets;
}

QString ImagePresetButton::modelLine(const ImageGenerationPreset &preset)
{
    if (!preset.modelID)
        return QStringLiteral("Current model");
    return displayName(preset.modelID->providerID()) + QStringLiteral(" · ") + preset.modelID->modelIdentifier();
}

ImagePresetButton::ImagePresetButton(PromptLibraryStore &library, ImageGenerationViewModel &model, QWidget *parent)
    : SavedItemButton(library, parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("image-preset-button"));
    ButtonKeyboardActivation::install();
    QToolButton::setText(buttonTitle);
    QIcon icon = symbolIcon(QStringLiteral("slider.horizontal.3"));
    // The desktop theme's icon is the second choice; if that is missing too, icon stays null and
    // the style below falls back to text.
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("preferences-other-symbolic"));
    setIcon(icon);
    // Without any icon in the theme the title stands in, so the button can still be seen.
    setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setToolTip(buttonTitle);
    setAccessibleName(buttonTitle);
    setAccessibleDescription(QStringLiteral("Save or reuse the current image model and generation settings"));
}

ImagePresetPopover *ImagePresetButton::popover() const
{
    // The unchecked cast relies on makePopover() building an ImagePresetPopover and nothing else;
    // a null pointer stays null. Another popover type there would make this cast undefined
    // behavior.
    return static_cast<ImagePresetPopover *>(presentedPopover());
}

SavedItemPopover *ImagePresetButton::makePopover()
{
    return new ImagePresetPopover(*this);
}

ImagePresetPopover::ImagePresetPopover(ImagePresetButton &button)
    : SavedItemPopover(button, QStringLiteral("image-preset"), QStringLiteral("Image Presets"),
                       QStringLiteral("Private mode: saved presets are read-only."), popoverWidth)
    , m_button(button)
{
    m_explanation =
        libraryPopover::plainText(QStringLiteral("Presets save the model, prompt, size, seed, and compatible controls. "
                                                 "Reference images are never copied into a preset."),
                                  TextStyle::caption, this);
    m_explanation->setObjectName(QStringLiteral("image-preset-explanation"));
    m_explanation->setForegroundRole(QPalette::PlaceholderText);
    column().addWidget(m_explanation);
    finish(QStringLiteral("Preset name"), QStringLiteral("No saved presets yet."));
}

void ImagePresetPopover::save()
{
    // The button's enabled state holds the conditions set by refreshSave(), so a save that arrives
    // by a route other than a click obeys them too.
    if (!saveButton()->isEnabled())
        return;
    const ImageGenerationPreset preset = m_button.model().currentPreset(m_button.proposedName());
    // The name field is emptied only when the library reports success; otherwise the typed name
    // stays for another try.
    if (m_button.library().savePreset(preset))
        m_button.setProposedName(QString());
}

void ImagePresetPopover::apply(const QUuid &id)
{
    // The use is counted first, also when the preset's model turns out to be gone.
    const std::optional<ImageGenerationPreset> preset = m_button.library().usePreset(id);
    // No preset came back for this id, so the form is left untouched and the popover stays open.
    if (!preset)
        return;
    // The view model tells why it could not apply, in the workspace; the popover stays open.
    if (m_button.model().applyPreset(*preset))
        m_button.setPresented(false);
}

void ImagePresetPopover::refreshSave()
{
    // Trimming makes a name of spaces count as empty: "   " leaves the button disabled, " Portrait
    // " enables it.
    saveButton()->setEnabled(!m_button.library().isReadOnly() && !m_button.proposedName().trimmed().isEmpty());
}

// Replaces the whole list instead of patching it, so order, names and the read-only state come
// from one reading of the library.
void ImagePresetPopover::rebuildRows()
{
    const QList<ImageGenerationPreset> presets =
        ImagePresetButton::displayOrder(m_button.library().document().imagePresets);
    const bool readOnly = m_button.library().isReadOnly();
    clearRows();
    for (const ImageGenerationPreset &preset : presets) {
        // The factory borrows the preset by reference, which is valid only while the presets list
        // of this call lives. It must therefore run before this method returns.
        auto *row = new SavedItemRow(
            QStringLiteral("image-preset"), preset.name, readOnly,
            [&preset](QWidget *parent) { return new PresetApplyButton(preset, parent); }, rowsParent());
        // The click handlers outlive the loop and the presets list, so they capture a copy of the
        // id and look the preset up in the library when clicked.
        const QUuid id = preset.id;
        connect(row->itemButton(), &QAbstractButton::clicked, this, [this, id] { apply(id); });
        connect(row->deleteButton(), &QAbstractButton::clicked, this,
                [this, id] { m_button.library().deletePreset(id); });
        addRow(row);
    }
    finishRows(presets.isEmpty(), maximumListHeight);
}

} // namespace tessary
