#pragma once

#include <QCoro/QCoroTask>

#include "GeneratedImage.h"
#include "GeneratedImageBytesLoader.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QClipboard;
class QProgressBar;
class QToolButton;

namespace tessary {

// What the export buttons need from the desktop; tests replace the panels and the clipboard.
struct ImageExportEnvironment {
    // A new loader per export; none: the system loader with the 50 MiB cap.
    std::function<GeneratedImageBytesLoader()> makeLoader;
    // The chosen file for a proposed name, or nothing when the user cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget &owner, QString proposedName)> presentSavePanel;
    // The chosen folder, or nothing when the user cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget &owner)> chooseExportFolder;
    // None: the application's clipboard.
    QClipboard *clipboard = nullptr;
    // None: the current time in the system's time zone.
    std::function<QDateTime()> now;

    // The dialogs of this desktop, window-modal over the owner, opened in the user's Pictures
    // folder.
    static QCoro::Task<std::optional<QString>> systemSavePanel(QWidget &owner, QString proposedName);
    static QCoro::Task<std::optional<QString>> systemFolderPanel(QWidget &owner);
};

// Save… and Copy for one image: a PNG copy without the prompt or any other metadata, saved
// where the user chooses or placed on the clipboard. Failures show in an alert; results are
// announced. One export at a time; the buttons are disabled meanwhile.
class GeneratedImageExportActions final : public QWidget {
    Q_OBJECT

public:
    enum class Style { compact, labeled };

    GeneratedImageExportActions(GeneratedImage image, QString imageName, Style style,
                                ImageExportEnvironment environment = {}, QWidget *parent = nullptr);

    // Runs after the image was saved to a file (not after a copy).
    void setOnSaved(std::function<void()> onSaved) { m_onSaved = std::move(onSaved); }

    void startExport(bool copy);

    // One Save… or Copy for a place that draws its own buttons (a gallery tile, an item's
    // menu): the run, panel, names, alert and announcements of these buttons, by a hidden
    // instance under `owner` that goes once the run and its alert are over. While a run for
    // the image goes on, a second one starts nothing. Returns the instance of the run.
    static GeneratedImageExportActions *exportWithoutButtons(QWidget &owner, const GeneratedImage &image,
                                                             const QString &imageName, bool copy,
                                                             ImageExportEnvironment environment,
                                                             std::function<void()> onSaved = {});
    // Whether `owner` has such a run for the image going on.
    static bool isExporting(const QWidget &owner, const QUuid &imageID);

    const GeneratedImage &image() const { return m_image; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString> &failure() const { return m_failure; }
    QToolButton *saveButton() const { return m_save; }
    QToolButton *copyButton() const { return m_copy; }
    QMessageBox *alert() const { return m_alert; }

Q_SIGNALS:
    // The run ended, whatever its outcome.
    void exportEnded();

private:
    static QCoro::Task<> runExport(QPointer<GeneratedImageExportActions> self, bool copy);
    void setWorking(bool working);
    void showFailure(const QString &message);
    // What the results are announced from: the owner of a run without buttons, which outlives it.
    QWidget &announcer() { return m_announcer ? *m_announcer : *this; }

    GeneratedImage m_image;
    QString m_imageName;
    ImageExportEnvironment m_environment;
    std::function<void()> m_onSaved;
    bool m_isWorking = false;
    std::optional<QString> m_failure;
    QToolButton *m_save;
    QToolButton *m_copy;
    QPointer<QMessageBox> m_alert;
    QPointer<QWidget> m_announcer;
};

// Save… and Copy for a selection of images: PNG copies without metadata into a chosen folder
// (named by the images' ids, never over an existing file) or onto the clipboard.
class GeneratedImageBatchExportActions final : public QWidget {
    Q_OBJECT

public:
    explicit GeneratedImageBatchExportActions(ImageExportEnvironment environment = {}, QWidget *parent = nullptr);

    void setImages(QList<GeneratedImage> images);
    const QList<GeneratedImage> &images() const { return m_images; }
    // Runs once for every image written to the folder.
    void setOnSaved(std::function<void(const QUuid &)> onSaved) { m_onSaved = std::move(onSaved); }

    void startExport(bool save);

    bool isWorking() const { return m_isWorking; }
    qsizetype savedCount() const { return m_savedCount; }
    const std::optional<QString> &failure() const { return m_failure; }
    QToolButton *saveButton() const { return m_save; }
    QToolButton *copyButton() const { return m_copy; }
    QMessageBox *alert() const { return m_alert; }

Q_SIGNALS:
    void exportEnded();

private:
    static QCoro::Task<> runExport(QPointer<GeneratedImageBatchExportActions> self, bool save,
                                   QList<GeneratedImage> images);
    void setWorking(bool working);
    void showFailure(const QString &message);
    void updateLabels();

    ImageExportEnvironment m_environment;
    QList<GeneratedImage> m_images;
    std::function<void(const QUuid &)> m_onSaved;
    bool m_isWorking = false;
    qsizetype m_savedCount = 0;
    std::optional<QString> m_failure;
    QToolButton *m_save;
    QToolButton *m_copy;
    QProgressBar *m_progress;
    QPointer<QMessageBox> m_alert;
};

} // namespace tessary
