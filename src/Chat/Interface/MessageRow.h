#pragma once

#include "ChatMessage.h"

#include <QWidget>

#include <functional>
#include <memory>

class QBoxLayout;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class MessageActions;
class MessageContentView;

// One user, assistant or system message of the transcript: a bubble with the header line
// (author, model, time, copy and speak), the attached images, the reasoning behind a "Thinking"
// disclosure, the rendered body and the suggested follow-up prompts. User messages sit on the
// right; every other role on the left beside the assistant's avatar. All effects go through the
// closures the chat view hands in.
class MessageRow : public QWidget {
    Q_OBJECT

public:
    // With `streamingText`, the message's text is read from there as it grows (see
    // MessageContentView::setStreamingText) and the message's own content is not used.
    MessageRow(const ChatMessage &message, bool isStreaming, QWidget *parent = nullptr,
               std::shared_ptr<const QString> streamingText = {});
    ~MessageRow() override;

    // Shows a changed message; only the parts that changed are rebuilt.
    void setMessage(const ChatMessage &message, bool isStreaming, std::shared_ptr<const QString> streamingText = {});
    const ChatMessage &message() const { return m_message; }
    // The text shown: the streaming text while there is one, else the message's content.
    const QString &text() const { return m_streamingText ? *m_streamingText : m_message.content; }
    bool isStreaming() const { return m_isStreaming; }

    void setCanChooseModel(bool canChoose);
    void setOnChooseModel(std::function<void()> action) { m_onChooseModel = std::move(action); }
    void setOnSuggestion(std::function<void(const QString &)> action) { m_onSuggestion = std::move(action); }
    // Without an action (no speech in this build) the row offers no Speak button.
    void setOnSpeak(std::function<void()> action);
    void setReduceMotion(bool reduceMotion);
    // The window's text scale; texts and the message body follow it.
    void setTextScale(double textScale);
    double textScale() const { return m_textScale; }

    bool isThinkingExpanded() const { return m_thinkingExpanded; }
    void setThinkingExpanded(bool expanded);

    // What assistive technology reads for the whole row.
    static QString accessibilitySummary(const ChatMessage &message);
    // The label of the attachment strip; every attachment counts, drawable or not.
    static QString attachmentStripLabel(qsizetype count);
    // The accessibility label of the model button.
    static QString modelButtonLabel(const ChatMessage &message);

    MessageContentView *contentView() const { return m_content; }
    QWidget *bubble() const { return m_bubble; }

    // The body as a screen reader reads it, kept until the content changes.
    const QString &readableBody() const;
    // Gives the keyboard focus to the message's text (the bubble), where the arrow keys move a
    // reading caret by line and character and Escape returns to the row. Return on the row
    // does the same.
    void focusText();
    // Where the reading caret stands in `readableBody`.
    int readingCaret() const;

    static constexpr int bubbleMaximumWidth = 700;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildHeader();
    void rebuildAttachments();
    void rebuildThinking();
    void rebuildSuggestions();
    void openAttachment(int index);
    bool isUser() const { return m_message.role == ChatMessage::Role::user; }

    ChatMessage m_message;
    std::shared_ptr<const QString> m_streamingText;
    bool m_isStreaming = false;
    bool m_canChooseModel = false;
    bool m_reduceMotion = false;
    bool m_thinkingExpanded = false;
    std::function<void()> m_onChooseModel;
    std::function<void(const QString &)> m_onSuggestion;
    std::function<void()> m_onSpeak;
    double m_textScale = 1;
    mutable QString m_readableBody;
    // What the body was read from: a copy of a fixed text, or the streaming text and its size.
    mutable QString m_readableSource;
    mutable std::shared_ptr<const QString> m_readableStreamingText;
    mutable qsizetype m_readableSize = 0;
    mutable bool m_readableBodyKnown = false;

    QWidget *m_bubble = nullptr;
    QVBoxLayout *m_bubbleLayout = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_attachments = nullptr;
    QWidget *m_thinking = nullptr;
    QToolButton *m_thinkingToggle = nullptr;
    QLabel *m_thinkingText = nullptr;
    MessageContentView *m_content = nullptr;
    QWidget *m_suggestions = nullptr;
};

} // namespace tessary
