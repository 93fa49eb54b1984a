// Splits arbitrary bytes as the conversation store splits its manifest, and checks the split
// against the JSON parser on the whole text: when every piece parses, the whole parses to
// the same array, and when the whole parses to an array of objects and arrays, the split
// finds exactly its elements. Either way a load reads the same conversations as a parse of
// the whole manifest would. Walking back from the end finds the same last elements as the
// split whenever the split finds them.

#include "jsonArrayElements.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace tessary;

namespace {

std::optional<QJsonValue> parseElement(QByteArrayView text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isObject())
        return QJsonValue(document.object());
    return QJsonValue(document.array());
}

// Deepest bracket nesting outside strings; the parser refuses documents nested too deeply,
// and an element alone sits one level higher than inside the array.
int nesting(QByteArrayView text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto pieces = jsonArrayElements(input);

    QJsonParseError error{};
    const QJsonDocument whole = QJsonDocument::fromJson(input.toByteArray(), &error);
    const bool wholeIsArray = error.error == QJsonParseError::NoError && whole.isArray();

    QList<QJsonValue> parsedPieces;
    bool everyPieceParses = pieces.has_value();
    if (pieces) {
        for (QByteArrayView piece : *pieces) {
            const auto value = parseElement(piece);
            if (!value) {
                everyPieceParses = false;
                break;
            }
            parsedPieces.append(*value);
        }
    }

    if (everyPieceParses) {
        if (!wholeIsArray) {
            if (nesting(input) >= 1000)
                return 0;
            std::abort();
        }
        const QJsonArray array = whole.array();
        if (array.size() != parsedPieces.size())
            std::abort();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (array.at(i) != parsedPieces.at(i))
                std::abort();
        }
    }

    if (everyPieceParses && !input.isEmpty()) {
        const qsizetype count = 1 + qsizetype(data[0] % 4);
        const auto tail = jsonArrayTail(input, count);
        if (!tail)
            std::abort();
        const qsizetype expected = std::min(count, pieces->size());
        if (tail->elements != pieces->sliced(pieces->size() - expected) || tail->hasMore != (pieces->size() > count))
            std::abort();
    }

    if (wholeIsArray) {
        const QJsonArray array = whole.array();
        const bool containersOnly =
            std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject() || v.isArray(); });
        if (containersOnly && !everyPieceParses)
            std::abort();
    }
    return 0;
}
