#include "StorySceneCards.h"

#include "CombinedAccessibleElement.h"

#include <QCoro/QCoroFuture>

#include "AppTextSizeModifier.h"
#include "BackgroundWorkPool.h"
#include "DetachedTask.h"
#include "EyeOnlyLabelAccessible.h"
#include "ImageBytes.h"
#include "ImageGalleryLightbox.h"
#include "MeasuredTextLabel.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "StoryTabOrder.h"
#include "StoryTintedPanel.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "WrappingPushButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QCache>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Marks the draft's text label.
constexpr const char *draftTextProperty = "tessaryStoryDraftText";

// Room between the lines of a narrative, in pixels.
constexpr qreal narrativeLineSpacing = 5;

// What a story picture may be: the geometry story pictures are held to.
constexpr int sceneImageMaximumSide = 8192;
constexpr qint64 sceneImageMaximumPixels = 16'777'216;

// Pictures decoded, by where they came from, so that a card built again decodes nothing.
QCache<QString, QImage> &sceneImages()
{
    static QCache<QString, QImage> cache(128 * 1024 * 1024);
    return cache;
}

// The picture's place in the cache: its link, or for bytes their size and digest.
QString sceneImageKey(const std::optional<QUrl> &url, const std::optional<QByteArray> &data)
{
    if (data)
        return u"bytes:%1:%2"_s.arg(data->size()).arg(qHash(*data));
    return url ? url->toString() : QString();
}

// Decoded on the pool; an image larger than a story picture may be gives nothing.
QImage decodedSceneImage(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > sceneImageMaximumSide || size.height() > sceneImageMaximumSide
        || qint64(size.width()) * size.height() > sceneImageMaximumPixels)
        return {};
    return reader.read();
}

// A stored picture's bytes, read on the pool; nothing when it is larger than a story picture may
// weigh or cannot be read.
QByteArray storedSceneImageBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(StorySceneImageButton::remoteMaximumBytes + 1);
    return bytes.size() > StorySceneImageButton::remoteMaximumBytes ? QByteArray() : bytes;
}

// The cards waiting for each picture being read, fetched or decoded: one at a time per picture.
QHash<QString, QList<QPointer<StorySceneImageButton>>> &sceneImageWaiters()
{
    static QHash<QString, QList<QPointer<StorySceneImageButton>>> waiters;
    return waiters;
}

void deliverSceneImage(const QString &key, const QImage &image)
{
    if (!image.isNull())
        sceneImages().insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    const QList<QPointer<StorySceneImageButton>> waiting = sceneImageWaiters().take(key);
    for (const QPointer<StorySceneImageButton> &button : waiting) {
        if (button)
            button->setRemotePicture(image);
    }
}

QCoro::Task<> loadRemoteSceneImage(QUrl url, GeneratedImageBytesLoader loader)
{
    QImage image;
    try {
        GeneratedImage request;
        request.url = url;
        loader.maximumBytes = std::min(loader.maximumBytes, StorySceneImageButton::remoteMaximumBytes);
        const QByteArray bytes = co_await loader.load(request);
        QFuture<QImage> decoding = QtConcurrent::run(backgroundWorkPool(), decodedSceneImage, bytes);
        image = co_await decoding;
    } catch (...) {
        // Refused, unreachable, too large or not a picture: the card says it could not load.
    }
    deliverSceneImage(url.toString(), image);
}

// Bytes a scene carries, or a picture stored on this computer: read and decoded on the pool.
QCoro::Task<> loadStoredSceneImage(QString key, std::optional<QByteArray> data, QString path)
{
    // Bytes that are no picture give way to the stored file, when there is one.
    QFuture<QImage> decoding =
        QtConcurrent::run(backgroundWorkPool(), [data = std::move(data), path = std::move(path)] {
            QImage image = data ? decodedSceneImage(*data) : QImage();
            if (image.isNull() && !path.isEmpty())
                image = decodedSceneImage(storedSceneImageBytes(path));
            return image;
        });
    QImage image = co_await decoding;
    // A decoding that ended before the wait began resumes here at once, inside the constructor of
    // the card that asked: the cards hear of it from the event loop instead.
    QMetaObject::invokeMethod(
        qApp, [key = std::move(key), image = std::move(image)] { deliverSceneImage(key, image); },
        Qt::QueuedConnection);
}

QLabel *sceneTextLabel(QLabel *label, const QString &text, TextStyle style,
                       std::optional<QFont::Weight> weight = std::nullopt)
{
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style, weight);
    return label;
}

// A narrative as last painted, and what it was painted from.
struct NarrativePicture {
    struct Key {
        QSize size;
        qreal ratio = 0;
        QString text;
        QFont font;
        qint64 palette = 0;
        bool active = false;
        bool enabled = false;
        bool operator==(const Key &) const = default;
    };
    Key key;
    QPixmap pixmap;
};

// The pictures of the narratives painted last, within a budget in KiB: those on screen and near
// it stay, however long the story. They go with the application.
class NarrativePictures final : public QObject {
public:
    static constexpr qsizetype budget = 16 * 1024;

    static QCache<const QWidget *, NarrativePicture> &cache()
    {
        static QPointer<NarrativePictures> pictures;
        if (!pictures)
            pictures = new NarrativePictures(qApp);
        return pictures->m_cache;
    }

private:
    using QObject::QObject;
    QCache<const QWidget *, NarrativePicture> m_cache{budget};
};

// A scene's narrative: selectable, so its text is laid out in a text document, which makes each
// measure and paint dearer than a plain label's. Cards are moved and uncovered by every turn that
// starts or ends and by every scroll, and drawing their glyphs again is most of such a frame: a
// narrative paints from a picture of itself while it shows no selection and no caret.
class NarrativeLabel final : public WrappedTextLabel {
public:
    using WrappedTextLabel::WrappedTextLabel;
    ~NarrativeLabel() override { NarrativePictures::cache().remove(this); }

protected:
    bool event(QEvent *event) override
    {
        // A selectable label lays its text out again after any resize, though only a new width
        // changes how it breaks. A card's layouts may give the narrative another height for a
        // moment while a part of the card is made again.
        if (event->type() == QEvent::Resize) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            if (resize->size().width() == resize->oldSize().width())
                return QFrame::event(event);
        }
        return WrappedTextLabel::event(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        prepareDocumentPaint();
        keepShapedLines();
        if (m_painting || hasSelectedText() || hasFocus()) {
            NarrativePictures::cache().remove(this);
            paintLabel(event);
            return;
        }
        NarrativePicture::Key key{.size = size(),
                                  .ratio = devicePixelRatioF(),
                                  .text = text(),
                                  .font = font(),
                                  .palette = palette().cacheKey(),
                                  .active = isActiveWindow(),
                                  .enabled = isEnabled()};
        const QSize pixels = size() * key.ratio;
        const qsizetype cost = qsizetype(pixels.width()) * pixels.height() * 4 / 1024;
        QCache<const QWidget *, NarrativePicture> &pictures = NarrativePictures::cache();
        NarrativePicture *picture = pictures.object(this);
        if (!picture || picture->key != key) {
            // A text too long for its picture to stay among the others is drawn as it is.
            if (cost > NarrativePictures::budget / 4) {
                pictures.remove(this);
                paintLabel(event);
                return;
            }
            auto made = std::make_unique<NarrativePicture>();
            made->key = std::move(key);
            made->pixmap = QPixmap(pixels);
            made->pixmap.setDevicePixelRatio(made->key.ratio);
            // Behind a narrative is only the log's own background, which the picture holds, so
            // that its text is smoothed as it would be on the window.
            made->pixmap.fill(palette().color(QPalette::Window));
            {
                // The label paints itself into the picture: its painter goes to the device this
                // widget names while it paints.
                const QScopedValueRollback painting(m_painting, &made->pixmap);
                QPaintEvent whole(rect());
                paintLabel(&whole);
            }
            picture = made.get();
            pictures.insert(this, made.release(), std::max<qsizetype>(1, cost));
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, picture->pixmap);
    }
    QPaintDevice *redirected(QPoint *offset) const override
    {
        if (!m_painting)
            return WrappedTextLabel::redirected(offset);
        if (offset)
            *offset = QPoint();
        return m_painting;
    }
    QPainter *sharedPainter() const override { return m_painting ? nullptr : WrappedTextLabel::sharedPainter(); }

private:
    // A selectable label draws from a text document whose lines let go of their shaped glyphs
    // once laid out, so each paint shapes every line it draws again. Its lines keep them instead.
    void keepShapedLines()
    {
        const auto *document = findChild<QTextDocument *>();
        if (!document || (document == m_shapedDocument && document->revision() == m_shapedRevision))
            return;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (QTextLayout *layout = block.layout())
                layout->setCacheEnabled(true);
        }
        m_shapedDocument = document;
        m_shapedRevision = document->revision();
    }

    QPointer<const QTextDocument> m_shapedDocument;
    int m_shapedRevision = -1;
    QPixmap *m_painting = nullptr; // the picture being painted
};

QLabel *sceneTextLabel(const QString &text, TextStyle style, QWidget *parent,
                       std::optional<QFont::Weight> weight = std::nullopt)
{
    return sceneTextLabel(new MeasuredTextLabel(parent), text, style, weight);
}

// Body text with 5 points of extra line spacing, selectable.
QLabel *narrativeTextLabel(const QString &text, QWidget *parent)
{
    auto *label = new NarrativeLabel(parent);
    sceneTextLabel(label, text, TextStyle::body);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::NoFocus);
    label->setLineSpacing(narrativeLineSpacing);
    return label;
}

void setAccentTextColor(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, PimbrelTheme::accent());
    widget->setPalette(palette);
}

// The live draft's text. While the turn streams the text only grows at its end, so the lines
// already broken stay as they are: only the last line and what came after it are laid out again,
// and a paint draws only the lines it covers. (A word-wrapped label lays out and shapes the whole
// text for each size query and each paint.) Once the turn has ended the text is selectable and
// the label draws it as any label does.
class DraftTextLabel final : public WrappedTextLabel {
public:
    explicit DraftTextLabel(QWidget *parent)
        : WrappedTextLabel(parent)
    {
        // The text grows at its end: a taller label has only its new part painted.
        setAttribute(Qt::WA_StaticContents);
    }

    // A label paints all of itself for any new text. A streamed text grows at its end, so only
    // its last line, which may take more words, and what follows are painted again: a long draft
    // would otherwise be drawn whole for each chunk.
    void setStreamedText(const QString &text)
    {
        const QString before = this->text();
        if (text == before)
            return;
        const bool grows = isVisible() && updatesEnabled() && textInteractionFlags() == Qt::NoTextInteraction
                           && !before.isEmpty() && text.startsWith(before) && before == m_text
                           && m_width == contentsRect().width() && font() == m_font && !m_segments.empty();
        if (!grows) {
            setText(text);
            return;
        }
        const Segment &last = m_segments.back();
        const int from = contentsRect().top() + int(std::floor(last.layout->lineAt(last.lines - 1).y()));
        // Qt itself sets this to hold back updates; the label's own, of all of it, is replaced
        // by the one below.
        setAttribute(Qt::WA_UpdatesDisabled, true);
        setText(text);
        setAttribute(Qt::WA_UpdatesDisabled, false);
        update(0, from, width(), height() - from);
    }

    int heightForWidth(int width) const override
    {
        if (textInteractionFlags() != Qt::NoTextInteraction)
            return WrappedTextLabel::heightForWidth(width);
        layOut(width);
        return int(std::ceil(m_height));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        WrappedTextLabel::resizeEvent(event);
        // A new width breaks the lines anew.
        if (event->size().width() != event->oldSize().width())
            update();
    }
    void paintEvent(QPaintEvent *event) override
    {
        if (textInteractionFlags() != Qt::NoTextInteraction) {
            WrappedTextLabel::paintEvent(event);
            return;
        }
        const QRect area = contentsRect();
        layOut(area.width());
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRectF exposed = QRectF(event->rect()).translated(-area.topLeft());
        for (const Segment &segment : m_segments) {
            for (int index = 0; index < segment.lines; ++index) {
                const QTextLine line = segment.layout->lineAt(index);
                const QRectF bounds = line.rect();
                if (bounds.bottom() < exposed.top() || bounds.top() > exposed.bottom())
                    continue;
                line.draw(&painter, area.topLeft());
            }
        }
    }

private:
    // Lines of the text from `start` on, laid out together; the first `lines` of them are shown.
    struct Segment {
        std::shared_ptr<QTextLayout> layout;
        int start = 0;
        int lines = 0;
    };
    static constexpr qsizetype mostSegments = 64;

    void layOut(int width) const
    {
        const QString shown = text();
        if (width == m_width && font() == m_font && shown == m_text)
            return;
        const bool grows = width == m_width && font() == m_font && !m_segments.empty()
                           && m_segments.size() < mostSegments && shown.startsWith(m_text);
        qreal top = 0;
        int from = 0;
        if (grows) {
            // The last line may take more words now: it is laid out again with what follows.
            Segment &last = m_segments.back();
            const QTextLine line = last.layout->lineAt(last.lines - 1);
            from = last.start + line.textStart();
            top = line.y();
            if (--last.lines == 0)
                m_segments.pop_back();
        } else {
            m_segments.clear();
        }
        m_width = width;
        m_font = font();
        m_text = shown;
        if (from < shown.size() || m_segments.empty()) {
            Segment segment;
            segment.start = from;
            QString part = shown.mid(from);
            part.replace(u'\n', QChar::LineSeparator);
            segment.layout = std::make_shared<QTextLayout>(part, m_font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            segment.layout->setTextOption(option);
            segment.layout->setCacheEnabled(true);
            segment.layout->beginLayout();
            for (QTextLine line = segment.layout->createLine(); line.isValid(); line = segment.layout->createLine()) {
                line.setLineWidth(std::max(1, width));
                line.setPosition(QPointF(0, top));
                top += line.height() + lineSpacing();
                ++segment.lines;
            }
            segment.layout->endLayout();
            if (segment.lines > 0)
                m_segments.push_back(std::move(segment));
        }
        m_height = 0;
        if (!m_segments.empty()) {
            const Segment &last = m_segments.back();
            const QTextLine line = last.layout->lineAt(last.lines - 1);
            m_height = line.y() + line.height();
        }
    }

    mutable std::vector<Segment> m_segments;
    mutable int m_width = -1;
    mutable QFont m_font;
    mutable QString m_text;
    mutable qreal m_height = 0;
};

} // namespace

StorySceneImageButton::StorySceneImageButton(std::optional<QUrl> url, std::optional<QByteArray> data,
                                             const std::function<GeneratedImageBytesLoader()> &makeLoader,
                                             QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(u"story-scene-image"_s);
    setAccessibleName(u"Scene illustration"_s);
    setAccessibleDescription(u"Shows this image full size"_s);
    setToolTip(u"View this image full size"_s);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Bytes win over a link. Nothing is decoded here: a story opening builds many cards at once.
    const QString key = sceneImageKey(url, data);
    if (key.isEmpty())
        return;
    if (const QImage *cached = sceneImages().object(key)) {
        m_picture = *cached;
        return;
    }
    const bool stored = data || url->isLocalFile();
    if (!stored && !makeLoader) {
        m_remote = RemoteState::failed;
        setAccessibleDescription(u"This illustration could not be loaded"_s);
        return;
    }
    m_remote = RemoteState::loading;
    setAccessibleDescription(u"Loading illustration. Shows this image full size"_s);
    const bool underWay = sceneImageWaiters().contains(key);
    sceneImageWaiters()[key].append(QPointer<StorySceneImageButton>(this));
    if (underWay)
        return;
    if (stored)
        startDetached(loadStoredSceneImage(key, data, url && url->isLocalFile() ? url->toLocalFile() : QString()));
    else
        startDetached(loadRemoteSceneImage(*url, makeLoader()));
}

void StorySceneImageButton::setRemotePicture(const QImage &picture)
{
    m_picture = picture;
    m_remote = picture.isNull() ? RemoteState::failed : RemoteState::loaded;
    setAccessibleDescription(picture.isNull() ? u"This illustration could not be loaded"_s
                                              : u"Shows this image full size"_s);
    update();
}

QString StorySceneImageButton::placeholderText() const
{
    switch (m_remote) {
    case RemoteState::loading:
        return u"Loading illustration…"_s;
    case RemoteState::failed:
        return u"This illustration could not be loaded."_s;
    case RemoteState::none:
    case RemoteState::loaded:
        break;
    }
    return u"…"_s;
}

QSize StorySceneImageButton::sizeHint() const
{
    return {480, 270};
}

void StorySceneImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath clip;
    clip.addRoundedRect(area, 16, 16);
    painter.setClipPath(clip);
    if (m_picture.isNull()) {
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08);
        painter.fillPath(clip, fill);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(area.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, placeholderText());
    } else {
        // Scaled to fill: the picture covers the area and is cropped at its centre.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_picture);
    }
    if (hasFocus()) {
        painter.setClipping(false);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 16, 16);
    }
}

void TopPackedLayout::setGeometry(const QRect &rect)
{
    QRect packed = rect;
    packed.setHeight(hasHeightForWidth() ? heightForWidth(rect.width()) : sizeHint().height());
    QVBoxLayout::setGeometry(packed);
}

QSize WidthFirstWidget::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QWidget::sizeHint();
}

StorySceneView::StorySceneView(Inputs inputs, Actions actions, QWidget *parent)
    : WidthFirstWidget(parent)
    , m_inputs(std::move(inputs))
    , m_actions(std::move(actions))
{
    setObjectName(u"story-scene-card"_s);
    m_layout = new TopPackedLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // Each part has its place, made once in the order of the screen, so that a part made again
    // keeps its place in the Tab order and the others keep their widgets.
    m_body = new WidthFirstWidget(this);
    auto *layout = new TopPackedLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    const auto slot = [this, layout] {
        auto *place = new QWidget(m_body);
        auto *placeLayout = new QVBoxLayout(place);
        placeLayout->setContentsMargins(0, 0, 0, 0);
        placeLayout->setSpacing(0);
        layout->addWidget(place);
        return place;
    };
    m_imageSlot = slot();
    m_illustrationSlot = slot();

    m_heading = sceneTextLabel(QString(), TextStyle::caption, m_body, QFont::DemiBold);
    m_heading->setObjectName(u"story-scene-heading"_s);
    m_heading->setAccessibleDescription(u"Heading"_s);
    setAccentTextColor(m_heading);
    layout->addWidget(m_heading);

    m_narrative = narrativeTextLabel(QString(), m_body);
    m_narrative->setObjectName(u"story-scene-narrative"_s);
    layout->addWidget(m_narrative);

    m_choiceSlot = slot();

    m_branch = new QPushButton(symbolIcon(u"arrow.triangle.branch"_s), u"Branch from Here…"_s, m_body);
    m_branch->setObjectName(u"story-branch-scene"_s);
    ScaledTextStyleFont::apply(*m_branch, TextStyle::body);
    connect(m_branch, &QPushButton::clicked, this, [this] {
        if (m_actions.onBranch)
            m_actions.onBranch();
    });
    auto *branchRow = new QHBoxLayout;
    branchRow->addWidget(m_branch);
    branchRow->addStretch(1);
    layout->addLayout(branchRow);
    m_layout->addWidget(m_body);

    showImage();
    showIllustrationRow();
    showChoices();
    showText();
}

void StorySceneView::setInputs(const Inputs &inputs)
{
    if (inputs == m_inputs)
        return;
    const Inputs before = std::exchange(m_inputs, inputs);
    const StoryScenePresentation &was = before.scene;
    const StoryScenePresentation &scene = m_inputs.scene;
    // Only the parts whose inputs changed are made again: a turn that starts or ends changes the
    // states of every card, and making each card anew would lay out all of their text again.
    bool remade = false;
    if (scene.imageData != was.imageData || scene.imageURL != was.imageURL) {
        showImage();
        remade = true;
    }
    if (illustrationRowState(before) != illustrationRowState(m_inputs)) {
        showIllustrationRow();
        remade = true;
    }
    const bool sameChoices = before.isLatest == m_inputs.isLatest && was.choices.size() == scene.choices.size()
                             && (m_inputs.isLatest || was.chosen == scene.chosen);
    if (!sameChoices) {
        showChoices();
        remade = true;
    }
    showText();
    if (remade)
        Q_EMIT rebuilt();
}

double StorySceneView::choiceColumnMinimumWidth(double textScale)
{
    return std::min(250.0 * textScale, 420.0);
}

QString StorySceneView::choiceHint(const StoryChoicePresentation &choice)
{
    if (choice.isEnabled)
        return u"Continues the story"_s;
    return choice.disabledReason.value_or(u"This choice is locked"_s);
}

std::optional<LightboxPresentation> StorySceneView::lightboxFor(const StoryScenePresentation &scene)
{
    GeneratedImage image;
    // The viewer shows bytes or fetches a link on the network; a picture stored on this computer
    // goes to it as its bytes.
    const std::optional<QByteArray> bytes = scene.imageData ? scene.imageData
                                            : scene.imageURL && scene.imageURL->isLocalFile()
                                                ? std::optional(storedSceneImageBytes(scene.imageURL->toLocalFile()))
                                                : std::nullopt;
    if (bytes && !bytes->isEmpty()) {
        image.data = bytes;
        image.mimeType = imageMIMEType(*bytes).value_or(u"image/png"_s);
    } else if (scene.imageURL) {
        image.url = scene.imageURL;
    } else {
        return std::nullopt;
    }
    return LightboxPresentation::singleImage(image, u"Scene illustration"_s);
}

StorySceneView::IllustrationRowState StorySceneView::illustrationRowState(const Inputs &inputs)
{
    if (!inputs.isLatest || !(inputs.canGenerateImage || inputs.isGeneratingImage))
        return IllustrationRowState::none;
    if (inputs.isGeneratingImage)
        return IllustrationRowState::illustrating;
    return inputs.scene.imageData || inputs.scene.imageURL ? IllustrationRowState::replace
                                                           : IllustrationRowState::illustrate;
}

void StorySceneView::remake(QWidget *place, const std::function<void(QVBoxLayout &)> &fill)
{
    // The keyboard stays on the control it was on when that control is made again.
    QWidget *focused = QApplication::focusWidget();
    const bool hadFocus = focused && place->isAncestorOf(focused);
    const QString focusedName = hadFocus ? focused->objectName() : QString();
    auto *layout = static_cast<QVBoxLayout *>(place->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *inner = item->layout()) {
            while (QLayoutItem *innerItem = inner->takeAt(0)) {
                delete innerItem->widget();
                delete innerItem;
            }
        }
        delete item->widget();
        delete item;
    }
    fill(*layout);
    // Shown now, not from the event loop as a layout would: a later show lays the card's
    // ancestors out at their old sizes, and the newest card would stay a line short until the
    // log measures its rows again.
    for (QWidget *child : place->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    }
    place->setVisible(layout->count() > 0);
    if (hadFocus) {
        if (auto *again = place->findChild<QWidget *>(focusedName); again && again->isEnabled())
            again->setFocus();
        else
            m_body->setFocus();
    }
}

void StorySceneView::showImage()
{
    m_image = nullptr;
    remake(m_imageSlot, [this](QVBoxLayout &layout) {
        const StoryScenePresentation &scene = m_inputs.scene;
        if (!scene.imageData && !scene.imageURL)
            return;
        m_image = scene.imageData
                      ? new StorySceneImageButton(std::nullopt, scene.imageData, {}, m_imageSlot)
                      : new StorySceneImageButton(scene.imageURL, std::nullopt, m_actions.makeImageLoader, m_imageSlot);
        connect(m_image, &QAbstractButton::clicked, this, [this] {
            m_lightbox = lightboxFor(m_inputs.scene);
            if (!m_lightbox)
                return;
            // The viewer keeps the picture the scene had when it was clicked.
            ImageGalleryLightbox *viewer = ImageGalleryLightbox::openSingleImage(
                *this, m_lightbox->item.image, *m_lightbox->title, u"story-scene-lightbox"_s);
            connect(viewer, &QDialog::finished, this, [this] { m_lightbox.reset(); });
            Q_EMIT lightboxRequested();
        });
        layout.addWidget(m_image);
    });
}

void StorySceneView::showIllustrationRow()
{
    m_illustrate = nullptr;
    m_cancelImage = nullptr;
    m_illustrating = nullptr;
    remake(m_illustrationSlot, [this](QVBoxLayout &layout) {
        const IllustrationRowState state = illustrationRowState(m_inputs);
        if (state == IllustrationRowState::none)
            return;
        auto *row = new QHBoxLayout;
        if (state == IllustrationRowState::illustrating) {
            row->addWidget(storyBusyIndicator(u"In progress"_s, m_illustrationSlot), 0, Qt::AlignVCenter);
            m_illustrating = sceneTextLabel(u"Illustrating scene…"_s, TextStyle::body, m_illustrationSlot);
            setSecondaryTextColor(m_illustrating);
            row->addWidget(m_illustrating);
            row->addStretch(1);
            m_cancelImage = new QPushButton(u"Cancel"_s, m_illustrationSlot);
            m_cancelImage->setObjectName(u"story-cancel-illustration"_s);
            connect(m_cancelImage, &QPushButton::clicked, this, [this] {
                if (m_actions.onCancelImage)
                    m_actions.onCancelImage();
            });
            row->addWidget(m_cancelImage);
        } else {
            m_illustrate = new QPushButton(state == IllustrationRowState::replace ? u"Replace Illustration"_s
                                                                                  : u"Illustrate Scene"_s,
                                           m_illustrationSlot);
            m_illustrate->setObjectName(u"story-illustrate-scene"_s);
            connect(m_illustrate, &QPushButton::clicked, this, [this] {
                if (m_actions.onGenerateImage)
                    m_actions.onGenerateImage();
            });
            row->addWidget(m_illustrate);
            row->addStretch(1);
        }
        layout.addLayout(row);
    });
}

void StorySceneView::showChoices()
{
    m_chosen = nullptr;
    m_grid = nullptr;
    m_gridLayout = nullptr;
    m_gridColumns = 0;
    m_choices.clear();
    remake(m_choiceSlot, [this](QVBoxLayout &layout) {
        const StoryScenePresentation &scene = m_inputs.scene;
        if (m_inputs.isLatest) {
            m_grid = new QWidget(m_choiceSlot);
            m_grid->setObjectName(u"story-choice-grid"_s);
            m_gridLayout = new QGridLayout(m_grid);
            m_gridLayout->setContentsMargins(0, 0, 0, 0);
            m_gridLayout->setVerticalSpacing(10);
            for (qsizetype index = 0; index < scene.choices.size(); ++index) {
                auto *button = new WrappingPushButton(m_grid);
                button->setObjectName(u"story-choice-"_s + scene.choices.at(index).id);
                ScaledTextStyleFont::apply(*button, TextStyle::body);
                // The choice is the one shown when the button is pressed.
                connect(button, &QPushButton::clicked, this, [this, index] {
                    if (m_actions.onChoice && index < m_inputs.scene.choices.size())
                        m_actions.onChoice(m_inputs.scene.choices.at(index));
                });
                m_choices.append(button);
            }
            layout.addWidget(m_grid);
            arrangeChoices();
        } else if (scene.chosen && !scene.chosen->isEmpty()) {
            m_chosen = sceneTextLabel(u"↳ "_s + *scene.chosen, TextStyle::callout, m_choiceSlot);
            m_chosen->setObjectName(u"story-scene-chosen"_s);
            QFont font = m_chosen->font();
            font.setItalic(true);
            m_chosen->setFont(font);
            m_chosen->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_chosen->setAccessibleName(u"You chose: "_s + *scene.chosen);
            setSecondaryTextColor(m_chosen);
            layout.addWidget(m_chosen);
        }
    });
}

void StorySceneView::showText()
{
    // Setting what is already shown would still ask for a new layout and tell assistive
    // technology of a change.
    const auto setText = [](auto *widget, const QString &text) {
        if (widget->text() != text)
            widget->setText(text);
    };
    const auto setNames = [](QWidget *widget, const QString &name, const QString &description) {
        if (widget->accessibleName() != name)
            widget->setAccessibleName(name);
        if (widget->accessibleDescription() != description)
            widget->setAccessibleDescription(description);
    };
    const StoryScenePresentation &scene = m_inputs.scene;
    const QString heading = u"Scene %1"_s.arg(scene.sequence);
    setText(m_heading, heading);
    setNames(m_heading, heading, u"Heading"_s);
    setText(m_narrative, scene.narrative);
    const bool allowed = !m_inputs.isGenerating && m_inputs.canContinue;
    for (qsizetype index = 0; index < m_choices.size() && index < scene.choices.size(); ++index) {
        const StoryChoicePresentation &choice = scene.choices.at(index);
        QPushButton *button = m_choices.at(index);
        QString title = u"%1  %2"_s.arg(index + 1).arg(choice.label);
        if (!choice.isEnabled && choice.disabledReason)
            title += u"\n🔒 "_s + *choice.disabledReason;
        if (const QString name = u"story-choice-"_s + choice.id; button->objectName() != name)
            button->setObjectName(name);
        setText(button, title);
        setNames(button, u"%1. %2"_s.arg(index + 1).arg(choice.label), choiceHint(choice));
        if (const QString tip = choice.isEnabled ? QString() : choiceHint(choice); button->toolTip() != tip)
            button->setToolTip(tip);
        button->setEnabled(allowed && choice.isEnabled);
    }
    setNames(m_branch, u"Branch from scene %1"_s.arg(scene.sequence), QString());
    m_branch->setEnabled(m_inputs.canBranch);
}

void StorySceneView::arrangeChoices()
{
    if (!m_gridLayout)
        return;
    const double minimum = choiceColumnMinimumWidth(AppTextSizeModifier::textScale(*this));
    const int spacing = std::max(0, m_gridLayout->horizontalSpacing());
    const int available = std::max(1, width());
    const int columns = std::max(1, int(std::floor((available + spacing) / (minimum + spacing))));
    if (columns == m_gridColumns)
        return;
    m_gridColumns = columns;
    for (QPushButton *button : std::as_const(m_choices))
        m_gridLayout->removeWidget(button);
    for (qsizetype index = 0; index < m_choices.size(); ++index)
        m_gridLayout->addWidget(m_choices.at(index), int(index / columns), int(index % columns));
    for (int column = 0; column < m_gridLayout->columnCount(); ++column)
        m_gridLayout->setColumnStretch(column, column < columns ? 1 : 0);
}

void StorySceneView::resizeEvent(QResizeEvent *event)
{
    WidthFirstWidget::resizeEvent(event);
    arrangeChoices();
}

void StorySceneView::changeEvent(QEvent *event)
{
    WidthFirstWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_gridColumns = 0;
        arrangeChoices();
    }
}

namespace {

// The draft reads as one section named by what the turn is doing; a draft left after a turn has
// its text as its description, read when asked. A streamed chunk tells a screen reader nothing
// (a backlog of such events made it drop what the app announces). Its parts (the busy indicator, the state, the
// text as drawn) say nothing more and are left out.
class DraftAccessible final : public QAccessibleWidget {
public:
    explicit DraftAccessible(StreamingStoryDraft *draft)
        : QAccessibleWidget(draft, QAccessible::Section)
    {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Description)
            return QAccessibleWidget::text(kind);
        return static_cast<StreamingStoryDraft *>(widget())->readableText();
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
};

QAccessibleInterface *draftAccessibleFactory(const QString &, QObject *object)
{
    if (auto *draft = qobject_cast<StreamingStoryDraft *>(object))
        return new DraftAccessible(draft);
    // The text as it streams is the draft's description; its label is for the eye.
    if (auto *label = qobject_cast<QLabel *>(object); label && label->property(draftTextProperty).toBool())
        return new EyeOnlyLabelAccessible(label);
    return nullptr;
}

} // namespace

StreamingStoryDraft::StreamingStoryDraft(QWidget *parent)
    : QWidget(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(draftAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setObjectName(u"story-streaming-draft"_s);
    setFocusPolicy(Qt::TabFocus);
    noteCombinedAccessibleElement(*this);
    // The draft grows at its end as the text streams: what is painted of it stays.
    setAttribute(Qt::WA_StaticContents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(panelMargin, panelMargin, panelMargin, panelMargin);
    layout->setSpacing(12);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_progress = storyBusyIndicator(u"In progress"_s, this);
    row->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_state = sceneTextLabel(QString(), TextStyle::caption, this, QFont::DemiBold);
    m_state->setWordWrap(false);
    setSecondaryTextColor(m_state);
    row->addWidget(m_state);
    row->addStretch(1);
    layout->addLayout(row);
    auto *narrative = new DraftTextLabel(this);
    narrative->setLineSpacing(narrativeLineSpacing);
    m_narrative = narrative;
    m_narrative->setTextFormat(Qt::PlainText);
    m_narrative->setWordWrap(true);
    m_narrative->setFocusPolicy(Qt::NoFocus);
    ScaledTextStyleFont::apply(*m_narrative, TextStyle::body);
    m_narrative->setObjectName(u"story-draft-narrative"_s);
    m_narrative->setProperty(draftTextProperty, true);
    // A label with a name of its own tells no change of name for each new text.
    m_narrative->setAccessibleName(u"Draft text"_s);
    layout->addWidget(m_narrative);
    // Shown as each turn starts: a wrapped label's own size hint would lay its text out anew.
    m_waiting = sceneTextLabel(new WrappedTextLabel(this), u"Waiting for narrative text…"_s, TextStyle::body);
    m_waiting->setObjectName(u"story-draft-waiting"_s);
    setSecondaryTextColor(m_waiting);
    layout->addWidget(m_waiting);
    setInputs(QString(), false, false);
}

QString StreamingStoryDraft::stateText(bool isGenerating, bool isOpening)
{
    if (!isGenerating)
        return u"Uncommitted draft"_s;
    return isOpening ? u"Writing the opening…"_s : u"Writing the next scene…"_s;
}

void StreamingStoryDraft::setInputs(const QString &narrative, bool isGenerating, bool isOpening)
{
    const QString state = stateText(isGenerating, isOpening);
    showInputs(narrative, isGenerating, state);
    // While the turn writes, the draft reads as what it is doing: its text so far, read as the
    // focus lands on it, would be heard again whole in the finished scene, which is spoken once
    // placed. A draft a turn left behind reads its text.
    m_readableText = isGenerating ? QString() : narrative.isEmpty() ? u"Waiting for text"_s : narrative;
    if (accessibleName() != state) {
        setAccessibleName(state);
        // The text so far is read anew when the turn starts or ends, not as each chunk comes.
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void StreamingStoryDraft::prepareTurnStart(bool isOpening, int width)
{
    if (!isHidden() || width <= 0)
        return;
    // What it reads stays as it was: only a shown draft is read, and showing sets it.
    showInputs(QString(), true, stateText(true, isOpening));
    ensurePolished();
    QLayout *box = layout();
    const QSize size(width, hasHeightForWidth() ? heightForWidth(width) : sizeHint().height());
    if (size != this->size())
        resize(size);
    box->activate();
    // Its texts are drawn once where nobody sees them, so the font's cache holds their glyphs
    // before the turn's frame needs them.
    const qreal ratio = devicePixelRatioF();
    QString drawn = QString::number(ratio);
    for (const QLabel *label : {m_state, m_waiting})
        drawn += QChar(0) + label->font().key() + QChar(0) + label->text();
    if (drawn == m_glyphsDrawn)
        return;
    m_glyphsDrawn = drawn;
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(ratio);
    QPainter painter(&scratch);
    for (const QLabel *label : {m_state, m_waiting}) {
        painter.setFont(label->font());
        painter.drawText(QPointF(0, 0), label->text());
    }
}

void StreamingStoryDraft::showInputs(const QString &narrative, bool isGenerating, const QString &state)
{
    m_progress->setVisible(isGenerating);
    if (m_state->text() != state)
        m_state->setText(state);
    // Selecting text that is still growing would lose the selection at each chunk; the text can be
    // selected once the turn has ended.
    const Qt::TextInteractionFlags interaction =
        isGenerating ? Qt::NoTextInteraction : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (m_narrative->textInteractionFlags() != interaction)
        m_narrative->setTextInteractionFlags(interaction);
    const bool empty = narrative.isEmpty();
    // A streamed chunk only changes the label's text; nothing else of the log is rebuilt.
    static_cast<DraftTextLabel *>(m_narrative)->setStreamedText(narrative);
    m_narrative->setVisible(!empty);
    m_waiting->setVisible(empty);
}

void StreamingStoryDraft::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize was = event->oldSize();
    const QSize now = event->size();
    if (now.width() != was.width()) {
        update();
    } else if (now.height() != was.height()) {
        // Its contents stay where they are: only the panel's rounded end moves, from the lower of
        // its two places (less the corner and the margin) down.
        const int from = std::max(0, std::min(was.height(), now.height()) - panelRadius - panelMargin);
        update(0, from, now.width(), std::max(was.height(), now.height()) - from);
    }
}

void StreamingStoryDraft::paintEvent(QPaintEvent *)
{
    paintTintedPanel(*this, panelRadius);
}

} // namespace tessary
