#include "JSONValue.h"

#include <cmath>
#include <variant>

namespace tessary {

struct JSONValue::Node {
    std::variant<Object, Array, QString, double, bool> payload;
    // Whether a NaN sits anywhere below: only then can a tree be unequal to itself, so
    // shared trees without one compare equal at once.
    bool containsNaN = false;
};

namespace {
bool subtreeHasNaN(const JSONValue::Object &object);
bool subtreeHasNaN(const JSONValue::Array &array);
} // namespace

JSONValue::JSONValue(Object object)
{
    const bool nan = subtreeHasNaN(object);
    m_node = std::make_shared<const Node>(Node{std::move(object), nan});
}

JSONValue::JSONValue(Array array)
{
    const bool nan = subtreeHasNaN(array);
    m_node = std::make_shared<const Node>(Node{std::move(array), nan});
}

JSONValue::JSONValue(QString string)
    : m_node(std::make_shared<const Node>(Node{std::move(string), false}))
{}

JSONValue::JSONValue(double number)
    : m_node(std::make_shared<const Node>(Node{number, std::isnan(number)}))
{}

JSONValue::JSONValue(bool flag)
    : m_node(std::make_shared<const Node>(Node{flag, false}))
{}

JSONValue::Kind JSONValue::kind() const
{
    if (!m_node)
        return Kind::null;
    switch (m_node->payload.index()) {
    case 0:
        return Kind::object;
    case 1:
        return Kind::array;
    case 2:
        return Kind::string;
    case 3:
        return Kind::number;
    default:
        return Kind::boolean;
    }
}

const JSONValue::Object *JSONValue::objectValue() const
{
    return m_node ? std::get_if<Object>(&m_node->payload) : nullptr;
}

const JSONValue::Array *JSONValue::arrayValue() const
{
    return m_node ? std::get_if<Array>(&m_node->payload) : nullptr;
}

const QString *JSONValue::stringValue() const
{
    return m_node ? std::get_if<QString>(&m_node->payload) : nullptr;
}

std::optional<double> JSONValue::numberValue() const
{
    if (const double *number = m_node ? std::get_if<double>(&m_node->payload) : nullptr)
        return *number;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const
{
    if (const bool *flag = m_node ? std::get_if<bool>(&m_node->payload) : nullptr)
        return *flag;
    return std::nullopt;
}

namespace {
bool subtreeHasNaN(const JSONValue::Object &object)
{
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
        if (it.value() != it.value())
            return true;
    }
    return false;
}

bool subtreeHasNaN(const JSONValue::Array &array)
{
    for (const JSONValue &element : array) {
        if (element != element)
            return true;
    }
    return false;
}
} // namespace

bool operator==(const JSONValue &a, const JSONValue &b)
{
    if (a.m_node == b.m_node)
        return !a.m_node || !a.m_node->containsNaN;
    if (!a.m_node || !b.m_node || a.m_node->payload.index() != b.m_node->payload.index())
        return false;
    // Written out rather than left to QMap/QList ==, which call shared data equal without
    // looking inside (wrong when a NaN sits in it).
    if (const auto *left = std::get_if<JSONValue::Object>(&a.m_node->payload)) {
        const auto &right = std::get<JSONValue::Object>(b.m_node->payload);
        if (left->size() != right.size())
            return false;
        for (auto l = left->cbegin(), r = right.cbegin(); l != left->cend(); ++l, ++r) {
            if (l.key() != r.key() || !(l.value() == r.value()))
                return false;
        }
        return true;
    }
    if (const auto *left = std::get_if<JSONValue::Array>(&a.m_node->payload)) {
        const auto &right = std::get<JSONValue::Array>(b.m_node->payload);
        if (left->size() != right.size())
            return false;
        for (qsizetype i = 0; i < left->size(); ++i) {
            if (!(left->at(i) == right.at(i)))
                return false;
        }
        return true;
    }
    return a.m_node->payload == b.m_node->payload;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<JSONValue>::write(JsonWriter &w, const JSONValue &v)
{
    switch (v.kind()) {
    case JSONValue::Kind::object: {
        const JSONValue::Object &object = *v.objectValue();
        w.beginObject();
        for (auto it = object.cbegin(); it != object.cend(); ++it) {
            w.key(it.key());
            write(w, it.value());
        }
        w.endObject();
        return;
    }
    case JSONValue::Kind::array:
        w.beginArray();
        for (const JSONValue &element : *v.arrayValue())
            write(w, element);
        w.endArray();
        return;
    case JSONValue::Kind::string:
        w.string(*v.stringValue());
        return;
    case JSONValue::Kind::number:
        w.number(*v.numberValue());
        return;
    case JSONValue::Kind::boolean:
        w.boolean(*v.boolValue());
        return;
    case JSONValue::Kind::null:
        w.null();
        return;
    }
}

namespace {

QString withoutLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace

JSONValue JsonCoding<JSONValue>::read(const JsonNode &n)
{
    const QJsonValue &raw = n.raw();
    if (raw.isNull())
        return JSONValue();
    if (raw.isBool())
        return JSONValue(raw.toBool());
    if (raw.isDouble())
        return JSONValue(raw.toDouble());
    if (raw.isString())
        return JSONValue(raw.toString());
    if (raw.isObject()) {
        const QJsonObject object = raw.toObject();
        JSONValue::Object members;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // The writer turns a lone surrogate into U+FFFD; doing so here already means two keys
            // that differ only there are one key (the later wins, as with any duplicate), and a
            // save never writes the same key twice.
            members.insert(withoutLoneSurrogates(it.key()), read(JsonNode(it.value(), &n, it.key())));
        }
        return JSONValue(std::move(members));
    }
    if (raw.isArray()) {
        const QJsonArray array = raw.toArray();
        JSONValue::Array elements;
        elements.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            elements.append(read(JsonNode(array.at(i), &n, i)));
        return JSONValue(std::move(elements));
    }
    n.fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Unsupported JSON value"));
}

} // namespace tessary::json
