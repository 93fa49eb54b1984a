/*
 * Shows the reference images of a generation request as numbered rows and lets the user add or
 * remove them. The images live in the view model; this section remembers only how many rows it has
 * built. Adding runs from the chooser through the loader to the model, and removing passes a
 * position to the model. Both become visible when the model's fieldChanged signal leads back to
 * refresh().
 */
#include "ImageReferenceImagesSection.h"

#include "AccessibilityAnnouncement.h"
#include "ImageGenerationViewModel.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "TessaryError.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessary {

// Returns one path, or an empty list when the dialog is cancelled, which the import methods treat
// as nothing to do.
QStringList chooseImageFile(QWidget *parent, const QString &title)
{
    const QString path =
        QFileDialog::getOpenFileName(parent, title, QString(), u"Images (*.png *.jpg *.jpeg *.webp)"_s);
    return path.isEmpty() ? QStringList() : QStringList{path};
}

ImageReferenceImagesSection::ImageReferenceImagesSection(ImageGenerationViewModel &model,
                                                         ReferenceImageFileLoader loader, ImageFileChooser chooser,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_loader(std::move(loader))
    , m_chooser(std::move(chooser))
{
    setObjectName(u"image-reference-images"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(u"Reference images"_s, this);
    ScaledTextStyleFont::apply(*title, TextStyle::caption, QFont::DemiBold);
    title->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(title);
    header->addStretch(1);
    m_add = new QPushButton(u"Add…"_s, this);
    m_add->setObjectName(u"image-reference-add"_s);
    m_add->setAccessibleName(u"Add reference image"_s);
    m_add->setAccessibleDescription(u"Choose a PNG, JPEG, or WebP image"_s);
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_chooser)
            importReferenceImage(m_chooser(this, u"Add Reference Image"_s));
    });
    header->addWidget(m_add);
    layout->addLayout(header);
    m_chips = new QVBoxLayout;
    m_chips->setSpacing(4);
    layout->addLayout(m_chips);
    // Reacts only to fields that affect the rows or the visibility. The selected model can change
    // through its id or through the model list, so both are watched.
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        if (field == ImageWorkspaceField::referenceImages || field == ImageWorkspaceField::selectedProviderModelID
            || field == ImageWorkspaceField::providerModels)
            refresh();
    });
    refresh();
}

void ImageReferenceImagesSection::refresh()
{
    const std::optional<ModelDescriptor> selected = m_model.selectedProviderModel();
    // Hides the section when no model is selected, when the model has no image options, or when it
    // takes no reference images. Images already added stay in the model.
    setVisible(selected && selected->imageOptions && selected->imageOptions->supportsReferenceImages);
    const qsizetype count = m_model.referenceImages().size();
    // Four images are the limit: with three the button still works, with four it is disabled.
    m_add->setEnabled(count < 4);
    // A row shows only its number, not the picture, so an equal count means the rows are already
    // right.
    if (count == m_shownChips)
        return;
    m_shownChips = count;
    // A click on a remove button can lead back here while that click is still being handled, so
    // the old rows are deleted later rather than at once.
    while (QLayoutItem *item = m_chips->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // Rows are named by position, so removing one renumbers those after it.
    for (qsizetype index = 0; index < count; ++index) {
        const QString number = QString::number(index + 1);
        auto *chip = new QWidget(this);
        chip->setObjectName(u"image-reference-chip"_s);
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new SymbolLabel(u"photo"_s, 16, chip));
        auto *label = new QLabel(u"Reference "_s + number, chip);
        label->setObjectName(u"image-reference-label"_s);
        ScaledTextStyleFont::apply(*label, TextStyle::caption);
        row->addWidget(label);
        row->addStretch(1);
        auto *remove = new QToolButton(chip);
        remove->setObjectName(u"image-reference-remove"_s);
        remove->setAutoRaise(true);
        remove->setIcon(symbolIcon(u"xmark.circle"_s));
        // Without the symbol in the icon theme the button would be blank.
        if (remove->icon().isNull())
            remove->setText(u"✕"_s);
        remove->setAccessibleName(u"Remove reference "_s + number);
        remove->setToolTip(u"Remove reference "_s + number);
        remove->setAccessibleDescription(u"Removes this image from the generation request"_s);
        // The captured index stays right because each change of the count rebuilds the rows. After
        // removing index 1 of three, the former third row is recreated with index 1.
        connect(remove, &QToolButton::clicked, this, [this, index] { m_model.removeReferenceImage(index); });
        row->addWidget(remove);
        m_chips->addWidget(chip);
    }
}

void ImageReferenceImagesSection::importReferenceImage(const QStringList &paths,
                                                       const std::optional<QString> &importerError)
{
    // Reports a failure twice, as the model's error message and as an announcement for assistive
    // technology.
    const auto refuse = [this](const QString &message) {
        m_model.showErrorMessage(message);
        AccessibilityAnnouncement::post(*this, u"Reference image was not added. "_s + message);
    };
    if (importerError) {
        refuse(*importerError);
        return;
    }
    if (paths.isEmpty())
        return;
    // The byte budget is shared by all images. With 3 MB and 2 MB already held, the new file may
    // use the budget less 5 MB.
    qint64 held = 0;
    for (const ImageReference &reference : m_model.referenceImages())
        held += reference.data.size();
    ImageReference loaded;
    try {
        loaded = m_loader.load(paths.first(), referenceByteBudget - held);
    } catch (...) {
        // The error leaves before the model is asked to add anything, so the existing images are
        // unchanged.
        refuse(errorMessage(std::current_exception()));
        return;
    }
    // The model can still turn down an image that loaded well, so the announcement depends on its
    // answer.
    const bool added = m_model.addReferenceImage(loaded.data, loaded.mimeType);
    AccessibilityAnnouncement::post(*this, added ? u"Reference image added"_s : u"Reference image was not added"_s);
}

} // namespace tessary
