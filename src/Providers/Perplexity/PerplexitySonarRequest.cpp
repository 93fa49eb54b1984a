/*
 * Reduces chat history to the role and text pairs Sonar accepts, then writes them as JSON. make
 * maps each message through wireMessage, and the JsonCoding writer puts out the result as it
 * stands, without checks of its own.
 */
#include "PerplexitySonarRequest.h"

namespace tessary {

PerplexitySonarRequest::Message PerplexitySonarRequest::wireMessage(const ChatMessage &message)
{
    switch (message.role) {
    case ChatMessage::Role::user:
        return {QStringLiteral("user"), message.content};
    case ChatMessage::Role::assistant:
        return {QStringLiteral("assistant"), message.content};
    case ChatMessage::Role::system:
        return {QStringLiteral("system"), message.content};
    // Leaves the switch for the code below, as the text depends on the results.
    case ChatMessage::Role::tool:
        break;
    }
    // Sonar takes no tool messages: a result goes back as what the user says.
    if (message.toolResults.isEmpty())
        return {QStringLiteral("user"), message.content};
    // With content "42" and no error this sends "42"; with the error "timeout" it sends "timeout"
    // and leaves the content out.
    const ToolResult &first = message.toolResults.first();
    return {QStringLiteral("user"), first.error ? *first.error : first.content};
}

PerplexitySonarRequest PerplexitySonarRequest::make(const QString &model, const QList<ChatMessage> &history)
{
    PerplexitySonarRequest request;
    request.model = model;
    request.messages.reserve(history.size());
    for (const ChatMessage &message : history)
        request.messages.append(wireMessage(message));
    request.stream = true;
    return request;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<PerplexitySonarRequest>::write(JsonWriter &w, const PerplexitySonarRequest &v)
{
    w.beginObject();
    writeField(w, "model", v.model);
    // The array is opened even for an empty history, which gives "messages":[].
    w.key("messages");
    w.beginArray();
    for (const PerplexitySonarRequest::Message &message : v.messages) {
        w.beginObject();
        writeField(w, "role", message.role);
        writeField(w, "content", message.content);
        w.endObject();
    }
    w.endArray();
    writeField(w, "stream", v.stream);
    w.endObject();
}

} // namespace tessary::json
