/*
 * Extends the first list from the second, with a set of raw ids for the lookups.
 */
#include "mergeModelDescriptors.h"

#include <QSet>

namespace tessary {

QList<ModelDescriptor> mergeModelDescriptors(QList<ModelDescriptor> first, const QList<ModelDescriptor> &second)
{
    QSet<QString> ids;
    for (const ModelDescriptor &model : std::as_const(first))
        ids.insert(model.id.rawValue());
    for (const ModelDescriptor &model : second) {
        if (!ids.contains(model.id.rawValue())) {
            // Also drops repeats within `second`: [a] and [b, b] give [a, b].
            ids.insert(model.id.rawValue());
            first.append(model);
        }
    }
    return first;
}

} // namespace tessary
