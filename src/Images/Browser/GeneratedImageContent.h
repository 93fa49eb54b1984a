#pragma once

#include "GalleryThumbnailCache.h"
#include "GeneratedImage.h"
#include "PrivateImageIdentity.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

namespace tessary {

class PrivateImageReveals;
class PrivateMaskedImage;
class SymbolLabel;

// The one way a generated image is drawn: from its bytes, else from its file, with "Loading
// image…" while it is read and decoded (on the thumbnail cache's threads) and "Image unavailable" when
// neither decodes; blurred while private images are masked until revealed. With an open
// action the whole frame is a button (click, Return or the accessible press); without one it
// is a plain picture.
class GeneratedImageContent final : public QWidget {
    Q_OBJECT

public:
    enum class Phase { loading, shown, unavailable };

    GeneratedImageContent(GalleryThumbnailCache &cache, PrivateImageReveals &reveals, QWidget *parent = nullptr);

    // The identity the mask reveals by: given, or made from the image (its id, the digest of
    // its bytes, its URL).
    void setImage(const GeneratedImage &image, const std::optional<PrivateImageIdentity> &revealIdentity = {});
    const GeneratedImage &image() const { return m_image; }
    void setMasked(bool masked);
    // None: a plain picture.
    void setOnOpen(std::function<void()> open);
    bool isOpenable() const { return bool(m_open); }
    // The spoken name; without one the image is hidden from assistive technology.
    void setAccessibilityLabel(const std::optional<QString> &label);
    const std::optional<QString> &accessibilityLabel() const { return m_label; }
    void open();

    Phase phase() const { return m_phase; }
    QString statusText() const;
    PrivateMaskedImage *maskedImage() const { return m_picture; }

    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void reload();
    // The device pixels the image covers.
    QSize requestBox() const;

    GalleryThumbnailCache &m_cache;
    GeneratedImage m_image;
    PrivateImageIdentity m_identity;
    std::function<void()> m_open;
    std::optional<QString> m_label;
    Phase m_phase = Phase::loading;
    // The thumbnail shown.
    qint64 m_shownKey = 0;
    QStackedLayout *m_stack;
    PrivateMaskedImage *m_picture;
    QLabel *m_status;
    SymbolLabel *m_symbol;
    QWidget *m_statusPage;
};

} // namespace tessary
