#pragma once

#include "ChatImageAttachment.h"

#include <QHash>
#include <QImage>
#include <QList>
#include "HorizontalStrip.h"
#include <QSet>
#include <QUuid>

class QHBoxLayout;

namespace tessary {

// The images waiting to be sent, as a row of small tiles with hidden scroll bars. Each tile
// has a remove button and, once its bytes have decoded, a thumbnail that asks for the image
// full size. Thumbnails are decoded once per image, away from the interface thread; an image
// that does not decode keeps only its remove button.
class ComposerDraftImageStrip : public HorizontalStrip {
    Q_OBJECT

public:
    static constexpr int tileSide = 56;
    static constexpr int removeOffset = 4;

    explicit ComposerDraftImageStrip(QWidget *parent = nullptr);

    void setAttachments(const QList<ChatImageAttachment> &attachments);
    const QList<ChatImageAttachment> &attachments() const { return m_attachments; }

    // "<n> images ready to send", the same form for one image.
    static QString accessibilityLabel(qsizetype count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void removeRequested(const QUuid &id);
    void viewRequested(const ChatImageAttachment &attachment);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void decode(const ChatImageAttachment &attachment);

    QList<ChatImageAttachment> m_attachments;
    // Decoded thumbnails by image; a null image marks bytes that do not decode.
    QHash<QUuid, QImage> m_thumbnails;
    QSet<QUuid> m_decoding;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
};

} // namespace tessary
