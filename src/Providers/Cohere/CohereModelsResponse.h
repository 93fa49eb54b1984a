#pragma once

#include "fetchPagedModelNames.h"

#include <QByteArrayView>

namespace tessary {

// One page of Cohere's model list: {"models":[{"name":…}],"next_page_token":…}, every other
// key ignored.
struct CohereModelsResponse {
    // Throws json::JsonCodingError when the page is not such an object: "models" missing or
    // not an array, a model without a text "name", fields of the wrong type. A null token
    // counts as absent.
    static ModelListPage decode(QByteArrayView body);
};

} // namespace tessary
