#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ReferenceImageFileLoader.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tessary {

class ImageGenerationViewModel;

// Asks the user for one picture; an empty list when the dialog was cancelled.
using ImageFileChooser = std::function<QStringList(QWidget *parent, const QString &title)>;
// The system's file dialog, for PNG, JPEG and WebP images.
QStringList chooseImageFile(QWidget *parent, const QString &title);

// The reference images group of the model section: "Add…" and one row per attached picture
// with its remove button. Shown while the selected model takes reference images.
class ImageReferenceImagesSection final : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 referenceByteBudget = 33'554'432;

    ImageReferenceImagesSection(ImageGenerationViewModel &model, ReferenceImageFileLoader loader,
                                ImageFileChooser chooser = chooseImageFile, QWidget *parent = nullptr);

    void refresh();
    // The importer's outcome: the chosen files (the first is read), or its error.
    void importReferenceImage(const QStringList &paths, const std::optional<QString> &importerError = std::nullopt);

private:
    ImageGenerationViewModel &m_model;
    ReferenceImageFileLoader m_loader;
    ImageFileChooser m_chooser;
    QPushButton *m_add = nullptr;
    QVBoxLayout *m_chips = nullptr;
    qsizetype m_shownChips = -1;
};

} // namespace tessary
