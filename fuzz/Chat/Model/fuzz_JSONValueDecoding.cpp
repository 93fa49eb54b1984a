// Reads arbitrary bytes as one JSON value of any kind. Reading may refuse the input but must
// never crash; a value that was read writes, and reads back equal, except that the writer
// turns a lone surrogate into U+FFFD: from the first write on, the bytes are a fixed point.

#include "JSONValue.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    JSONValue value;
    try {
        value = json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(input, true)));
    } catch (const TessaryError &) {
        return 0;
    }
    const QByteArray written = json::encode(value);
    const JSONValue reread = json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(written, true)));
    if (json::encode(reread) != written)
        std::abort();
    if (!written.contains("\xEF\xBF\xBD") && !(reread == value))
        std::abort();
    return 0;
}
