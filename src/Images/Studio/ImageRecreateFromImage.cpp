/*
 * Drives a collapsible panel that turns a chosen or dropped picture into an editable text prompt.
 * A path from the chooser or the drop zone goes through the loader, and the loaded bytes go to the
 * view model for analysis. Progress, result and error come back by way of the model's fieldChanged
 * signal, on which refresh() sets the panel again from the model's values. Edits and button clicks
 * travel the other way, into the model, and comparisons and signal blockers keep the two
 * directions from feeding each other. The widgets must exist before the first refresh(), which
 * uses them without null checks.
 */
#include "ImageRecreateFromImage.h"

#include "AccessibleText.h"

#include "DetachedTask.h"
#include "ImageGenerationViewModel.h"
#include "ImageWritingAidTexts.h"
#include "ProviderCredentialRow.h"
#include "ProviderDescriptor.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "TessaryError.h"
#include "WordWrapLabel.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The disclosure's title: it wraps, and a click on it toggles the disclosure. Assistive
// technology reaches the arrow, which carries the same title.
class DisclosureTitle final : public WordWrapLabel {
public:
    DisclosureTitle(QAbstractButton &toggle, QWidget *parent)
        : WordWrapLabel(parent)
        , m_toggle(toggle)
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a release inside the title counts, so pressing and then dragging off cancels the
        // click, as on a button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_toggle.toggle();
        WordWrapLabel::mouseReleaseEvent(event);
    }

private:
    // Not owned. It is the arrow button, a child of the same panel, and must be alive whenever a
    // click reaches the title.
    QAbstractButton &m_toggle;
};

// The parent owns the returned label. Plain text format makes markup in an error or a model note
// appear literally instead of being rendered.
WordWrapLabel *recreationNote(QWidget *parent, const QString &objectName, TextStyle style = TextStyle::caption)
{
    auto *label = new WordWrapLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style);
    // A role rather than a fixed colour, so the label follows palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

SymbolLabel *recreationSymbol(QWidget *parent, const QString &symbol)
{
    return new SymbolLabel(symbol, 16, parent);
}

// Moves both widgets into a new row, so showing or hiding the row covers the pair. The symbol is
// aligned to the top to stay beside the first line when the text wraps.
QWidget *symbolRow(QWidget *parent, QLabel *symbol, QWidget *text)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    symbol->setParent(row);
    text->setParent(row);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

RecreationDropZone::RecreationDropZone(QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(u"image-recreation-drop"_s);
    setAcceptDrops(true);
    setFlat(true);
    setAccessibleName(u"Drop or choose an image"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    m_picture = new QLabel(this);
    m_picture->setFixedSize(48, 48);
    m_picture->setAlignment(Qt::AlignCenter);
    row->addWidget(m_picture);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(u"image-recreation-drop-title"_s);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    auto *subtitle = new QLabel(u"The selected vision model writes an editable recreation prompt."_s, this);
    subtitle->setWordWrap(true);
    ScaledTextStyleFont::apply(*subtitle, TextStyle::caption2);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // Shows the placeholder symbol from the start, before an attachment exists.
    setPicture(std::nullopt, {});
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A push button computes its own hint from its text and icon, which are unset here, so the size
// has to come from the layout holding the labels.
QSize RecreationDropZone::sizeHint() const
{
    return layout()->sizeHint();
}

// A minimum width of 0 lets the panel shrink below the natural width of the texts, which then
// wrap.
QSize RecreationDropZone::minimumSizeHint() const
{
    return QSize(0, layout()->minimumSize().height());
}

// The floor of 64 is the 48 pixel picture plus the 8 pixel margins above and below. When narrow
// wrapping makes the layout need 90, the result is 90.
int RecreationDropZone::heightForWidth(int width) const
{
    return std::max(64, layout()->totalHeightForWidth(width));
}

void RecreationDropZone::setTitle(const QString &title)
{
    m_title->setText(title);
    accessibleText::setName(*this, title);
}

void RecreationDropZone::setPicture(const std::optional<QUuid> &id, const QByteArray &data)
{
    // m_hasPicture means that this method has run once, not that a picture exists. The id starts
    // out as nullopt, so without the flag the constructor's call with nullopt would match it and
    // leave the label blank. The id is recorded before decoding, so data that fails to decode is
    // not tried again at each refresh.
    if (m_hasPicture && id == m_pictureID)
        return;
    m_hasPicture = true;
    m_pictureID = id;
    QImage image;
    if (!data.isEmpty() && image.loadFromData(data)) {
        // Scales until the shorter side is 48, then crops from the top left corner: a 200×100
        // image becomes 96×48, and its left 48 columns are kept.
        const QImage square =
            image.scaled(48, 48, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).copy(QRect(0, 0, 48, 48));
        QPixmap rounded(48, 48);
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 48, 48), 7, 7);
        painter.setClipPath(clip);
        painter.drawImage(QPoint(0, 0), square);
        // Ends painting before the pixmap is handed on, since a pixmap should not be copied while
        // a painter is active on it.
        painter.end();
        m_picture->setPixmap(rounded);
        return;
    }
    // Reached for empty data and also for data that cannot be decoded.
    m_picture->setPixmap(symbolIcon(u"photo.badge.plus"_s).pixmap(28, 28));
}

void RecreationDropZone::setTargeted(bool targeted)
{
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
}

void RecreationDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Any URL is accepted here; the file itself is judged on loading. Leaving the event
    // unaccepted, as during an analysis when refresh() disables the zone, means no drop follows.
    if (isEnabled() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setTargeted(true);
    }
}

void RecreationDropZone::dragLeaveEvent(QDragLeaveEvent *)
{
    setTargeted(false);
}

void RecreationDropZone::dropEvent(QDropEvent *event)
{
    // A drop ends the drag without a leave event, so the highlight has to be cleared here as well.
    setTargeted(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    Q_EMIT filesDropped(urls);
}

// Replaces the button's own painting completely, which is why the focus outline is drawn by hand
// at the end. The labels are child widgets and paint themselves on top.
void RecreationDropZone::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor secondary = palette().color(QPalette::PlaceholderText);
    QColor fill = m_targeted ? accent : secondary;
    fill.setAlphaF(m_targeted ? 0.16 : 0.08);
    QColor stroke = m_targeted ? accent : secondary;
    if (!m_targeted)
        stroke.setAlphaF(0.25);
    QPainterPath shape;
    // The half pixel inset puts the 1 pixel outline on whole pixels: an edge at 0.5 covers 0 to 1.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(shape);
    if (hasFocus()) {
        painter.setPen(QPen(accent, 2));
        painter.drawPath(shape);
    }
}

// The model is held by reference and must outlive this widget. Either callback may be empty:
// without the permission callback no offers appear, and without a chooser a click on the drop zone
// does nothing.
ImageRecreateFromImage::ImageRecreateFromImage(ImageGenerationViewModel &model, ReferenceImageFileLoader loader,
                                               VisionProviderPermission allowVisionProvider, ImageFileChooser chooser,
                                               QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_loader(std::move(loader))
    , m_allowVisionProvider(std::move(allowVisionProvider))
    , m_chooser(std::move(chooser))
{
    setObjectName(u"image-recreate-disclosure"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The arrow is the control (named with the title); the title beside it wraps at large text
    // sizes, where a tool button would cut it, and a click on it toggles too.
    auto *header = new QHBoxLayout;
    header->setSpacing(2);
    m_disclosure = new QToolButton(this);
    m_disclosure->setObjectName(u"image-recreate-toggle"_s);
    m_disclosure->setText(u"Recreate from image"_s);
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_disclosure->setArrowType(Qt::RightArrow);
    // Mouse, keyboard and title clicks all change the arrow's checked state, so this one
    // connection handles them all.
    connect(m_disclosure, &QToolButton::toggled, this, &ImageRecreateFromImage::setExpanded);
    auto *title = new DisclosureTitle(*m_disclosure, this);
    title->setText(m_disclosure->text());
    ScaledTextStyleFont::apply(*title, TextStyle::subheadline, QFont::DemiBold);
    header->addWidget(m_disclosure, 0, Qt::AlignTop);
    header->addWidget(title, 1);
    layout->addLayout(header);

    m_content = new QWidget(this);
    m_content->setObjectName(u"image-recreate-content"_s);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 8, 0, 0);
    content->setSpacing(10);

    m_notice = symbolRow(m_content, recreationSymbol(m_content, u"eye.slash"_s),
                         recreationNote(m_content, u"image-vision-notice"_s));
    // Only the row is kept as a member, so the label is found again by its object name. The name
    // must match the one given to recreationNote(), or the lookup returns null.
    m_notice->findChild<QLabel *>(u"image-vision-notice"_s)
        ->setText(u"Enable a vision-capable model in Settings to analyze a reference."_s);
    content->addWidget(m_notice);

    auto *pickerRow = new QWidget(m_content);
    auto *pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto *pickerTitle = new QLabel(u"Analysis model"_s, pickerRow);
    pickerLayout->addWidget(pickerTitle);
    m_picker = new QComboBox(pickerRow);
    m_picker->setObjectName(u"image-vision-picker"_s);
    m_picker->setAccessibleName(u"Analysis model"_s);
    m_picker->setAccessibleDescription(u"Chooses which model describes the reference image"_s);
    // Ignoring the width hint keeps long model names from widening the panel.
    m_picker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    pickerTitle->setBuddy(m_picker);
    pickerLayout->addWidget(m_picker, 1);
    // activated fires only for a choice by the user, so the index that refresh() sets is not
    // written back to the model as a choice.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString raw = m_picker->itemData(index).toString();
        if (!raw.isEmpty())
            m_model.chooseVisionModel(ModelID(raw));
    });
    content->addWidget(pickerRow);
    // Remembers the row on the picker so that refresh() can hide the title and the combo box
    // together.
    m_picker->setProperty("row", QVariant::fromValue<QObject *>(pickerRow));

    m_modelNoteSymbol = recreationSymbol(m_content, u"network"_s);
    m_modelNote = recreationNote(m_content, u"image-vision-model-note"_s);
    m_modelNoteRow = symbolRow(m_content, m_modelNoteSymbol, m_modelNote);
    content->addWidget(m_modelNoteRow);

    m_offers = new QWidget(m_content);
    m_offers->setObjectName(u"image-vision-permission-offers"_s);
    auto *offers = new QVBoxLayout(m_offers);
    offers->setContentsMargins(0, 0, 0, 0);
    offers->setSpacing(4);
    auto *offersTitle = recreationNote(m_offers, QString());
    offersTitle->setText(u"Saved keys that can analyze images"_s);
    offers->addWidget(offersTitle);
    m_offerButtons = new QVBoxLayout;
    m_offerButtons->setSpacing(4);
    offers->addLayout(m_offerButtons);
    content->addWidget(m_offers);

    m_dropZone = new RecreationDropZone(m_content);
    connect(m_dropZone, &QPushButton::clicked, this, [this] {
        if (m_chooser)
            importRecreationImage(m_chooser(this, u"Choose an Image to Recreate"_s));
    });
    connect(m_dropZone, &RecreationDropZone::filesDropped, this,
            [this](const QList<QUrl> &urls) { dropRecreationImage(urls); });
    content->addWidget(m_dropZone);

    m_progress = new QWidget(m_content);
    m_progress->setObjectName(u"image-recreation-progress"_s);
    auto *progress = new QHBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    // An empty range makes the bar a busy indicator, as the analysis reports no percentage here.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(60);
    progress->addWidget(bar);
    auto *progressText = new QLabel(u"Analyzing composition, lighting, and style…"_s, m_progress);
    ScaledTextStyleFont::apply(*progressText, TextStyle::caption);
    progress->addWidget(progressText, 1);
    content->addWidget(m_progress);

    m_result = new QPlainTextEdit(m_content);
    m_result->setObjectName(u"image-recreation-prompt"_s);
    m_result->setAccessibleName(u"Analyzed recreation prompt"_s);
    m_result->setTabChangesFocus(true);
    m_result->setMinimumHeight(90);
    ScaledTextStyleFont::apply(*m_result, TextStyle::caption);
    // Writes to the model only when the texts differ. After a keystroke the model holds the same
    // text as the editor, so the refresh that follows leaves the editor and its cursor alone.
    connect(m_result, &QPlainTextEdit::textChanged, this, [this] {
        if (m_result->toPlainText() != m_model.recreationPrompt())
            m_model.setRecreationPrompt(m_result->toPlainText());
    });
    content->addWidget(m_result);

    m_actions = new QWidget(m_content);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    auto *use = new QPushButton(symbolIcon(u"arrow.up.doc"_s), u"Use as Prompt"_s, m_actions);
    use->setObjectName(u"image-recreation-use"_s);
    use->setDefault(true);
    connect(use, &QPushButton::clicked, this, [this] {
        m_model.useRecreationPrompt();
        Q_EMIT promptFocusRequested();
    });
    actions->addWidget(use);
    actions->addStretch(1);
    auto *clear = new QPushButton(u"Clear"_s, m_actions);
    clear->setObjectName(u"image-recreation-clear"_s);
    clear->setAccessibleName(u"Clear recreation"_s);
    connect(clear, &QPushButton::clicked, this, [this] { m_model.clearRecreationImage(); });
    actions->addWidget(clear);
    content->addWidget(m_actions);

    m_error = recreationNote(m_content, u"image-recreation-error"_s);
    // recreationNote() draws with the placeholder role, so setting the red on WindowText has no
    // effect until the role is switched to it too.
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_error->setPalette(red);
    m_error->setForegroundRole(QPalette::WindowText);
    m_errorRow = symbolRow(m_content, recreationSymbol(m_content, u"exclamationmark.triangle"_s), m_error);
    content->addWidget(m_errorRow);

    layout->addWidget(m_content);
    // Matches the unchecked arrow; no toggled signal has been sent yet that would hide the
    // content.
    m_content->setVisible(false);
    // Connected without a field filter, so refresh() runs for each reported field and has to avoid
    // needless rebuilding.
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, &ImageRecreateFromImage::refresh);
    refresh();
}

bool ImageRecreateFromImage::isExpanded() const
{
    return m_disclosure->isChecked();
}

// Works in two passes when the state differs. With the panel collapsed, setExpanded(true) checks
// the arrow and returns; the toggled signal calls this method again, the states now match, and the
// second call turns the arrow and shows the content. The arrow's checked state is thus the only
// record of whether the panel is open.
void ImageRecreateFromImage::setExpanded(bool expanded)
{
    if (m_disclosure->isChecked() != expanded) {
        m_disclosure->setChecked(expanded);
        return;
    }
    m_disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

void ImageRecreateFromImage::refresh()
{
    const QList<ModelDescriptor> &models = m_model.visionModels();
    const bool hasModels = !models.isEmpty();
    const bool busy = m_model.isAnalyzingRecreationImage();
    const QList<ProviderID> &awaiting = m_model.visionProvidersAwaitingPermission();
    // An empty callback counts as false, so providers are not offered when nothing could grant
    // them permission.
    const bool offersPermission = m_allowVisionProvider && !awaiting.isEmpty();

    // Points to Settings only as a last resort: with no models but one provider to offer, the
    // offer is shown instead.
    m_notice->setVisible(!hasModels && !offersPermission);

    static_cast<QWidget *>(m_picker->property("row").value<QObject *>())->setVisible(hasModels);
    {
        // Keeps the clearing, filling and selecting below from sending index signals; the braces
        // limit the blocker to this block.
        const QSignalBlocker blocker(m_picker);
        QStringList wanted;
        for (const ModelDescriptor &model : models)
            wanted << model.id.rawValue();
        QStringList present;
        for (int i = 0; i < m_picker->count(); ++i)
            present << m_picker->itemData(i).toString();
        // Compares ids and their order, so an unchanged list keeps its items.
        if (wanted != present) {
            m_picker->clear();
            for (const ModelDescriptor &model : models)
                m_picker->addItem(ImageStudio::writingModelLabel(model), model.id.rawValue());
        }
        const QString selected =
            m_model.selectedVisionModelID() ? m_model.selectedVisionModelID()->rawValue() : QString();
        // An id that is not in the list gives index -1, which leaves the combo box without a
        // selection.
        m_picker->setCurrentIndex(m_picker->findData(selected));
    }
    m_picker->setEnabled(!busy);

    const std::optional<ModelDescriptor> vision = m_model.selectedVisionModel();
    m_modelNoteRow->setVisible(hasModels && vision);
    if (vision) {
        const ImageStudio::VisionModelNote note = ImageStudio::visionModelNote(*vision);
        m_modelNote->setText(note.text);
        m_modelNoteSymbol->setSymbol(note.symbol);
    }

    m_offers->setVisible(offersPermission);
    // Rebuilds the buttons only for a changed provider list, so unrelated field changes do not
    // take away a button that has the focus.
    if (awaiting != m_shownOffers) {
        m_shownOffers = awaiting;
        // takeAt() hands over the layout item but not its widget, so each is disposed of
        // separately. deleteLater() keeps a button valid if its own signal is still being handled.
        while (QLayoutItem *item = m_offerButtons->takeAt(0)) {
            if (QWidget *widget = item->widget())
                widget->deleteLater();
            delete item;
        }
        for (ProviderID provider : awaiting) {
            auto *offer = new QPushButton(u"Use "_s + displayName(provider) + u"…"_s, m_offers);
            offer->setObjectName(u"image-vision-permission-offer"_s);
            offer->setAccessibleDescription(u"Asks permission to share images with "_s + displayName(provider)
                                            + u", then uses it for analysis"_s);
            connect(offer, &QPushButton::clicked, this, [this, provider] { askPermission(provider); });
            m_offerButtons->addWidget(offer, 0, Qt::AlignLeft);
        }
    }
    // Stands outside the rebuild because an analysis can start or end while the provider list
    // stays the same.
    for (QPushButton *offer : m_offers->findChildren<QPushButton *>(u"image-vision-permission-offer"_s))
        offer->setEnabled(!busy);

    m_dropZone->setVisible(hasModels);
    m_dropZone->setEnabled(!busy);
    const std::optional<ChatImageAttachment> &image = m_model.recreationImage();
    m_dropZone->setTitle(image ? u"Choose another image"_s : u"Drop or choose an image"_s);
    m_dropZone->setPicture(image ? std::optional(image->id) : std::nullopt, image ? image->data : QByteArray());

    m_progress->setVisible(hasModels && busy);
    // Without models the result is only hidden; its text stays in the model and reappears once a
    // model is available.
    const bool hasResult = hasModels && !m_model.recreationPrompt().isEmpty();
    m_result->setVisible(hasResult);
    m_actions->setVisible(hasResult);
    // setPlainText() resets the cursor and the undo history, so it runs only on a real difference.
    // The blocker stops the new text from being reported back as an edit.
    if (m_result->toPlainText() != m_model.recreationPrompt()) {
        const QSignalBlocker blocker(m_result);
        m_result->setPlainText(m_model.recreationPrompt());
    }
    const std::optional<QString> &error = m_model.recreationAnalysisError();
    m_errorRow->setVisible(hasModels && error);
    if (error)
        m_error->setText(*error);
}

// An importer error takes precedence over the paths. An empty list, as from a cancelled chooser,
// changes nothing, and only the first of several paths is used.
void ImageRecreateFromImage::importRecreationImage(const QStringList &paths,
                                                   const std::optional<QString> &importerError)
{
    if (importerError) {
        m_model.showRecreationAnalysisError(*importerError);
        return;
    }
    if (!paths.isEmpty())
        loadRecreationImage(paths.first());
}

bool ImageRecreateFromImage::dropRecreationImage(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return false;
    // toLocalFile() gives an empty path for a URL that is not a local file, and that path still
    // goes to the loader.
    loadRecreationImage(urls.first().toLocalFile());
    return true;
}

// Reads the file before returning, with a limit of 10 × 1024 × 1024 bytes. A failure becomes the
// panel's error text and no analysis starts.
void ImageRecreateFromImage::loadRecreationImage(const QString &path)
{
    ImageReference loaded;
    try {
        loaded = m_loader.load(path, recreationFileLimit);
    } catch (...) {
        // Everything is caught because this runs inside Qt event handlers, which exceptions must
        // not leave.
        m_model.showRecreationAnalysisError(errorMessage(std::current_exception()));
        return;
    }
    m_model.analyzeRecreationImage(loaded.data, loaded.mimeType);
}

void ImageRecreateFromImage::askPermission(ProviderID provider)
{
    // One alert at a time. The pointer becomes null by itself once the closed box is deleted, and
    // the next offer can then ask.
    if (m_permissionAlert)
        return;
    m_pendingPermission = provider;
    const ProviderCredentialRow::Texts texts = ProviderCredentialRow::dataSharingConsentText(descriptor(provider));
    auto *box = new QMessageBox(QMessageBox::Question, texts.title, texts.title, QMessageBox::NoButton, this);
    box->setObjectName(u"image-vision-permission"_s);
    box->setInformativeText(texts.message);
    QPushButton *allow = box->addButton(u"Allow and Use"_s, QMessageBox::AcceptRole);
    QPushButton *notNow = box->addButton(u"Not Now"_s, QMessageBox::RejectRole);
    // Declining is both the default and the escape choice, so pressing Enter on the fresh alert or
    // closing it with Escape grants nothing.
    box->setDefaultButton(notNow);
    box->setEscapeButton(notNow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The only place where permission is granted. The task is started without waiting for it, and
    // its effect shows when the model reports changed fields.
    connect(allow, &QPushButton::clicked, this, [this, provider] {
        if (m_allowVisionProvider)
            startDetached(m_allowVisionProvider(provider));
    });
    // Any way the alert closes forgets the pending provider; the offer stays listed.
    connect(box, &QMessageBox::finished, this, [this] { m_pendingPermission.reset(); });
    m_permissionAlert = box;
    // Unlike exec(), open() returns at once, so the answer arrives through the connections above,
    // which must be made first.
    box->open();
}

} // namespace tessary
