// Selecting, saving and deleting the shown images of a gallery.
#include "GallerySelectionControls.h"

#include "AccessibleText.h"

#include "AccessibilityAnnouncement.h"
#include "ConfirmationBox.h"
#include "FittingRowLayout.h"
#include "FlowLayout.h"
#include "GalleryUpscaleControls.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

QToolButton *selectionButton(QWidget *parent, const QString &objectName, const QString &symbol, const QString &title)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(symbolIcon(symbol));
    button->setText(title);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    // Its symbol grows with the text, as a push button's does.
    button->setProperty("tessaryIconFollowsText", true);
    return button;
}

} // namespace

GallerySelectionControls *GallerySelectionControls::addTo(QVBoxLayout &column, int sideMargin, Actions actions,
                                                          QWidget *parent)
{
    auto *controls = new GallerySelectionControls(std::move(actions), parent);
    auto *box = new QVBoxLayout;
    box->setContentsMargins(sideMargin, 8, sideMargin, 8);
    box->addWidget(controls);
    column.addLayout(box);
    return controls;
}

GallerySelectionControls::GallerySelectionControls(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("gallery-selection-controls"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The buttons wrap onto more lines and the count goes below them when the bar is narrow or
    // the text large, rather than overlap.
    auto *row = new QWidget(this);
    auto *buttons = new QWidget(row);
    auto *buttonFlow = new FlowLayout(buttons, 10, 4);
    m_selectAll = new QPushButton(QStringLiteral("Select All"), buttons);
    m_selectAll->setObjectName(QStringLiteral("gallery-select-all"));
    m_selectAll->setFlat(true);
    m_selectAll->setToolTip(QStringLiteral("Select all shown images (Ctrl+Shift+A)"));
    connect(m_selectAll, &QPushButton::clicked, this, &GallerySelectionControls::selectAll);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), this);
    // Anywhere in the window that shows the bar.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_selectAll->isEnabled())
            selectAll();
    });
    m_deselectAll = new QPushButton(QStringLiteral("Deselect All"), buttons);
    m_deselectAll->setObjectName(QStringLiteral("gallery-deselect-all"));
    m_deselectAll->setFlat(true);
    connect(m_deselectAll, &QPushButton::clicked, this, [this] {
        if (m_actions.setSelection)
            m_actions.setSelection({});
    });
    m_count = new QLabel(row);
    m_count->setObjectName(QStringLiteral("gallery-selection-count"));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*m_count, TextStyle::caption);
    buttonFlow->addWidget(m_selectAll);
    buttonFlow->addWidget(m_deselectAll);
    new FittingRowLayout(buttons, m_count, 10, 4, row);
    column->addWidget(row);

    // Upscaling and the selection's actions share a line while both fit.
    auto *tools = new QWidget(this);
    // Shown also with nothing selected: the menu then disables itself.
    if (m_actions.upscale)
        m_upscale = new GalleryUpscaleControls(*m_actions.upscale, tools);

    m_actionsRow = new QWidget(tools);
    auto *actionsRow = new QHBoxLayout(m_actionsRow);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(12);
    m_export = new GeneratedImageBatchExportActions(m_actions.exportEnvironment, m_actionsRow);
    // Borderless, as every button of the bar.
    for (QToolButton *button : {m_export->saveButton(), m_export->copyButton()}) {
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setProperty("tessaryIconFollowsText", true);
    }
    m_export->setOnSaved([this](const QUuid &id) {
        if (m_actions.privateImageSaved)
            m_actions.privateImageSaved(id);
    });
    m_delete = selectionButton(m_actionsRow, QStringLiteral("gallery-delete-selected"), QStringLiteral("trash"),
                               QStringLiteral("Delete Selected\u2026"));
    m_delete->setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(m_delete, &QToolButton::clicked, this, &GallerySelectionControls::askToDeleteSelected);
    actionsRow->addWidget(m_export);
    actionsRow->addStretch(1);
    actionsRow->addWidget(m_delete);
    if (m_upscale) {
        new FittingRowLayout(m_upscale, m_actionsRow, 16, 8, tools);
    } else {
        auto *only = new QVBoxLayout(tools);
        only->setContentsMargins(0, 0, 0, 0);
        only->addWidget(m_actionsRow);
    }
    column->addWidget(tools);
    setState({}, {}, false);
}

void GallerySelectionControls::setState(const GallerySelection &selection, const QList<GeneratedImage> &visible,
                                        bool isFiltered)
{
    m_selection = selection;
    m_visible = visible;
    const QList<GeneratedImage> chosen = selectedShown();
    const qsizetype selected = chosen.size();
    m_selectAll->setText(isFiltered ? QStringLiteral("Select All Shown") : QStringLiteral("Select All"));
    m_selectAll->setEnabled(!visible.isEmpty() && selected < visible.size());
    m_deselectAll->setVisible(selected > 0);
    m_count->setText(QString::number(selected) + QStringLiteral(" selected"));
    m_actionsRow->setVisible(selected > 0);
    if (m_upscale) {
        QSet<QUuid> ids;
        for (const GeneratedImage &image : chosen)
            ids.insert(image.id);
        m_upscale->setSelected(ids);
    }
    m_export->setImages(chosen);
    const QString count = QString::number(selected);
    m_delete->setToolTip(QStringLiteral("Delete the ") + count + QStringLiteral(" selected images from this gallery"));
    accessibleText::setName(*m_delete, QStringLiteral("Delete ") + count + QStringLiteral(" selected images"));
}

QList<GeneratedImage> GallerySelectionControls::selectedShown() const
{
    QList<GeneratedImage> shown;
    // Nothing chosen: no pass over thousands of shown images.
    if (m_selection.ids.isEmpty())
        return shown;
    for (const GeneratedImage &image : m_visible) {
        if (m_selection.ids.contains(image.id))
            shown.append(image);
    }
    return shown;
}

void GallerySelectionControls::selectAll()
{
    GallerySelection all;
    for (const GeneratedImage &image : std::as_const(m_visible))
        all.ids.insert(image.id);
    if (m_actions.setSelection)
        m_actions.setSelection(all);
}

void GallerySelectionControls::askToDeleteSelected()
{
    m_pending.clear();
    for (const GeneratedImage &image : selectedShown())
        m_pending.insert(image.id);
    if (m_pending.isEmpty())
        return;
    delete m_confirmation;
    m_confirmation = openConfirmationBox(
        this,
        {.title = QStringLiteral("Delete %1 Selected Images?").arg(m_pending.size()),
         .message = QStringLiteral("This removes the selected images and their settings from the gallery. Copies "
                                   "saved elsewhere are kept."),
         .confirmLabel = QStringLiteral("Delete")},
        [this] { confirmDeletion(); });
}

void GallerySelectionControls::confirmDeletion()
{
    const QSet<QUuid> ids = m_pending;
    if (m_actions.remove)
        m_actions.remove(ids);
    if (m_actions.setSelection)
        m_actions.setSelection({});
    AccessibilityAnnouncement::post(*this, QStringLiteral("Selected images deleted from the gallery"));
}

} // namespace tessary
