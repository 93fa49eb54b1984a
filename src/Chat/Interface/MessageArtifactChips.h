#pragma once

#include "ArtifactChipSource.h"
#include "ChatMessage.h"
#include "ResearchArtifact.h"

#include <QList>
#include <QPointer>
#include "HorizontalStrip.h"

class QHBoxLayout;
class QToolButton;

namespace tessary {

// The row of small buttons under a chat message that names the research artifacts of that
// message: those derived from the message itself, then those the research workspace keeps for
// it. Pressing one opens the inspector. Shows nothing, and takes no space, when there are none.
class MessageArtifactChips : public HorizontalStrip {
    Q_OBJECT

public:
    enum class LabelStyle {
        // Every chip names the artifact's title, status and summary.
        full,
        // A tool result's chip names only its summary; other chips as in `full`.
        resultOnly,
    };

    MessageArtifactChips(const ChatMessage &message, ArtifactChipSource &source, LabelStyle labelStyle,
                         QWidget *parent = nullptr);

    void setMessage(const ChatMessage &message);
    void setTextScale(double textScale);
    LabelStyle labelStyle() const { return m_labelStyle; }

    // The artifacts shown, one chip each, in order.
    const QList<ResearchArtifact> &artifacts() const { return m_artifacts; }
    QList<QToolButton *> chips() const;

    // Derived from the message first; then the kept ones that belong to it and were not
    // derived again (the derived copy wins, whatever the kept one says).
    static QList<ResearchArtifact> chipArtifacts(const ChatMessage &message,
                                                 const QList<ResearchArtifact> &keptArtifacts);
    static QString chipTitle(const ResearchArtifact &artifact, const ArtifactChipSource::Summary &summary,
                             LabelStyle labelStyle);
    static QString accessibilityLabel(const ResearchArtifact &artifact, const ArtifactChipSource::Summary &summary);
    static QString accessibilityHint() { return QStringLiteral("Opens this result in the Inspector"); }
    // "Pending", "Running", "Completed", "Failed", "Cancelled".
    static QString statusWord(ArtifactStatus status);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh(bool force);
    void rebuild();
    void restyle();

    ChatMessage m_message;
    QPointer<ArtifactChipSource> m_source;
    LabelStyle m_labelStyle;
    double m_textScale = 1;
    QList<ResearchArtifact> m_artifacts;
    QList<ArtifactChipSource::Summary> m_summaries;
};

} // namespace tessary
