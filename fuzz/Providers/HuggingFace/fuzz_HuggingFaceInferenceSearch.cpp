// Reads arbitrary bytes as the Hub's listing of HF Inference models, and checks that what it
// keeps holds the search rules: at most 25, valid repository ids, counts never negative.
#include "HuggingFaceHubSearchError.h"
#include "HuggingFaceInferenceModelSearchClient.h"
#include "RuntimeIdentifiers.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QList<HuggingFaceInferenceImageModel> models;
    try {
        models = HuggingFaceInferenceModelSearchClient::liveModels(QByteArrayView(data, qsizetype(size)));
    } catch (const HuggingFaceHubSearchError &) {
        return 0;
    }
    if (models.size() > 25)
        std::abort();
    for (const HuggingFaceInferenceImageModel &model : models) {
        if (!isValidHuggingFaceRepositoryID(model.repositoryID) || model.downloads < 0 || model.likes < 0)
            std::abort();
    }
    return 0;
}
