// Reads arbitrary bytes as one JSON value of any kind, with integers as doubles and exactly.
// Reading may refuse the input but must never crash; a value that was read writes and reads
// back equal (a lone surrogate is U+FFFD already when read), and the written bytes are a
// fixed point.

#include "JSONValue.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

JSONValue read(QByteArrayView bytes, json::IntegerLiterals integers)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(bytes, true)), integers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const auto integers : {json::IntegerLiterals::asDoubles, json::IntegerLiterals::exact}) {
        JSONValue value;
        try {
            value = read(input, integers);
        } catch (const TessaryError &) {
            return 0;
        }
        const QByteArray written = json::encode(value);
        const JSONValue reread = read(written, integers);
        if (json::encode(reread) != written || !(reread == value))
            std::abort();
    }
    return 0;
}
