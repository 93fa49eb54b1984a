#include "JsonWriter.h"

#include "JsonCodingError.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

namespace tessary::json {

namespace {

// Writes the escape for one ASCII byte at `out`; returns the bytes written (2 or 6).
int writeEscape(char *out, unsigned char c)
{
    static constexpr char hex[] = "0123456789abcdef";
    char second;
    switch (c) {
    case '"':
        second = '"';
        break;
    case '\\':
        second = '\\';
        break;
    case '/':
        second = '/';
        break;
    case '\b':
        second = 'b';
        break;
    case '\f':
        second = 'f';
        break;
    case '\n':
        second = 'n';
        break;
    case '\r':
        second = 'r';
        break;
    case '\t':
        second = 't';
        break;
    default:
        out[0] = '\\';
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = hex[c >> 4];
        out[5] = hex[c & 0xF];
        return 6;
    }
    out[0] = '\\';
    out[1] = second;
    return 2;
}

void appendControlEscape(QByteArray &out, unsigned char c)
{
    char escape[6];
    out.append(escape, writeEscape(escape, c));
}

// QByteArray::resize grows to exactly the size asked for; grow geometrically instead, so a
// document costs amortised O(1) reallocation per byte.
void resizeGeometric(QByteArray &out, qsizetype size)
{
    if (size > out.capacity())
        out.reserve(std::max(size, out.capacity() * 2));
    out.resize(size);
}

} // namespace

JsonWriter::JsonWriter() = default;

JsonWriter::JsonWriter(qsizetype reserve)
{
    m_out.reserve(reserve);
}

JsonWriter::JsonWriter(Options options, qsizetype reserve)
    : m_options(options)
    , m_pretty(options.testFlag(Option::prettyPrinted))
    , m_sorted(options.testFlag(Option::sortedKeys))
    , m_escapeSlashes(!options.testFlag(Option::withoutEscapingSlashes))
{
    m_out.reserve(reserve);
}

QByteArray JsonWriter::take()
{
    m_containers.clear();
    m_afterKey = false;
    m_handed = 0;
    return std::exchange(m_out, {});
}

void JsonWriter::appendIndent(std::size_t depth)
{
    m_out.append(qsizetype(2 * depth), ' ');
}

void JsonWriter::setSink(std::function<void(QByteArrayView)> sink, qsizetype chunkBytes)
{
    Q_ASSERT(!m_sorted);
    m_sink = std::move(sink);
    m_chunkBytes = std::max<qsizetype>(1, chunkBytes);
}

void JsonWriter::flush()
{
    if (!m_sink || m_out.isEmpty())
        return;
    m_sink(m_out);
    m_handed += m_out.size();
    m_out.resize(0);
}

void JsonWriter::handOver()
{
    if (m_sink && m_out.size() >= m_chunkBytes)
        flush();
}

void JsonWriter::beforeValue()
{
    handOver();
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_containers.empty())
        return;
    Container &container = m_containers.back();
    if (container.hasElements)
        m_out.append(',');
    container.hasElements = true;
    if (m_pretty) {
        m_out.append('\n');
        appendIndent(m_containers.size());
    }
}

void JsonWriter::beginObject()
{
    beforeValue();
    m_out.append('{');
    m_containers.emplace_back();
}

void JsonWriter::endObject()
{
    endContainer('}');
}

void JsonWriter::beginArray()
{
    beforeValue();
    m_out.append('[');
    m_containers.emplace_back();
}

void JsonWriter::endArray()
{
    endContainer(']');
}

void JsonWriter::endContainer(char close)
{
    Container &container = m_containers.back();
    if (container.members.size() > 1)
        sortMembers(container);
    const bool hadElements = container.hasElements;
    m_containers.pop_back();
    if (m_pretty && hadElements) {
        m_out.append('\n');
        appendIndent(m_containers.size());
    }
    m_out.append(close);
}

namespace {
bool codePointLess(const QByteArray &a, const QByteArray &b)
{
    // UTF-8 byte order is code point order; memcmp compares unsigned bytes.
    const int order = std::memcmp(a.constData(), b.constData(), std::size_t(std::min(a.size(), b.size())));
    return order < 0 || (order == 0 && a.size() < b.size());
}
} // namespace

// Members were written in the coder's order, each with the same separator before it; the
// finished text of each is moved into place. Nested objects were sorted when they ended.
void JsonWriter::sortMembers(Container &object)
{
    std::vector<Member> &members = object.members;
    const auto byKey = [](const Member &a, const Member &b) { return codePointLess(a.sortKey, b.sortKey); };
    if (std::is_sorted(members.begin(), members.end(), byKey))
        return;
    const qsizetype separatorSize = m_pretty ? qsizetype(2 + 2 * m_containers.size()) : 1;
    const qsizetype regionStart = members.front().start;
    const QByteArray region = m_out.sliced(regionStart);
    const QByteArray separator = m_out.sliced(members[1].start - separatorSize, separatorSize);
    struct Span {
        const Member *member;
        qsizetype begin;
        qsizetype end;
    };
    std::vector<Span> spans;
    spans.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const qsizetype end = i + 1 < members.size() ? members[i + 1].start - separatorSize : m_out.size();
        spans.push_back({&members[i], members[i].start - regionStart, end - regionStart});
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [&](const Span &a, const Span &b) { return byKey(*a.member, *b.member); });
    m_out.truncate(regionStart);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i > 0)
            m_out.append(separator);
        m_out.append(region.constData() + spans[i].begin, spans[i].end - spans[i].begin);
    }
}

void JsonWriter::beginMember(QByteArray sortKey)
{
    beforeValue();
    if (m_sorted && !m_containers.empty())
        m_containers.back().members.push_back({std::move(sortKey), m_out.size()});
}

void JsonWriter::afterKey()
{
    if (m_pretty)
        m_out.append(": ", 2);
    else
        m_out.append(':');
    m_afterKey = true;
}

void JsonWriter::key(std::string_view utf8Key)
{
    beginMember(m_sorted ? QByteArray(utf8Key.data(), qsizetype(utf8Key.size())) : QByteArray());
    m_out.append('"');
    appendEscaped(utf8Key.data(), qsizetype(utf8Key.size()));
    m_out.append('"');
    afterKey();
}

void JsonWriter::key(const QString &key)
{
    // toUtf8 turns a lone surrogate into U+FFFD, as the name is written.
    beginMember(m_sorted ? key.toUtf8() : QByteArray());
    appendString(key);
    afterKey();
}

void JsonWriter::appendEscaped(const char *data, qsizetype size)
{
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (!needsEscape(c))
            continue;
        m_out.append(data + runStart, i - runStart);
        appendControlEscape(m_out, c);
        runStart = i + 1;
    }
    m_out.append(data + runStart, size - runStart);
}

void JsonWriter::stringUtf8(std::string_view utf8)
{
    beforeValue();
    m_out.append('"');
    appendEscaped(utf8.data(), qsizetype(utf8.size()));
    m_out.append('"');
}

void JsonWriter::string(const QString &value)
{
    string(QStringView(value));
}

// Encodes UTF-16 straight into escaped UTF-8: no temporary copy of the text. A lone
// surrogate becomes U+FFFD, as QString::toUtf8 does.
void JsonWriter::string(QStringView value)
{
    beforeValue();
    appendString(value);
}

void JsonWriter::appendString(QStringView value)
{
    // With a sink, a long string is encoded a part at a time (a surrogate pair kept whole), each
    // handed over before the next is made.
    const qsizetype partUnits = std::max<qsizetype>(1, m_chunkBytes / 3);
    if (!m_sink || value.size() <= partUnits) {
        appendStringPart(value, true, true);
        return;
    }
    qsizetype from = 0;
    while (from < value.size()) {
        qsizetype count = std::min(partUnits, value.size() - from);
        if (from + count < value.size() && QChar::isHighSurrogate(value[from + count - 1].unicode()))
            ++count;
        appendStringPart(value.sliced(from, count), from == 0, from + count == value.size());
        from += count;
        handOver();
    }
}

void JsonWriter::appendStringPart(QStringView value, bool opens, bool closes)
{
    // Three bytes per UTF-16 unit covers every character; escapes grow the buffer on demand.
    qsizetype pos = m_out.size();
    resizeGeometric(m_out, pos + value.size() * 3 + 2);
    char *out = m_out.data();
    if (opens)
        out[pos++] = '"';

    const char16_t *p = value.utf16();
    const char16_t *const end = p + value.size();
    while (p < end) {
        char32_t u = *p++;
        if (u < 0x80) {
            const auto c = static_cast<unsigned char>(u);
            if (!needsEscape(c)) {
                out[pos++] = char(c);
                continue;
            }
            // The reserve assumed 3 bytes here; an escape may take 6.
            const qsizetype needed = pos + 6 + (end - p) * 3 + 1;
            if (needed > m_out.size()) {
                resizeGeometric(m_out, needed);
                out = m_out.data();
            }
            pos += writeEscape(out + pos, c);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        if (u < 0x800) {
            out[pos++] = char(0xC0 | (u >> 6));
            out[pos++] = char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out[pos++] = char(0xE0 | (u >> 12));
            out[pos++] = char(0x80 | ((u >> 6) & 0x3F));
            out[pos++] = char(0x80 | (u & 0x3F));
        } else {
            // A surrogate pair took two units (six reserved bytes) and needs four.
            out[pos++] = char(0xF0 | (u >> 18));
            out[pos++] = char(0x80 | ((u >> 12) & 0x3F));
            out[pos++] = char(0x80 | ((u >> 6) & 0x3F));
            out[pos++] = char(0x80 | (u & 0x3F));
        }
    }
    if (closes)
        out[pos++] = '"';
    m_out.resize(pos);
}

void JsonWriter::number(std::int64_t value)
{
    beforeValue();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

void JsonWriter::number(std::uint64_t value)
{
    beforeValue();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

QByteArray JsonWriter::encodeDouble(double value)
{
    if (!std::isfinite(value)) {
        throw JsonCodingError(JsonCodingError::Kind::invalidValue, QString(),
                              QStringLiteral("Unable to encode a non-finite number in JSON."));
    }
    char buffer[32];
    // Integral values inside the exactly representable range are written as integers.
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    if (value == std::trunc(value) && std::fabs(value) <= exactLimit) {
        if (value == 0 && std::signbit(value))
            return QByteArrayLiteral("-0");
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
        return QByteArray(buffer, result.ptr - buffer);
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, result.ptr - buffer);
}

void JsonWriter::number(double value)
{
    const QByteArray text = encodeDouble(value); // throws before anything is written
    beforeValue();
    m_out.append(text);
}

void JsonWriter::boolean(bool value)
{
    beforeValue();
    if (value)
        m_out.append("true", 4);
    else
        m_out.append("false", 5);
}

void JsonWriter::null()
{
    beforeValue();
    m_out.append("null", 4);
}

} // namespace tessary::json
