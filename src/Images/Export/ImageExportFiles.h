#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "GeneratedImage.h"
#include "GeneratedImageBytesLoader.h"
#include "TessaryError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <functional>

class QClipboard;

namespace tessary {

// A file could not be written; the message is the system's own text for the reason.
class ExportFileError final : public TessaryError {
public:
    explicit ExportFileError(QString reason)
        : m_reason(std::move(reason))
    {}
    QString message() const override { return m_reason; }

private:
    QString m_reason;
};

// What the PNG copies of a selection may take on the clipboard together.
inline constexpr qint64 clipboardSelectionLimitBytes = 67'108'864;

// "Tessary image 2026-03-05 07.08.09.png" for `date` in `zone`, whatever the user's locale.
QString defaultExportFileName(const QDateTime &date, const QTimeZone &zone);
// "Tessary image <id in upper case>.png", the name of an image saved with a selection.
QString selectionExportFileName(const QUuid &imageID);

// Writes `bytes` to the new file `path` completely or not at all; an existing file is left
// alone and fails with the system's text for it. Throws ExportFileError.
void writeWithoutOverwriting(const QByteArray &bytes, const QString &path);
// Writes `bytes` to `path` completely or not at all, replacing a file there. Throws
// ExportFileError.
void writeReplacing(const QByteArray &bytes, const QString &path);

// The image's bytes from the loader, as a metadata-free PNG made off the main thread.
QCoro::Task<QByteArray> loadMetadataFreePNG(GeneratedImage image, GeneratedImageBytesLoader loader,
                                            CancellationToken cancellation = {});

// Saves the images one after another into `folder` under their selection names, never over
// an existing file; `saved` runs after each written file. The first failure ends the run and
// is thrown; files already written stay.
QCoro::Task<> saveImages(QString folder, QList<GeneratedImage> images, GeneratedImageBytesLoader loader,
                         std::function<void(const QUuid &)> saved, CancellationToken cancellation = {});

// The PNGs of the images in order, together at most `limit` bytes (exactly the limit passes);
// more is ImageExportError::selectionTooLarge.
QCoro::Task<QList<QByteArray>> loadClipboardData(QList<GeneratedImage> images, qint64 limit,
                                                 GeneratedImageBytesLoader loader, CancellationToken cancellation = {});

// Replaces the clipboard's content with the PNG and says whether the clipboard holds it now.
// An empty list, or more than one image (desktop clipboards hold one), changes nothing and
// gives false.
bool placePNGDataOnPasteboard(const QList<QByteArray> &pngs, QClipboard &clipboard);

} // namespace tessary
