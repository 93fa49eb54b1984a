#pragma once

#include "ChatMessage.h"
#include "ResearchArtifact.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace tessary {

class ArtifactChipSource;
class ChatViewModel;
class Composer;
class TranscriptView;

// The detail view of the Chat destination: the active conversation as a transcript, or an
// empty state with suggestions when there is nothing to show yet; below it the controls area
// with the error banner and the composer. It owns no chat logic: it shows the chat view
// model's state and calls its operations when the user acts.
class ChatView : public QWidget {
    Q_OBJECT

public:
    struct Suggestion {
        QString title;
        QString symbol;
    };
    static const QList<Suggestion> &suggestions();

    // `onSetUpLocalRuntime` may be empty: then the offline notice never shows.
    ChatView(ChatViewModel &model, bool stackIsAvailable, std::function<void()> onSetUpLocalRuntime,
             QWidget *parent = nullptr);
    ~ChatView() override;

    void setStackIsAvailable(bool available);
    bool stackIsAvailable() const { return m_stackIsAvailable; }

    // The conversation's title, or "New Conversation" without an active conversation.
    QString navigationTitle() const;
    static QString announcementText(const QString &errorMessage);
    // What is spoken when a reply has streamed to its end: the reply as it reads in the
    // transcript, up to about `announcedReplyCharacters` (the rest is read in the transcript).
    static QString finishedReplyAnnouncement(const ChatMessage &reply);
    static constexpr qsizetype announcedReplyCharacters = 10000;

    // The controls area never takes more than this share of the view's height.
    static constexpr double controlsShare = 0.7;

    TranscriptView *transcript() const { return m_transcript; }
    QWidget *emptyState() const { return m_emptyState; }
    bool isShowingTranscript() const;
    QWidget *offlineNotice() const { return m_offlineNotice; }
    QWidget *suggestionChips() const { return m_chips; }
    bool chipsInRow() const;
    QWidget *errorBanner() const { return m_banner; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *loadAnywayButton() const { return m_loadAnyway; }
    QScrollArea *controlsArea() const { return m_controlsScroll; }
    Composer *composer() const { return m_composer; }
    // What a reply's Speak button does with the reply's markdown; without it no reply offers
    // Speak.
    void setOnSpeak(std::function<void(const QString &content)> action);

Q_SIGNALS:
    void navigationTitleChanged(const QString &title);
    // A text spoken to screen readers.
    void announced(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildEmptyState();
    QWidget *buildControls();
    QWidget *makeRow(const ChatMessage &message, bool isStreaming, QWidget *parent);
    void updateRow(QWidget *row, const ChatMessage &message, bool isStreaming);
    void showActiveConversation();
    void conversationChanged(const QUuid &id);
    void updateBanner();
    void announceFinishedReply();
    void updateOfflineNotice();
    void updateCanChooseModel();
    void updateControlsHeight();
    void layoutChips();
    void applyTextScale(double scale);
    void putIntoDraft(const QString &text);
    double textScale() const;

    ChatViewModel &m_model;
    bool m_stackIsAvailable = false;
    std::function<void()> m_onSetUpLocalRuntime;
    std::function<void(const QString &)> m_onSpeak;
    std::optional<QString> m_announcedError;
    bool m_wasGenerating = false;
    QString m_title;
    bool m_appeared = false;
    bool m_canChooseModel = false;
    double m_textScale = 1;
    // While a reply streams, the transcript takes the changed conversation once a frame.
    QTimer *m_frameUpdate = nullptr;

    ArtifactChipSource *m_chipSource = nullptr;
    // The conversation's cards the chips were last fed from, shared with it.
    std::optional<QList<ResearchArtifact>> m_fedArtifacts;
    QStackedWidget *m_upper = nullptr;
    TranscriptView *m_transcript = nullptr;
    QScrollArea *m_emptyScroll = nullptr;
    QWidget *m_emptyState = nullptr;
    QWidget *m_offlineNotice = nullptr;
    QWidget *m_chips = nullptr;
    QBoxLayout *m_chipsLayout = nullptr;
    QList<QPushButton *> m_chipButtons;
    QScrollArea *m_controlsScroll = nullptr;
    QWidget *m_controls = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_loadAnyway = nullptr;
    QPushButton *m_retry = nullptr;
    Composer *m_composer = nullptr;
};

} // namespace tessary
