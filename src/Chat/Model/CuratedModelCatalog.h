#pragma once

#include "ModelDescriptor.h"
#include "ProviderID.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessary {

// The built-in list of models per provider: what a provider offers when its live list is not
// available, and what the app knows of a model a live list names. Every list is built anew.

// The provider's catalogue entries in catalogue order; empty for localKelvo, ollamaCloud and
// openAICompatible.
QList<ModelDescriptor> curatedModels(ProviderID provider);

// curatedModels with every entry's provenance set to fallback, nothing else changed.
QList<ModelDescriptor> fallbackModels(ProviderID provider);

// A chat entry of the catalogue: the capabilities plus chat, statuses derived with curated
// evidence, provenance curated, everything else unknown or absent.
ModelDescriptor curatedDescriptor(ProviderID provider, const QString &modelIdentifier, const QString &displayName,
                                  QSet<ModelCapability> capabilities, std::optional<std::int64_t> contextWindow);

// The one model of the supervised MLX worker, made once and shared; its adapter reports the
// same value.
const ModelDescriptor &localMLXModel();

// Descriptors for a provider's live model names, in their order, first occurrence winning:
// the curated entry (marked live) where a name matches one exactly, otherwise a plain chat
// descriptor derived from the name; names that are no chat model are left out.
QList<ModelDescriptor> catalogDescriptors(ProviderID provider, const QStringList &modelNames);

// False for names of embedding, audio, moderation, image and legacy completion models.
bool isCatalogChatModel(const QString &modelName);

// chat, plus tools and vision where the provider offers them and its naming rule says the
// model has them.
QSet<ModelCapability> inferredCapabilities(ProviderID provider, const QString &modelName);

} // namespace tessary
