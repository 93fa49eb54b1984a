// Reads arbitrary bytes as Runware's reply to a model search, and checks that the models it
// gives are at most 25, each with a valid AIR id and texts within the stored limits, and that
// the key never reaches an error's text.
#include "ProviderError.h"
#include "RunwareModelSearch.h"
#include "UnicodeText.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

bool within(const std::optional<QString> &text, qsizetype limit)
{
    return !text || unicodetext::graphemeCount(*text, limit) <= limit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    static const QUuid task(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    static const QString key = QStringLiteral("rw-fuzz-key");
    QList<RunwareSearchModel> models;
    try {
        models = RunwareModelSearchClient::parseResponse(bytes, task, key);
    } catch (const ProviderError &error) {
        if (error.providerText() && error.providerText()->description().contains(key))
            std::abort();
        return 0;
    } catch (const TessaryError &) {
        return 0;
    }
    if (models.size() > RunwareModelSearchClient::maximumResults)
        std::abort();
    for (const RunwareSearchModel &model : models) {
        if (!isValidRunwareAIR(model.air) || !within(model.name, RunwareSearchModel::maximumNameLength)
            || !within(model.category, RunwareSearchModel::maximumLabelLength)
            || !within(model.architecture, RunwareSearchModel::maximumLabelLength)
            || !within(model.version, RunwareSearchModel::maximumLabelLength)
            || !within(model.shortDescription, RunwareSearchModel::maximumDescriptionLength))
            std::abort();
        (void)model.descriptor();
    }
    return 0;
}
