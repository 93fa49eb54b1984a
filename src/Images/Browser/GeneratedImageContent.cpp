// A generated image on screen: decoded off the interface thread, masked, openable.
#include "GeneratedImageContent.h"

#include "GalleryBrowserModel.h"
#include "ImageLightboxPresentation.h"
#include "PrivateMaskedImage.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tessary {

namespace {

// An openable image reads as a button whose press opens it.
class OpenableImageAccessible final : public QAccessibleWidget {
public:
    // Shows one image through a thumbnail cache, as a picture page or a status page, and presents
    // it to assistive technology. A new image, a resize, a show and the cache's signal for this
    // image all lead to reload(), which asks the cache and chooses the page. The accessible object
    // keeps no state: it reads the label and the open action from the widget whenever it is asked.
    // Its factory is installed when the first widget is constructed.
    explicit OpenableImageAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("destroyed()"));
    }
    GeneratedImageContent *content() const { return static_cast<GeneratedImageContent *>(widget()); }
    QAccessible::Role role() const override
    {
        // Worked out at each call, as setOnOpen() can add or take away the action after this
        // object was made as a button.
        return content()->isOpenable() ? QAccessible::Button : QAccessible::Graphic;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Only a missing label hides the image; an empty string still counts as a label.
        if (!content()->accessibilityLabel())
            s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return content()->accessibilityLabel().value_or(QString());
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        // Replaces the base class's list instead of adding to it, so press is the one action
        // offered.
        return content()->isOpenable() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            content()->open();
    }
};

// Qt passes class names as the meta-object spells them, so the namespace is part of the match.
// Null leaves the object to other factories.
QAccessibleInterface *generatedImageContentFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("tessary::GeneratedImageContent") && object && object->isWidgetType())
        return new OpenableImageAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

GeneratedImageContent::GeneratedImageContent(GalleryThumbnailCache &cache, PrivateImageReveals &reveals,
                                             QWidget *parent)
    : QWidget(parent)
    , m_cache(cache)
    , m_stack(new QStackedLayout(this))
    , m_picture(new PrivateMaskedImage(reveals, this))
{
    // A function-local static is initialized once, so later widgets do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(generatedImageContentFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("generated-image-content"));
    m_statusPage = new QWidget(this);
    auto *column = new QVBoxLayout(m_statusPage);
    column->addStretch(1);
    m_symbol = new SymbolLabel(QString(), 32, m_statusPage);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_status = new QLabel(m_statusPage);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*m_status, TextStyle::caption);
    column->addWidget(m_symbol);
    column->addWidget(m_status);
    column->addStretch(1);
    m_stack->addWidget(m_picture);
    m_stack->addWidget(m_statusPage);
    m_stack->setCurrentWidget(m_statusPage);
    // The phase starts as loading, so the loading text stands here even before an image is set.
    m_status->setText(statusText());
    // The cache can serve many widgets and signals by id, so the thumbnails of other images are
    // ignored.
    connect(&m_cache, &GalleryThumbnailCache::thumbnailReady, this, [this](const QUuid &id) {
        if (id == m_image.id)
            reload();
    });
}

void GeneratedImageContent::setImage(const GeneratedImage &image,
                                     const std::optional<PrivateImageIdentity> &revealIdentity)
{
    const bool same = sameImage(image, m_image);
    m_image = image;
    m_identity = revealIdentity ? *revealIdentity : imageIdentity(image);
    // Keeps the last picture from standing in for the new one. With A shown and B set while B is
    // still loading, a phase left at shown would make reload() return early and leave A on screen.
    // The same image set again keeps its phase and so does not flicker.
    if (!same)
        m_phase = Phase::loading;
    reload();
}

void GeneratedImageContent::setMasked(bool masked)
{
    m_picture->setMasked(masked);
}

void GeneratedImageContent::setOnOpen(std::function<void()> open)
{
    m_open = std::move(open);
    setCursor(m_open ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(m_open ? QStringLiteral("View this image full size") : QString());
}

void GeneratedImageContent::setAccessibilityLabel(const std::optional<QString> &label)
{
    if (label == m_label)
        return;
    m_label = label;
    m_picture->setImageDescription(label.value_or(QString()));
    setAccessibleName(label.value_or(QString()));
}

void GeneratedImageContent::open()
{
    if (m_open)
        m_open();
}

QString GeneratedImageContent::statusText() const
{
    switch (m_phase) {
    case Phase::loading:
        return QStringLiteral("Loading image\u2026");
    case Phase::unavailable:
        return QStringLiteral("Image unavailable");
    case Phase::shown:
        break;
    }
    return {};
}

QSize GeneratedImageContent::sizeHint() const
{
    return {160, 160};
}

void GeneratedImageContent::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the frame and released outside does not open the image.
    if (m_open && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        m_open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void GeneratedImageContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    reload();
}

void GeneratedImageContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // reload() does nothing while the widget is hidden, so an image set before then is first asked
    // for here.
    reload();
}

QSize GeneratedImageContent::requestBox() const
{
    // A widget of 160 by 160 at a ratio of 1.5 asks for 240 by 240 pixels.
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

void GeneratedImageContent::reload()
{
    // Each case has a later call that makes up for it: setImage() brings an id, showEvent() the
    // visibility and resizeEvent() a real width.
    if (m_image.id.isNull() || !isVisible() || width() <= 1)
        return;
    const GalleryThumbnailCache::Lookup found = m_cache.request(m_image, requestBox(), devicePixelRatioF());
    switch (found.state) {
    case GalleryThumbnailCache::State::ready:
        m_phase = Phase::shown;
        // Fitted to the pixels it covers on the cache's threads, so painting it is a copy.
        if (found.image.cacheKey() != m_shownKey || m_picture->identity() != m_identity) {
            // Skipped when both the pixels and the identity are unchanged. A new identity alone is
            // enough to set the picture again, since the mask reveals by it.
            m_shownKey = found.image.cacheKey();
            m_picture->setImage(found.image, m_identity);
        }
        m_stack->setCurrentWidget(m_picture);
        return;
    case GalleryThumbnailCache::State::loading:
        // A larger decode on the way keeps the smaller one shown meanwhile.
        if (m_phase == Phase::shown)
            return;
        m_phase = Phase::loading;
        m_symbol->setSymbol(QString());
        break;
    case GalleryThumbnailCache::State::unavailable:
        // Unlike loading, this takes down a picture that was already shown.
        m_phase = Phase::unavailable;
        m_symbol->setSymbol(QStringLiteral("photo.badge.exclamationmark"));
        break;
    }
    // The picture is emptied below, so its key must go too: otherwise the same thumbnail coming
    // back would match the old key and the empty picture would stay.
    m_shownKey = 0;
    m_picture->setImage({}, m_identity);
    m_status->setText(statusText());
    m_stack->setCurrentWidget(m_statusPage);
}

} // namespace tessary
