// What the studio takes from a render in progress: a preview location the bridge reported and
// the bytes of a step preview. The first byte is the step, the text up to the first newline the
// location, the rest the bytes. A location on the bridge stays on it once the step is added,
// keeps its own query items in front, and a decoded preview never exceeds the bound it was
// decoded for.
#include "ImageStudioPresentation.h"
#include "LivePreviewDecoder.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int step = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype newline = rest.indexOf('\n');
    const QString location = QString::fromUtf8(newline < 0 ? rest : rest.left(newline));
    const QByteArray bytes = newline < 0 ? QByteArray() : rest.mid(newline + 1);
    const QUrl bridge(QStringLiteral("http://127.0.0.1:5300"));

    ImageStudio::PreviewSource source;
    source.previewURL = QUrl(location);
    source.progress = ImageProgress{step, 50};
    const std::optional<QUrl> loaded = ImageStudio::livePreviewURL(source);
    if (!loaded)
        std::abort();
    if (source.previewURL->isValid() && ImageStudio::isLoadablePreviewURL(*source.previewURL, bridge)) {
        if (!ImageStudio::isLoadablePreviewURL(*loaded, bridge))
            std::abort();
        const QString query = loaded->query(QUrl::FullyEncoded);
        const QString own = source.previewURL->query(QUrl::FullyEncoded);
        if (!query.endsWith(QStringLiteral("step=") + QString::number(step)) || !query.startsWith(own))
            std::abort();
    }

    if (!bytes.isEmpty()) {
        const QImage image = LivePreviewDecoder::decodeFitted(bytes, QSize(64, 64));
        if (!image.isNull() && (image.width() > 64 || image.height() > 64))
            std::abort();
    }
    return 0;
}
