// Feeds arbitrary bytes to the web search tool's reader of a gateway's answer. Every input must
// give either invalidResponse or a search payload of one to five results, each with a
// non-blank title within 512 bytes, an https link within 2048 bytes and a snippet within 4096
// bytes.
#include "RemoteResearchTools.h"
#include "ToolExecutionError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QString payload;
    try {
        payload = RemoteResearchTools::webSearchPayload(body);
    } catch (const ToolExecutionError &error) {
        if (!(error == ToolExecutionError::invalidResponse()))
            std::abort();
        return 0;
    }
    const QJsonObject object = QJsonDocument::fromJson(payload.toUtf8()).object();
    if (object.value(QLatin1StringView("provider")).toString() != QLatin1StringView("web"))
        std::abort();
    const QJsonArray results = object.value(QLatin1StringView("results")).toArray();
    if (results.isEmpty() || results.size() > 5)
        std::abort();
    for (const QJsonValue &value : results) {
        const QJsonObject item = value.toObject();
        const QString title = item.value(QLatin1StringView("title")).toString();
        const QString url = item.value(QLatin1StringView("url")).toString();
        if (title.trimmed().isEmpty() || title.toUtf8().size() > 512)
            std::abort();
        if (!url.startsWith(QLatin1StringView("https:")) || url.toUtf8().size() > 2048)
            std::abort();
        if (item.value(QLatin1StringView("snippet")).toString().toUtf8().size() > 4096)
            std::abort();
    }
    return 0;
}
