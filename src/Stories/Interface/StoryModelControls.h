#pragma once

#include <QWidget>

#include <optional>

class QBoxLayout;
class QLabel;

namespace tessary {

class ProviderModelPicker;
struct StoryDocument;
class StoryWorkspaceCoordinating;

// Which model a story picker chooses.
enum class StoryModelRole { narrator, image };

// The shared model picker for one story role, fed from the coordinator whenever it changes;
// a choice goes to selectNarratorModel or selectImageModel, which refuse an unlisted model.
class StoryModelPicker final : public QWidget {
    Q_OBJECT

public:
    StoryModelPicker(StoryWorkspaceCoordinating &model, StoryModelRole role, QWidget *parent = nullptr);

    StoryModelRole role() const { return m_role; }
    ProviderModelPicker *picker() const { return m_picker; }
    void refresh();

    static QString accessibilityName(StoryModelRole role);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StoryWorkspaceCoordinating &m_model;
    StoryModelRole m_role;
    ProviderModelPicker *m_picker;
};

// The reader's two pickers, narrator then image, side by side when the width allows and
// stacked otherwise, over the caption saying that the choice applies across Stories.
class StoryModelControls final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sideBySideSpacing = 16;
    static constexpr int stackedSpacing = 12;

    explicit StoryModelControls(StoryWorkspaceCoordinating &model, QWidget *parent = nullptr);

    // True only for a selected story whose "tessaryIllustrates" extension is the boolean false.
    static bool imagesAreOff(const std::optional<StoryDocument> &story);
    static QString scopeCaption(bool imagesAreOff);

    bool isSideBySide() const { return m_sideBySide; }
    QWidget *narratorColumn() const { return m_narratorColumn; }
    QWidget *imageColumn() const { return m_imageColumn; }
    QLabel *caption() const { return m_caption; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void arrange();

    StoryWorkspaceCoordinating &m_model;
    QWidget *m_narratorColumn;
    QWidget *m_imageColumn;
    StoryModelPicker *m_narrator;
    StoryModelPicker *m_image;
    QBoxLayout *m_columns;
    QLabel *m_caption;
    bool m_sideBySide = true;
};

} // namespace tessary
