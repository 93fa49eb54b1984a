#pragma once

#include "GeneratedImageExportActions.h"
#include "ImageLightboxCanvas.h"
#include "ImageLightboxPresentation.h"
#include "ImageLightboxZoom.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tessary {

class PrivateImageReveals;

// The one full-size view of an image: zoom (100 % to 800 % of the fitted size) and pan, a
// heading, paging through the host's list, the running batch's stop button, Save… and Copy
// without metadata, the video draft hand-off and Reuse Settings. The host decides what it
// may do by the actions it passes: an absent action hides its control or disables it. The
// pane owns only its zoom.
class GeneratedImageDetailView final : public QWidget {
    Q_OBJECT

public:
    // What the window around the pane supplies.
    struct Environment {
        // Closes the sheet that holds the pane.
        std::function<void()> dismiss;
        // Opens a video draft starting from the image; none where video drafts are not offered.
        std::function<void(const GeneratedImage &)> makeVideoDraft;
        // Told when an export of the image was saved to a file.
        std::function<void(const QUuid &)> privateImageSaved;
        ImageExportEnvironment exportEnvironment;
    };

    // What the host passes each time it changes.
    struct Inputs {
        LightboxPresentation presentation;
        bool reduceMotion = false;
        // Only chooses the help text of Reuse Settings.
        bool isGenerating = false;
        // Absent at the first and the last image.
        std::function<void()> previous;
        std::function<void()> next;
        // Its presence also shows the paging controls.
        std::function<void()> remove;
        // Absent when no batch runs.
        std::function<void()> cancelGeneration;
        bool isCancelling = false;
        bool canRetryCancellation = false;
        std::function<void()> reuse;
    };

    GeneratedImageDetailView(PrivateImageReveals &reveals, Environment environment, QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }
    void setMasked(bool masked);

    // The presentation's title, or the item's spoken name.
    QString title() const;
    const ImageLightboxZoom &zoom() const { return m_zoom; }
    QSizeF fittedSize() const { return m_fittedSize; }
    QSizeF viewportSize() const { return m_viewportSize; }
    ImageLightboxCanvas *canvas() const { return m_canvas; }
    GeneratedImageExportActions *exportActions() const { return m_export; }

    // The gestures, as the canvas reports them.
    void magnify(double magnification, bool ended);
    void pan(QSizeF translation, bool ended);
    void doubleClick();
    void updateFittedSize(QSizeF fitted);
    void updateViewportSize(QSizeF viewport);

    // The size the pane takes on the screen it is shown on.
    static QSizeF preferredSize();

Q_SIGNALS:
    void zoomChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildHeader();
    void buildToolbar();
    void buildActions();
    void refresh();
    void setZoom(const ImageLightboxZoom &zoom);
    void showImage();
    void dismissThen(const std::function<void(const GeneratedImage &)> &action);

    PrivateImageReveals &m_reveals;
    Environment m_environment;
    Inputs m_inputs;
    bool m_hasInputs = false;
    bool m_masked = false;
    ImageLightboxZoom m_zoom;
    QSizeF m_fittedSize{0, 0};
    QSizeF m_viewportSize{0, 0};
    std::optional<double> m_magnifyStart;
    std::optional<QSizeF> m_dragStart;
    quint64 m_imageRequest = 0;

    QLabel *m_heading = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_close = nullptr;
    QWidget *m_paging = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QLabel *m_position = nullptr;
    QPushButton *m_zoomOut = nullptr;
    QLabel *m_zoomValue = nullptr;
    QPushButton *m_zoomIn = nullptr;
    QPushButton *m_fit = nullptr;
    ImageLightboxCanvas *m_canvas = nullptr;
    QWidget *m_actionsRow = nullptr;
    QPointer<GeneratedImageExportActions> m_export;
    QUuid m_exportImageID;
    QPushButton *m_makeVideo = nullptr;
    QPushButton *m_reuse = nullptr;
    QPushButton *m_delete = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace tessary
