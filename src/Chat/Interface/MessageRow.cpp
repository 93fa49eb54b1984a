/*
 * Builds and updates the widget for one chat message: a rounded bubble beside an avatar or person
 * icon, holding a header, attachments, thinking text, the markdown body and suggested prompts. The
 * constructor creates the containers once; setMessage then compares the new message with the
 * previous one and refills the parts whose data changed. The text of a streaming reply is handed
 * on as a shared pointer rather than stored in the message. Two accessible interfaces, one for the
 * row and one for the bubble, both read readableBody(), and Enter and Escape move the focus
 * between row and bubble.
 */
#include "MessageRow.h"

#include "AccessibleText.h"
#include "FlowLayout.h"
#include "HorizontalStrip.h"
#include "ImageGalleryLightbox.h"
#include "ImageLightbox.h"
#include "MessageActions.h"
#include "MessageContentView.h"
#include "PimbrelAvatar.h"
#include "PimbrelTheme.h"
#include "ReadableMessageText.h"
#include "LiteralButtonText.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace tessary {

namespace {

// In logical pixels. thumbnail() multiplies it by the device pixel ratio to choose how many pixels
// to decode, while the attachment buttons use it unchanged.
constexpr int thumbnailSide = 72;

// Sizes are those of the text styles at 1.0, multiplied by the window's text scale.
QFont scaledFont(const QFont &base, double textScale, int pixelSize, QFont::Weight weight = QFont::Normal,
                 bool italic = false)
{
    QFont font = base;
    // At least 1, because Qt rejects a pixel size of zero or less. With a clamped scale of 1.25, a
    // size of 10 becomes 12.5 and is rounded to 13.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize * MarkdownRenderer::clampedScale(textScale)))));
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // QLabel guesses the format by default, so a text that happens to contain tags would be
    // rendered as rich text. Fixing the format before the text is set shows it literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A provider or model name can be longer than the bubble is wide: it shrinks to an elided line
// instead of pushing the header out of the row. text() stays the whole name.
class ElidedNameLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override
    {
        // Six average characters are the floor, but a name shorter than that keeps its own width.
        // With an average of 6 pixels, a 120 pixel name may shrink to 36, while a 20 pixel name
        // stays at 20.
        const QSize hint = sizeHint();
        return {std::min(hint.width(), fontMetrics().averageCharWidth() * 6), hint.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        // Elides against the width the label has at this paint, so a resize needs no extra state
        // and text() is never altered.
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(),
                              fontMetrics().elidedText(text(), Qt::ElideRight, area.width()), foregroundRole());
    }
};

// The flat button around the provider badge and the model name, as large as the labels it
// holds; where they do not fit on one line they take two, and the names elide.
class ModelButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

    // The labels live in a layout inside the button, which QPushButton's own hint knows nothing
    // about, so the larger of the two counts. These overrides dereference layout(), so a layout
    // has to be installed before a hint is asked for; rebuildHeader does it right after creating
    // the button.
    QSize sizeHint() const override { return QPushButton::sizeHint().expandedTo(layout()->totalSizeHint()); }
    QSize minimumSizeHint() const override { return layout()->totalMinimumSize(); }
    // Lets the layout that holds the button ask for a height at a given width; without it the
    // second line of labels would get no room.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return std::max(QPushButton::sizeHint().height(), layout()->totalHeightForWidth(width));
    }
};

// The rounded bubble behind a message; the colour is resolved against the palette at every
// paint, so an appearance change recolours it at once.
//
// It is also the message's text for reading by line: screen readers see a read-only paragraph
// of the readable body with a caret that the arrow keys move, and speak the line or character
// the caret reaches.
class MessageBubble : public QWidget {
public:
    MessageBubble(bool user, MessageRow *row)
        : QWidget(row)
        , m_row(row)
        , m_user(user)
    {}
    void setUser(bool user)
    {
        m_user = user;
        update();
    }
    void setHeader(QWidget *header) { m_header = header; }
    MessageRow *row() const { return m_row; }

    // The body can get shorter while m_caret stays as it was, so the position is limited on every
    // read. With m_caret at 40 and a body of 25 characters, the caret is at 25, the end of the
    // text.
    int caret() const { return std::min(m_caret, int(m_row->readableBody().size())); }
    void setCaret(int offset)
    {
        // Out of range offsets are pulled to the nearest end, so the key handling can pass at - 1
        // or at + 1 without checking. At offset 0, Left asks for -1, gets 0 and returns below
        // without announcing a move.
        offset = std::clamp(offset, 0, int(m_row->readableBody().size()));
        if (offset == m_caret)
            return;
        m_caret = offset;
        // This event is the only sign of a caret move: paintEvent draws no caret, so nothing is
        // repainted here, and a screen reader learns from the event where to read.
        QAccessibleTextCursorEvent moved(this, m_caret);
        QAccessible::updateAccessibility(&moved);
    }

    // Its width is what the row's layout asks of it; the height it gets from heightForWidth.
    // Qt's own size hint would lay the whole text out at the hinted width only to tell a height
    // nothing uses.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QWidget::sizeHint(); }

    // At least as wide as the header on one line, where the maximum allows: the row then gives
    // the bubble the room it always did, and the header wraps only where the row has no more.
    QSize minimumSizeHint() const override
    {
        // Starts from the layout's minimum and raises the width to the one line header plus both
        // margins. A header 300 wide with margins of 14 on each side asks for 328, unless
        // maximumWidth() is lower, since a minimum above the maximum could not be met.
        QSize size = QWidget::minimumSizeHint();
        if (m_header && layout()) {
            const QMargins margins = layout()->contentsMargins();
            const int oneLine = m_header->sizeHint().width() + margins.left() + margins.right();
            size.setWidth(std::max(size.width(), std::min(oneLine, maximumWidth())));
        }
        return size;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_user ? PimbrelTheme::userBubble(palette()) : PimbrelTheme::assistantBubble(palette()));
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
        if (hasFocus()) {
            // The pen is 2 wide and centred on its path, so the rectangle is inset by 1 to keep
            // the whole ring inside the widget. The radius drops from 16 to 15 with it, which
            // keeps the ring parallel to the bubble's edge.
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
        }
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        const QString &text = m_row->readableBody();
        const int at = caret();
        // The search begins one before the offset, so a caret standing on a line feed belongs to
        // the line that the feed ends. In "ab\ncd" offset 4 finds the feed at 2 and gives 3, and
        // offset 2 finds none and gives -1 + 1 = 0. Offset 0 is answered apart because lastIndexOf
        // takes -1 to mean the last character.
        const auto lineStart = [&text](int offset) {
            return offset <= 0 ? 0 : int(text.lastIndexOf(u'\n', offset - 1)) + 1;
        };
        // Gives the position of the line feed itself, or the text's size on the last line, so the
        // result equals text.size() exactly when no further line follows. Key_Down relies on that.
        const auto lineEnd = [&text](int offset) {
            const qsizetype end = text.indexOf(u'\n', offset);
            return end < 0 ? int(text.size()) : int(end);
        };
        const bool control = event->modifiers() & Qt::ControlModifier;
        switch (event->key()) {
        case Qt::Key_Escape:
            // Gives the focus back to the row, the reverse of MessageRow::focusText().
            m_row->setFocus(Qt::OtherFocusReason);
            break;
        case Qt::Key_Up: {
            const int start = lineStart(at);
            // Moves to the start of the line above, not to the same column. In "ab\ncd" with the
            // caret at 4, start is 3 and lineStart(2) gives 0. On the first line the caret goes to
            // the start of the text.
            setCaret(start == 0 ? 0 : lineStart(start - 1));
            break;
        }
        case Qt::Key_Down: {
            // Steps past the line feed to the start of the next line: in "ab\ncd" a caret at 1
            // finds the end at 2 and moves to 3. On the last line the caret stays where it is.
            const int end = lineEnd(at);
            if (end < text.size())
                setCaret(end + 1);
            break;
        }
        case Qt::Key_Left:
            setCaret(at - 1);
            break;
        case Qt::Key_Right:
            setCaret(at + 1);
            break;
        case Qt::Key_Home:
            setCaret(control ? 0 : lineStart(at));
            break;
        case Qt::Key_End:
            setCaret(control ? int(text.size()) : lineEnd(at));
            break;
        default:
            // Returns without reaching accept() below, so a key not handled here can travel on to
            // the row and the widgets around it.
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
    }

private:
    // The row is the bubble's parent and owns the text; the bubble keeps only an offset into it,
    // which is why each use asks the row for readableBody() again.
    MessageRow *m_row;
    bool m_user;
    QWidget *m_header = nullptr;
    int m_caret = 0;
};

// The message's text as a read-only paragraph with a reading caret.
class MessageTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MessageTextAccessible(MessageBubble *bubble)
        : QAccessibleWidget(bubble, QAccessible::Paragraph)
    {}

    QString text(QAccessible::Text kind) const override
    {
        // Name gets a fixed text, because the body itself is offered through the text interface,
        // where it can be read by line or character instead of as one long name.
        if (kind == QAccessible::Name)
            return QStringLiteral("Message text");
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.focusable = true;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The result travels as a void pointer, so it has to be cast to the text interface first:
        // with two base classes that part of the object lies at another address than the object
        // itself.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Nothing can be selected through this interface, so the range is reported as empty and the
    // calls that would change a selection do nothing. Both outputs are still written, as the
    // caller reads them.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return bubble()->caret(); }
    void setCursorPosition(int position) override { bubble()->setCaret(position); }
    QString text(int startOffset, int endOffset) const override
    {
        const QString &all = bubble()->row()->readableBody();
        // The start is limited first because it is the lower bound for the end, and std::clamp
        // needs its bounds in order. A negative end means the end of the text: for 10 characters,
        // (4, -1) gives the last 6, and (8, 3) gives an empty string because the end is raised to
        // 8.
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(bubble()->row()->readableBody().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    MessageBubble *bubble() const { return static_cast<MessageBubble *>(widget()); }
};

// The row reads as its summary, then who wrote it and what it says.
class MessageRowAccessible final : public QAccessibleWidget {
public:
    explicit MessageRowAccessible(MessageRow *row)
        : QAccessibleWidget(row, QAccessible::Section)
    {}

    QString text(QAccessible::Text kind) const override
    {
        // Only the description is composed here, and only when it is asked for, so the readable
        // body is not worked out for it on every update. The name stays the summary that the
        // constructor sets.
        if (kind != QAccessible::Description)
            return QAccessibleWidget::text(kind);
        auto *row = static_cast<MessageRow *>(widget());
        const QString author = ReadableMessageText::author(row->message());
        return author.isEmpty() ? row->readableBody() : author + QStringLiteral(". ") + row->readableBody();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focusable = true;
        return state;
    }
};

QAccessibleInterface *messageAccessibleFactory(const QString &, QObject *object)
{
    // MessageBubble has no Q_OBJECT, so qobject_cast cannot be used for it and its meta object is
    // that of QWidget. For the same reason the class name passed in is ignored and the object
    // itself is tested. Null leaves the object to Qt's other factories.
    if (auto *bubble = dynamic_cast<MessageBubble *>(object))
        return new MessageTextAccessible(bubble);
    if (auto *row = qobject_cast<MessageRow *>(object))
        return new MessageRowAccessible(row);
    return nullptr;
}

// The picture of an attachment, decoded once per attachment and kept scaled to fill the
// thumbnail square. A null pixmap when the bytes are no image.
QPixmap thumbnail(const ChatImageAttachment &attachment, qreal devicePixelRatio)
{
    // The ratio is part of the key because screens of different density need different pixels. The
    // bytes are not, so an attachment's id must stand for the same picture throughout.
    const QString key =
        QStringLiteral("tessary-thumb-%1-%2").arg(attachment.id.toString(QUuid::WithoutBraces)).arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // Rounded up so that a fractional ratio never gives fewer pixels than the square covers. A
    // ratio of 1.5 gives 108 pixels with a corner radius of 15, and setDevicePixelRatio below
    // makes Qt draw them 72 wide again.
    const int side = int(std::ceil(thumbnailSide * devicePixelRatio));
    QPixmap rounded = QPixmap::fromImage(roundedSquareThumbnail(attachment.data, side, 10 * devicePixelRatio));
    if (rounded.isNull())
        return {};
    rounded.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, rounded);
    return rounded;
}

} // namespace

MessageRow::MessageRow(const ChatMessage &message, bool isStreaming, QWidget *parent,
                       std::shared_ptr<const QString> streamingText)
    : QWidget(parent)
    , m_message(message)
    , m_streamingText(std::move(streamingText))
    , m_isStreaming(isStreaming)
{
    setObjectName(QStringLiteral("message-row"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(12);

    // A static local is initialised once per process, so the factory is installed by the first row
    // made and not once more for each later row.
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(messageAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleFactoryInstalled);

    m_bubble = new MessageBubble(isUser(), this);
    m_bubble->setObjectName(QStringLiteral("message-bubble"));
    m_bubble->setMaximumWidth(bubbleMaximumWidth);
    m_bubble->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_bubbleLayout = new QVBoxLayout(m_bubble);
    m_bubbleLayout->setContentsMargins(14, 14, 14, 14);
    m_bubbleLayout->setSpacing(9);

    m_header = new QWidget(m_bubble);
    m_header->setObjectName(QStringLiteral("message-header"));
    static_cast<MessageBubble *>(m_bubble)->setHeader(m_header);
    m_attachments = new HorizontalStrip(m_bubble);
    m_attachments->setObjectName(QStringLiteral("message-attachments"));
    m_thinking = new QWidget(m_bubble);
    m_thinking->setObjectName(QStringLiteral("message-thinking"));
    m_content = new MessageContentView(m_bubble);
    m_suggestions = new HorizontalStrip(m_bubble);
    m_suggestions->setObjectName(QStringLiteral("message-suggestions"));
    m_suggestions->setAccessibleName(QStringLiteral("Suggested follow-up prompts"));

    const Qt::Alignment side = isUser() ? Qt::AlignRight : Qt::AlignLeft;
    m_bubbleLayout->addWidget(m_header, 0, side);
    m_bubbleLayout->addWidget(m_attachments);
    m_bubbleLayout->addWidget(m_thinking);
    m_bubbleLayout->addWidget(m_content);
    m_bubbleLayout->addWidget(m_suggestions);

    if (isUser()) {
        // The bubble's stretch of 100 gives it the spare width up to its maximum. The spacer has
        // no stretch, prefers 80 and takes what the bubble leaves, which pushes a user's bubble to
        // the right; the other branch mirrors the order for replies.
        row->addSpacerItem(new QSpacerItem(80, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(m_bubble, 100);
        auto *person = new QLabel(this);
        person->setObjectName(QStringLiteral("message-person"));
        const QIcon icon =
            QIcon::fromTheme(QStringLiteral("avatar-default"), QIcon::fromTheme(QStringLiteral("user-identity")));
        person->setPixmap(icon.pixmap(17, 17));
        person->setFixedSize(17, 17);
        setSecondaryTextColor(person);
        row->addWidget(person, 0, Qt::AlignTop);
    } else {
        row->addWidget(new PimbrelAvatar(32, this), 0, Qt::AlignTop);
        row->addWidget(m_bubble, 100);
        row->addSpacerItem(new QSpacerItem(80, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    }

    if (m_streamingText)
        m_content->setStreamingText(m_streamingText);
    else
        m_content->setContent(m_message.content, m_isStreaming);
    rebuildHeader();
    rebuildAttachments();
    rebuildThinking();
    rebuildSuggestions();
    setAccessibleName(accessibilitySummary(m_message));
}

MessageRow::~MessageRow() = default;

void MessageRow::setOnSpeak(std::function<void()> action)
{
    const bool had = m_onSpeak != nullptr;
    m_onSpeak = std::move(action);
    // The button's handler reads m_onSpeak when it is clicked, so replacing one action by another
    // needs no new header. Only going from no action to one, or back, adds or removes the button.
    if (had != (m_onSpeak != nullptr))
        rebuildHeader();
}

void MessageRow::setTextScale(double textScale)
{
    if (textScale == m_textScale)
        return;
    m_textScale = textScale;
    // The attachments are not rebuilt along with the rest, since their thumbnails have a fixed
    // size that the text scale does not touch.
    m_content->setTextScale(textScale);
    rebuildHeader();
    rebuildThinking();
    rebuildSuggestions();
}

void MessageRow::setMessage(const ChatMessage &message, bool isStreaming, std::shared_ptr<const QString> streamingText)
{
    // Has to be read before m_message and m_streamingText are replaced below, since text() would
    // answer for the new message afterwards.
    const bool wasEmpty = text().isEmpty();
    const ChatMessage previous = std::exchange(m_message, message);
    m_streamingText = std::move(streamingText);
    const bool wasStreaming = std::exchange(m_isStreaming, isStreaming);
    if (previous.role != message.role)
        static_cast<MessageBubble *>(m_bubble)->setUser(isUser());

    if (m_streamingText)
        m_content->setStreamingText(m_streamingText);
    else
        m_content->setContent(message.content, isStreaming);
    // These are the values that decide which pieces the header has and what they say. When just
    // the wording of the text changed, the header is kept and its copy action is given the new
    // text, so a growing reply does not tear its header down on each update.
    if (previous.modelName != message.modelName || previous.providerID != message.providerID
        || previous.createdAt != message.createdAt || wasEmpty != text().isEmpty() || wasStreaming != isStreaming
        || previous.role != message.role)
        rebuildHeader();
    else if (auto *copy = m_header->findChild<MessageActions *>()) {
        if (m_streamingText)
            copy->setStreamingText(m_streamingText);
        else
            copy->setContent(message.content);
    }
    if (previous.attachments != message.attachments)
        rebuildAttachments();
    if (previous.thinking != message.thinking || wasStreaming != isStreaming)
        rebuildThinking();
    if (previous.suggestions != message.suggestions)
        rebuildSuggestions();
    accessibleText::setName(*this, accessibilitySummary(m_message));
}

void MessageRow::setCanChooseModel(bool canChoose)
{
    // Kept as well as applied, because rebuildHeader makes a new button and enables it from this
    // value. The button is looked up by name, as it may be absent and does not outlive a rebuild.
    m_canChooseModel = canChoose;
    if (auto *button = m_header->findChild<QPushButton *>(QStringLiteral("message-model-button")))
        button->setEnabled(canChoose);
}

void MessageRow::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    m_content->setReduceMotion(reduceMotion);
}

void MessageRow::setThinkingExpanded(bool expanded)
{
    // Stored even when no toggle exists yet, so that rebuildThinking can start from it. This is
    // also the slot of the toggle's toggled signal: setChecked may call it again with the same
    // value, and that inner call changes nothing further, so it ends there.
    m_thinkingExpanded = expanded;
    if (m_thinkingToggle) {
        m_thinkingToggle->setChecked(expanded);
        m_thinkingToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    }
    if (m_thinkingText)
        m_thinkingText->setVisible(expanded);
}

// The reference points into a cache that the next call may refill, so callers should not hold on
// to it across a change of the message.
const QString &MessageRow::readableBody() const
{
    // A streaming text grows only at its end, so the same pointer with the same size means the
    // same text: growing from 120 to 150 characters is noticed without comparing any. Keeping the
    // shared pointer also stops another text from appearing at the same address. The flag tells a
    // cache never filled from one filled for an empty message.
    const bool known =
        m_readableBodyKnown
        && (m_streamingText ? m_readableStreamingText == m_streamingText && m_readableSize == m_streamingText->size()
                            : !m_readableStreamingText && m_readableSource == m_message.content);
    if (!known) {
        // A streaming text is not kept: holding it would make its next growth copy it.
        m_readableSource = m_streamingText ? QString() : m_message.content;
        m_readableStreamingText = m_streamingText;
        m_readableSize = text().size();
        m_readableBody = ReadableMessageText::body(text());
        m_readableBodyKnown = true;
    }
    return m_readableBody;
}

void MessageRow::focusText()
{
    // setFocus works whatever the focus policy is, and the constructor sets none on the bubble, so
    // this call does not depend on one.
    m_bubble->setFocus(Qt::OtherFocusReason);
}

int MessageRow::readingCaret() const
{
    return static_cast<MessageBubble *>(m_bubble)->caret();
}

void MessageRow::keyPressEvent(QKeyEvent *event)
{
    // Keys the bubble does not handle arrive here too, as its parent. The focus test keeps an
    // Enter pressed in the bubble or in another child from being taken as a request to enter the
    // text.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier
        && QApplication::focusWidget() == this) {
        focusText();
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

// MARK: - Texts

QString MessageRow::accessibilitySummary(const ChatMessage &message)
{
    // Joined with commas at the end. A user's message with two images reads "Your message, 2
    // images attached", and a reply with reasoning reads "Pimbrel response, includes thinking".
    // Every role other than user gets the second opening.
    QStringList entries{message.role == ChatMessage::Role::user ? QStringLiteral("Your message")
                                                                : QStringLiteral("Pimbrel response")};
    const qsizetype images = message.attachments.size();
    if (images > 0)
        entries.append(QString::number(images) + QStringLiteral(" image")
                       + (images == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" attached"));
    if (message.thinking && !message.thinking->isEmpty())
        entries.append(QStringLiteral("includes thinking"));
    return entries.join(QStringLiteral(", "));
}

QString MessageRow::attachmentStripLabel(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" attached images");
}

QString MessageRow::modelButtonLabel(const ChatMessage &message)
{
    const QString model = message.modelName.value_or(QString());
    if (message.providerID)
        return displayName(*message.providerID) + QStringLiteral(", ") + model;
    return model;
}

// MARK: - Parts of the bubble

void MessageRow::rebuildHeader()
{
    // A widget holds one layout at a time, so the old one goes before a new one is made, and
    // deleting a layout leaves its widgets alive. Only direct children are then deleted: each
    // takes its own children with it, and a list that held those as well would delete them twice.
    delete m_header->layout();
    qDeleteAll(m_header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // The pieces wrap onto further lines where the bubble is too narrow for one, as at large
    // text sizes, rather than being pushed over each other.
    auto *line = new FlowLayout(m_header, 8, 4);
    const QFont caption2 = scaledFont(font(), m_textScale, 10);
    setSecondaryTextColor(m_header);

    QLabel *author = plainLabel(isUser() ? QStringLiteral("You") : QStringLiteral("Pimbrel"), m_header);
    author->setObjectName(QStringLiteral("message-author"));
    author->setFont(scaledFont(font(), m_textScale, 10, QFont::DemiBold));
    line->addWidget(author);

    const auto badge = [this, &caption2](ProviderID provider) {
        QLabel *label = new ElidedNameLabel(m_header);
        label->setTextFormat(Qt::PlainText);
        label->setText(displayName(provider));
        label->setObjectName(QStringLiteral("message-provider-badge"));
        label->setFont(caption2);
        return label;
    };
    // A model name gives a button that also holds the provider's badge, a provider alone gives a
    // plain badge that cannot be clicked, and neither gives nothing.
    if (m_message.modelName) {
        auto *button = new ModelButton(m_header);
        button->setObjectName(QStringLiteral("message-model-button"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // Narrower than its labels, it gives them a second line.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto *frame = new QHBoxLayout(button);
        frame->setContentsMargins(2, 0, 2, 0);
        auto *labels = new QWidget(button);
        labels->setObjectName(QStringLiteral("message-model-labels"));
        // The labels cover the button, and without this attribute they would receive the mouse
        // events meant for it. It applies to the widgets inside as well.
        labels->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *label = new FlowLayout(labels, 8, 0);
        frame->addWidget(labels, 0, Qt::AlignVCenter);
        if (m_message.providerID) {
            QLabel *providerBadge = badge(*m_message.providerID);
            // The badge is created as a child of m_header; here it moves into the button's labels,
            // so that it is placed and deleted together with them.
            providerBadge->setParent(labels);
            label->addWidget(providerBadge);
        }
        QLabel *model = new ElidedNameLabel(labels);
        model->setTextFormat(Qt::PlainText);
        model->setText(*m_message.modelName);
        model->setObjectName(QStringLiteral("message-model-name"));
        model->setFont(caption2);
        model->setWordWrap(false);
        label->addWidget(model);
        button->setAccessibleName(modelButtonLabel(m_message));
        button->setAccessibleDescription(
            QStringLiteral("Opens the model picker to choose the model for your next message"));
        button->setToolTip(QStringLiteral("Choose a model"));
        button->setEnabled(m_canChooseModel);
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_onChooseModel)
                m_onChooseModel();
        });
        line->addWidget(button);
    } else if (m_message.providerID) {
        line->addWidget(badge(*m_message.providerID));
    }

    QLabel *time = plainLabel(
        QLocale().toString(m_message.createdAt.toDateTime().toLocalTime().time(), QLocale::ShortFormat), m_header);
    time->setObjectName(QStringLiteral("message-time"));
    time->setFont(caption2);
    line->addWidget(time);

    if (!isUser() && !text().isEmpty()) {
        // While streaming, the action starts with an empty string and is given the shared text
        // right after, as m_message.content is not where that text is read from.
        auto *copy = new MessageActions(m_streamingText ? QString() : m_message.content, m_header);
        if (m_streamingText)
            copy->setStreamingText(m_streamingText);
        line->addWidget(copy);
    }
    // Only where speech can be made: a dead button would promise what nothing does.
    if (m_message.role == ChatMessage::Role::assistant && !m_isStreaming && !text().isEmpty() && m_onSpeak) {
        auto *speak = new QToolButton(m_header);
        speak->setObjectName(QStringLiteral("message-speak"));
        speak->setText(QStringLiteral("Speak"));
        speak->setIcon(QIcon::fromTheme(QStringLiteral("audio-volume-high")));
        speak->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        speak->setAutoRaise(true);
        speak->setFont(caption2);
        speak->setAccessibleName(QStringLiteral("Generate speech for this reply"));
        speak->setToolTip(QStringLiteral("Generate and play this reply with the voice selected in Speech"));
        connect(speak, &QToolButton::clicked, this, [this] {
            if (m_onSpeak)
                m_onSpeak();
        });
        line->addWidget(speak);
    }
}

void MessageRow::rebuildAttachments()
{
    auto *strip = static_cast<HorizontalStrip *>(m_attachments);
    // The old buttons are removed before anything else, also when the new message has no
    // attachments, so none remains with an index into the previous list.
    delete strip->takeWidget();
    strip->setVisible(!m_message.attachments.isEmpty());
    if (m_message.attachments.isEmpty())
        return;
    strip->setAccessibleName(attachmentStripLabel(m_message.attachments.size()));
    auto *inner = new QWidget;
    auto *items = new QHBoxLayout(inner);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(8);
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < m_message.attachments.size(); ++i) {
        const QPixmap picture = thumbnail(m_message.attachments[i], ratio);
        // Bytes that give no picture get no button, and the loop index still advances.
        if (picture.isNull())
            continue;
        auto *button = new QToolButton(inner);
        button->setObjectName(QStringLiteral("message-attachment"));
        button->setAutoRaise(true);
        button->setIcon(QIcon(picture));
        button->setIconSize(QSize(thumbnailSide, thumbnailSide));
        button->setFixedSize(thumbnailSide, thumbnailSide);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(QStringLiteral("View this image full size"));
        button->setAccessibleName(QStringLiteral("Attached image"));
        button->setAccessibleDescription(QStringLiteral("Shows this image full size"));
        // Captures the index in m_message.attachments, not the button's place in the strip. If the
        // second of three pictures cannot be decoded, the two buttons open 0 and 2.
        connect(button, &QToolButton::clicked, this, [this, i] { openAttachment(i); });
        items->addWidget(button, 0, Qt::AlignVCenter);
    }
    inner->adjustSize();
    strip->setWidget(inner);
    strip->setFixedHeight(inner->sizeHint().height());
}

void MessageRow::openAttachment(int index)
{
    if (index < 0 || index >= m_message.attachments.size())
        return;
    const ChatImageAttachment &attachment = m_message.attachments[index];
    // Decodes the picture once here merely to learn whether it can be shown, so that no lightbox
    // opens for data that is no image.
    if (QImage::fromData(attachment.data).isNull())
        return;
    GeneratedImage image;
    image.id = attachment.id;
    image.data = attachment.data;
    image.mimeType = attachment.mimeType;
    ImageGalleryLightbox::openSingleImage(*this, image, QStringLiteral("Attached image"),
                                          QStringLiteral("message-lightbox"));
}

void MessageRow::rebuildThinking()
{
    const bool present = m_message.thinking && !m_message.thinking->isEmpty();
    // The toggle also serves as the mark that the section was built. When the thinking is absent
    // the section is hidden, not destroyed, so the toggle and the expanded state outlast it.
    const bool wasPresent = m_thinkingToggle != nullptr;
    m_thinking->setVisible(present);
    if (!present)
        return;
    // Built at the first non-empty thinking and not again, so text that arrives later does not
    // reopen what the user closed. The closing call to setThinkingExpanded is needed for the
    // collapsed case too: it is what hides the text label, which would otherwise appear with its
    // parent.
    if (!wasPresent) {
        auto *layout = new QVBoxLayout(m_thinking);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        m_thinkingToggle = new QToolButton(m_thinking);
        m_thinkingToggle->setObjectName(QStringLiteral("message-thinking-toggle"));
        m_thinkingToggle->setText(QStringLiteral("Thinking"));
        m_thinkingToggle->setCheckable(true);
        m_thinkingToggle->setAutoRaise(true);
        m_thinkingToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_thinkingToggle->setArrowType(Qt::RightArrow);
        m_thinkingToggle->setFont(scaledFont(font(), m_textScale, 10, QFont::DemiBold));
        QPalette tint = m_thinkingToggle->palette();
        tint.setColor(QPalette::ButtonText, PimbrelTheme::thinking(palette()));
        m_thinkingToggle->setPalette(tint);
        m_thinkingToggle->setAccessibleName(QStringLiteral("Thinking"));
        m_thinkingToggle->setAccessibleDescription(
            QStringLiteral("Shows the model\u2019s private reasoning for this reply"));
        connect(m_thinkingToggle, &QToolButton::toggled, this, &MessageRow::setThinkingExpanded);
        layout->addWidget(m_thinkingToggle, 0, Qt::AlignLeft);
        m_thinkingText = plainLabel(QString(), m_thinking);
        m_thinkingText->setObjectName(QStringLiteral("message-thinking-text"));
        m_thinkingText->setWordWrap(true);
        m_thinkingText->setFont(scaledFont(font(), m_textScale, 12, QFont::Normal, true));
        m_thinkingText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(m_thinkingText);
        // A reply that is thinking while it streams opens its reasoning; only the user closes it.
        setThinkingExpanded(m_isStreaming || m_thinkingExpanded);
    }
    // The optional holds a value here, since the function has already returned when the thinking
    // is missing or empty.
    m_thinkingText->setText(*m_message.thinking);
}

void MessageRow::rebuildSuggestions()
{
    auto *strip = static_cast<HorizontalStrip *>(m_suggestions);
    delete strip->takeWidget();
    strip->setVisible(!m_message.suggestions.isEmpty());
    if (m_message.suggestions.isEmpty())
        return;
    auto *inner = new QWidget;
    auto *items = new QHBoxLayout(inner);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(7);
    for (const QString &suggestion : m_message.suggestions) {
        auto *button = new QPushButton(literalButtonText(suggestion), inner);
        button->setObjectName(QStringLiteral("message-suggestion"));
        // The accessible name and the click handler take the suggestion as it is; only the visible
        // label goes through literalButtonText.
        button->setAccessibleName(suggestion);
        button->setFont(scaledFont(font(), m_textScale, 11));
        // The suggestion is captured as a copy. setMessage replaces m_message without rebuilding
        // these buttons when the suggestions are equal, so a reference into the old list would no
        // longer be valid at the click.
        connect(button, &QPushButton::clicked, this, [this, suggestion] {
            if (m_onSuggestion)
                m_onSuggestion(suggestion);
        });
        items->addWidget(button, 0, Qt::AlignVCenter);
    }
    inner->adjustSize();
    strip->setWidget(inner);
    // The height follows the buttons' font, which is why setTextScale runs this whole function
    // again instead of only changing fonts.
    strip->setFixedHeight(inner->sizeHint().height());
}

} // namespace tessary
