#pragma once

#include <QToolButton>

namespace tessary {

// The icon button that copies a message's text, markup included, as plain text.
class MessageActions : public QToolButton {
    Q_OBJECT

public:
    explicit MessageActions(QString content, QWidget *parent = nullptr);

    void setContent(QString content) { m_content = std::move(content); }
    const QString &content() const { return m_content; }

    // Replaces whatever the clipboard held with `content` alone.
    static void copyResponse(const QString &content);

private:
    QString m_content;
};

} // namespace tessary
