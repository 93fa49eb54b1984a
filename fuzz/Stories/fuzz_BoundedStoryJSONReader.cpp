// Reads arbitrary bytes with the bounded story reader. It may refuse them, only with its own
// sentences or the codec's malformed-JSON error; what it accepts is JSON that Qt's reader
// accepts too, holding the same values, and it reads the compact form it writes back to the
// same document.
#include "BoundedStoryJSONReader.h"
#include "JsonCodingError.h"
#include "StoryTransferError.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

// Qt refuses a number too small for a double (1e-400), which the story reader reads as 0: such
// input is checked by the reader's own round trip only.
bool mayUnderflow(QByteArrayView input)
{
    return input.contains("e-") || input.contains("E-") || input.contains(QByteArray(300, '0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    JSONValue document;
    try {
        document = parseBoundedJSONDocument(input);
    } catch (const StoryTransferError &) {
        return 0;
    } catch (const json::JsonCodingError &) {
        return 0;
    }
    if (!mayUnderflow(input)) {
        QJsonParseError error{};
        const QJsonDocument qtDocument = QJsonDocument::fromJson(input.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError)
            std::abort();
        const QJsonValue qtValue =
            qtDocument.isObject() ? QJsonValue(qtDocument.object()) : QJsonValue(qtDocument.array());
        if (!(json::JsonCoding<JSONValue>::read(json::JsonNode(qtValue), json::IntegerLiterals::exact) == document))
            std::abort();
    }
    const QByteArray written = json::encode(document, json::compactSortedForm);
    if (!(parseBoundedJSONDocument(written) == document))
        std::abort();
    return 0;
}
