// Reads arbitrary bytes as JSON through the codec's strict readers, writes back whatever was
// read and checks the writer's output parses to the same value.
#include "JsonCoding.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;
using namespace tessary::json;

namespace {

void readEverything(const JsonNode &node, JsonWriter &w)
{
    const QJsonValue &raw = node.raw();
    switch (raw.type()) {
    case QJsonValue::Object: {
        const auto object = node.object();
        w.beginObject();
        for (auto it = object.raw().begin(); it != object.raw().end(); ++it) {
            const QString key = it.key();
            w.key(key);
            readEverything(JsonNode(it.value(), &node, key), w);
        }
        w.endObject();
        return;
    }
    case QJsonValue::Array: {
        const auto array = node.array();
        w.beginArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            readEverything(array.at(i), w);
        w.endArray();
        return;
    }
    case QJsonValue::String: {
        const QString text = node.string();
        (void)parseUuid(text);
        (void)decodeStrictBase64(text.toLatin1());
        w.string(text);
        return;
    }
    case QJsonValue::Double:
        try {
            w.number(node.integer());
        } catch (const JsonCodingError &) {
            w.number(node.number());
        }
        return;
    case QJsonValue::Bool:
        w.boolean(node.boolean());
        return;
    default:
        w.null();
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (bool fragments : {false, true}) {
        QJsonValue value;
        try {
            value = parseJson(input, fragments);
        } catch (const JsonCodingError &) {
            continue;
        }
        const JsonNode root(value);
        JsonWriter writer;
        readEverything(root, writer);
        const QJsonValue again = parseJson(writer.data(), true);
        if (again != value)
            std::abort();
    }
    return 0;
}
