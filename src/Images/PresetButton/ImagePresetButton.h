#pragma once

#include "PromptLibraryDocument.h"

#include <QFrame>
#include <QPointer>
#include <QToolButton>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessary {

class ImageGenerationViewModel;
class ImagePresetPopover;
class PromptLibraryStore;

// The small button beside the image prompt that keeps the form's model and generation
// settings as named presets in the prompt library: save the form under a name, apply a saved
// preset to the form, delete presets. While private mode keeps the library read-only, presets
// can still be applied, but nothing is saved, counted or deleted.
class ImagePresetButton final : public QToolButton {
    Q_OBJECT

public:
    ImagePresetButton(PromptLibraryStore &library, ImageGenerationViewModel &model, QWidget *parent = nullptr);
    ~ImagePresetButton() override;

    // Most used first; equal counts, the later used or saved first; then stored order.
    static QList<ImageGenerationPreset> displayOrder(QList<ImageGenerationPreset> presets);
    // A row's second line: "Current model" without a model, else the provider's name, " · "
    // and the model's own identifier.
    static QString modelLine(const ImageGenerationPreset &preset);

    PromptLibraryStore &library() const { return m_library; }
    ImageGenerationViewModel &model() const { return m_model; }

    bool isPresented() const { return m_popover != nullptr; }
    void setPresented(bool presented);
    ImagePresetPopover *popover() const { return m_popover; }

    const QString &proposedName() const { return m_proposedName; }
    void setProposedName(const QString &name);

    // Puts the popover below the button, or above it where the screen ends first.
    void placePopover();

Q_SIGNALS:
    void proposedNameChanged();

private:
    PromptLibraryStore &m_library;
    ImageGenerationViewModel &m_model;
    QString m_proposedName;
    QPointer<ImagePresetPopover> m_popover;
};

// The popover's content, a pop-up window below the button.
class ImagePresetPopover final : public QFrame {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 390;
    static constexpr int maximumListHeight = 280;

    explicit ImagePresetPopover(ImagePresetButton &button);

    QLabel *title() const { return m_title; }
    QLabel *readOnlyNote() const { return m_readOnlyNote; }
    QLabel *explanation() const { return m_explanation; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *emptyLabel() const { return m_empty; }
    QScrollArea *list() const { return m_list; }
    QLabel *errorLabel() const { return m_error; }
    // The rows' apply and delete buttons, in list order.
    QList<QAbstractButton *> applyButtons() const;
    QList<QAbstractButton *> deleteButtons() const;

    void save();
    void apply(const QUuid &id);

    void refresh();
    void refreshSave();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void rebuildRows();

    ImagePresetButton &m_button;
    QLabel *m_title;
    QLabel *m_readOnlyNote;
    QLabel *m_explanation;
    QLineEdit *m_name;
    QPushButton *m_save;
    QLabel *m_empty;
    QScrollArea *m_list;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_errorRow;
    QLabel *m_errorIcon;
    QLabel *m_error;
};

} // namespace tessary
