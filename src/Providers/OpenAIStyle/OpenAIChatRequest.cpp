/*
 * Writes a chat-completions request as JSON, field by field in a fixed order. The request's writer
 * reaches the message writer through writeField, and that one the tool-call writer. Each function
 * must end the objects it begins, or the fields that follow land at the wrong depth.
 */
#include "OpenAIChatRequest.h"

namespace tessary::json {

void JsonCoding<OpenAIChatRequest::Message::WireToolCall>::write(JsonWriter &w,
                                                                 const OpenAIChatRequest::Message::WireToolCall &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "type", v.type);
    w.key("function");
    w.beginObject();
    writeField(w, "name", v.function.name);
    writeField(w, "arguments", v.function.arguments);
    w.endObject();
    w.endObject();
}

void JsonCoding<OpenAIChatRequest::Message>::write(JsonWriter &w, const OpenAIChatRequest::Message &v)
{
    w.beginObject();
    writeField(w, "role", v.role);
    writeField(w, "content", v.content);
    writeField(w, "tool_calls", v.toolCalls);
    writeField(w, "tool_call_id", v.toolCallID);
    w.endObject();
}

void JsonCoding<OpenAIChatRequest>::write(JsonWriter &w, const OpenAIChatRequest &v)
{
    w.beginObject();
    writeField(w, "model", v.model);
    writeField(w, "messages", v.messages);
    writeField(w, "stream", v.stream);
    if (v.streamOptions) {
        w.key("stream_options");
        w.beginObject();
        writeField(w, "include_usage", v.streamOptions->includeUsage);
        w.endObject();
    }
    // Covers both an absent and an empty list: with an empty list, a tool choice that is set is
    // dropped as well.
    const bool offersTools = v.tools && !v.tools->isEmpty();
    if (offersTools) {
        writeField(w, "tools", *v.tools);
        writeField(w, "tool_choice", v.toolChoice);
    }
    writeField(w, "reasoning_effort", v.reasoningEffort);
    w.endObject();
}

} // namespace tessary::json
