#pragma once

#include "PromptLibraryDocument.h"
#include "SavedItemPopover.h"

namespace tessary {

class ImageGenerationViewModel;
class ImagePresetPopover;

// The small button beside the image prompt that keeps the form's model and generation
// settings as named presets in the prompt library: save the form under a name, apply a saved
// preset to the form, delete presets. While private mode keeps the library read-only, presets
// can still be applied, but nothing is saved, counted or deleted.
class ImagePresetButton final : public SavedItemButton {
    Q_OBJECT

public:
    ImagePresetButton(PromptLibraryStore &library, ImageGenerationViewModel &model, QWidget *parent = nullptr);

    // Most used first; equal counts, the later used or saved first; then stored order.
    static QList<ImageGenerationPreset> displayOrder(QList<ImageGenerationPreset> presets);
    // A row's second line: "Current model" without a model, else the provider's name, " · "
    // and the model's own identifier.
    static QString modelLine(const ImageGenerationPreset &preset);

    ImageGenerationViewModel &model() const { return m_model; }

    ImagePresetPopover *popover() const;

protected:
    SavedItemPopover *makePopover() override;

private:
    ImageGenerationViewModel &m_model;
};

// The popover's content, a pop-up window below the button.
class ImagePresetPopover final : public SavedItemPopover {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 390;
    static constexpr int maximumListHeight = 280;

    explicit ImagePresetPopover(ImagePresetButton &button);

    QLabel *explanation() const { return m_explanation; }
    // The rows' apply and delete buttons, in list order.
    QList<QAbstractButton *> applyButtons() const { return rowButtons(false); }
    QList<QAbstractButton *> deleteButtons() const { return rowButtons(true); }

    void save() override;
    void apply(const QUuid &id);

    void refreshSave() override;

protected:
    void rebuildRows() override;

private:
    ImagePresetButton &m_button;
    QLabel *m_explanation;
};

} // namespace tessary
