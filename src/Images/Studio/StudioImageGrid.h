#pragma once

#include "ImageStudioPresentation.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tessary {

class LivePreviewDecoder;
class PrivateImageReveals;
class PrivateMaskedImage;

// The lightbox of the studio: one image at a time, paged through a list of ids with the arrow
// keys or Previous and Next, masked like the tiles, with Reuse Settings when the presentation
// allows it. Window-modal over its owner; deletes itself when closed.
class StudioLightbox final : public QDialog {
    Q_OBJECT

public:
    struct Source {
        // The image of an id, when the studio still holds it.
        std::function<std::optional<GeneratedImage>(const QUuid &)> image;
        std::function<void(const QUuid &)> reuse;
    };

    StudioLightbox(const LightboxPresentation &presentation, QList<QUuid> order, PrivateImageReveals &reveals,
                   bool masked, Source source, QWidget *owner);

    const QList<QUuid> &order() const { return m_order; }
    const QUuid &selectedID() const { return m_selected; }
    void showPrevious();
    void showNext();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showSelected();

    LightboxPresentation m_presentation;
    QList<QUuid> m_order;
    QUuid m_selected;
    Source m_source;
    PrivateMaskedImage *m_image;
    QLabel *m_title;
    QPushButton *m_previous;
    QPushButton *m_next;
    QPushButton *m_reuse;
    LivePreviewDecoder *m_decoder;
};

} // namespace tessary
