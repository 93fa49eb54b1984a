#pragma once

#include <QCoro/QCoroTask>

#include "ArtifactRendererClassification.h"
#include "Cancellation.h"
#include "ResearchArtifact.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class LineCappedLabel;

// Downloads an image's bytes; fails with any error, or CancelledError when cancelled.
using ResearchImageLoader = std::function<QCoro::Task<QByteArray>(QUrl, CancellationToken)>;

// One research artifact as a card: a header with the kind, the title and the pin and dismiss
// buttons, and details that open to show the classified result, the status and the raw
// result with a copy button. The card keeps only view state (open details, the copy note,
// consent to load an image); pinning and dismissing go to its owner.
class ArtifactCardView : public QFrame {
    Q_OBJECT

public:
    static constexpr int maximumTitleLines = 2;

    // Whether this card may download its image; belongs to the card alone.
    struct ImageLoadConsentState {
        bool isAuthorized = false;
        friend bool operator==(const ImageLoadConsentState &, const ImageLoadConsentState &) = default;
    };

    ArtifactCardView(ResearchArtifact artifact, std::function<void()> onPin, std::function<void()> onDismiss,
                     ResearchImageLoader imageLoader, QWidget *parent = nullptr);
    ~ArtifactCardView() override;

    const ResearchArtifact &artifact() const { return m_artifact; }
    // A changed value of the same artifact: redraws and keeps the view state.
    void setArtifact(const ResearchArtifact &artifact);

    bool showsDetails() const { return m_showsDetails; }
    void setShowsDetails(bool shows);
    const ImageLoadConsentState &imageConsent() const { return m_imageConsent; }
    QMessageBox *dismissConfirmation() const { return m_confirmation; }

    // The raw result as shown and copied: cut to the display limit with its note.
    static QString displayedRawResult(const QString &payload);
    // "Tool Call" for toolCall: every "tool" followed by a space, each word capitalised.
    static QString kindName(ResearchArtifact::Kind kind);
    static QString kindSymbol(ResearchArtifact::Kind kind);
    // "Pending" … "Cancelled".
    static QString statusName(ArtifactStatus status);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class ImagePhase { waitingForConsent, loading, loaded, failed };

    void updateHeader();
    void buildDetails();
    QWidget *resultView(const ArtifactRendererClassification &classification);
    void updateImageArea();
    void startImageLoad();
    static QCoro::Task<> loadImage(QPointer<ArtifactCardView> self, ResearchImageLoader loader, QUrl url,
                                   CancellationToken token, QUuid attempt, qreal ratio);
    void copyRawResult();
    void confirmDismissal();

    ResearchArtifact m_artifact;
    std::function<void()> m_onPin;
    std::function<void()> m_onDismiss;
    ResearchImageLoader m_imageLoader;
    ArtifactRendererRegistry m_renderer;

    bool m_showsDetails = false;
    std::optional<QString> m_copyConfirmation;
    ImageLoadConsentState m_imageConsent;
    QUuid m_imageAttempt = QUuid::createUuid();
    ImagePhase m_imagePhase = ImagePhase::waitingForConsent;
    QImage m_image;
    CancellationSource m_imageCancellation;
    QUrl m_imageURL;

    QGridLayout *m_header;
    QVBoxLayout *m_headerTexts;
    bool m_headerStacked = false;
    QToolButton *m_disclosure;
    QLabel *m_kindIcon;
    LineCappedLabel *m_title;
    QLabel *m_kindName;
    QToolButton *m_pin;
    QToolButton *m_dismiss;
    QVBoxLayout *m_layout;
    QWidget *m_details = nullptr;
    QWidget *m_imageArea = nullptr;
    QLabel *m_copyNote = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tessary
