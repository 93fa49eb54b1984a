#pragma once

#include "ModelDescriptor.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace tessary {

// The router chat models the last successful discovery accepted, by bare identifier. One
// instance serves every copy of the Hugging Face adapter, so what discovery stores is what a
// chat request checks. Thread-safe; the lock is held for the dictionary work only.
class HuggingFaceChatCatalog {
public:
    // Replaces the whole content with the chat models of the list; of two with one bare
    // identifier the first wins.
    void replaceModels(const QList<ModelDescriptor> &models);
    // A copy of the entry for the bare identifier, or none.
    std::optional<ModelDescriptor> descriptor(const QString &bareIdentifier) const;

private:
    mutable QMutex m_lock;
    QHash<QString, ModelDescriptor> m_models;
};

} // namespace tessary
