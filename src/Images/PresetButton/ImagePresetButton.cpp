#include "ImagePresetButton.h"

#include "ButtonKeyboardActivation.h"
#include "ImageGenerationViewModel.h"
#include "LibraryPopoverParts.h"
#include "PimbrelTheme.h"
#include "PopoverWindow.h"
#include "PromptLibraryStore.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

namespace tessary {

namespace {

const QString buttonTitle = QStringLiteral("Generation Presets");

// A preset's apply button: its name on one line, then its model in the caption style, each
// cut with an ellipsis.
class PresetApplyButton final : public QAbstractButton {
public:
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
        return QSize(200, fontMetrics().height() + 2 + QFontMetrics(captionFont()).height());
    }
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
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

private:
    QFont captionFont() const
    {
        const double scale = double(font().pixelSize()) / ScaledTextStyleFont::baseSize(TextStyle::body);
        return ScaledTextStyleFont::font(TextStyle::caption, scale > 0 ? scale : 1.0);
    }

    QString m_name;
    QString m_model;
};

// One preset: the apply button and the delete button on a rounded background, as the prompt
// library's rows.
class PresetRow final : public QWidget {
public:
    PresetRow(const ImageGenerationPreset &preset, bool readOnly, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("image-preset-row"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        m_apply = new PresetApplyButton(preset, this);
        layout->addWidget(m_apply, 1, Qt::AlignVCenter);
        m_delete = new QToolButton(this);
        m_delete->setObjectName(QStringLiteral("image-preset-delete"));
        m_delete->setAutoRaise(true);
        m_delete->setIcon(symbolIcon(QStringLiteral("trash")));
        m_delete->setText(QStringLiteral("Delete ") + preset.name);
        m_delete->setToolTip(m_delete->text());
        m_delete->setAccessibleName(m_delete->text());
        m_delete->setToolButtonStyle(Qt::ToolButtonIconOnly);
        m_delete->setEnabled(!readOnly);
        layout->addWidget(m_delete, 0, Qt::AlignVCenter);
    }

    QAbstractButton *applyButton() const { return m_apply; }
    QAbstractButton *deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        QColor fill = palette().color(QPalette::WindowText);
        // The quaternary tint of the text colour, at 45 %.
        fill.setAlphaF(0.1 * 0.45 * 2);
        painter.fillPath(path, fill);
    }

private:
    PresetApplyButton *m_apply;
    QToolButton *m_delete;
};

} // namespace

QList<ImageGenerationPreset> ImagePresetButton::displayOrder(QList<ImageGenerationPreset> presets)
{
    std::stable_sort(presets.begin(), presets.end(),
                     [](const ImageGenerationPreset &a, const ImageGenerationPreset &b) {
                         if (a.useCount != b.useCount)
                             return a.useCount > b.useCount;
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
    : QToolButton(parent)
    , m_library(library)
    , m_model(model)
{
    setObjectName(QStringLiteral("image-preset-button"));
    ButtonKeyboardActivation::install();
    QToolButton::setText(buttonTitle);
    QIcon icon = symbolIcon(QStringLiteral("slider.horizontal.3"));
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("preferences-other-symbolic"));
    setIcon(icon);
    // Without any icon in the theme the title stands in, so the button can still be seen.
    setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setToolTip(buttonTitle);
    setAccessibleName(buttonTitle);
    setAccessibleDescription(QStringLiteral("Save or reuse the current image model and generation settings"));
    connect(this, &QToolButton::clicked, this, [this] {
        if (PopoverWindow::takeDismissal(*this))
            return;
        // Closed from outside (Escape, another window) it is gone; the click opens it afresh.
        if (m_popover && !m_popover->isVisible())
            setPresented(false);
        setPresented(!isPresented());
    });
    // Private mode beginning or ending empties a half-typed name.
    connect(&library, &PromptLibraryStore::isReadOnlyChanged, this, [this] { setProposedName(QString()); });
}

ImagePresetButton::~ImagePresetButton()
{
    delete m_popover;
}

void ImagePresetButton::setProposedName(const QString &name)
{
    if (m_proposedName == name)
        return;
    m_proposedName = name;
    Q_EMIT proposedNameChanged();
}

void ImagePresetButton::setPresented(bool presented)
{
    if (presented == isPresented())
        return;
    if (!presented) {
        // Deleted later: the pop-up may be closing itself from inside its own event.
        ImagePresetPopover *popover = m_popover;
        m_popover = nullptr;
        popover->hide();
        popover->deleteLater();
        return;
    }
    m_popover = new ImagePresetPopover(*this);
    m_popover->adjustSize();
    placePopover();
    m_popover->nameField()->setFocus(Qt::PopupFocusReason);
    PopoverWindow::open(*m_popover);
}

void ImagePresetButton::placePopover()
{
    if (!m_popover)
        return;
    // Below the button, its arrow's place on the button's bottom edge; above it when the
    // screen ends first, and never past the screen's sides.
    QRect frame(mapToGlobal(QPoint(width() / 2 - m_popover->width() / 2, height())), m_popover->size());
    if (const QScreen *shown = screen()) {
        const QRect available = shown->availableGeometry();
        if (frame.bottom() > available.bottom())
            frame.moveBottom(mapToGlobal(QPoint(0, 0)).y() - 1);
        frame.moveTop(std::max(frame.top(), available.top()));
        frame.moveLeft(
            std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
    }
    m_popover->move(frame.topLeft());
}

ImagePresetPopover::ImagePresetPopover(ImagePresetButton &button)
    : QFrame(&button)
    , m_button(button)
{
    const QString title = QStringLiteral("Image Presets");
    PopoverWindow::configure(*this, button, title);
    setObjectName(QStringLiteral("image-preset-popover"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(popoverWidth);
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    m_title = libraryPopover::plainText(title, TextStyle::headline, this);
    m_title->setObjectName(QStringLiteral("image-preset-title"));
    layout->addWidget(m_title);

    m_readOnlyNote = libraryPopover::plainText(QStringLiteral("Private mode: saved presets are read-only."),
                                               TextStyle::caption, this);
    m_readOnlyNote->setObjectName(QStringLiteral("image-preset-read-only-note"));
    m_readOnlyNote->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_readOnlyNote);

    m_explanation =
        libraryPopover::plainText(QStringLiteral("Presets save the model, prompt, size, seed, and compatible controls. "
                                                 "Reference images are never copied into a preset."),
                                  TextStyle::caption, this);
    m_explanation->setObjectName(QStringLiteral("image-preset-explanation"));
    m_explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_explanation);

    const libraryPopover::Parts parts =
        libraryPopover::addParts(*this, *layout, QStringLiteral("image-preset"), QStringLiteral("Preset name"),
                                 QStringLiteral("No saved presets yet."));
    m_name = parts.name;
    m_name->setText(button.proposedName());
    m_save = parts.save;
    m_empty = parts.empty;
    m_list = parts.list;
    m_rows = parts.rows;
    m_rowsLayout = parts.rowsLayout;
    m_errorRow = parts.errorRow;
    m_errorIcon = parts.errorIcon;
    m_error = parts.error;

    connect(m_name, &QLineEdit::textEdited, &button, &ImagePresetButton::setProposedName);
    connect(&button, &ImagePresetButton::proposedNameChanged, this, [this] {
        if (m_name->text() != m_button.proposedName())
            m_name->setText(m_button.proposedName());
        refreshSave();
    });
    // Return in the name field does not save.
    connect(m_save, &QPushButton::clicked, this, &ImagePresetPopover::save);
    PromptLibraryStore &library = button.library();
    connect(&library, &PromptLibraryStore::documentChanged, this, &ImagePresetPopover::refresh);
    connect(&library, &PromptLibraryStore::isReadOnlyChanged, this, &ImagePresetPopover::refresh);
    connect(&library, &PromptLibraryStore::errorMessageChanged, this, &ImagePresetPopover::refresh);
    refresh();
}

QList<QAbstractButton *> ImagePresetPopover::applyButtons() const
{
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto *row = dynamic_cast<PresetRow *>(m_rowsLayout->itemAt(i)->widget()))
            buttons << row->applyButton();
    }
    return buttons;
}

QList<QAbstractButton *> ImagePresetPopover::deleteButtons() const
{
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto *row = dynamic_cast<PresetRow *>(m_rowsLayout->itemAt(i)->widget()))
            buttons << row->deleteButton();
    }
    return buttons;
}

void ImagePresetPopover::save()
{
    if (!m_save->isEnabled())
        return;
    const ImageGenerationPreset preset = m_button.model().currentPreset(m_button.proposedName());
    if (m_button.library().savePreset(preset))
        m_button.setProposedName(QString());
}

void ImagePresetPopover::apply(const QUuid &id)
{
    // The use is counted first, also when the preset's model turns out to be gone.
    const std::optional<ImageGenerationPreset> preset = m_button.library().usePreset(id);
    if (!preset)
        return;
    // The view model tells why it could not apply, in the workspace; the popover stays open.
    if (m_button.model().applyPreset(*preset))
        m_button.setPresented(false);
}

void ImagePresetPopover::refreshSave()
{
    m_save->setEnabled(!m_button.library().isReadOnly() && !m_button.proposedName().trimmed().isEmpty());
}

void ImagePresetPopover::refresh()
{
    PromptLibraryStore &library = m_button.library();
    const bool readOnly = library.isReadOnly();
    m_readOnlyNote->setVisible(readOnly);
    m_name->setEnabled(!readOnly);
    refreshSave();
    rebuildRows();
    const std::optional<QString> &error = library.errorMessage();
    m_errorRow->setVisible(error.has_value());
    if (error) {
        const QColor red = libraryPopover::errorRed(palette());
        QPalette errorPalette = m_error->palette();
        errorPalette.setColor(QPalette::WindowText, red);
        m_error->setPalette(errorPalette);
        m_error->setText(*error);
        const int side = m_error->fontMetrics().height();
        QPixmap symbol =
            symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(QSize(side, side), devicePixelRatioF());
        if (!symbol.isNull()) {
            QPainter tint(&symbol);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRect(QPoint(0, 0), symbol.size()), red);
        }
        m_errorIcon->setPixmap(symbol);
    }
    adjustSize();
    // A list that grew or shrank keeps the popover where it fits.
    m_button.placePopover();
}

void ImagePresetPopover::rebuildRows()
{
    const QList<ImageGenerationPreset> presets =
        ImagePresetButton::displayOrder(m_button.library().document().imagePresets);
    const bool readOnly = m_button.library().isReadOnly();
    // Later: the list may change from inside a click on one of its own rows.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const ImageGenerationPreset &preset : presets) {
        auto *row = new PresetRow(preset, readOnly, m_rows);
        const QUuid id = preset.id;
        connect(row->applyButton(), &QAbstractButton::clicked, this, [this, id] { apply(id); });
        connect(row->deleteButton(), &QAbstractButton::clicked, this,
                [this, id] { m_button.library().deletePreset(id); });
        m_rowsLayout->addWidget(row);
        // Shown now, not when the layout gets to it: the list's height is measured below.
        row->show();
    }
    m_rowsLayout->addStretch(1);
    m_empty->setVisible(presets.isEmpty());
    m_list->setVisible(!presets.isEmpty());
    m_rows->adjustSize();
    m_list->setFixedHeight(qMin(maximumListHeight, m_rows->sizeHint().height()));
}

void ImagePresetPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Closed by a click outside or Escape: the button is no longer presenting it.
    if (m_button.popover() == this)
        QMetaObject::invokeMethod(
            &m_button,
            [button = QPointer<ImagePresetButton>(&m_button)] {
                if (button && button->popover() && !button->popover()->isVisible())
                    button->setPresented(false);
            },
            Qt::QueuedConnection);
}

} // namespace tessary
