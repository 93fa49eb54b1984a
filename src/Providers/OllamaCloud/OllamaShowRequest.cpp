/*
 * Writes one JSON object with the single member "model" and hands back its bytes.
 */
#include "OllamaShowRequest.h"

#include "JsonWriter.h"

namespace tessary {

QByteArray OllamaShowRequest::encode() const
{
    json::JsonWriter w;
    w.beginObject();
    w.key("model");
    w.string(model);
    w.endObject();
    return w.take();
}

} // namespace tessary
