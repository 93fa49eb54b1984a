// Feeds arbitrary bytes to the weather tool's reader. Every input must give either
// invalidResponse or a payload that is one JSON object of the weather kind, with a finite
// temperature and texts within their byte limits.
#include "RemoteResearchTools.h"
#include "ToolExecutionError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QString payload;
    try {
        payload = RemoteResearchTools::weatherPayload(body);
    } catch (const ToolExecutionError &error) {
        if (!(error == ToolExecutionError::invalidResponse()))
            std::abort();
        return 0;
    }
    const QJsonObject object = QJsonDocument::fromJson(payload.toUtf8()).object();
    if (object.value(QLatin1StringView("type")).toString() != QLatin1StringView("weather"))
        std::abort();
    const QJsonValue temperature = object.value(QLatin1StringView("temperatureC"));
    if (!temperature.isDouble() || !std::isfinite(temperature.toDouble()))
        std::abort();
    const QString condition = object.value(QLatin1StringView("condition")).toString();
    if (condition.trimmed().isEmpty() || condition.toUtf8().size() > 512)
        std::abort();
    if (object.contains(QLatin1StringView("location"))
        && object.value(QLatin1StringView("location")).toString().toUtf8().size() > 512)
        std::abort();
    return 0;
}
