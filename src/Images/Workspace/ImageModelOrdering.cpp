#include "ImageModelOrdering.h"

#include "TessaryError.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessary {

double modelParameterBillions(const QString &tag)
{
    if (!tag.contains(QLatin1Char(':')))
        return 0;
    const QStringList pieces = tag.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return 0;
    const QString last = pieces.last().toLower();
    if (!last.endsWith(QLatin1Char('b')))
        return 0;
    bool ok = false;
    // Read as C does: "1.5" is one and a half whatever the user's locale.
    const double value = last.chopped(1).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

bool modelSizeOrdering(qsizetype aIndex, const ModelDescriptor &a, qsizetype bIndex, const ModelDescriptor &b)
{
    const double aSize = modelParameterBillions(a.id.modelIdentifier());
    const double bSize = modelParameterBillions(b.id.modelIdentifier());
    if (aSize != bSize)
        return aSize > bSize;
    return aIndex < bIndex;
}

namespace {

QList<ModelDescriptor> bySize(const QList<ModelDescriptor> &models)
{
    QList<qsizetype> order(models.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return modelSizeOrdering(a, models[a], b, models[b]); });
    QList<ModelDescriptor> out;
    out.reserve(models.size());
    for (qsizetype index : order)
        out.append(models[index]);
    return out;
}

} // namespace

QList<ModelDescriptor> orderedCloudFirst(const QList<ModelDescriptor> &models)
{
    QList<ModelDescriptor> cloud;
    QList<ModelDescriptor> onDevice;
    for (const ModelDescriptor &model : models)
        (isOnDevice(model.id.providerID()) ? onDevice : cloud).append(model);
    return cloud + bySize(onDevice);
}

QList<ModelDescriptor> orderedLocalFirst(const QList<ModelDescriptor> &models)
{
    QList<ModelDescriptor> cloud;
    QList<ModelDescriptor> onDevice;
    for (const ModelDescriptor &model : models)
        (isOnDevice(model.id.providerID()) ? onDevice : cloud).append(model);
    return onDevice + cloud;
}

std::optional<ModelID> preferredPromptWriterID(const QList<ModelDescriptor> &writers,
                                               const std::optional<ModelID> &selectedPromptModel,
                                               const std::optional<ModelID> &selectedChatModel)
{
    const auto listed = [&](const std::optional<ModelID> &id, auto &&matches) {
        return id && std::any_of(writers.begin(), writers.end(), [&](const ModelDescriptor &m) {
                   return m.id == *id && matches(m);
               });
    };
    const auto any = [](const ModelDescriptor &) { return true; };
    if (listed(selectedPromptModel, any))
        return selectedPromptModel;
    const auto preferWithin = [&](auto &&matches) -> std::optional<ModelID> {
        if (listed(selectedChatModel, matches))
            return selectedChatModel;
        for (const ModelDescriptor &model : writers) {
            if (matches(model))
                return model.id;
        }
        return std::nullopt;
    };
    if (std::optional<ModelID> xAI =
            preferWithin([](const ModelDescriptor &m) { return m.id.providerID() == ProviderID::xAI; }))
        return xAI;
    if (std::optional<ModelID> onDevice =
            preferWithin([](const ModelDescriptor &m) { return isOnDevice(m.id.providerID()); }))
        return onDevice;
    if (listed(selectedChatModel, any))
        return selectedChatModel;
    if (!writers.isEmpty())
        return writers.first().id;
    return std::nullopt;
}

bool modelRunsOffDevice(const ModelDescriptor &model)
{
    const ProviderID provider = model.id.providerID();
    if (isOnDevice(provider) || model.routingPolicy == ModelRoutingPolicy::local)
        return false;
    return model.routingPolicy == ModelRoutingPolicy::direct || provider != ProviderID::openAICompatible;
}

QString modelLoadFailureText(ProviderID provider, const std::exception_ptr &error)
{
    return displayName(provider) + QStringLiteral(" models could not be loaded: ") + errorMessage(error);
}

ModelID fallbackImageModelID(const QList<ModelDescriptor> &models)
{
    for (const ModelDescriptor &model : models) {
        if (model.id.providerID() == ProviderID::localKelvo)
            return model.id;
    }
    for (const ModelDescriptor &model : models) {
        if (isOnDevice(model.id.providerID()))
            return model.id;
    }
    if (!models.isEmpty())
        return models.first().id;
    return ModelID(QStringLiteral("localKelvo:flux2-klein"));
}

} // namespace tessary
