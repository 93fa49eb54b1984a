#pragma once

#include "GeneratedImageBytesLoader.h"
#include "ImageLightboxPresentation.h"
#include "StoryWorkspacePresentations.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessary {

// A column whose items always take the heights they ask for, from its top. While a change makes
// its way up the layouts, a container is laid out for a moment in its old size: a plain column
// would stretch or squeeze its items to fit, moving and resizing all of them twice.
class TopPackedLayout final : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;

    void setGeometry(const QRect &rect) override;
};

// A container of word-wrapped text placed by height for width. Qt's own size hint for such a
// widget lays its text out at the hinted width, a narrow one no layout gives it; a long narrative
// then takes milliseconds to measure for nothing. Its hint leaves the height for width out: the
// layouts that place it ask for that at the width they give.
class WidthFirstWidget : public QWidget {
public:
    using QWidget::QWidget;

    QSize sizeHint() const override;
};

// The clickable illustration of a scene card: bytes win over a URL; a 16:9 area the full width
// of the card. The picture is read (or fetched) and decoded off the interface thread, once per
// source: cards made again show it at once.
class StorySceneImageButton final : public QAbstractButton {
    Q_OBJECT

public:
    // A picture is fetched from a link that is not a file on this computer through `makeLoader`;
    // without one such a link cannot be shown.
    StorySceneImageButton(std::optional<QUrl> url, std::optional<QByteArray> data,
                          const std::function<GeneratedImageBytesLoader()> &makeLoader = {}, QWidget *parent = nullptr);

    // The most a fetched picture may weigh.
    static constexpr qint64 remoteMaximumBytes = 26'214'400;

    // False while the picture is being read, fetched or decoded: the area says it is loading, or
    // that the picture could not be loaded.
    bool hasPicture() const { return !m_picture.isNull(); }
    bool isLoading() const { return m_remote == RemoteState::loading; }
    bool loadFailed() const { return m_remote == RemoteState::failed; }
    // The outcome of fetching the link: a null image when it failed.
    void setRemotePicture(const QImage &picture);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    enum class RemoteState { none, loading, loaded, failed };

    QString placeholderText() const;

    QImage m_picture;
    RemoteState m_remote = RemoteState::none;
};

// One recorded scene: its illustration, the illustration row, the heading, the narrative, the
// choices (latest scene) or the action taken (earlier scenes), and Branch from Here.
class StorySceneView final : public WidthFirstWidget {
    Q_OBJECT

public:
    struct Inputs {
        StoryScenePresentation scene;
        bool isLatest = false;
        bool isGenerating = false;
        bool isGeneratingImage = false;
        bool canGenerateImage = false;
        bool canContinue = false;
        bool canBranch = false;

        friend bool operator==(const Inputs &, const Inputs &) = default;
    };
    struct Actions {
        std::function<void(const StoryChoicePresentation &)> onChoice;
        std::function<void()> onGenerateImage;
        std::function<void()> onCancelImage;
        std::function<void()> onBranch;
        // Fetches an illustration given by a link; none: such an illustration cannot be shown.
        std::function<GeneratedImageBytesLoader()> makeImageLoader;
    };

    StorySceneView(Inputs inputs, Actions actions, QWidget *parent = nullptr);

    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_inputs; }

    // Each column of the choice grid is at least this wide, in points.
    static double choiceColumnMinimumWidth(double textScale);
    // What a choice's button tells assistive technology besides its label.
    static QString choiceHint(const StoryChoicePresentation &choice);
    // What the viewer opens on when the illustration is clicked.
    static std::optional<LightboxPresentation> lightboxFor(const StoryScenePresentation &scene);

    // The viewer's presentation while it is open.
    const std::optional<LightboxPresentation> &lightbox() const { return m_lightbox; }
    void setLightbox(std::optional<LightboxPresentation> lightbox) { m_lightbox = std::move(lightbox); }

    StorySceneImageButton *imageButton() const { return m_image; }
    QPushButton *illustrateButton() const { return m_illustrate; }
    QPushButton *cancelImageButton() const { return m_cancelImage; }
    QLabel *illustratingLabel() const { return m_illustrating; }
    QLabel *headingLabel() const { return m_heading; }
    QLabel *narrativeLabel() const { return m_narrative; }
    QList<QPushButton *> choiceButtons() const { return m_choices; }
    QLabel *chosenLabel() const { return m_chosen; }
    QPushButton *branchButton() const { return m_branch; }

Q_SIGNALS:
    // The illustration was clicked and the viewer opened on lightbox().
    void lightboxRequested();
    // The card made some of its controls anew.
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class IllustrationRowState { none, illustrate, replace, illustrating };
    static IllustrationRowState illustrationRowState(const Inputs &inputs);
    // Empties `place` and fills it again, keeping the keyboard on the control it was on.
    void remake(QWidget *place, const std::function<void(QVBoxLayout &)> &fill);
    void showImage();
    void showIllustrationRow();
    void showChoices();
    // The texts and states that change in place: heading, narrative, choices, Branch from Here.
    void showText();
    void arrangeChoices();

    Inputs m_inputs;
    Actions m_actions;
    std::optional<LightboxPresentation> m_lightbox;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_imageSlot = nullptr;
    QWidget *m_illustrationSlot = nullptr;
    QWidget *m_choiceSlot = nullptr;
    StorySceneImageButton *m_image = nullptr;
    QPushButton *m_illustrate = nullptr;
    QPushButton *m_cancelImage = nullptr;
    QLabel *m_illustrating = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_narrative = nullptr;
    QWidget *m_grid = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    int m_gridColumns = 0;
    QList<QPushButton *> m_choices;
    QLabel *m_chosen = nullptr;
    QPushButton *m_branch = nullptr;
};

// The narration of the turn being written, or the text a turn left without becoming a scene.
// Only the text changes while it streams: the card keeps its widgets.
class StreamingStoryDraft final : public QWidget {
    Q_OBJECT

public:
    explicit StreamingStoryDraft(QWidget *parent = nullptr);

    void setInputs(const QString &narrative, bool isGenerating, bool isOpening);
    static QString stateText(bool isGenerating, bool isOpening);
    // While hidden, takes the look and size a turn's start gives it, so that frame has less to do.
    void prepareTurnStart(bool isOpening, int width);

    // What a screen reader reads as the draft's description: nothing while the turn writes (its
    // scene is spoken whole once placed), the text left by a turn that ended without a scene.
    const QString &readableText() const { return m_readableText; }
    QLabel *stateLabel() const { return m_state; }
    QLabel *narrativeLabel() const { return m_narrative; }
    QLabel *waitingLabel() const { return m_waiting; }
    QProgressBar *progress() const { return m_progress; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showInputs(const QString &narrative, bool isGenerating, const QString &state);

    static constexpr int panelRadius = 14;
    static constexpr int panelMargin = 18;

    QProgressBar *m_progress = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_narrative = nullptr;
    QLabel *m_waiting = nullptr;
    QString m_glyphsDrawn;
    QString m_readableText;
};

} // namespace tessary
