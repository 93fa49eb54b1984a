#pragma once

#include "OpenRouterImageCatalogModel.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace tessary {

// The last image catalogue read from OpenRouter, shared by the chat adapter's and the image
// adapter's catalogue clients so that image generation finds the entry of the model it runs
// without another read. Lives for the process and is never written to disk. Thread-safe:
// each replacement happens in one step, so a reader sees the old or the new catalogue.
class OpenRouterCatalogCache {
public:
    // Replaces the whole content; an empty list empties it. Of several entries with one id,
    // the first is kept.
    void replaceImageModels(const QList<OpenRouterImageCatalogModel> &models);
    std::optional<OpenRouterImageCatalogModel> imageModel(const QString &id) const;

private:
    mutable QMutex m_lock;
    QHash<QString, OpenRouterImageCatalogModel> m_imageModels;
};

} // namespace tessary
