#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "GalleryBrowserModel.h"
#include "GeneratedImageExportActions.h"
#include "ImageUpscaleController.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class GalleryUpscaleControls;

// The bar above a gallery's images: Select All (Select All Shown while filtered), Deselect All,
// the count, upscaling when the host offers it, Save… and Copy of the selection, and Delete
// Selected… after a confirmation. It acts only on the shown images; the selection is its host's.
class GallerySelectionControls final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QSet<QUuid> &)> remove;
        std::function<void(const GallerySelection &)> setSelection;
        // Each image saved; none: the save reports nothing.
        std::function<void(const QUuid &)> privateImageSaved;
        ImageExportEnvironment exportEnvironment;
        // None: the screen offers no upscaling.
        std::optional<GalleryUpscaleActions> upscale;
    };

    explicit GallerySelectionControls(Actions actions, QWidget *parent = nullptr);
    // A bar in a box of its own, `sideMargin` wide left and right, at the foot of `column`.
    static GallerySelectionControls *addTo(QVBoxLayout &column, int sideMargin, Actions actions, QWidget *parent);

    void setState(const GallerySelection &selection, const QList<GeneratedImage> &visible, bool isFiltered);
    // The shown images that are selected, in their order.
    QList<GeneratedImage> selectedShown() const;

    QPushButton *selectAllButton() const { return m_selectAll; }
    QPushButton *deselectAllButton() const { return m_deselectAll; }
    QLabel *countLabel() const { return m_count; }
    QToolButton *deleteButton() const { return m_delete; }
    QWidget *actionsRow() const { return m_actionsRow; }
    GeneratedImageBatchExportActions *exportActions() const { return m_export; }
    // None without upscale actions.
    GalleryUpscaleControls *upscaleControls() const { return m_upscale; }
    // The open delete confirmation, for tests.
    QMessageBox *deleteConfirmation() const { return m_confirmation; }
    const QSet<QUuid> &pendingDeletion() const { return m_pending; }

    void selectAll();
    // Asks before deleting the selected shown images.
    void askToDeleteSelected();

private:
    void confirmDeletion();

    Actions m_actions;
    GallerySelection m_selection;
    QList<GeneratedImage> m_visible;
    QSet<QUuid> m_pending;
    QPushButton *m_selectAll;
    QPushButton *m_deselectAll;
    QLabel *m_count;
    GalleryUpscaleControls *m_upscale = nullptr;
    QWidget *m_actionsRow;
    GeneratedImageBatchExportActions *m_export;
    QToolButton *m_delete;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tessary
