#include "TranscriptView.h"

#include <QApplication>

#include "BackgroundWorkPool.h"
#include "MessageRow.h"
#include "TranscriptAccessibility.h"
#include "TranscriptReaderObserver.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessary {

namespace {
// Rows are built this far beyond the visible area, as a share of its height.
constexpr double overscan = 0.5;
constexpr int buttonInset = 12;
// Passes that measure and re-anchor; a pass only repeats when a height estimate was wrong.
constexpr int maximumLayoutPasses = 4;
} // namespace

TranscriptView::TranscriptView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("chat-transcript"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    TranscriptAccessibility::install();
    setAccessibleDescription(QStringLiteral("Return: read the newest message. Up and Down: the messages before and "
                                            "after. Return again: its text by line. Escape: back."));
    verticalScrollBar()->setSingleStep(20);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_inLayout)
            relayout(std::nullopt);
    });

    m_factory = [this](const ChatMessage &message, bool isStreaming, QWidget *parent) -> QWidget * {
        return new MessageRow(message, isStreaming, parent, streamingText(message.id));
    };
    m_updater = [this](QWidget *row, const ChatMessage &message, bool isStreaming) {
        if (auto *messageRow = qobject_cast<MessageRow *>(row))
            messageRow->setMessage(message, isStreaming, streamingText(message.id));
    };

    m_observer = new TranscriptReaderObserver(this, [this] { setFollowing(false); });

    m_returnButton =
        new QPushButton(QIcon::fromTheme(QStringLiteral("go-down")), QStringLiteral("Return to Latest"), this);
    m_returnButton->setObjectName(QStringLiteral("chat-return-to-latest"));
    m_returnButton->setAccessibleName(QStringLiteral("Return to Latest"));
    m_returnButton->setAccessibleDescription(
        QStringLiteral("Returns to the newest message and resumes following replies"));
    m_returnButton->setVisible(false);
    connect(m_returnButton, &QPushButton::clicked, this, [this] {
        setFollowing(true);
        scrollToNewest();
    });
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::setRowFactory(RowFactory factory, RowUpdater updater)
{
    m_factory = std::move(factory);
    m_updater = std::move(updater);
    removeAllRows();
    relayout(std::nullopt);
}

void TranscriptView::setFollowing(bool following)
{
    if (m_following.isFollowing == following)
        return;
    m_following.isFollowing = following;
    m_returnButton->setVisible(!following);
    positionReturnButton();
    Q_EMIT followingChanged(following);
}

bool TranscriptView::isStreamingAt(int index) const
{
    return m_generating && index == m_messages.size() - 1 && m_messages.at(index).role == ChatMessage::Role::assistant;
}

// MARK: - Messages and the follow rules

struct TranscriptView::Prepared {
    QUuid conversationID;
    std::optional<QUuid> streamingID;
    int charactersPerLine = 0;
    QList<ChatMessage> messages;
    QList<ChatMessage> previous;
    MessageIndex index{messages};
    std::vector<int> previousPlace;
    std::vector<int> heights;
    // The tables of the whole new list, so it is taken without a pass over it here: the
    // messages of the list shown before hold no height yet (theirs are taken when the list is).
    QList<int> allHeights;
    QList<bool> allMeasured;
    QList<qint64> offsets;
    // Where the streaming message is in the new list, or -1.
    int streamingAt = -1;
};

void TranscriptView::setConversation(const QUuid &conversationID, const QList<ChatMessage> &messages,
                                     std::optional<StreamingReplyText> streaming)
{
    // Lists given while a long one is prepared wait for it, in order; the latest counts.
    if (m_preparing) {
        m_request = Request{conversationID, messages, std::move(streaming), {}};
        return;
    }
    if (prepareApart(conversationID, messages, streaming))
        return;
    showConversation(conversationID, messages, std::move(streaming), nullptr);
}

bool TranscriptView::prepareApart(const QUuid &conversationID, const QList<ChatMessage> &messages,
                                  const std::optional<StreamingReplyText> &streaming)
{
    const bool another = !m_hasConversation || conversationID != m_conversationID;
    if (messages.size() < (another ? 0 : m_messages.size()) + m_preparedApartMessages)
        return false;
    auto prepared = std::make_shared<Prepared>();
    prepared->conversationID = conversationID;
    if (streaming && streaming->text)
        prepared->streamingID = streaming->messageID;
    prepared->charactersPerLine = charactersPerLine();
    prepared->messages = messages;
    if (!another)
        prepared->previous = m_messages;
    m_preparing = prepared;
    m_request = Request{conversationID, messages, streaming, {}};
    // The job reads shared copies of the lists alone: a change made here meanwhile detaches
    // from them.
    QFuture<void> job = QtConcurrent::run(
        backgroundWorkPool(), [prepared, previousIndex = m_indexOf.over(prepared->previous)]() mutable {
            previousIndex.rebase(prepared->previous);
            const qsizetype count = prepared->messages.size();
            prepared->previousPlace.resize(count);
            prepared->heights.resize(count);
            prepared->allHeights.resize(count);
            prepared->allMeasured.resize(count);
            prepared->offsets.resize(count + 1);
            qint64 offset = 0;
            for (qsizetype i = 0; i < count; ++i) {
                const ChatMessage &message = prepared->messages.at(i);
                const int old = previousIndex.value(message.id);
                prepared->previousPlace[i] = old;
                const bool streams = message.id == prepared->streamingID;
                if (streams)
                    prepared->streamingAt = int(i);
                // The streaming message's text grows here: it is estimated here.
                prepared->heights[i] =
                    old >= 0 || streams ? -1 : estimatedHeight(message, message.content, prepared->charactersPerLine);
                prepared->allHeights[i] = std::max(prepared->heights[i], 0);
                prepared->allMeasured[i] = false;
                prepared->offsets[i] = offset;
                offset += prepared->allHeights[i] + rowSpacing;
            }
            prepared->offsets[count] = offset;
            prepared->index.rebuild(prepared->messages);
        });
    // Taken from the event loop, never inside this call.
    job.then(this, [this, prepared] {
        QMetaObject::invokeMethod(
            this, [this, prepared] { takePrepared(prepared); }, Qt::QueuedConnection);
    });
    return true;
}

void TranscriptView::takePrepared(const std::shared_ptr<Prepared> &prepared)
{
    if (m_preparing != prepared || !m_request)
        return;
    m_preparing.reset();
    Request request = *std::exchange(m_request, std::nullopt);
    const std::optional<QUuid> streamingID =
        request.streaming && request.streaming->text ? std::optional(request.streaming->messageID) : std::nullopt;
    const bool fits = request.conversationID == prepared->conversationID
                      && request.messages.size() == prepared->messages.size()
                      && request.messages.constData() == prepared->messages.constData()
                      && streamingID == prepared->streamingID && charactersPerLine() == prepared->charactersPerLine;
    if (fits) {
        showConversation(request.conversationID, request.messages, std::move(request.streaming), prepared.get());
        // Whatever still holds the job lets its tables go now.
        std::vector<int>().swap(prepared->previousPlace);
        std::vector<int>().swap(prepared->heights);
        prepared->messages = {};
        prepared->previous = {};
        prepared->allHeights = {};
        prepared->allMeasured = {};
        prepared->offsets = {};
    } else
        setConversation(request.conversationID, request.messages, std::move(request.streaming));
    // Messages updated after the list was given go in after it, as they came.
    for (const ChatMessage &message : std::as_const(request.updates))
        updateMessage(message);
}

void TranscriptView::showConversation(const QUuid &conversationID, const QList<ChatMessage> &messages,
                                      std::optional<StreamingReplyText> streaming, Prepared *prepared)
{
    if (streaming && !streaming->text)
        streaming.reset();
    if (streaming != m_streaming)
        m_streamingShownSize = -1;
    m_streaming = std::move(streaming);
    const auto shown = qScopeGuard([this] { m_streamingShownSize = m_streaming ? m_streaming->text->size() : -1; });

    if (!m_hasConversation || conversationID != m_conversationID) {
        m_hasConversation = true;
        m_conversationID = conversationID;
        removeAllRows();
        m_messages.clear();
        applyMessages(messages, prepared);
        setFollowing(true);
        scrollToNewest();
        return;
    }

    // A streamed token changes one message of an otherwise identical list: replace the changed
    // messages in place instead of rebuilding the index and the heights of the whole list.
    const bool sameMessages =
        messages.size() == m_messages.size()
        && std::equal(messages.cbegin(), messages.cend(), m_messages.cbegin(),
                      [](const ChatMessage &a, const ChatMessage &b) { return a.id == b.id && a.role == b.role; });
    if (sameMessages) {
        bool lastChanged = false;
        for (int i = 0; i < messages.size(); ++i) {
            const ChatMessage &message = messages[i];
            const bool same = isStreamingMessage(message)
                                  ? !streamingTextGrew(message) && m_messages.at(i) == kept(message)
                                  : m_messages.at(i) == message;
            if (same)
                continue;
            replaceMessage(i, message);
            lastChanged = lastChanged || i == messages.size() - 1;
        }
        // The list itself is not taken over: sharing it would make the caller's next change to
        // one message copy the whole list; the messages already share their texts.
        if (lastChanged && m_following.isFollowing)
            scrollToNewest();
        else
            relayout(std::nullopt);
        return;
    }

    const auto lastUserID = [](const QList<ChatMessage> &list) -> std::optional<QUuid> {
        for (auto it = list.crbegin(); it != list.crend(); ++it)
            if (it->role == ChatMessage::Role::user)
                return it->id;
        return std::nullopt;
    };
    const std::optional<ChatMessage> previousLast =
        m_messages.isEmpty() ? std::nullopt : std::optional(m_messages.constLast());
    const std::optional<QUuid> previousUser = lastUserID(m_messages);
    const bool lastGrew = !messages.isEmpty() && streamingTextGrew(messages.last());
    applyMessages(messages, prepared);
    const std::optional<ChatMessage> last = m_messages.isEmpty() ? std::nullopt : std::optional(m_messages.constLast());
    const std::optional<QUuid> user = lastUserID(m_messages);

    if (user && user != previousUser)
        scrollRowToBottom(*user);
    else if ((last != previousLast || lastGrew) && m_following.isFollowing)
        scrollToNewest();
    else
        relayout(std::nullopt);
}

void TranscriptView::updateMessage(const ChatMessage &message)
{
    if (m_preparing) {
        m_request->updates.append(message);
        return;
    }
    const int index = m_indexOf.value(message.id);
    if (index < 0 || (m_messages.at(index) == kept(message) && !streamingTextGrew(message)))
        return;
    if (m_messages.at(index).role != message.role) {
        // Which row is the last question may change: take the general path.
        QList<ChatMessage> messages = m_messages;
        messages[index] = message;
        setConversation(m_conversationID, messages, m_streaming);
        return;
    }
    // A streamed reply changes one message many times a second: update it in place, without
    // copying and comparing the whole conversation each time.
    replaceMessage(index, message);
    if (isStreamingMessage(message))
        m_streamingShownSize = m_streaming->text->size();
    if (index == m_messages.size() - 1 && m_following.isFollowing)
        scrollToNewest();
    else
        relayout(std::nullopt);
}

bool TranscriptView::isStreamingMessage(const ChatMessage &message) const
{
    return m_streaming && message.id == m_streaming->messageID;
}

ChatMessage TranscriptView::kept(const ChatMessage &message) const
{
    ChatMessage copy = message;
    if (isStreamingMessage(copy))
        copy.content = QString();
    return copy;
}

bool TranscriptView::streamingTextGrew(const ChatMessage &message) const
{
    return isStreamingMessage(message) && m_streaming->text->size() != m_streamingShownSize;
}

std::shared_ptr<const QString> TranscriptView::streamingText(const QUuid &id) const
{
    return m_streaming && m_streaming->messageID == id ? m_streaming->text : nullptr;
}

const QString &TranscriptView::textOf(const ChatMessage &message) const
{
    return isStreamingMessage(message) ? *m_streaming->text : message.content;
}

void TranscriptView::replaceMessage(int index, const ChatMessage &message)
{
    m_messages[index] = kept(message);
    if (QWidget *row = m_rows.value(message.id)) {
        // A built row says itself when its size changes.
        // A copy: the updater runs code of the row, which may change the messages.
        if (m_updater)
            m_updater(row, ChatMessage(m_messages.at(index)), isStreamingAt(index));
    } else {
        m_measured[index] = false;
    }
}

void TranscriptView::setGenerating(bool generating)
{
    if (m_generating == generating)
        return;
    m_generating = generating;
    // Only the last row can change its streaming state.
    if (!m_messages.isEmpty())
        if (QWidget *row = m_rows.value(m_messages.constLast().id); row && m_updater)
            m_updater(row, ChatMessage(m_messages.constLast()), isStreamingAt(int(m_messages.size()) - 1));
}

void TranscriptView::applyMessages(const QList<ChatMessage> &messages, Prepared *prepared)
{
    const QList<ChatMessage> previous = m_messages;
    MessageIndex previousIndex = std::move(m_indexOf);
    previousIndex.rebase(previous);
    QList<int> previousHeights = m_heights;
    QList<bool> previousMeasured = m_measured;

    m_messages = messages;
    // The streaming message is kept without its text (it is usually the last).
    for (qsizetype i = m_messages.size() - 1; m_streaming && i >= 0; --i) {
        if (isStreamingMessage(std::as_const(m_messages)[i])) {
            m_messages[i].content = QString();
            break;
        }
    }
    if (prepared) {
        m_indexOf = std::move(prepared->index);
        m_indexOf.rebase(m_messages);
    } else {
        rebuildIndex();
    }
    const auto place = [&](int i) {
        // Prepared apart, a new message is not read here at all.
        if (prepared && prepared->previousPlace[i] < 0 && prepared->heights[i] >= 0) {
            m_heights[i] = prepared->heights[i];
            m_measured[i] = false;
            return;
        }
        const ChatMessage &message = std::as_const(m_messages)[i];
        const int old = prepared ? prepared->previousPlace[i] : previousIndex.value(message.id);
        if (old >= 0) {
            // A changed message keeps its height as the estimate until it is measured again.
            // A built row says itself when its size changes (a layout request), so only rows
            // that are not built are measured afresh.
            m_heights[i] = previousHeights[old];
            m_measured[i] =
                previousMeasured[old]
                && ((previous[old] == message && !streamingTextGrew(message)) || m_rows.contains(message.id));
        } else {
            m_heights[i] = estimatedHeight(message);
            m_measured[i] = false;
        }
    };
    // The pool thread worked the tables out for the new messages: the messages of the list
    // shown before and the streaming one are placed here, and the others taken as they are.
    const bool tablesPrepared = prepared && prepared->allHeights.size() == m_messages.size()
                                && previous.size() == prepared->previous.size()
                                && (previous.isEmpty() || previous.constData() == prepared->previous.constData());
    qsizetype offsetsFrom = 0;
    if (tablesPrepared) {
        m_heights = std::move(prepared->allHeights);
        m_measured = std::move(prepared->allMeasured);
        m_offsets = std::move(prepared->offsets);
        offsetsFrom = m_messages.size();
        const auto replace = [&](int i) {
            const int height = m_heights[i];
            place(i);
            if (m_heights[i] != height)
                offsetsFrom = std::min<qsizetype>(offsetsFrom, i);
        };
        if (prepared->streamingAt >= 0)
            replace(prepared->streamingAt);
        for (const ChatMessage &message : previous) {
            if (const int index = m_indexOf.value(message.id); index >= 0)
                replace(index);
        }
    } else {
        m_heights.resize(m_messages.size());
        m_measured.resize(m_messages.size());
        for (int i = 0; i < m_messages.size(); ++i)
            place(i);
    }
    // Rows of messages that left go; rows of changed messages are updated in place. The rows
    // are first taken from the table: the updater and the deletions run code of the rows.
    QList<QWidget *> gone;
    QList<std::pair<QPointer<QWidget>, int>> changed;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        const int index = m_indexOf.value(it.key());
        if (index < 0) {
            gone.append(it.value());
            it = m_rows.erase(it);
            continue;
        }
        const int old = previousIndex.value(it.key());
        const bool wasStreaming = old >= 0 && m_generating && old == previous.size() - 1
                                  && previous[old].role == ChatMessage::Role::assistant;
        if (m_updater
            && (old < 0 || previous[old] != m_messages.at(index) || streamingTextGrew(m_messages.at(index))
                || wasStreaming != isStreamingAt(index)))
            changed.append({it.value(), index});
        ++it;
    }
    qDeleteAll(gone);
    for (const auto &[row, index] : std::as_const(changed)) {
        if (row)
            m_updater(row, ChatMessage(m_messages.at(index)), isStreamingAt(index));
    }
    recomputeOffsets(offsetsFrom);
}

void TranscriptView::rebuildIndex()
{
    m_indexOf.rebuild(m_messages);
}

void TranscriptView::scrollToNewest()
{
    if (m_messages.isEmpty())
        return;
    relayout(Pin{int(m_messages.size()) - 1});
}

void TranscriptView::scrollRowToBottom(const QUuid &id)
{
    if (const int found = m_indexOf.value(id); found >= 0)
        relayout(Pin{found});
}

// MARK: - Geometry

int TranscriptView::laidOutWidth() const
{
    // As wide as the viewport is with the scroll bar shown, whether it is or not: the bar
    // coming as a reply grows past the screen moves and wraps nothing again.
    const QScrollBar *bar = verticalScrollBar();
    return viewport()->width()
           - (bar->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar));
}

int TranscriptView::columnWidth() const
{
    return std::max(1, std::min(maximumColumnWidth, laidOutWidth() - 2 * padding));
}

int TranscriptView::columnX() const
{
    return std::max(padding, (laidOutWidth() - columnWidth()) / 2);
}

int TranscriptView::charactersPerLine() const
{
    return std::max(20, columnWidth() / 8);
}

int TranscriptView::estimatedHeight(const ChatMessage &message) const
{
    return estimatedHeight(message, textOf(message), charactersPerLine());
}

int TranscriptView::estimatedHeight(const ChatMessage &message, const QString &text, int charactersPerLine)
{
    // A rough guess from the text's length and lines; the row is measured once it is built.
    const qsizetype lines = text.size() / charactersPerLine + text.count(QLatin1Char('\n')) + 1;
    return int(std::min<qsizetype>(80 + lines * 18 + (message.attachments.isEmpty() ? 0 : 90), 20000));
}

void TranscriptView::recomputeOffsets(qsizetype from)
{
    m_offsets.resize(m_messages.size() + 1);
    from = std::clamp<qsizetype>(from, 0, m_messages.size());
    qint64 offset = from > 0 ? m_offsets[from] : 0;
    for (qsizetype i = from; i < m_messages.size(); ++i) {
        m_offsets[i] = offset;
        offset += m_heights[i] + rowSpacing;
    }
    m_offsets[m_messages.size()] = offset;
}

int TranscriptView::contentY(int index) const
{
    return int(padding + m_offsets[index]);
}

int TranscriptView::contentHeight() const
{
    if (m_messages.isEmpty())
        return 2 * padding;
    return int(2 * padding + m_offsets[m_messages.size()] - rowSpacing);
}

int TranscriptView::indexAtContentY(int y) const
{
    // The first row whose bottom lies below y.
    int low = 0;
    int high = int(m_messages.size());
    while (low < high) {
        const int mid = (low + high) / 2;
        if (contentY(mid) + m_heights[mid] <= y)
            low = mid + 1;
        else
            high = mid;
    }
    return std::min(low, int(m_messages.size()) - 1);
}

int TranscriptView::valueForPin(const Pin &pin) const
{
    const bool last = pin.index == m_messages.size() - 1;
    return contentY(pin.index) + m_heights[pin.index] + (last ? padding : 0) - viewport()->height();
}

int TranscriptView::measure(QWidget *row) const
{
    const int width = columnWidth();
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    return std::max(1, height);
}

QWidget *TranscriptView::ensureRow(int index)
{
    // A copy: the factory runs code of the row, which may change the messages.
    const ChatMessage message = std::as_const(m_messages)[index];
    if (QWidget *row = m_rows.value(message.id))
        return row;
    QWidget *row = m_factory(message, isStreamingAt(index), viewport());
    row->installEventFilter(this);
    ++m_rowsCreated;
    m_rows.insert(message.id, row);
    return row;
}

bool TranscriptView::measureBand(int value)
{
    if (m_messages.isEmpty())
        return false;
    const int bandTop = value - int(viewport()->height() * overscan);
    const int bandBottom = value + viewport()->height() + int(viewport()->height() * overscan);
    bool changed = false;
    for (int i = indexAtContentY(std::max(0, bandTop)); i < m_messages.size() && contentY(i) < bandBottom; ++i) {
        QWidget *row = ensureRow(i);
        if (m_measured[i])
            continue;
        const int height = measure(row);
        m_measured[i] = true;
        if (height != m_heights[i]) {
            m_heights[i] = height;
            changed = true;
            // Later rows move; recompute before walking on so the band stays right.
            recomputeOffsets(i);
        }
    }
    return changed;
}

void TranscriptView::relayout(std::optional<Pin> pin)
{
    if (m_inLayout)
        return;
    // Hidden, it has no width to lay its rows out at (a window not shown yet is a few pixels
    // wide): it lays them out when it is shown.
    if (!isVisible())
        return;
    m_inLayout = true;
    QScrollBar *bar = verticalScrollBar();

    if (columnWidth() != m_measuredWidth) {
        m_measuredWidth = columnWidth();
        std::fill(m_measured.begin(), m_measured.end(), false);
    }

    int value = bar->value();
    for (int pass = 0; pass < maximumLayoutPasses && !m_messages.isEmpty(); ++pass) {
        if (pin)
            value = valueForPin(*pin);
        // Held past the end only until the rows are measured: a row growing above what is shown
        // can have scrolled ahead of the height it had.
        value = pin ? std::clamp(value, 0, std::max(0, contentHeight() - viewport()->height())) : std::max(value, 0);
        // The first visible row stays where it is on screen while estimates above it are corrected.
        const int anchor = indexAtContentY(value);
        const int anchorOffset = contentY(anchor) - value;
        if (!measureBand(value))
            break;
        if (!pin)
            value = contentY(anchor) - anchorOffset;
    }

    const int maximum = std::max(0, contentHeight() - viewport()->height());
    bar->setRange(0, maximum);
    bar->setPageStep(viewport()->height());
    bar->setValue(std::clamp(value, 0, maximum));
    value = bar->value();

    // Drop rows outside the band; place the ones inside.
    const int bandTop = value - int(viewport()->height() * overscan);
    const int bandBottom = value + viewport()->height() + int(viewport()->height() * overscan);
    // Rows leave the table before they are hidden, and are shown after the walk over it:
    // hiding and showing run code of the rows.
    QList<QWidget *> gone;
    QList<QPointer<QWidget>> shown;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        const int index = m_indexOf.value(it.key());
        const bool inside = index >= 0 && contentY(index) < bandBottom && contentY(index) + m_heights[index] > bandTop;
        if (!inside) {
            gone.append(it.value());
            it = m_rows.erase(it);
            continue;
        }
        it.value()->setGeometry(columnX(), contentY(index) - value, columnWidth(), m_heights[index]);
        shown.append(it.value());
        ++it;
    }
    for (QWidget *row : std::as_const(gone)) {
        row->deleteLater();
        row->hide();
    }
    for (const QPointer<QWidget> &row : std::as_const(shown)) {
        if (row)
            row->show();
    }
    m_inLayout = false;
}

void TranscriptView::scheduleRelayout()
{
    if (m_relayoutQueued)
        return;
    m_relayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_relayoutQueued = false;
        relayoutForChangedRow();
    });
}

void TranscriptView::relayoutForChangedRow()
{
    // A row changed its size: follow the newest when asked to.
    if (m_following.isFollowing && !m_messages.isEmpty())
        scrollToNewest();
    else
        relayout(std::nullopt);
}

QRect TranscriptView::rowRect(const QUuid &id) const
{
    const int found = m_indexOf.value(id);
    if (found < 0)
        return {};
    return {columnX(), contentY(found) - verticalScrollBar()->value(), columnWidth(), m_heights[found]};
}

void TranscriptView::removeAllRows()
{
    qDeleteAll(m_rows);
    m_rows.clear();
    std::fill(m_measured.begin(), m_measured.end(), false);
}

void TranscriptView::positionReturnButton()
{
    m_returnButton->adjustSize();
    const QRect area = viewport()->geometry();
    m_returnButton->move(area.right() + 1 - buttonInset - m_returnButton->width(),
                         area.bottom() + 1 - buttonInset - m_returnButton->height());
    m_returnButton->raise();
}

// MARK: - Events

bool TranscriptView::viewportEvent(QEvent *event)
{
    // Rows post a layout request to the viewport when their content changes size.
    if (event->type() == QEvent::LayoutRequest) {
        scheduleRelayout();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool TranscriptView::eventFilter(QObject *watched, QEvent *event)
{
    // A row whose layout changed is measured again on the next pass.
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
            if (it.value() == watched) {
                const int index = m_indexOf.value(it.key());
                if (index >= 0 && m_measured[index]) {
                    m_measured[index] = false;
                    // The streaming row grows with its reply: placed before the paint its
                    // growth asks for, it is painted once where it goes, not once where it was
                    // and again where the transcript then scrolls it.
                    if (isStreamingAt(index) && !m_inLayout)
                        relayoutForChangedRow();
                    else
                        scheduleRelayout();
                }
                break;
            }
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    positionReturnButton();
    if (m_following.isFollowing && !m_messages.isEmpty())
        scrollToNewest();
    else
        relayout(std::nullopt);
}

void TranscriptView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Its size is settled once the window's layout has run, which resizes it (and lays it out)
    // where it changes: laid out now, it could be laid out twice.
    scheduleRelayout();
}

void TranscriptView::keyPressEvent(QKeyEvent *event)
{
    // Messages are reached from the keyboard: Return on the transcript focuses the newest
    // message, then Up and Down move from message to message, so a screen reader reads each
    // one. With the transcript itself focused the arrows scroll, as they always did. Keys the
    // rows leave unused arrive here.
    if (!m_messages.isEmpty() && event->modifiers() == Qt::NoModifier) {
        int current = -1;
        for (QWidget *at = QApplication::focusWidget(); at && at != this && current < 0; at = at->parentWidget())
            for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
                if (it.value() == at)
                    current = m_indexOf.value(it.key());
        const int last = int(m_messages.size()) - 1;
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (current < 0 && enter) {
            focusMessage(last);
            return event->accept();
        }
        if (current >= 0 && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
            focusMessage(std::clamp(current + (event->key() == Qt::Key_Up ? -1 : 1), 0, last));
            return event->accept();
        }
        // Escape goes back to the whole conversation, which reads on from the message left.
        if (current >= 0 && event->key() == Qt::Key_Escape) {
            setFocus(Qt::OtherFocusReason);
            return event->accept();
        }
    }
    QScrollBar *bar = verticalScrollBar();
    if (event->key() == Qt::Key_Home) {
        bar->setValue(bar->minimum());
        return;
    }
    if (event->key() == Qt::Key_End) {
        bar->setValue(bar->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TranscriptView::focusMessage(int index)
{
    const QUuid id = m_messages.at(index).id;
    m_lastFocusedID = id;
    setFollowing(index == int(m_messages.size()) - 1);
    if (!m_rows.contains(id) || !viewport()->rect().contains(rowRect(id)))
        scrollRowToBottom(id);
    if (QWidget *row = m_rows.value(id))
        row->setFocus(Qt::OtherFocusReason);
}

void TranscriptView::scrollContentsBy(int, int)
{
    // Rows are placed by relayout whenever the scroll value changes.
}

} // namespace tessary
