#include "GeneratedImageExportActions.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "ImageExportError.h"
#include "ImageExportFiles.h"
#include "SymbolIcon.h"
#include "WorkingControl.h"

#include <QCoro/QCoroSignal>

#include <QBoxLayout>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTimeZone>
#include <QToolButton>

#include <algorithm>

namespace tessary {

namespace {

QToolButton *exportButton(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(title);
    button->setIcon(symbolIcon(symbol));
    button->setAutoRaise(false);
    return button;
}

// Waits for a file dialog's answer; the chosen path, or nothing when it was cancelled.
QCoro::Task<std::optional<QString>> dialogAnswer(QFileDialog *dialog)
{
    const QPointer<QFileDialog> guard(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    if (!guard)
        co_return std::nullopt;
    std::optional<QString> chosen;
    if (guard->result() == QDialog::Accepted && !guard->selectedFiles().isEmpty())
        chosen = guard->selectedFiles().first();
    guard->deleteLater();
    co_return chosen;
}

QMessageBox *failureAlert(QWidget &owner, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, &owner);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// The user's Pictures folder (XDG), else the home folder: never the process's own folder.
QString startingFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

const QString detachedRunName = QStringLiteral("image-export-run");

GeneratedImageBytesLoader makeLoader(const ImageExportEnvironment &environment)
{
    return environment.makeLoader ? environment.makeLoader() : GeneratedImageBytesLoader::system();
}

QClipboard &clipboardOf(const ImageExportEnvironment &environment)
{
    return environment.clipboard ? *environment.clipboard : *QGuiApplication::clipboard();
}

} // namespace

QCoro::Task<std::optional<QString>> ImageExportEnvironment::systemSavePanel(QWidget &owner, QString proposedName)
{
    auto *dialog = new QFileDialog(owner.window(), QStringLiteral("Save Image"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG image (*.png)"));
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->setDirectory(startingFolder());
    dialog->selectFile(proposedName);
    dialog->setAccessibleDescription(QStringLiteral("The copy is saved without its prompt or other metadata."));
    dialog->setToolTip(dialog->accessibleDescription());
    std::optional<QString> chosen = co_await dialogAnswer(dialog);
    co_return chosen;
}

QCoro::Task<std::optional<QString>> ImageExportEnvironment::systemFolderPanel(QWidget &owner)
{
    auto *dialog = new QFileDialog(owner.window(), QStringLiteral("Save Selected Images"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save Images"));
    dialog->setDirectory(startingFolder());
    dialog->setAccessibleDescription(
        QStringLiteral("Choose a folder for PNG copies without prompts or other metadata."));
    dialog->setToolTip(dialog->accessibleDescription());
    std::optional<QString> chosen = co_await dialogAnswer(dialog);
    co_return chosen;
}

// One image.

GeneratedImageExportActions::GeneratedImageExportActions(GeneratedImage image, QString imageName, Style style,
                                                         ImageExportEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_imageName(std::move(imageName))
    , m_environment(std::move(environment))
    , m_save(exportButton(QStringLiteral("Save…"), QStringLiteral("square.and.arrow.down"), this))
    , m_copy(exportButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), this))
{
    setObjectName(QStringLiteral("image-export-actions"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
    row->addWidget(m_copy, 0, Qt::AlignVCenter);
    const Qt::ToolButtonStyle buttonStyle =
        style == Style::compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon;
    for (QToolButton *button : {m_save, m_copy})
        button->setToolButtonStyle(buttonStyle);
    m_save->setToolTip(QStringLiteral("Save a PNG copy without the prompt or other metadata"));
    m_save->setAccessibleName(QStringLiteral("Save ") + m_imageName);
    m_save->setAccessibleDescription(QStringLiteral("Saves a PNG copy without the prompt or other metadata"));
    m_copy->setToolTip(QStringLiteral("Copy the image without the prompt or other metadata"));
    m_copy->setAccessibleName(QStringLiteral("Copy ") + m_imageName);
    m_copy->setAccessibleDescription(QStringLiteral("Copies the image without the prompt or other metadata"));
    connect(m_save, &QToolButton::clicked, this, [this] { startExport(false); });
    connect(m_copy, &QToolButton::clicked, this, [this] { startExport(true); });
}

void GeneratedImageExportActions::startExport(bool copy)
{
    if (m_isWorking)
        return;
    setWorking(true);
    startDetached(runExport(QPointer(this), copy));
}

GeneratedImageExportActions *GeneratedImageExportActions::exportWithoutButtons(QWidget &owner,
                                                                               const GeneratedImage &image,
                                                                               const QString &imageName, bool copy,
                                                                               ImageExportEnvironment environment,
                                                                               std::function<void()> onSaved)
{
    for (auto *running :
         owner.findChildren<GeneratedImageExportActions *>(detachedRunName, Qt::FindDirectChildrenOnly)) {
        if (running->isWorking() && running->m_image.id == image.id)
            return running;
    }
    auto *actions = new GeneratedImageExportActions(image, imageName, Style::compact, std::move(environment), &owner);
    actions->setObjectName(detachedRunName);
    actions->hide();
    actions->m_announcer = &owner;
    actions->setOnSaved(std::move(onSaved));
    // Kept while its alert shows: the alert is its child.
    connect(actions, &GeneratedImageExportActions::exportEnded, actions, [actions] {
        if (QMessageBox *alert = actions->alert())
            connect(alert, &QObject::destroyed, actions, &QObject::deleteLater);
        else
            actions->deleteLater();
    });
    actions->startExport(copy);
    return actions;
}

bool GeneratedImageExportActions::isExporting(const QWidget &owner, const QUuid &imageID)
{
    const auto runs = owner.findChildren<GeneratedImageExportActions *>(detachedRunName, Qt::FindDirectChildrenOnly);
    return std::any_of(runs.begin(), runs.end(), [&](const GeneratedImageExportActions *run) {
        return run->isWorking() && run->m_image.id == imageID;
    });
}

void GeneratedImageExportActions::setWorking(bool working)
{
    m_isWorking = working;
    workingControl::setWorking(*m_save, working);
    workingControl::setWorking(*m_copy, working);
}

void GeneratedImageExportActions::showFailure(const QString &message)
{
    m_failure = message;
    if (m_alert)
        m_alert->close();
    m_alert = failureAlert(*this, QStringLiteral("Image Not Exported"), message);
    connect(m_alert, &QMessageBox::finished, this, [this] { m_failure.reset(); });
    m_alert->open();
}

QCoro::Task<> GeneratedImageExportActions::runExport(QPointer<GeneratedImageExportActions> self, bool copy)
{
    const GeneratedImage image = self->m_image;
    const ImageExportEnvironment environment = self->m_environment;
    std::optional<QString> failure;
    try {
        // The PNG is made before any panel shows, so a failed load shows no panel.
        const QByteArray png = co_await loadMetadataFreePNG(image, makeLoader(environment));
        if (!self)
            co_return;
        if (copy) {
            if (!placePNGDataOnPasteboard({png}, clipboardOf(environment)))
                throw ImageExportError(ImageExportError::Case::copyFailed);
            AccessibilityAnnouncement::postWhenWindowActive(self->announcer(),
                                                            QStringLiteral("Image copied without metadata"));
        } else {
            const QDateTime now = environment.now ? environment.now() : QDateTime::currentDateTime();
            const QString proposed = defaultExportFileName(now, QTimeZone::systemTimeZone());
            const auto panel =
                environment.presentSavePanel ? environment.presentSavePanel : &ImageExportEnvironment::systemSavePanel;
            const std::optional<QString> path = co_await panel(*self, proposed);
            if (!self)
                co_return;
            if (path) {
                writeReplacing(png, *path);
                if (self->m_onSaved)
                    self->m_onSaved();
                if (self)
                    AccessibilityAnnouncement::postWhenWindowActive(self->announcer(),
                                                                    QStringLiteral("Image saved without metadata"));
            }
        }
    } catch (const CancelledError &) {
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure)
        self->showFailure(*failure);
    self->setWorking(false);
    Q_EMIT self->exportEnded();
}

// A selection.

GeneratedImageBatchExportActions::GeneratedImageBatchExportActions(ImageExportEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_save(exportButton(QStringLiteral("Save…"), QStringLiteral("square.and.arrow.down"), this))
    , m_copy(exportButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), this))
    , m_progress(new QProgressBar(this))
{
    setObjectName(QStringLiteral("image-batch-export-actions"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
    row->addWidget(m_copy, 0, Qt::AlignVCenter);
    row->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_save->setObjectName(QStringLiteral("gallery-save-selected"));
    m_copy->setObjectName(QStringLiteral("gallery-copy-selected"));
    for (QToolButton *button : {m_save, m_copy})
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(48);
    m_progress->setVisible(false);
    setToolTip(QStringLiteral("Export the selected images without prompts or other metadata"));
    connect(m_save, &QToolButton::clicked, this, [this] { startExport(true); });
    connect(m_copy, &QToolButton::clicked, this, [this] { startExport(false); });
    updateLabels();
}

void GeneratedImageBatchExportActions::setImages(QList<GeneratedImage> images)
{
    m_images = std::move(images);
    updateLabels();
}

void GeneratedImageBatchExportActions::updateLabels()
{
    const QString count = QString::number(m_images.size());
    m_save->setAccessibleName(QStringLiteral("Save ") + count + QStringLiteral(" selected images"));
    m_copy->setAccessibleName(QStringLiteral("Copy ") + count + QStringLiteral(" selected images"));
}

void GeneratedImageBatchExportActions::startExport(bool save)
{
    if (m_isWorking || m_images.isEmpty())
        return;
    setWorking(true);
    m_savedCount = 0;
    startDetached(runExport(QPointer(this), save, m_images));
}

void GeneratedImageBatchExportActions::setWorking(bool working)
{
    m_isWorking = working;
    workingControl::setWorking(*m_save, working);
    workingControl::setWorking(*m_copy, working);
    m_progress->setVisible(working);
}

void GeneratedImageBatchExportActions::showFailure(const QString &message)
{
    m_failure = message;
    if (m_alert)
        m_alert->close();
    m_alert = failureAlert(*this, QStringLiteral("Selected Images Not Fully Exported"), message);
    connect(m_alert, &QMessageBox::finished, this, [this] { m_failure.reset(); });
    m_alert->open();
}

QCoro::Task<> GeneratedImageBatchExportActions::runExport(QPointer<GeneratedImageBatchExportActions> self, bool save,
                                                          QList<GeneratedImage> images)
{
    const ImageExportEnvironment environment = self->m_environment;
    std::optional<QString> failure;
    try {
        if (save) {
            const auto panel = environment.chooseExportFolder ? environment.chooseExportFolder
                                                              : &ImageExportEnvironment::systemFolderPanel;
            const std::optional<QString> folder = co_await panel(*self);
            if (!self)
                co_return;
            if (folder) {
                const auto saved = [self](const QUuid &id) {
                    if (!self)
                        return;
                    ++self->m_savedCount;
                    if (self->m_onSaved)
                        self->m_onSaved(id);
                };
                co_await saveImages(*folder, images, makeLoader(environment), saved);
                if (self) {
                    AccessibilityAnnouncement::postWhenWindowActive(
                        *self, QString::number(self->m_savedCount) + QStringLiteral(" images saved without metadata"));
                }
            }
        } else {
            if (images.size() > 1)
                throw ImageExportError(ImageExportError::Case::clipboardHoldsOneImage);
            const QList<QByteArray> pngs =
                co_await loadClipboardData(images, clipboardSelectionLimitBytes, makeLoader(environment));
            if (!self)
                co_return;
            if (!placePNGDataOnPasteboard(pngs, clipboardOf(environment)))
                throw ImageExportError(ImageExportError::Case::copyFailed);
            AccessibilityAnnouncement::postWhenWindowActive(
                *self, QString::number(images.size()) + QStringLiteral(" images copied without metadata"));
        }
    } catch (const CancelledError &) {
    } catch (...) {
        const QString message = errorMessage(std::current_exception());
        if (save && self) {
            failure = QString::number(self->m_savedCount) + QStringLiteral(" of ") + QString::number(images.size())
                      + QStringLiteral(" images saved. ") + message;
        } else {
            failure = message;
        }
    }
    if (!self)
        co_return;
    if (failure)
        self->showFailure(*failure);
    self->setWorking(false);
    Q_EMIT self->exportEnded();
}

} // namespace tessary
