// Copies of gallery images without their metadata, to files or the clipboard.
#include "GalleryImageExport.h"

#include "AccessibilityAnnouncement.h"
#include "GalleryThumbnailCache.h"
#include "MetadataFreePNG.h"
#include "ReplaceFile.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessary {

namespace {

// Provides the save and copy functions for gallery images. Saving asks for the target on the
// calling thread, then reads, strips and writes the images on a worker thread; the results return
// through a future watcher, which reports each saved id and announces the outcome. Copying does
// its work at once and puts decoded pixels on the clipboard.
struct ExportWrite {
    QUuid id;
    QString path;
};

// Bytes in memory win over the file. A file that is not local, cannot be opened or exceeds the
// size limit gives an empty array, the same as an image with neither source.
QByteArray exportBytes(const GeneratedImage &image)
{
    if (image.data && !image.data->isEmpty())
        return *image.data;
    if (image.url && image.url->isLocalFile()) {
        QFile file(image.url->toLocalFile());
        if (file.open(QIODevice::ReadOnly) && file.size() <= GalleryThumbnailCache::maximumFileBytes)
            return file.readAll();
    }
    return {};
}

// The ids written, in order; stops at the first failure.
QList<QUuid> writeCopies(const QList<std::pair<GeneratedImage, QString>> &writes, QString *failure)
{
    QList<QUuid> written;
    for (const auto &[image, path] : writes) {
        // Reading and converting may throw; caught here, the failure becomes a message and the
        // copies written before it still count.
        try {
            const QByteArray png = metadataFreePNGData(exportBytes(image));
            if (const std::optional<QString> reason = replaceFile(path, png)) {
                *failure = QStringLiteral("The image could not be saved: ") + *reason;
                break;
            }
            written.append(image.id);
        } catch (const std::exception &) {
            *failure = QStringLiteral("The image could not be read, so no copy was saved.");
            break;
        }
    }
    return written;
}

} // namespace

GalleryImageExport GalleryImageExport::system()
{
    GalleryImageExport out;
    out.save = [](QWidget &parent, const QList<GeneratedImage> &images, std::function<void(const QUuid &)> saved) {
        if (images.isEmpty())
            return;
        QList<std::pair<GeneratedImage, QString>> writes;
        if (images.size() == 1) {
            const QString path = QFileDialog::getSaveFileName(&parent, QStringLiteral("Save Image"),
                                                              QStringLiteral("Generated image.png"),
                                                              QStringLiteral("PNG image (*.png)"));
            if (path.isEmpty())
                return;
            writes.append({images.first(), path});
        } else {
            const QString folder = QFileDialog::getExistingDirectory(&parent, QStringLiteral("Save Images"));
            if (folder.isEmpty())
                return;
            const QDir dir(folder);
            for (qsizetype i = 0; i < images.size(); ++i) {
                // Never over a file that is there already.
                QString name = QStringLiteral("Generated image %1.png").arg(i + 1);
                // If "Generated image 1.png" exists, " (2)" is tried, then " (3)" and so on. The
                // names within one batch differ by their image number.
                for (int n = 2; dir.exists(name); ++n)
                    name = QStringLiteral("Generated image %1 (%2).png").arg(i + 1).arg(n);
                writes.append({images.at(i), dir.filePath(name)});
            }
        }
        // Shared by the worker and the finished handler. The worker writes it only before it
        // finishes and the handler reads it only afterwards, so it needs no lock.
        auto failure = std::make_shared<QString>();
        // As a child of the parent widget the watcher goes with it; then no ids are reported,
        // though the worker still completes its copies.
        auto *watcher = new QFutureWatcher<QList<QUuid>>(&parent);
        const QPointer<QWidget> source(&parent);
        QObject::connect(watcher, &QFutureWatcher<QList<QUuid>>::finished, watcher, [watcher, saved, failure, source] {
            // If the second of three images fails, the first is still reported as saved, the third
            // is not tried, and the failure is announced.
            for (const QUuid &id : watcher->result()) {
                if (saved)
                    saved(id);
            }
            if (source)
                AccessibilityAnnouncement::post(*source, failure->isEmpty() ? QStringLiteral("Saved") : *failure);
            watcher->deleteLater();
        });
        // Captures by value, so the worker does not depend on the caller's variables.
        auto work = [writes, failure] { return writeCopies(writes, failure.get()); };
        watcher->setFuture(QtConcurrent::run(work));
    };
    out.copy = [](QWidget &, const GeneratedImage &image) {
        // Pixels only: nothing of the file's text travels with them.
        const QImage pixels = GalleryThumbnailCache::load(image, GalleryThumbnailCache::maximumSide);
        // An image that cannot be loaded leaves the clipboard as it was.
        if (!pixels.isNull())
            QApplication::clipboard()->setImage(pixels);
    };
    return out;
}

} // namespace tessary
