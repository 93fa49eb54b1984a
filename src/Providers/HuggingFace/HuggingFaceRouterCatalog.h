#pragma once

#include "ModelDescriptor.h"

#include <QByteArrayView>
#include <QList>

namespace tessary {

// The Hugging Face router's list of chat models ("v1/models") turned into chat descriptors.
class HuggingFaceRouterCatalog {
public:
    HuggingFaceRouterCatalog() = delete;

    // At most this many descriptors come from one list, so the model pickers stay small.
    static constexpr qsizetype maximumModels = 400;

    // The chat models of the list, in its order: each valid repository id judged once, at
    // its first occurrence; models without text output left out; a curated Hugging Face chat
    // model taken as the catalogue has it (marked live); any other needs a live provider, has
    // tools only when every live provider has them, and the smallest positive context length
    // of its live providers. Throws malformedResponse for a body that is not such a list.
    static QList<ModelDescriptor> descriptors(QByteArrayView body);
};

} // namespace tessary
