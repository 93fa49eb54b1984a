/*
 * Writes search results as the JSON object a search tool returns, in list order.
 */
#include "SearchPayload.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tessary {

QJsonObject SearchPayload::toJson() const
{
    QJsonArray items;
    for (const SearchItem &item : results) {
        QJsonObject object{{u"title"_s, item.title}, {u"url"_s, item.url}};
        // A result without a snippet gets no "snippet" key, not a null.
        if (item.snippet)
            object.insert(u"snippet"_s, *item.snippet);
        items.append(object);
    }
    return QJsonObject{{u"type"_s, type}, {u"provider"_s, provider}, {u"results"_s, items}};
}

} // namespace tessary
