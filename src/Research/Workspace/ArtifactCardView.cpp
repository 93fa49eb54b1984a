/*
 * Shows one research artifact as a card whose header is always there and whose details exist only
 * while the card is open. setArtifact refreshes the header and rebuilds open details when the
 * content changed; the pin and dismiss buttons merely call the owner's callbacks. Image results
 * pass from consent through a download coroutine and a decode on the thread pool back to the card,
 * with m_imagePhase choosing what updateImageArea shows. Each load has its own attempt id and
 * cancellation token, so a late result from a replaced load is dropped.
 */
#include "ArtifactCardView.h"

#include "AccessibilityAnnouncement.h"
#include "AccessibleValue.h"
#include "AppTextSizeModifier.h"
#include "BackgroundWorkPool.h"
#include "DetachedTask.h"
#include "MessageBoxTitle.h"
#include "RawResultBox.h"
#include "LineCappedLabel.h"
#include "ResearchViewParts.h"
#include "SearchResultView.h"
#include "SymbolIcon.h"
#include "ToolViewStyle.h"
#include "WeatherResultView.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QGridLayout>
#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

namespace tessary {

using namespace researchview;

namespace {

// Sizes in logical pixels; decodedImage multiplies them by the device pixel ratio to get physical
// ones.
constexpr int maximumImageWidth = 320;
constexpr int minimumImageHeight = 100;
constexpr int maximumImageHeight = 240;

QToolButton *plainButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    scaleSymbolWithText(*button);
    return button;
}

// A label with a symbol before it, as one row; the text label carries `objectName`.
QWidget *symbolRow(QWidget *parent, const QString &symbol, const QString &text, const QString &objectName, Tone tone,
                   std::optional<QColor> color = std::nullopt)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *icon = symbolLabel(row, symbol, TextStyle::callout);
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel *label = textLabel(row, text, TextStyle::callout, std::nullopt, tone);
    label->setObjectName(objectName);
    // Replaces just the text colour set by the tone; the symbol beside it keeps its own.
    if (color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *color);
        label->setPalette(palette);
    }
    layout->addWidget(label, 1);
    return row;
}

// The image fitted into the card's frame, decoded off the main thread at no more than the
// size it is shown at.
QImage decodedImage(const QByteArray &bytes, qreal devicePixelRatio)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture, so that a photo taken sideways is shown
    // upright.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const QSize bound(int(maximumImageWidth * devicePixelRatio), int(maximumImageHeight * devicePixelRatio));
    // At a ratio of 2 the bound is 640 x 480, so a 1600 x 400 picture is decoded at 640 x 160.
    // Smaller pictures, and formats that do not report a size in advance, are decoded at full
    // size.
    if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    // Returns a null image when the bytes cannot be decoded; loadImage turns that into the failed
    // phase.
    return reader.read();
}

} // namespace

ArtifactCardView::ArtifactCardView(ResearchArtifact artifact, std::function<void()> onPin,
                                   std::function<void()> onDismiss, ResearchImageLoader imageLoader, QWidget *parent)
    : QFrame(parent)
    , m_artifact(std::move(artifact))
    , m_onPin(std::move(onPin))
    , m_onDismiss(std::move(onDismiss))
    , m_imageLoader(std::move(imageLoader))
{
    setObjectName(QStringLiteral("artifact-card"));
    // Its height follows its width (wrapped texts): capped at the height it would need at its
    // preferred width, a narrower card would be cut off at the bottom.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_layout->setSpacing(0);

    // The title stands between the kind and the buttons while it keeps room for ten characters;
    // below that (a narrow column at a large text size) it takes a line of its own under them.
    auto *header = new QWidget(this);
    m_header = new QGridLayout(header);
    QGridLayout *row = m_header;
    row->setContentsMargins(0, 0, 0, 0);
    row->setHorizontalSpacing(8);
    row->setVerticalSpacing(4);
    row->setColumnStretch(2, 1);
    m_disclosure = plainButton(header, QStringLiteral("artifact-card-disclosure"));
    m_disclosure->setCheckable(true);
    m_disclosure->setArrowType(Qt::RightArrow);
    // Clicking the arrow toggles the button, and that signal opens or closes the details.
    connect(m_disclosure, &QToolButton::toggled, this, &ArtifactCardView::setShowsDetails);
    row->addWidget(m_disclosure, 0, 0, Qt::AlignTop);

    m_kindIcon = new QLabel(header);
    m_kindIcon->setFixedWidth(18);
    m_kindIcon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(m_kindIcon, 0, 1, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    m_headerTexts = texts;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    m_title = cappedTextLabel(header, QString(), maximumTitleLines, TextStyle::subheadline, QFont::Medium);
    m_title->setObjectName(QStringLiteral("artifact-card-title"));
    m_kindName = textLabel(header, QString(), TextStyle::caption2, std::nullopt, Tone::secondary);
    m_kindName->setObjectName(QStringLiteral("artifact-card-kind"));
    texts->addWidget(m_title);
    texts->addWidget(m_kindName);
    row->addLayout(texts, 0, 2);

    m_pin = plainButton(header, QStringLiteral("artifact-card-pin"));
    // The card does not change its own pin state here. The new state shows once the owner passes
    // an updated artifact to setArtifact.
    connect(m_pin, &QToolButton::clicked, this, [this] {
        if (m_onPin)
            m_onPin();
    });
    row->addWidget(m_pin, 0, 3, Qt::AlignTop);
    m_dismiss = plainButton(header, QStringLiteral("artifact-card-dismiss"));
    m_dismiss->setIcon(symbolIcon(QStringLiteral("xmark")));
    m_dismiss->setToolTip(tr("Dismiss artifact"));
    m_dismiss->setAccessibleDescription(tr("Asks for confirmation before hiding this saved artifact"));
    connect(m_dismiss, &QToolButton::clicked, this, &ArtifactCardView::confirmDismissal);
    row->addWidget(m_dismiss, 0, 4, Qt::AlignTop);
    m_layout->addWidget(header);

    // Has to come last, because it fills in the labels and buttons created above.
    updateHeader();
}

ArtifactCardView::~ArtifactCardView()
{
    // Tells a running download to stop. The coroutine holds a QPointer to the card, so it also
    // notices by itself that the card is gone.
    m_imageCancellation.cancel();
}

void ArtifactCardView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A faint tint of the text colour, so the card stands out on light and dark backgrounds alike.
    QColor fill = palette().color(QPalette::Active, QPalette::WindowText);
    fill.setAlphaF(0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    QFrame::paintEvent(event);
}

void ArtifactCardView::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const QMargins margins = m_layout->contentsMargins();
    const int spacing = m_header->horizontalSpacing();
    // The width taken by the four other columns and the four gaps between the five columns; what
    // is left is the room for the title.
    const int beside = m_disclosure->sizeHint().width() + m_kindIcon->width() + m_pin->sizeHint().width()
                       + m_dismiss->sizeHint().width() + 4 * spacing;
    const int room = contentsRect().width() - margins.left() - margins.right() - beside;
    const bool stacked = room < m_title->fontMetrics().averageCharWidth() * 10;
    // The layout is touched only when the arrangement flips. Moving the texts on each resize would
    // invalidate the layout again and again.
    if (stacked == m_headerStacked)
        return;
    m_headerStacked = stacked;
    // removeItem gives the layout up without deleting it, so the same labels can be put back in
    // another cell: row 1 across all five columns, or row 0 in the middle.
    m_header->removeItem(m_headerTexts);
    if (stacked)
        m_header->addLayout(m_headerTexts, 1, 0, 1, 5);
    else
        m_header->addLayout(m_headerTexts, 0, 2);
}

void ArtifactCardView::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // A new text size reaches the card as a new font: the kind symbol and the weather view
    // size themselves by hand.
    if (event->type() != QEvent::FontChange)
        return;
    updateHeader();
    if (m_details) {
        for (WeatherResultView *weather : m_details->findChildren<WeatherResultView *>())
            weather->setTextScale(AppTextSizeModifier::textScale(*this));
    }
}

// A raw value of "toolCall" is first split into "tool Call" and then becomes "Tool Call"; one
// without "tool" just gets a capital first letter and lower case after it.
QString ArtifactCardView::kindName(ResearchArtifact::Kind kind)
{
    QString name = rawValue(kind);
    name.replace(QStringLiteral("tool"), QStringLiteral("tool "), Qt::CaseSensitive);
    QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    for (QString &word : words)
        word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(u' ');
}

QString ArtifactCardView::kindSymbol(ResearchArtifact::Kind kind)
{
    using Kind = ResearchArtifact::Kind;
    switch (kind) {
    case Kind::thinking:
        return QStringLiteral("brain");
    case Kind::toolCall:
        return QStringLiteral("hammer");
    case Kind::toolResult:
        return QStringLiteral("checkmark.square");
    case Kind::image:
        return QStringLiteral("photo");
    case Kind::link:
        return QStringLiteral("link");
    case Kind::plan:
        return QStringLiteral("checklist");
    case Kind::observation:
        return QStringLiteral("eye");
    }
    // Reached only for a value outside the enumeration; the empty name then stands for no symbol.
    return {};
}

QString ArtifactCardView::statusName(ArtifactStatus status)
{
    const QString name = rawValue(status);
    return name.left(1).toUpper() + name.mid(1);
}

// Used for the raw result box, the generic result and the clipboard alike, so what is copied is
// exactly the text shown in the raw result box.
QString ArtifactCardView::displayedRawResult(const QString &payload)
{
    return truncatedRawResult(payload, ArtifactRendererRegistry::displayLimit).first;
}

void ArtifactCardView::setArtifact(const ResearchArtifact &artifact)
{
    // Pinning or unpinning changes none of these fields. It leaves open details alone, which
    // matters because a rebuild cancels a running image download.
    const bool contentChanged = artifact.kind != m_artifact.kind || artifact.title != m_artifact.title
                                || artifact.payload != m_artifact.payload || artifact.status != m_artifact.status;
    m_artifact = artifact;
    updateHeader();
    // Closed details need no update, as they are built from m_artifact when the card is next
    // opened.
    if (contentChanged && m_showsDetails)
        buildDetails();
}

void ArtifactCardView::updateHeader()
{
    const double scale = AppTextSizeModifier::textScale(*this);
    const int side = int(ScaledTextStyleFont::baseSize(TextStyle::body) * scale);
    // The symbol grows with the text size but its column never gets narrower than 18 pixels.
    m_kindIcon->setFixedWidth(std::max(18, side));
    m_kindIcon->setPixmap(ToolViewStyle::tintedSymbol(kindSymbol(m_artifact.kind),
                                                      palette().color(QPalette::Active, QPalette::Highlight), side,
                                                      devicePixelRatioF()));
    m_title->setText(m_artifact.title);
    m_kindName->setText(kindName(m_artifact.kind));
    setAccessibleName(m_artifact.title);

    const bool pinned = m_artifact.isPinned;
    m_pin->setIcon(symbolIcon(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin")));
    m_pin->setToolTip(pinned ? tr("Unpin") : tr("Pin"));
    // The title is part of the name so that a screen reader can tell the buttons of several cards
    // apart.
    m_pin->setAccessibleName((pinned ? tr("Unpin ") : tr("Pin ")) + m_artifact.title);
    m_pin->setAccessibleDescription(tr("Pinned items become context for later requests"));
    setAccessibleValue(*m_pin, pinned ? tr("Pinned") : tr("Not pinned"));
    m_dismiss->setAccessibleName(tr("Dismiss ") + m_artifact.title);
    m_disclosure->setAccessibleName(tr("Details of ") + m_artifact.title);
}

// Called by the disclosure button and usable from code as well; a call with the current state does
// nothing.
void ArtifactCardView::setShowsDetails(bool shows)
{
    if (shows == m_showsDetails)
        return;
    m_showsDetails = shows;
    {
        // When the call did not come from the button, setChecked would emit toggled and enter this
        // method a second time.
        const QSignalBlocker blocker(m_disclosure);
        m_disclosure->setChecked(shows);
    }
    m_disclosure->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    if (shows) {
        buildDetails();
        return;
    }
    // Closed details hold nothing: their result view and any download go with them.
    m_imageCancellation.cancel();
    if (m_details) {
        m_details->hide();
        m_details->deleteLater();
        m_details = nullptr;
        // Both are children of the details widget and go with it. updateImageArea, startImageLoad
        // and copyRawResult test these pointers, so they must not be left dangling.
        m_imageArea = nullptr;
        m_copyNote = nullptr;
    }
}

// Discards existing details and builds new ones from m_artifact, for a card being opened or one
// whose content changed while open.
void ArtifactCardView::buildDetails()
{
    // A load still under way belongs to the image area that is about to be deleted.
    m_imageCancellation.cancel();
    if (m_details) {
        m_details->hide();
        m_details->deleteLater();
        m_imageArea = nullptr;
        m_copyNote = nullptr;
    }
    // Must be set before resultView is called, since that method makes its widgets children of
    // m_details.
    m_details = new QWidget(this);
    m_details->setObjectName(QStringLiteral("artifact-card-details"));
    auto *layout = new QVBoxLayout(m_details);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(10);

    const ArtifactRendererClassification classification = m_renderer.classify(m_artifact);
    layout->addWidget(resultView(classification));
    layout->addWidget(divider(m_details));

    QLabel *status = textLabel(m_details, tr("Status") + QStringLiteral(": ") + statusName(m_artifact.status),
                               TextStyle::caption, std::nullopt, Tone::secondary);
    status->setObjectName(QStringLiteral("artifact-card-status"));
    layout->addWidget(status);
    layout->addWidget(textLabel(m_details, tr("Raw result"), TextStyle::caption, QFont::DemiBold));

    auto *raw = new RawResultBox(m_details);
    raw->setObjectName(QStringLiteral("artifact-card-raw-result"));
    raw->setTextFont(ScaledTextStyleFont::font(TextStyle::caption, AppTextSizeModifier::textScale(*this), std::nullopt,
                                               FontDesign::monospaced));
    raw->setText(displayedRawResult(m_artifact.payload));
    raw->setAccessibleName(tr("Raw result"));
    layout->addWidget(raw);

    auto *copyRow = new QHBoxLayout;
    copyRow->setContentsMargins(0, 0, 0, 0);
    auto *copy = new ShrinkingButton(symbolIcon(QStringLiteral("doc.on.doc")), tr("Copy raw result"), m_details);
    copy->setObjectName(QStringLiteral("artifact-card-copy"));
    scaleSymbolWithText(*copy);
    connect(copy, &QPushButton::clicked, this, &ArtifactCardView::copyRawResult);
    copyRow->addWidget(copy);
    m_copyNote =
        textLabel(m_details, m_copyConfirmation.value_or(QString()), TextStyle::caption, std::nullopt, Tone::secondary);
    m_copyNote->setObjectName(QStringLiteral("artifact-card-copy-note"));
    // "Copied" stays whole; the button gives way to its symbol first.
    QSizePolicy notePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    notePolicy.setHeightForWidth(true);
    m_copyNote->setSizePolicy(notePolicy);
    m_copyNote->setVisible(m_copyConfirmation.has_value());
    copyRow->addWidget(m_copyNote);
    copyRow->addStretch(1);
    layout->addLayout(copyRow);

    m_layout->addWidget(m_details);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_details->show();
}

// Creates the one widget that suits the classification. Each case returns a child of m_details,
// which the caller adds to its layout.
QWidget *ArtifactCardView::resultView(const ArtifactRendererClassification &classification)
{
    using Case = ArtifactRendererClassification::Case;
    switch (classification.kind) {
    case Case::weather: {
        auto *view = new WeatherResultView(classification.weather, m_details);
        view->setTextScale(AppTextSizeModifier::textScale(*this));
        return view;
    }
    case Case::search:
        return new SearchResultView(classification.search, m_details);
    case Case::papers:
        return new PaperResultView(classification.papers, m_details);
    case Case::image:
        // Kept in the card because the load and retry buttons need the address after this method
        // has returned.
        m_imageURL = classification.url;
        m_imageArea = new QWidget(m_details);
        m_imageArea->setObjectName(QStringLiteral("artifact-card-image"));
        new QVBoxLayout(m_imageArea);
        m_imageArea->layout()->setContentsMargins(0, 0, 0, 0);
        // Consent given earlier on this card still counts, so reopening it starts the download
        // without another click.
        if (m_imageConsent.isAuthorized)
            startImageLoad();
        else
            updateImageArea();
        return m_imageArea;
    case Case::link: {
        // Just the host is shown as the link's text, while the label is given the full address as
        // its target.
        const QString host = classification.url.host();
        QLabel *link = linkLabel(m_details, host, classification.url, TextStyle::body);
        link->setObjectName(QStringLiteral("artifact-card-link"));
        return link;
    }
    case Case::generic: {
        auto *text = new RawResultBox(m_details);
        text->setObjectName(QStringLiteral("artifact-card-generic"));
        text->setTextFont(ScaledTextStyleFont::font(TextStyle::caption, AppTextSizeModifier::textScale(*this),
                                                    std::nullopt, FontDesign::monospaced));
        text->setText(displayedRawResult(classification.text));
        text->setAccessibleName(tr("Result"));
        return text;
    }
    case Case::malformed:
        return symbolRow(m_details, QStringLiteral("exclamationmark.triangle"), classification.text,
                         QStringLiteral("artifact-card-malformed"), Tone::secondary);
    case Case::failure:
        return symbolRow(m_details, QStringLiteral("exclamationmark.triangle.fill"), classification.text,
                         QStringLiteral("artifact-card-failure"), Tone::primary, ToolViewStyle::failure(palette()));
    }
    // Keeps the result non-null for a value outside the enumeration, as the caller adds it to the
    // layout unchecked.
    return new QWidget(m_details);
}

// Clears the image area and fills it again for the current m_imagePhase, so it has to be called
// after each change of phase.
void ArtifactCardView::updateImageArea()
{
    // The details may have been closed while a picture was being decoded; there is then nothing to
    // draw into.
    if (!m_imageArea)
        return;
    QLayout *layout = m_imageArea->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            // The widget may be the Load or Retry button whose click led here. Deleting it at once
            // would destroy it while it is still emitting its signal, so that waits for the event
            // loop.
            old->deleteLater();
        }
        // takeAt hands over the layout item, and deleting the item does not delete its widget.
        delete item;
    }
    switch (m_imagePhase) {
    case ImagePhase::waitingForConsent: {
        auto *load = new ShrinkingButton(symbolIcon(QStringLiteral("photo")), tr("Load image"), m_imageArea);
        load->setObjectName(QStringLiteral("artifact-card-load-image"));
        scaleSymbolWithText(*load);
        load->setAccessibleName(tr("Load image ") + m_artifact.title);
        load->setAccessibleDescription(tr("Downloads this HTTPS image from ") + m_imageURL.host());
        connect(load, &QPushButton::clicked, this, [this] {
            // Has to be set before the call, because startImageLoad returns at once without
            // consent.
            m_imageConsent.isAuthorized = true;
            startImageLoad();
        });
        layout->addWidget(load);
        break;
    }
    case ImagePhase::loading: {
        auto *progress = new QProgressBar(m_imageArea);
        progress->setObjectName(QStringLiteral("artifact-card-image-progress"));
        // An empty range makes the bar show activity without a percentage, since no progress is
        // reported.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumWidth(maximumImageWidth);
        progress->setAccessibleName(tr("Loading image ") + m_artifact.title);
        layout->addWidget(progress);
        break;
    }
    case ImagePhase::loaded: {
        auto *view = new QLabel(m_imageArea);
        view->setObjectName(QStringLiteral("artifact-card-image-view"));
        QPixmap pixmap = QPixmap::fromImage(m_image);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        // The size is worked out in logical pixels and multiplied by the ratio again for scaling,
        // which keeps the picture sharp on dense screens. Small pictures are enlarged too: 100 x
        // 50 at a ratio of 1 is shown at 320 x 160.
        const QSize shown = (QSizeF(pixmap.size()) / devicePixelRatioF())
                                .toSize()
                                .scaled(maximumImageWidth, maximumImageHeight, Qt::KeepAspectRatio);
        view->setPixmap(pixmap.scaled(shown * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // A very flat picture still gets a frame 100 pixels high and is centred vertically in it.
        view->setMinimumHeight(std::min(minimumImageHeight, maximumImageHeight));
        view->setMaximumSize(maximumImageWidth, maximumImageHeight);
        view->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        view->setAccessibleName(tr("Image: ") + m_artifact.title);
        layout->addWidget(view);
        break;
    }
    case ImagePhase::failed: {
        auto *failed = new QWidget(m_imageArea);
        auto *box = new QVBoxLayout(failed);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(symbolRow(failed, QStringLiteral("photo.badge.exclamationmark"), tr("Image could not be loaded"),
                                 QStringLiteral("artifact-card-image-failed"), Tone::primary),
                       0, Qt::AlignHCenter);
        auto *retry = new QPushButton(tr("Retry"), failed);
        retry->setObjectName(QStringLiteral("artifact-card-image-retry"));
        // Consent is already recorded at this point, so a retry goes straight to the download.
        connect(retry, &QPushButton::clicked, this, &ArtifactCardView::startImageLoad);
        box->addWidget(retry, 0, Qt::AlignHCenter);
        layout->addWidget(failed);
        break;
    }
    }
}

// Begins a new attempt and replaces any earlier one. It needs consent and an open image area, and
// does nothing if either is lacking.
void ArtifactCardView::startImageLoad()
{
    if (!m_imageConsent.isAuthorized || !m_imageArea)
        return;
    m_imageCancellation.cancel();
    // The old source has been cancelled, so the new attempt needs one of its own to get a token
    // that is still live.
    m_imageCancellation = CancellationSource();
    // Marks results of earlier attempts as outdated: loadImage compares its own id with this one
    // before it touches the card.
    m_imageAttempt = QUuid::createUuid();
    m_imagePhase = ImagePhase::loading;
    updateImageArea();
    // Without a loader the attempt ends at once in the failed view.
    if (!m_imageLoader) {
        m_imagePhase = ImagePhase::failed;
        updateImageArea();
        return;
    }
    startDetached(
        loadImage(this, m_imageLoader, m_imageURL, m_imageCancellation.token(), m_imageAttempt, devicePixelRatioF()));
}

// The parameters are taken by value so that they live in the coroutine itself. The card may be
// destroyed while the download is awaited and is reached only through `self`, after a check.
QCoro::Task<> ArtifactCardView::loadImage(QPointer<ArtifactCardView> self, ResearchImageLoader loader, QUrl url,
                                          CancellationToken token, QUuid attempt, qreal ratio)
{
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> download = loader(url, token);
        bytes = co_await std::move(download);
    } catch (const CancelledError &) {
        // The phase is left as it is, because whoever cancelled has closed the details, is
        // rebuilding them or has started another attempt.
        co_return;
    } catch (...) {
        // Any other error is treated like an empty download, and both end in the failed phase
        // below.
        bytes.clear();
    }
    // The pointer is tested first, since the attempt id can be read only while the card exists.
    if (!self || self->m_imageAttempt != attempt || token.isCancelled())
        co_return;
    if (bytes.isEmpty()) {
        self->m_imagePhase = ImagePhase::failed;
        self->updateImageArea();
        co_return;
    }
    // Decoding a large picture would hold up the window: it runs on the pool.
    auto *watcher = new QFutureWatcher<QImage>(self);
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, self, [self, watcher, attempt] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        // Checked again because a new attempt may have started during the decode.
        if (!self || self->m_imageAttempt != attempt)
            return;
        self->m_image = image;
        self->m_imagePhase = image.isNull() ? ImagePhase::failed : ImagePhase::loaded;
        self->updateImageArea();
    });
    // The worker gets copies of the bytes and the ratio and touches no widget. It returns a
    // QImage, and the conversion to a QPixmap waits until updateImageArea runs on the GUI thread.
    QFuture<QImage> decoding = QtConcurrent::run(backgroundWorkPool(), decodedImage, bytes, ratio);
    // Set after the finished signal is connected, so that even a very quick decode is not missed.
    watcher->setFuture(decoding);
}

void ArtifactCardView::copyRawResult()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(displayedRawResult(m_artifact.payload));
    m_copyConfirmation = QStringLiteral("Copied");
    // There is no note while the details are closed; the stored confirmation fills it when they
    // are next built.
    if (m_copyNote) {
        m_copyNote->setText(*m_copyConfirmation);
        m_copyNote->show();
    }
    AccessibilityAnnouncement::post(*this, QStringLiteral("Raw result copied"));
}

void ArtifactCardView::confirmDismissal()
{
    // A second click while the question is open does not bring up another one.
    if (m_confirmation)
        return;
    auto *box =
        new QMessageBox(QMessageBox::Question, tr("Dismiss this artifact?"),
                        tr("You can keep the source in the conversation by cancelling."), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("artifact-dismiss-confirmation"));
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself when it closes, so nothing here has to.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *dismiss = box->addButton(tr("Dismiss Artifact"), QMessageBox::DestructiveRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(qobject_cast<QPushButton *>(box->buttons().constLast()));
    connect(box, &QMessageBox::buttonClicked, this, [this, dismiss](QAbstractButton *button) {
        // Only the dismiss button leads to the callback; Cancel simply closes the box. The card
        // does not hide itself but leaves that to the owner.
        if (button == dismiss && m_onDismiss)
            m_onDismiss();
    });
    m_confirmation = box;
    fitMessageBoxTitle(*box);
    // open returns immediately and the answer arrives through buttonClicked, so no nested event
    // loop runs while the question is on screen.
    box->open();
}

} // namespace tessary
