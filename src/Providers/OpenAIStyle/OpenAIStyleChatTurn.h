#pragma once

#include "AsyncStream.h"
#include "ChatMessage.h"
#include "GenerationContext.h"
#include "InferenceEvent.h"
#include "LocalModel.h"
#include "ModelDescriptor.h"
#include "OpenAIStyleChatEngine.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// One turn of a provider that takes OpenAI's request body as it is, through its engine and
// without grounding. A body that cannot be encoded (a non-finite number in a tool's schema)
// ends the stream with invalidRequest "Could not encode request" before anything is sent.
AsyncStream<InferenceEvent> streamOpenAIStyleTurn(const OpenAIStyleChatEngine &engine,
                                                  const QList<ChatMessage> &messages, QString model,
                                                  const QList<ToolDefinition> &tools,
                                                  const std::optional<ToolChoice> &toolChoice,
                                                  GenerationContext context);

// The models whose chat support a live list confirmed, named by their own identifiers.
QList<LocalModel> supportedChatModels(const QList<ModelDescriptor> &descriptors);

} // namespace tessary
