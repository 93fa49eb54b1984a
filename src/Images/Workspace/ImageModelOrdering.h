#pragma once

#include "ModelDescriptor.h"
#include "ModelID.h"
#include "ProviderID.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace tessary {

// The orders and preselections of the image workspace's model lists: the vision models that
// describe a picture and the chat models that rewrite a prompt. Pure functions.

// Billions of parameters read from a model tag: the last ":"-separated piece, lower-cased,
// ending in "b" ("llama3.1:8b" is 8, "qwen2.5:1.5B" is 1.5); 0 without a ":" or a readable size.
double modelParameterBillions(const QString &tag);

// Whether `a` (at input position `aIndex`) sorts before `b`: larger models first, equal sizes
// in input order. The size is read from the model part of the id.
bool modelSizeOrdering(qsizetype aIndex, const ModelDescriptor &a, qsizetype bIndex, const ModelDescriptor &b);

// Cloud models in their order, then the on-device models, largest first.
QList<ModelDescriptor> orderedCloudFirst(const QList<ModelDescriptor> &models);
// The same models with the on-device block moved to the front.
QList<ModelDescriptor> orderedLocalFirst(const QList<ModelDescriptor> &models);

// The writer to preselect: the stored prompt model when listed; else an xAI model (the stored
// chat model when it is one); else an on-device model (likewise); else the stored chat model
// when listed; else the first; none for an empty list.
std::optional<ModelID> preferredPromptWriterID(const QList<ModelDescriptor> &writers,
                                               const std::optional<ModelID> &selectedPromptModel,
                                               const std::optional<ModelID> &selectedChatModel);

// Whether a request for the model leaves this computer. A user's own OpenAI-compatible
// server counts as on this computer unless the provider serves the model directly.
bool modelRunsOffDevice(const ModelDescriptor &model);

// "<provider> models could not be loaded: <reason>".
QString modelLoadFailureText(ProviderID provider, const std::exception_ptr &error);

// The id of the first local bridge model listed, else of the first other model on this
// computer, else of the first model listed, else "localKelvo:flux2-klein". Never absent.
ModelID fallbackImageModelID(const QList<ModelDescriptor> &models);

} // namespace tessary
