#include "BoundedStoryJSONReader.h"

#include "HexDigit.h"
#include "JsonCodingError.h"
#include "StoryTransferError.h"
#include "UnicodeText.h"

#include <QSet>

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace tessary {

namespace {

[[noreturn]] void refuseStoryJSON(const char *text)
{
    throw StoryTransferError::invalid(QString::fromLatin1(text));
}

// The reader's own faults of the text, as the JSON codec words them.
[[noreturn]] void refuseMalformedJSON()
{
    throw json::JsonCodingError(json::JsonCodingError::Kind::dataCorrupted, QString(),
                                QStringLiteral("The given data was not valid JSON."));
}

bool isJSONWhitespace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isScalarDelimiter(char c)
{
    return isJSONWhitespace(c) || c == ',' || c == ']' || c == '}';
}

bool isUnsafeStoryKey(QStringView key)
{
    // Only ASCII letters can lower-case into these names, so an ASCII comparison is exact.
    static constexpr std::array<QLatin1StringView, 3> unsafe{
        QLatin1StringView("__proto__"), QLatin1StringView("prototype"), QLatin1StringView("constructor")};
    for (QLatin1StringView name : unsafe) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            bool asciiOnly = true;
            for (QChar c : key)
                asciiOnly = asciiOnly && c.unicode() < 0x80;
            if (asciiOnly)
                return true;
        }
    }
    return false;
}

char16_t readHexEscape(QByteArrayView text, qsizetype at)
{
    if (at + 4 > text.size())
        refuseMalformedJSON();
    int value = 0;
    for (qsizetype i = at; i < at + 4; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            refuseMalformedJSON();
        value = value * 16 + digit;
    }
    return char16_t(value);
}

// Walks the text between the quotes of a literal that the scan has delimited: its runs of UTF-8
// bytes and the UTF-16 units of its escapes (a pair for a character beyond the BMP), in order. A
// bad escape is refused here; the runs are the sink's to check. A sink stops the walk by
// returning false.
template <class Sink>
void walkJSONStringBody(QByteArrayView body, Sink &sink)
{
    qsizetype runStart = 0;
    qsizetype backslash = body.indexOf('\\');
    while (backslash >= 0) {
        if (!sink.run(body.sliced(runStart, backslash - runStart)))
            return;
        if (backslash + 1 >= body.size())
            refuseMalformedJSON();
        const char escaped = body[backslash + 1];
        qsizetype next = backslash + 2;
        char16_t unit = 0;
        char16_t low = 0;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            unit = char16_t(escaped);
            break;
        case 'b':
            unit = u'\b';
            break;
        case 'f':
            unit = u'\f';
            break;
        case 'n':
            unit = u'\n';
            break;
        case 'r':
            unit = u'\r';
            break;
        case 't':
            unit = u'\t';
            break;
        case 'u': {
            unit = readHexEscape(body, next);
            next += 4;
            if (QChar::isLowSurrogate(unit))
                refuseMalformedJSON();
            if (QChar::isHighSurrogate(unit)) {
                // Only a pair makes a character; half of one is no text.
                if (next + 6 > body.size() || body[next] != '\\' || body[next + 1] != 'u')
                    refuseMalformedJSON();
                low = readHexEscape(body, next + 2);
                if (!QChar::isLowSurrogate(low))
                    refuseMalformedJSON();
                next += 6;
            }
            break;
        }
        default:
            refuseMalformedJSON();
        }
        if (!sink.units(unit, low))
            return;
        runStart = next;
        backslash = body.indexOf('\\', runStart);
    }
    sink.run(body.sliced(runStart));
}

// The decoded text.
struct DecodedJSONString {
    QString out;
    bool run(QByteArrayView run)
    {
        if (run.isEmpty())
            return true;
        if (!run.isValidUtf8())
            refuseMalformedJSON();
        out.append(QString::fromUtf8(run));
        return true;
    }
    bool units(char16_t unit, char16_t low)
    {
        out.append(QChar(unit));
        if (low)
            out.append(QChar(low));
        return true;
    }
};

// The decoded text's length in UTF-8, every part of it checked.
struct MeasuredJSONString {
    qint64 length = 0;
    bool run(QByteArrayView run)
    {
        if (!run.isValidUtf8())
            refuseMalformedJSON();
        length += run.size();
        return true;
    }
    bool units(char16_t unit, char16_t low)
    {
        length += low ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        return true;
    }
};

// The first `wanted` units of the decoded text, or fewer when it is shorter.
struct JSONStringPrefix {
    qsizetype wanted;
    QString out;
    bool run(QByteArrayView run)
    {
        // A character cut short decodes to U+FFFD, which matches no ASCII prefix, as it should not.
        out.append(QString::fromUtf8(run.first(std::min(run.size(), wanted - out.size()))));
        return out.size() < wanted;
    }
    bool units(char16_t unit, char16_t low)
    {
        out.append(QChar(unit));
        if (low)
            out.append(QChar(low));
        return out.size() < wanted;
    }
};

// The text between the quotes of a literal that the scan has delimited.
QString decodeJSONStringBody(QByteArrayView body)
{
    if (body.indexOf('\\') < 0) {
        if (!body.isValidUtf8())
            refuseMalformedJSON();
        return QString::fromUtf8(body);
    }
    DecodedJSONString decoded;
    decoded.out.reserve(body.size());
    walkJSONStringBody(body, decoded);
    return std::move(decoded.out);
}

// A string literal starting at the cursor, delimited and not yet decoded: its body and whether
// it holds an escape.
std::pair<QByteArrayView, bool> delimitBoundedJSONString(BoundedJSONCursor &cursor);

// Whether a number that from_chars found out of range is too large (rather than too small):
// the position of its first significant digit relative to the decimal point, plus its exponent.
bool numberOverflows(std::string_view text)
{
    qsizetype i = 0;
    if (i < qsizetype(text.size()) && text[i] == '-')
        ++i;
    long long magnitude = 0;
    bool seenSignificant = false;
    bool afterPoint = false;
    for (; i < qsizetype(text.size()) && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            afterPoint = true;
            continue;
        }
        if (!seenSignificant && text[i] == '0') {
            if (afterPoint)
                --magnitude;
            continue;
        }
        if (!seenSignificant) {
            seenSignificant = true;
            if (afterPoint)
                break;
        }
        if (!afterPoint)
            ++magnitude;
    }
    long long exponent = 0;
    for (; i < qsizetype(text.size()); ++i) {
        if (text[i] == 'e' || text[i] == 'E') {
            const auto rest = text.substr(i + 1);
            const bool negative = !rest.empty() && rest.front() == '-';
            std::string_view digits =
                rest.substr((!rest.empty() && (rest.front() == '-' || rest.front() == '+')) ? 1 : 0);
            // Beyond this many digits the exponent alone decides.
            if (digits.size() > 12)
                return !negative;
            for (char d : digits)
                exponent = exponent * 10 + (d - '0');
            if (negative)
                exponent = -exponent;
            break;
        }
    }
    return magnitude + exponent > 0;
}

// The common scalars, made once and shared: a value is one shared node, so a file of many
// small numbers or flags does not cost an allocation for each.
const JSONValue &sharedJSONScalar(int smallInteger)
{
    static const std::array<JSONValue, 258> values = [] {
        std::array<JSONValue, 258> made;
        for (int i = 0; i < 256; ++i)
            made[size_t(i)] = JSONValue(i);
        made[256] = JSONValue(false);
        made[257] = JSONValue(true);
        return made;
    }();
    return values[size_t(smallInteger)];
}

// A JSON literal or number, or nothing when the text is neither.
std::optional<JSONValue> parseJSONScalar(QByteArrayView text)
{
    if (text == "true")
        return sharedJSONScalar(257);
    if (text == "false")
        return sharedJSONScalar(256);
    if (text == "null")
        return JSONValue();
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto isDigit = [&](qsizetype at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    if (i < n && text[i] == '-')
        ++i;
    if (!isDigit(i))
        return std::nullopt;
    if (text[i] == '0')
        ++i;
    else
        while (isDigit(i))
            ++i;
    bool integral = true;
    if (i < n && text[i] == '.') {
        integral = false;
        ++i;
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i))
            ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        integral = false;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i))
            ++i;
    }
    if (i != n)
        return std::nullopt;
    const char *first = text.data();
    const char *last = text.data() + n;
    if (integral) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) {
            if (value == 0 && text.startsWith('-'))
                return JSONValue(-0.0);
            if (value >= 0 && value < 256)
                return sharedJSONScalar(int(value));
            return JSONValue(value);
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
        if (numberOverflows(std::string_view(first, size_t(n))))
            return std::nullopt;
        return JSONValue(text.startsWith('-') ? -0.0 : 0.0);
    }
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return JSONValue(value);
}

// The keys of an open object, for the duplicate and unsafe-key rules.
struct OpenJSONKeys {
    bool isObject = false;
    QSet<QString> canonicalKeys;
    QString pendingKey;
};

// Reads the next member's key and its colon; the value follows.
void readBoundedJSONKey(OpenJSONKeys &object, BoundedJSONCursor &cursor)
{
    skipJSONWhitespace(cursor);
    QString key = parseBoundedJSONString(cursor);
    const qsizetype before = object.canonicalKeys.size();
    object.canonicalKeys.insert(unicodetext::canonicalKey(key));
    if (object.canonicalKeys.size() == before || isUnsafeStoryKey(key))
        refuseStoryJSON("Duplicate or unsafe JSON keys are not supported.");
    skipJSONWhitespace(cursor);
    if (cursor.position >= cursor.bytes.size() || cursor.bytes[cursor.position] != ':')
        refuseStoryJSON("Expected a JSON field value.");
    ++cursor.position;
    object.pendingKey = std::move(key);
}

// What the reading makes of the values it reads: the values themselves.
struct BuiltJSONValues {
    using Value = JSONValue;
    struct Container : OpenJSONKeys {
        JSONValue::Array elements;
        JSONValue::Object members;
    };

    Container opened(bool isObject) { return Container{{isObject, {}, {}}, {}, {}}; }
    void keyRead(Container &) {}
    Value string(QByteArrayView body, bool) { return JSONValue(decodeJSONStringBody(body)); }
    Value scalar(QByteArrayView, std::optional<JSONValue> scalar) { return scalar ? std::move(*scalar) : JSONValue(); }
    Value empty(bool isObject) { return isObject ? JSONValue(JSONValue::Object()) : JSONValue(JSONValue::Array()); }
    void add(Container &container, Value value)
    {
        if (container.isObject)
            container.members.insert(std::move(container.pendingKey), std::move(value));
        else
            container.elements.append(std::move(value));
    }
    Value closed(Container &container)
    {
        return container.isObject ? JSONValue(std::move(container.members)) : JSONValue(std::move(container.elements));
    }
};

// What a scan makes of them: events for its scanner, and nothing kept.
struct ScannedJSONValues {
    using Value = bool;
    using Container = OpenJSONKeys;
    BoundedJSONScanner &scanner;

    Container opened(bool isObject)
    {
        scanner.containerStarted(isObject);
        return Container{isObject, {}, {}};
    }
    void keyRead(Container &container) { scanner.keyRead(container.pendingKey); }
    Value string(QByteArrayView body, bool escaped)
    {
        qint64 length = body.size();
        if (escaped) {
            MeasuredJSONString measured;
            walkJSONStringBody(body, measured);
            length = measured.length;
        } else if (!body.isValidUtf8()) {
            refuseMalformedJSON();
        }
        scanner.stringRead(BoundedJSONString(body, escaped, length));
        return true;
    }
    Value scalar(QByteArrayView text, const std::optional<JSONValue> &)
    {
        scanner.scalarRead(text);
        return true;
    }
    Value empty(bool isObject)
    {
        scanner.containerStarted(isObject);
        scanner.containerEnded();
        return true;
    }
    void add(Container &, Value) {}
    Value closed(Container &)
    {
        scanner.containerEnded();
        return true;
    }
};

template <class Values>
typename Values::Value readBoundedJSONValue(int depth, BoundedJSONCursor &cursor, Values &values)
{
    const QByteArrayView bytes = cursor.bytes;
    const qsizetype end = bytes.size();
    // The containers around the value being read; the value at hand has depth
    // `depth + open.size()`. Never deeper than the limit, so never more than 65 entries.
    std::vector<typename Values::Container> open;
    const auto openObject = [&] {
        open.push_back(values.opened(true));
        readBoundedJSONKey(open.back(), cursor);
        values.keyRead(open.back());
    };
    for (;;) {
        // Read one value: a complete scalar or string, an empty container, or the opening of a
        // container whose first value is read next.
        skipJSONWhitespace(cursor);
        if (depth + qsizetype(open.size()) > maximumStoryJSONDepth || cursor.position >= end)
            refuseStoryJSON("Story JSON is incomplete or nested beyond 64 levels.");
        typename Values::Value value;
        const char c = bytes[cursor.position];
        if (c == '"') {
            const auto [body, escaped] = delimitBoundedJSONString(cursor);
            value = values.string(body, escaped);
        } else if (c == '[' || c == '{') {
            const bool isObject = c == '{';
            ++cursor.position;
            skipJSONWhitespace(cursor);
            if (cursor.position < end && bytes[cursor.position] == (isObject ? '}' : ']')) {
                ++cursor.position;
                value = values.empty(isObject);
            } else {
                if (isObject)
                    openObject();
                else
                    open.push_back(values.opened(false));
                continue;
            }
        } else {
            const qsizetype start = cursor.position;
            while (cursor.position < end && !isScalarDelimiter(bytes[cursor.position]))
                ++cursor.position;
            if (cursor.position == start)
                refuseStoryJSON("Invalid JSON value.");
            const QByteArrayView text = bytes.sliced(start, cursor.position - start);
            std::optional<JSONValue> scalar = parseJSONScalar(text);
            if (!scalar && !cursor.malformedScalarAt)
                cursor.malformedScalarAt = start;
            value = values.scalar(text, std::move(scalar));
        }

        // Hand the value to the containers it completes, until one expects another value.
        for (;;) {
            if (open.empty())
                return value;
            typename Values::Container &container = open.back();
            values.add(container, std::move(value));
            skipJSONWhitespace(cursor);
            if (cursor.position >= end)
                refuseStoryJSON(container.isObject ? "Incomplete JSON object." : "Incomplete JSON array.");
            const char separator = bytes[cursor.position++];
            if (separator == ',') {
                if (container.isObject) {
                    readBoundedJSONKey(container, cursor);
                    values.keyRead(container);
                }
                break;
            }
            if (container.isObject ? separator != '}' : separator != ']')
                refuseStoryJSON(container.isObject ? "Invalid JSON object separator."
                                                   : "Invalid JSON array separator.");
            value = values.closed(container);
            open.pop_back();
        }
    }
}

// The document's checks around its one value; `kindOf` tells what the value is.
template <class Values, class KindOf>
typename Values::Value readBoundedJSONDocument(QByteArrayView data, Values &values, KindOf kindOf)
{
    BoundedJSONCursor cursor{data, 0, std::nullopt};
    typename Values::Value document = readBoundedJSONValue(0, cursor, values);
    skipJSONWhitespace(cursor);
    if (cursor.position != data.size())
        refuseStoryJSON("Unexpected content after story JSON.");
    if (cursor.malformedScalarAt)
        refuseMalformedJSON();
    // A document is an object or an array, as without a reader's fragment option.
    const JSONValue::Kind read = kindOf(document);
    if (read != JSONValue::Kind::object && read != JSONValue::Kind::array)
        refuseMalformedJSON();
    return document;
}

} // namespace

void skipJSONWhitespace(BoundedJSONCursor &cursor)
{
    // Over the bytes themselves: a file may be mostly white space, up to the size limit.
    const char *const begin = cursor.bytes.data();
    const char *const end = begin + cursor.bytes.size();
    const char *next = begin + cursor.position;
    while (next != end && (*next == ' ' || *next == '\n' || *next == '\r' || *next == '\t'))
        ++next;
    cursor.position = next - begin;
}

namespace {

std::pair<QByteArrayView, bool> delimitBoundedJSONString(BoundedJSONCursor &cursor)
{
    const QByteArrayView bytes = cursor.bytes;
    const qsizetype end = bytes.size();
    if (cursor.position >= end || bytes[cursor.position] != '"')
        refuseStoryJSON("Expected a JSON string.");
    const qsizetype opening = cursor.position;
    qsizetype at = opening + 1;
    bool escaped = false;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    for (;;) {
        // Ordinary bytes, UTF-8 continuation bytes included, in one tight run.
        while (at < end && data[at] >= 0x20 && data[at] != '"' && data[at] != '\\')
            ++at;
        if (at >= end)
            refuseStoryJSON("The JSON string is incomplete.");
        const unsigned char c = data[at];
        if (c == '\\') {
            // The escaped byte is the decoder's to judge.
            if (at + 1 >= end)
                refuseStoryJSON("The JSON string is incomplete.");
            escaped = true;
            at += 2;
            continue;
        }
        if (c < 0x20) {
            cursor.position = at + 1;
            refuseStoryJSON("Invalid JSON string.");
        }
        break; // the closing quote
    }
    cursor.position = at + 1;
    return {bytes.sliced(opening + 1, at - opening - 1), escaped};
}

} // namespace

QString BoundedJSONString::decoded() const
{
    return decodeJSONStringBody(m_body);
}

bool BoundedJSONString::startsWith(QLatin1StringView prefix) const
{
    if (!m_escaped)
        return m_body.startsWith(QByteArrayView(prefix.data(), prefix.size()));
    return decodedPrefix(prefix.size()).startsWith(prefix);
}

QString BoundedJSONString::decodedPrefix(qsizetype units) const
{
    JSONStringPrefix start{units, {}};
    if (units > 0)
        walkJSONStringBody(m_body, start);
    return start.out;
}

JSONValue boundedJSONScalar(QByteArrayView text)
{
    return parseJSONScalar(text).value_or(JSONValue());
}

QString parseBoundedJSONString(BoundedJSONCursor &cursor)
{
    return decodeJSONStringBody(delimitBoundedJSONString(cursor).first);
}

JSONValue parseBoundedJSONValue(int depth, BoundedJSONCursor &cursor)
{
    BuiltJSONValues values;
    return readBoundedJSONValue(depth, cursor, values);
}

JSONValue parseBoundedJSONDocument(QByteArrayView data)
{
    BuiltJSONValues values;
    return readBoundedJSONDocument(data, values, [](const JSONValue &document) { return document.kind(); });
}

JSONValue::Object parseStoryJSONObject(QByteArrayView data)
{
    if (data.size() > maximumStoryJSONBytes)
        refuseStoryJSON("The story file exceeds 128 MiB.");
    const JSONValue document = parseBoundedJSONDocument(data);
    const JSONValue::Object *object = document.objectValue();
    if (!object)
        refuseStoryJSON("Expected a story JSON object.");
    return *object;
}

void scanStoryJSONObject(QByteArrayView data, BoundedJSONScanner &scanner)
{
    if (data.size() > maximumStoryJSONBytes)
        refuseStoryJSON("The story file exceeds 128 MiB.");
    // The kind of the document's value is that of its first event.
    struct FirstKind final : BoundedJSONScanner {
        BoundedJSONScanner &scanner;
        std::optional<JSONValue::Kind> kind;
        explicit FirstKind(BoundedJSONScanner &inner)
            : scanner(inner)
        {}
        void note(JSONValue::Kind seen)
        {
            if (!kind)
                kind = seen;
        }
        void containerStarted(bool isObject) override
        {
            note(isObject ? JSONValue::Kind::object : JSONValue::Kind::array);
            scanner.containerStarted(isObject);
        }
        void containerEnded() override { scanner.containerEnded(); }
        void keyRead(const QString &key) override { scanner.keyRead(key); }
        void stringRead(const BoundedJSONString &text) override
        {
            note(JSONValue::Kind::string);
            scanner.stringRead(text);
        }
        void scalarRead(QByteArrayView text) override
        {
            note(JSONValue::Kind::number);
            scanner.scalarRead(text);
        }
    } first(scanner);
    ScannedJSONValues values{first};
    readBoundedJSONDocument(data, values, [&first](bool) { return first.kind.value_or(JSONValue::Kind::null); });
    if (first.kind != JSONValue::Kind::object)
        refuseStoryJSON("Expected a story JSON object.");
}

} // namespace tessary
