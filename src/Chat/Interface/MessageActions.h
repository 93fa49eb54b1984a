#pragma once

#include <QToolButton>

#include <memory>

namespace tessary {

// The icon button that copies a message's text, markup included, as plain text.
class MessageActions : public QToolButton {
    Q_OBJECT

public:
    explicit MessageActions(QString content, QWidget *parent = nullptr);

    void setContent(QString content)
    {
        m_content = std::move(content);
        m_streamingText.reset();
    }
    // A reply that streams: its text is read from `text` when the button is pressed.
    void setStreamingText(std::shared_ptr<const QString> text)
    {
        m_streamingText = std::move(text);
        m_content = QString();
    }
    const QString &content() const { return m_streamingText ? *m_streamingText : m_content; }

    // Replaces whatever the clipboard held with `content` alone.
    static void copyResponse(const QString &content);

private:
    QString m_content;
    std::shared_ptr<const QString> m_streamingText;
};

} // namespace tessary
