// Feeds arbitrary bytes to the arXiv tool's feed reader (XML). Every input must give either
// invalidResponse or one to five papers, each with a title, an https link and at most 20
// authors, every text within its byte limit.
#include "RemoteResearchTools.h"
#include "ToolExecutionError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

bool within(const QJsonObject &object, const char *key, qsizetype limit)
{
    return object.value(QLatin1StringView(key)).toString().toUtf8().size() <= limit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QString payload;
    try {
        payload = RemoteResearchTools::arxivPayload(body);
    } catch (const ToolExecutionError &error) {
        if (!(error == ToolExecutionError::invalidResponse()))
            std::abort();
        return 0;
    }
    const QJsonObject object = QJsonDocument::fromJson(payload.toUtf8()).object();
    const QJsonArray papers = object.value(QLatin1StringView("papers")).toArray();
    if (papers.isEmpty() || papers.size() > 5)
        std::abort();
    for (const QJsonValue &value : papers) {
        const QJsonObject paper = value.toObject();
        if (paper.value(QLatin1StringView("title")).toString().isEmpty() || !within(paper, "title", 512))
            std::abort();
        if (!paper.value(QLatin1StringView("url")).toString().startsWith(QLatin1StringView("https:")))
            std::abort();
        if (!within(paper, "summary", 4096) || !within(paper, "published", 128))
            std::abort();
        const QJsonArray authors = paper.value(QLatin1StringView("authors")).toArray();
        if (authors.size() > 20)
            std::abort();
        for (const QJsonValue &author : authors) {
            if (author.toString().isEmpty() || author.toString().toUtf8().size() > 256)
                std::abort();
        }
    }
    return 0;
}
