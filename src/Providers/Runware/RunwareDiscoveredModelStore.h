#pragma once

#include "AdoptedModelList.h"
#include "ModelDescriptor.h"
#include "RunwareSearchModel.h"

#include <QList>

namespace tessary {

class UserDefaults;

// The Runware models the user adopted from the catalogue, newest first and at most 40, kept
// in the user defaults under "runwareDiscoveredImageModels". Every operation reads the stored
// value afresh; a value that cannot be read counts as an empty list and is left as it is
// until the next adoption.
class RunwareDiscoveredModelStore {
public:
    static constexpr qsizetype maximumModels = 40;
    static inline const QString defaultsKey = QStringLiteral("runwareDiscoveredImageModels");
    // Runware's preview model: it may be stored but is never offered.
    static inline const QString hiddenPreviewModel = QStringLiteral("alibaba:qwen-image@2.1-pro");

    // `defaults` must outlive the store.
    explicit RunwareDiscoveredModelStore(UserDefaults &defaults);

    // Puts an acceptable model first (replacing a record of the same AIR id, compared
    // exactly) and returns the stored list; a model that is not acceptable changes nothing.
    QList<RunwareSearchModel> add(const RunwareSearchModel &model);
    QList<RunwareSearchModel> models();
    // The adopted models as image model descriptors, in stored order.
    QList<ModelDescriptor> descriptors();

private:
    AdoptedModelList<RunwareSearchModel> m_list;
};

// The model key of a descriptor: its id after the first ":", the AIR id for Runware.
QString runwareModelKey(const ModelDescriptor &descriptor);
// The curated models in order, then each adopted model whose key is not listed yet.
QList<ModelDescriptor> mergeRunwareModels(const QList<ModelDescriptor> &curated, const QList<ModelDescriptor> &adopted);

} // namespace tessary
