// Feeds arbitrary bytes to the bridge's reading of an image server's render reply. An image
// read in place must be the one a full reading of the same reply gives, and the rest of the
// reply must be the same document.
#include "BridgeImageRelay.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const BridgeImageRelay::RenderReply read = BridgeImageRelay::readRenderReply(body);
    if (!read.image)
        return 0;
    QJsonObject whole = QJsonDocument::fromJson(body).object();
    QJsonArray images = whole.value(QStringLiteral("images")).toArray();
    if (images.isEmpty())
        std::abort();
    const auto decoded =
        QByteArray::fromBase64Encoding(images.first().toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || *decoded != *read.image)
        std::abort();
    images.replace(0, QString());
    whole.insert(QStringLiteral("images"), images);
    if (whole != read.object)
        std::abort();
    return 0;
}
