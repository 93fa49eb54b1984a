#pragma once

#include "ChatMessage.h"
#include "MessageArtifactChips.h"
#include "ToolMessagePresentation.h"

#include <QLocale>
#include <QWidget>

class QLabel;
class QToolButton;

namespace tessary {

class ArtifactChipSource;
class RawResultBox;

// The transcript row of a tool message: which tool ran, whether it failed and when, the size
// of its raw result, the raw result itself on demand (re-indented when it is JSON, cut for
// display when very long), a button that copies the whole raw result, and the message's
// research chips. Every row starts collapsed.
class ToolMessageRow : public QWidget {
    Q_OBJECT

public:
    ToolMessageRow(const ChatMessage &message, ArtifactChipSource &research, QWidget *parent = nullptr);
    ~ToolMessageRow() override;

    void setMessage(const ChatMessage &message);
    const ChatMessage &message() const { return m_message; }
    const ToolMessagePresentation &presentation() const { return m_presentation; }

    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);

    // The chat's text scale: sets the text sizes and the height limit of the raw-result box.
    void setTextScale(double textScale);
    double textScale() const { return m_textScale; }
    // The highest the raw-result box grows before it scrolls.
    int rawResultMaximumHeight() const;

    MessageArtifactChips *chips() const { return m_chips; }

    // Puts the whole raw result, untrimmed and uncut, on the clipboard as plain text and
    // announces it to screen readers; nothing changes on screen.
    void copyRawResult();

    static QString accessibilityLabel(const ToolMessagePresentation &presentation);
    // "Raw result" or "Raw error": the disclosure's word and the box's accessible name.
    static QString rawResultTitle(const ToolMessagePresentation &presentation);
    // The disclosure's label: the title, " · " and the raw result's size in UTF-8 bytes.
    static QString disclosureLabel(const ToolMessagePresentation &presentation, const QLocale &locale = QLocale());
    static QString truncationNotice(const QLocale &locale = QLocale());
    // The symbol beside the tool's name.
    static QString statusSymbol(const std::optional<ToolMessagePresentation::Status> &status);
    static QString statusWord(ToolMessagePresentation::Status status);

    static constexpr int cardMaximumWidth = 700;
    static constexpr int rawResultBaseHeight = 260;

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuildHeader();
    void applyColors();
    void updateTexts();
    void applyFonts();

    ChatMessage m_message;
    ToolMessagePresentation m_presentation;
    bool m_isExpanded = false;
    double m_textScale = 1;

    QWidget *m_card = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_statusSymbol = nullptr;
    QLabel *m_toolName = nullptr;
    QLabel *m_statusWord = nullptr;
    QLabel *m_time = nullptr;
    QToolButton *m_disclosure = nullptr;
    QWidget *m_content = nullptr;
    RawResultBox *m_rawBox = nullptr;
    QLabel *m_notice = nullptr;
    QToolButton *m_copy = nullptr;
    MessageArtifactChips *m_chips = nullptr;
};

} // namespace tessary
