#pragma once

#include "ChatMessage.h"
#include "MessageIndex.h"
#include "StreamingReplyText.h"
#include "TranscriptFollowingState.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace tessary {

class TranscriptReaderObserver;

// The scrolling transcript of one conversation. Rows are built lazily: only those meeting the
// visible area (plus half a screen on either side) exist as widgets; the others are known by
// an estimated height until they come near. Corrected estimates above the visible rows never
// move what the user sees.
//
// It follows the newest message while a reply grows, until the user scrolls back to read;
// then "Return to Latest" offers the way back.
class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Builds the widget for one message; `isStreaming` marks the reply being streamed.
    using RowFactory = std::function<QWidget *(const ChatMessage &message, bool isStreaming, QWidget *parent)>;
    // Shows a changed message in a row the factory built.
    using RowUpdater = std::function<void(QWidget *row, const ChatMessage &message, bool isStreaming)>;

    static constexpr int padding = 22;
    static constexpr int rowSpacing = 18;
    static constexpr int maximumColumnWidth = 900;
    // A list with this many messages more than the one shown (a long history's earlier
    // messages joining it, or a long conversation chosen) is indexed and estimated on a pool
    // thread; the view shows what it showed until that is done.
    static constexpr qsizetype preparedApartMessages = 50'000;
    // Another threshold than `preparedApartMessages` (for tests).
    void setPreparedApartMessages(qsizetype messages) { m_preparedApartMessages = messages; }

    explicit TranscriptView(QWidget *parent = nullptr);
    ~TranscriptView() override;

    void setRowFactory(RowFactory factory, RowUpdater updater);

    // Shows a conversation. Another conversation than the one shown resumes following and lands
    // on the newest message; the same one applies the follow rules to what changed.
    // With `streaming`, that message's text is its streaming text: the view keeps the message
    // without its content (a copy would make the reply's next token copy it whole), treats the
    // text's growth as a change, and its rows find the text with `streamingText`.
    void setConversation(const QUuid &conversationID, const QList<ChatMessage> &messages,
                         std::optional<StreamingReplyText> streaming = std::nullopt);
    // Replaces one message of the conversation shown, found by id.
    void updateMessage(const ChatMessage &message);
    // Whether the session is generating; the last assistant message then streams.
    void setGenerating(bool generating);
    // Whether a long list given is still being prepared apart; `messages()` is the one shown
    // before it until then.
    bool isPreparing() const { return bool(m_preparing); }

    // The messages shown; the streaming one without its content.
    const QList<ChatMessage> &messages() const { return m_messages; }
    const std::optional<StreamingReplyText> &streaming() const { return m_streaming; }
    // The streaming text of message `id`, if it has one.
    std::shared_ptr<const QString> streamingText(const QUuid &id) const;
    // A message's text: its content, or its streaming text.
    const QString &textOf(const ChatMessage &message) const;
    QUuid conversationID() const { return m_conversationID; }

    const TranscriptFollowingState &followingState() const { return m_following; }
    bool isFollowing() const { return m_following.isFollowing; }
    void setFollowing(bool following);

    // Scrolls so the newest message's bottom lies at the bottom edge, at once.
    void scrollToNewest();
    // Scrolls so the row of `id` lies at the bottom edge of the visible area.
    void scrollRowToBottom(const QUuid &id);
    // Brings the message at `index` into view and gives its row the keyboard focus.
    void focusMessage(int index);
    // The message whose row was focused last, where reading the conversation starts.
    QUuid lastFocusedMessageID() const { return m_lastFocusedID; }

    QPushButton *returnToLatestButton() const { return m_returnButton; }
    TranscriptReaderObserver *readerObserver() const { return m_observer; }

    // The rows that exist as widgets now.
    int builtRowCount() const { return int(m_rows.size()); }
    QWidget *rowWidget(const QUuid &id) const { return m_rows.value(id); }
    // How many row widgets were made since the view was created (for tests and benchmarks).
    int rowsCreated() const { return m_rowsCreated; }
    // Where a message's row lies, in viewport coordinates.
    QRect rowRect(const QUuid &id) const;

Q_SIGNALS:
    void followingChanged(bool following);

protected:
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Pin {
        int index = 0;
    };
    // What a pool thread works out of a long list before it is shown: where each message is
    // by id, where it was in the list shown before (-1 if it is new), and the estimated height
    // of each new one (-1 for the streaming message, whose text is read here alone).
    struct Prepared;
    // The latest list given while one was being prepared, and the messages updated after it.
    struct Request {
        QUuid conversationID;
        QList<ChatMessage> messages;
        std::optional<StreamingReplyText> streaming;
        QList<ChatMessage> updates;
    };

    bool isStreamingAt(int index) const;
    int laidOutWidth() const;
    int columnWidth() const;
    int columnX() const;
    int estimatedHeight(const ChatMessage &message) const;
    static int estimatedHeight(const ChatMessage &message, const QString &text, int charactersPerLine);
    int charactersPerLine() const;
    // Whether `messages` is best prepared apart before it is shown; starts that when it is.
    bool prepareApart(const QUuid &conversationID, const QList<ChatMessage> &messages,
                      const std::optional<StreamingReplyText> &streaming);
    void takePrepared(const std::shared_ptr<Prepared> &prepared);
    void showConversation(const QUuid &conversationID, const QList<ChatMessage> &messages,
                          std::optional<StreamingReplyText> streaming, Prepared *prepared);
    int contentHeight() const;
    int contentY(int index) const;
    int indexAtContentY(int y) const;
    int valueForPin(const Pin &pin) const;
    // The offsets from row `from` on; those before it are kept.
    void recomputeOffsets(qsizetype from = 0);
    void rebuildIndex();
    QWidget *ensureRow(int index);
    int measure(QWidget *row) const;
    bool measureBand(int value);
    void relayout(std::optional<Pin> pin);
    void scheduleRelayout();
    void relayoutForChangedRow();
    void removeAllRows();
    void positionReturnButton();
    void applyMessages(const QList<ChatMessage> &messages, Prepared *prepared = nullptr);
    void replaceMessage(int index, const ChatMessage &message);
    // The message as it is kept: without its content when it streams.
    ChatMessage kept(const ChatMessage &message) const;
    bool isStreamingMessage(const ChatMessage &message) const;
    // The streaming text grew since its row last showed it.
    bool streamingTextGrew(const ChatMessage &message) const;

    QUuid m_conversationID;
    bool m_hasConversation = false;
    QList<ChatMessage> m_messages;
    std::optional<StreamingReplyText> m_streaming;
    qsizetype m_streamingShownSize = -1;
    // Where each message of `m_messages` is, by id.
    MessageIndex m_indexOf{m_messages};
    QList<int> m_heights;
    QList<bool> m_measured;
    QList<qint64> m_offsets;
    QHash<QUuid, QWidget *> m_rows;
    QUuid m_lastFocusedID;
    int m_measuredWidth = -1;
    bool m_generating = false;
    bool m_inLayout = false;
    bool m_relayoutQueued = false;
    int m_rowsCreated = 0;
    qsizetype m_preparedApartMessages = preparedApartMessages;
    std::shared_ptr<Prepared> m_preparing;
    std::optional<Request> m_request;

    RowFactory m_factory;
    RowUpdater m_updater;
    TranscriptFollowingState m_following;
    TranscriptReaderObserver *m_observer = nullptr;
    QPushButton *m_returnButton = nullptr;
};

} // namespace tessary
