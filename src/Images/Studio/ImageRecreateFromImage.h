#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ImageReferenceImagesSection.h"
#include "ProviderID.h"
#include "ReferenceImageFileLoader.h"

#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class ImageGenerationViewModel;
class SymbolLabel;
class WordWrapLabel;

// Grants a provider the consent to receive images and lets the workspace use its models.
using VisionProviderPermission = std::function<QCoro::Task<>(ProviderID)>;

// The drop area of the recreation: a button that opens the chooser and takes dropped files.
class RecreationDropZone final : public QPushButton {
    Q_OBJECT

public:
    explicit RecreationDropZone(QWidget *parent = nullptr);

    bool isTargeted() const { return m_targeted; }
    // The picture of attachment `id`; decoded again only for another attachment.
    void setPicture(const std::optional<QUuid> &id, const QByteArray &data);
    void setTitle(const QString &title);
    // Sized by its contents, whose texts wrap.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void filesDropped(const QList<QUrl> &urls);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setTargeted(bool targeted);

    bool m_targeted = false;
    QLabel *m_picture = nullptr;
    QLabel *m_title = nullptr;
    std::optional<QUuid> m_pictureID;
    bool m_hasPicture = false;
};

// The "Recreate from image" disclosure: the analysis model, the offers of providers whose
// saved key needs image-sharing consent, the drop area, and the description with "Use as
// Prompt" and "Clear".
class ImageRecreateFromImage final : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 recreationFileLimit = 10'485'760;

    ImageRecreateFromImage(ImageGenerationViewModel &model, ReferenceImageFileLoader loader,
                           VisionProviderPermission allowVisionProvider, ImageFileChooser chooser = chooseImageFile,
                           QWidget *parent = nullptr);

    void refresh();
    bool isExpanded() const;
    void setExpanded(bool expanded);

    void importRecreationImage(const QStringList &paths, const std::optional<QString> &importerError = std::nullopt);
    // True when the list was not empty, whatever the load gives.
    bool dropRecreationImage(const QList<QUrl> &urls);
    void loadRecreationImage(const QString &path);

    // The provider whose permission is asked, and its alert, for tests.
    const std::optional<ProviderID> &visionProviderPendingPermission() const { return m_pendingPermission; }
    QMessageBox *permissionAlert() const { return m_permissionAlert; }

Q_SIGNALS:
    // "Use as Prompt" put the text into the prompt: the prompt editor takes the focus.
    void promptFocusRequested();

private:
    void askPermission(ProviderID provider);

    ImageGenerationViewModel &m_model;
    ReferenceImageFileLoader m_loader;
    VisionProviderPermission m_allowVisionProvider;
    ImageFileChooser m_chooser;
    std::optional<ProviderID> m_pendingPermission;
    QPointer<QMessageBox> m_permissionAlert;

    QToolButton *m_disclosure = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_notice = nullptr;
    QComboBox *m_picker = nullptr;
    QWidget *m_modelNoteRow = nullptr;
    SymbolLabel *m_modelNoteSymbol = nullptr;
    WordWrapLabel *m_modelNote = nullptr;
    QWidget *m_offers = nullptr;
    QVBoxLayout *m_offerButtons = nullptr;
    QList<ProviderID> m_shownOffers;
    RecreationDropZone *m_dropZone = nullptr;
    QWidget *m_progress = nullptr;
    QPlainTextEdit *m_result = nullptr;
    QWidget *m_actions = nullptr;
    QWidget *m_errorRow = nullptr;
    WordWrapLabel *m_error = nullptr;
};

} // namespace tessary
