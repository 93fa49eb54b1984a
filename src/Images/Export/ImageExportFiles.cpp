#include "ImageExportFiles.h"

#include "BackgroundWorkPool.h"
#include "FileSystemError.h"
#include "ImageExportError.h"
#include "MetadataFreePNG.h"
#include "PrivateFiles.h"
#include "ReplaceFile.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <unistd.h>

namespace tessary {

namespace {

struct PNGOutcome {
    QByteArray png;
    std::exception_ptr failure;
};

} // namespace

QString defaultExportFileName(const QDateTime &date, const QTimeZone &zone)
{
    const QString stamp = QLocale::c().toString(date.toTimeZone(zone), QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    return QStringLiteral("Tessary image ") + stamp + QStringLiteral(".png");
}

QString selectionExportFileName(const QUuid &imageID)
{
    return QStringLiteral("Tessary image ") + imageID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
}

void writeWithoutOverwriting(const QByteArray &bytes, const QString &path)
{
    if (QFileInfo::exists(path))
        throw ExportFileError(qt_error_string(EEXIST));
    // Written beside the target first, then linked to its name: linking never replaces a file
    // that appeared meanwhile, and a short write leaves no partial file under the name.
    QTemporaryFile staging(QFileInfo(path).absolutePath() + QStringLiteral("/.tessary-export-XXXXXX"));
    if (!staging.open())
        throw ExportFileError(staging.errorString());
    // By the descriptor, so a disk that fills up gives the system's reason.
    try {
        PrivateFiles::writeAll(staging.handle(), bytes, path);
    } catch (const FileSystemError &error) {
        throw ExportFileError(error.reason());
    }
    if (::fsync(staging.handle()) != 0)
        throw ExportFileError(qt_error_string(errno));
    const QByteArray from = QFile::encodeName(staging.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (::link(from.constData(), to.constData()) != 0)
        throw ExportFileError(qt_error_string(errno));
}

void writeReplacing(const QByteArray &bytes, const QString &path)
{
    if (const std::optional<QString> failure = replaceFile(path, bytes))
        throw ExportFileError(*failure);
}

QCoro::Task<QByteArray> loadMetadataFreePNG(GeneratedImage image, GeneratedImageBytesLoader loader,
                                            CancellationToken cancellation)
{
    QByteArray bytes = co_await loader.load(std::move(image), cancellation);
    cancellation.throwIfCancelled();
    // Decoding and encoding stay off the main thread.
    QFuture<PNGOutcome> making = QtConcurrent::run(backgroundWorkPool(), [bytes]() -> PNGOutcome {
        try {
            return {metadataFreePNGData(bytes), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    });
    PNGOutcome outcome = co_await making;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(outcome.png);
}

QCoro::Task<> saveImages(QString folder, QList<GeneratedImage> images, GeneratedImageBytesLoader loader,
                         std::function<void(const QUuid &)> saved, CancellationToken cancellation)
{
    for (const GeneratedImage &image : images) {
        cancellation.throwIfCancelled();
        const QByteArray png = co_await loadMetadataFreePNG(image, loader, cancellation);
        const QString path = QDir(folder).filePath(selectionExportFileName(image.id));
        QFuture<std::exception_ptr> writing =
            QtConcurrent::run(backgroundWorkPool(), [png, path]() -> std::exception_ptr {
                try {
                    writeWithoutOverwriting(png, path);
                    return nullptr;
                } catch (...) {
                    return std::current_exception();
                }
            });
        const std::exception_ptr failure = co_await writing;
        if (failure)
            std::rethrow_exception(failure);
        if (saved)
            saved(image.id);
    }
}

QCoro::Task<QList<QByteArray>> loadClipboardData(QList<GeneratedImage> images, qint64 limit,
                                                 GeneratedImageBytesLoader loader, CancellationToken cancellation)
{
    QList<QByteArray> pngs;
    qint64 total = 0;
    for (const GeneratedImage &image : images) {
        cancellation.throwIfCancelled();
        QByteArray png = co_await loadMetadataFreePNG(image, loader, cancellation);
        if (png.size() > limit - total)
            throw ImageExportError(ImageExportError::Case::selectionTooLarge);
        total += png.size();
        pngs.append(std::move(png));
    }
    co_return pngs;
}

bool placePNGDataOnPasteboard(const QList<QByteArray> &pngs, QClipboard &clipboard)
{
    if (pngs.size() != 1)
        return false;
    const QByteArray &png = pngs.first();
    auto *content = new QMimeData;
    content->setData(QStringLiteral("image/png"), png);
    clipboard.setMimeData(content, QClipboard::Clipboard);
    const QMimeData *held = clipboard.mimeData(QClipboard::Clipboard);
    return held && held->data(QStringLiteral("image/png")) == png;
}

} // namespace tessary
