/*
 * Turns a list of papers into the JSON object returned as the arXiv tool's result, keeping the
 * list's order.
 */
#include "PaperPayload.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tessary {

QJsonObject PaperPayload::toJson() const
{
    QJsonArray items;
    for (const PaperItem &paper : papers) {
        QJsonObject object{
            {u"title"_s, paper.title},
            {u"url"_s, paper.url},
            {u"authors"_s, QJsonArray::fromStringList(paper.authors)},
        };
        // An absent summary or date leaves its key out instead of writing null, while an empty
        // author list still gives an empty array.
        if (paper.summary)
            object.insert(u"summary"_s, *paper.summary);
        if (paper.published)
            object.insert(u"published"_s, *paper.published);
        items.append(object);
    }
    return QJsonObject{{u"type"_s, u"papers"_s}, {u"provider"_s, u"arxiv"_s}, {u"papers"_s, items}};
}

} // namespace tessary
