// Feeds arbitrary bytes to the image client's readers of the bridge's status reply and model
// list (the first byte picks which) and to the bridge's own readers of the image server's
// progress, task progress and model list. Each must refuse with JsonCodingError only (the bridge's: answer
// nothing), and what the client reads must read back the same from its own encoding.
#include "BridgeImageRelay.h"
#include "JsonCodingError.h"
#include "KelvoImageWire.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0:
        try {
            const ImageProgress progress = KelvoImageWire::readProgress(body);
            if (KelvoImageWire::readProgress(KelvoImageWire::encodeProgress(progress)) != progress)
                std::abort();
        } catch (const json::JsonCodingError &) {
        }
        break;
    case 1:
        try {
            const QList<ImageModel> models = KelvoImageWire::readModels(body);
            if (KelvoImageWire::readModels(KelvoImageWire::encodeModels(models)) != models)
                std::abort();
            for (const ImageModel &model : models)
                KelvoImageWire::modelDescriptor(model);
        } catch (const json::JsonCodingError &) {
        }
        break;
    case 2:
        if (const auto progress = BridgeImageRelay::progressFromServer(body)) {
            if (progress->step < 0 || progress->step > progress->total)
                std::abort();
        }
        break;
    case 4:
        if (const auto task = BridgeImageRelay::taskProgressFromServer(body)) {
            if (task->fraction && (*task->fraction < 0 || *task->fraction > 1))
                std::abort();
        }
        break;
    default:
        if (const auto list = BridgeImageRelay::modelListFromServer(body)) {
            // What the bridge answers, the app reads.
            try {
                KelvoImageWire::readModels(QJsonDocument(*list).toJson(QJsonDocument::Compact));
            } catch (const json::JsonCodingError &) {
                std::abort();
            }
        }
        break;
    }
    return 0;
}
