#pragma once

#include <QCoro/QCoroTask>

#include "TaskHandle.h"
#include "VideoInterfaceEnvironment.h"
#include "VideoLibrary.h"

#include <QWidget>

#include <optional>

class QLabel;
class QStackedLayout;

namespace tessary {

class PrivateMaskedImage;

// A clip's poster in its gallery tile: "Loading preview…" while the frame is extracted, then
// the frame, or "Preview unavailable". The extraction starts once the view is first painted
// (on screen) and is cancelled when it is hidden; nothing is kept between runs.
class VideoClipPosterView final : public QWidget {
    Q_OBJECT

public:
    enum class Phase { loading, shown, failed };

    VideoClipPosterView(VideoInterfaceEnvironment environment, QWidget *parent = nullptr);
    ~VideoClipPosterView() override;

    // A clip with another id starts over.
    void setClip(const VideoClip &clip);
    void setMasked(bool masked);

    Phase phase() const { return m_phase; }
    const QByteArray &poster() const { return m_poster; }
    // Whether an extraction is running (tests wait on it).
    TaskHandle extraction() const { return m_task; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void phaseChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void start();
    void setPhase(Phase phase);

    VideoInterfaceEnvironment m_environment;
    std::optional<VideoClip> m_clip;
    Phase m_phase = Phase::loading;
    QByteArray m_poster;
    TaskHandle m_task;
    QStackedLayout *m_pages;
    PrivateMaskedImage *m_image;
    QLabel *m_failed;
};

} // namespace tessary
