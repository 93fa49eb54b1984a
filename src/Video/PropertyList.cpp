#include "PropertyList.h"

#include "JsonCoding.h"

#include <QtEndian>

#include <bit>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace tessary {

QString PropertyListError::message() const
{
    return QStringLiteral("The property list could not be read.");
}

PropertyList PropertyList::boolean(bool value)
{
    PropertyList list;
    list.m_type = Type::boolean;
    list.m_bool = value;
    return list;
}

PropertyList PropertyList::integer(std::int64_t value)
{
    PropertyList list;
    list.m_type = Type::integer;
    list.m_integer = value;
    return list;
}

PropertyList PropertyList::real(double value)
{
    PropertyList list;
    list.m_type = Type::real;
    list.m_real = value;
    return list;
}

PropertyList PropertyList::date(Timestamp value)
{
    PropertyList list;
    list.m_type = Type::date;
    list.m_real = value.secondsSinceReferenceDate;
    return list;
}

PropertyList PropertyList::data(QByteArray value)
{
    PropertyList list;
    list.m_type = Type::data;
    list.m_data = std::move(value);
    return list;
}

PropertyList PropertyList::string(QString value)
{
    PropertyList list;
    list.m_type = Type::string;
    list.m_string = std::move(value);
    return list;
}

PropertyList PropertyList::array(std::vector<PropertyList> items)
{
    PropertyList list;
    list.m_type = Type::array;
    list.m_items = std::move(items);
    return list;
}

void PropertyList::append(PropertyList item)
{
    if (m_type != Type::array)
        throw PropertyListError(u"append to a value that is no array"_s);
    m_items.push_back(std::move(item));
}

void PropertyList::insert(const QString &key, PropertyList value)
{
    if (m_type != Type::dictionary)
        throw PropertyListError(u"insert into a value that is no dictionary"_s);
    const qsizetype index = m_keys.indexOf(key);
    if (index >= 0) {
        m_items[size_t(index)] = std::move(value);
        return;
    }
    m_keys.append(key);
    m_items.push_back(std::move(value));
}

namespace {

[[noreturn]] void wrongType(const char *expected)
{
    throw PropertyListError(u"expected "_s + QLatin1StringView(expected));
}

} // namespace

bool PropertyList::toBool() const
{
    if (m_type != Type::boolean)
        wrongType("a boolean");
    return m_bool;
}

std::int64_t PropertyList::toInteger() const
{
    if (m_type != Type::integer)
        wrongType("an integer");
    return m_integer;
}

double PropertyList::toReal() const
{
    if (m_type == Type::integer)
        return double(m_integer);
    if (m_type != Type::real)
        wrongType("a real");
    return m_real;
}

Timestamp PropertyList::toDate() const
{
    if (m_type != Type::date)
        wrongType("a date");
    return {m_real};
}

const QByteArray &PropertyList::toData() const
{
    if (m_type != Type::data)
        wrongType("data");
    return m_data;
}

const QString &PropertyList::toString() const
{
    if (m_type != Type::string)
        wrongType("a string");
    return m_string;
}

const std::vector<PropertyList> &PropertyList::items() const
{
    if (m_type != Type::array && m_type != Type::dictionary)
        wrongType("an array");
    return m_items;
}

const QStringList &PropertyList::keys() const
{
    if (m_type != Type::dictionary)
        wrongType("a dictionary");
    return m_keys;
}

const PropertyList *PropertyList::find(const QString &key) const
{
    const qsizetype index = keys().indexOf(key);
    return index < 0 ? nullptr : &m_items[size_t(index)];
}

const PropertyList &PropertyList::at(const QString &key) const
{
    if (const PropertyList *value = find(key))
        return *value;
    throw PropertyListError(u"no value for the key \""_s + key + u'"');
}

PropertyList PropertyList::uuid(const QUuid &value)
{
    return string(json::uuidText(value));
}

QUuid PropertyList::toUuid() const
{
    const std::optional<QUuid> parsed = json::parseUuid(toString());
    if (!parsed)
        throw PropertyListError(u"not a UUID"_s);
    return *parsed;
}

PropertyList PropertyList::url(const QUrl &value)
{
    return string(value.toString(QUrl::FullyEncoded));
}

QUrl PropertyList::toUrl() const
{
    const QUrl parsed(toString(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative())
        throw PropertyListError(u"not an absolute URL"_s);
    return parsed;
}

bool operator==(const PropertyList &a, const PropertyList &b)
{
    if (a.m_type != b.m_type)
        return false;
    switch (a.m_type) {
    case PropertyList::Type::boolean:
        return a.m_bool == b.m_bool;
    case PropertyList::Type::integer:
        return a.m_integer == b.m_integer;
    case PropertyList::Type::real:
    case PropertyList::Type::date:
        return a.m_real == b.m_real;
    case PropertyList::Type::data:
        return a.m_data == b.m_data;
    case PropertyList::Type::string:
        return a.m_string == b.m_string;
    case PropertyList::Type::array:
        return a.m_items == b.m_items;
    case PropertyList::Type::dictionary:
        if (a.m_keys.size() != b.m_keys.size())
            return false;
        for (qsizetype i = 0; i < a.m_keys.size(); ++i) {
            const PropertyList *other = b.find(a.m_keys.at(i));
            if (!other || !(*other == a.m_items[size_t(i)]))
                return false;
        }
        return true;
    }
    return false;
}

// The binary format: "bplist00", the objects, a table of their offsets, and a 32-byte
// trailer naming the sizes of offsets and references, the object count, the top object and
// where the table starts. Containers refer to their members by index into the table.
namespace {

constexpr QByteArrayView binaryMagic("bplist00");
constexpr qsizetype trailerBytes = 32;

int bytesFor(quint64 value)
{
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

void appendIntegerObject(QByteArray &out, std::int64_t value)
{
    if (value < 0) {
        out.append(char(0x13));
        appendBigEndian(out, quint64(value), 8);
        return;
    }
    const int size = bytesFor(quint64(value));
    out.append(char(0x10 | std::countr_zero(unsigned(size))));
    appendBigEndian(out, quint64(value), size);
}

void appendMarker(QByteArray &out, int kind, quint64 count)
{
    if (count < 15) {
        out.append(char((kind << 4) | int(count)));
        return;
    }
    out.append(char((kind << 4) | 0xF));
    appendIntegerObject(out, std::int64_t(count));
}

void appendDouble(QByteArray &out, int marker, double value)
{
    out.append(char(marker));
    appendBigEndian(out, std::bit_cast<quint64>(value), 8);
}

void appendString(QByteArray &out, const QString &text)
{
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        appendMarker(out, 0x5, quint64(text.size()));
        out.append(text.toLatin1());
        return;
    }
    appendMarker(out, 0x6, quint64(text.size()));
    for (const QChar c : text)
        appendBigEndian(out, c.unicode(), 2);
}

// The objects in the order they are written: every value, and every dictionary key as a
// string of its own.
struct FlatObject {
    const PropertyList *value = nullptr;
    const QString *key = nullptr;
    std::vector<quint64> references; // a dictionary's keys first, then its values
};

quint64 flatten(const PropertyList &value, std::vector<FlatObject> &objects)
{
    const quint64 index = objects.size();
    objects.push_back({&value, nullptr, {}});
    if (value.type() == PropertyList::Type::array) {
        std::vector<quint64> references;
        for (const PropertyList &item : value.items())
            references.push_back(flatten(item, objects));
        objects[index].references = std::move(references);
    } else if (value.type() == PropertyList::Type::dictionary) {
        std::vector<quint64> keys;
        std::vector<quint64> values;
        const QStringList &names = value.keys();
        for (qsizetype i = 0; i < names.size(); ++i) {
            keys.push_back(objects.size());
            objects.push_back({nullptr, &names.at(i), {}});
            values.push_back(flatten(value.items()[size_t(i)], objects));
        }
        keys.insert(keys.end(), values.begin(), values.end());
        objects[index].references = std::move(keys);
    }
    return index;
}

} // namespace

QByteArray PropertyList::toBinary() const
{
    std::vector<FlatObject> objects;
    flatten(*this, objects);
    const int referenceSize = bytesFor(objects.size() - 1);

    QByteArray out;
    out.append(binaryMagic.data(), binaryMagic.size());
    std::vector<quint64> offsets;
    offsets.reserve(objects.size());
    for (const FlatObject &object : objects) {
        offsets.push_back(quint64(out.size()));
        if (object.key) {
            appendString(out, *object.key);
            continue;
        }
        const PropertyList &value = *object.value;
        switch (value.m_type) {
        case Type::boolean:
            out.append(char(value.m_bool ? 0x09 : 0x08));
            break;
        case Type::integer:
            appendIntegerObject(out, value.m_integer);
            break;
        case Type::real:
            appendDouble(out, 0x23, value.m_real);
            break;
        case Type::date:
            appendDouble(out, 0x33, value.m_real);
            break;
        case Type::data:
            appendMarker(out, 0x4, quint64(value.m_data.size()));
            out.append(value.m_data);
            break;
        case Type::string:
            appendString(out, value.m_string);
            break;
        case Type::array:
        case Type::dictionary:
            appendMarker(out, value.m_type == Type::array ? 0xA : 0xD,
                         value.m_type == Type::array ? object.references.size() : object.references.size() / 2);
            for (const quint64 reference : object.references)
                appendBigEndian(out, reference, referenceSize);
            break;
        }
    }
    const quint64 tableOffset = quint64(out.size());
    const int offsetSize = bytesFor(offsets.back());
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out.append(6, '\0');
    out.append(char(offsetSize));
    out.append(char(referenceSize));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

namespace {

class BinaryReader {
public:
    explicit BinaryReader(QByteArrayView bytes)
        : m_bytes(bytes)
    {}

    PropertyList read()
    {
        if (m_bytes.size() < binaryMagic.size() + 1 + trailerBytes || !m_bytes.startsWith(binaryMagic))
            fail("no binary property list");
        if (m_bytes.size() > PropertyList::maximumBinaryBytes)
            fail("too large");
        const qsizetype trailer = m_bytes.size() - trailerBytes;
        m_offsetSize = quint8(m_bytes[trailer + 6]);
        m_referenceSize = quint8(m_bytes[trailer + 7]);
        m_count = bigEndian(trailer + 8, 8);
        const quint64 top = bigEndian(trailer + 16, 8);
        m_tableOffset = bigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
            fail("bad sizes in the trailer");
        if (m_count < 1 || top >= m_count)
            fail("bad object count");
        if (m_tableOffset <= quint64(binaryMagic.size()) || m_tableOffset > quint64(trailer))
            fail("bad offset table position");
        if (m_count > (quint64(trailer) - m_tableOffset) / quint64(m_offsetSize))
            fail("offset table runs into the trailer");
        m_active.assign(size_t(m_count), false);
        return object(top, 0);
    }

private:
    [[noreturn]] static void fail(const char *why) { throw PropertyListError(QString::fromLatin1(why)); }

    quint64 bigEndian(quint64 position, int size) const
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(m_bytes[qsizetype(position) + i]);
        return value;
    }

    // Bytes that must lie between the header and the offset table.
    void need(quint64 position, quint64 size) const
    {
        if (position > m_tableOffset || size > m_tableOffset - position)
            fail("an object runs past its end");
    }

    quint64 offsetOf(quint64 index) const
    {
        const quint64 offset = bigEndian(m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
        if (offset < quint64(binaryMagic.size()) || offset >= m_tableOffset)
            fail("an offset outside the objects");
        return offset;
    }

    // An integer object at `position`: its value and the bytes it takes.
    std::pair<std::int64_t, quint64> integerAt(quint64 position) const
    {
        need(position, 1);
        const quint8 marker = quint8(m_bytes[qsizetype(position)]);
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
            fail("bad integer");
        const int size = 1 << (marker & 0xF);
        need(position + 1, quint64(size));
        const quint64 raw = bigEndian(position + 1, size);
        return {size == 8 ? std::int64_t(raw) : std::int64_t(raw), quint64(1 + size)};
    }

    // The element count of a marker and where the elements start.
    std::pair<quint64, quint64> countAt(quint64 position) const
    {
        const quint8 low = quint8(m_bytes[qsizetype(position)]) & 0xF;
        if (low != 0xF)
            return {low, position + 1};
        const auto [count, size] = integerAt(position + 1);
        if (count < 0)
            fail("negative count");
        return {quint64(count), position + 1 + size};
    }

    PropertyList object(quint64 index, int depth)
    {
        if (depth > PropertyList::maximumDepth)
            fail("nested too deeply");
        if (++m_values > PropertyList::maximumValues)
            fail("too many values");
        if (m_active[size_t(index)])
            fail("a container holds itself");
        const quint64 position = offsetOf(index);
        const quint8 marker = quint8(m_bytes[qsizetype(position)]);
        const int kind = marker >> 4;
        const int low = marker & 0xF;
        switch (kind) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return PropertyList::boolean(marker == 0x09);
            fail("unsupported simple value");
        case 0x1:
            return PropertyList::integer(integerAt(position).first);
        case 0x2:
            if (low == 2) {
                need(position + 1, 4);
                return PropertyList::real(double(std::bit_cast<float>(quint32(bigEndian(position + 1, 4)))));
            }
            if (low == 3) {
                need(position + 1, 8);
                return PropertyList::real(std::bit_cast<double>(bigEndian(position + 1, 8)));
            }
            fail("bad real");
        case 0x3:
            if (low != 3)
                fail("bad date");
            need(position + 1, 8);
            return PropertyList::date({std::bit_cast<double>(bigEndian(position + 1, 8))});
        case 0x4: {
            const auto [count, start] = countAt(position);
            need(start, count);
            return PropertyList::data(m_bytes.sliced(qsizetype(start), qsizetype(count)).toByteArray());
        }
        case 0x5:
        case 0x6:
            return PropertyList::string(stringAt(position));
        case 0xA:
        case 0xD: {
            const auto [count, start] = countAt(position);
            const quint64 references = kind == 0xD ? 2 : 1;
            if (count > (m_tableOffset - std::min(start, m_tableOffset)) / quint64(m_referenceSize) / references)
                fail("a container runs past its end");
            need(start, count * references * quint64(m_referenceSize));
            m_active[size_t(index)] = true;
            PropertyList result = kind == 0xA ? PropertyList::array() : PropertyList::dictionary();
            for (quint64 i = 0; i < count; ++i) {
                const quint64 valueIndex =
                    reference(start + (i + (kind == 0xD ? count : 0)) * quint64(m_referenceSize));
                PropertyList value = object(valueIndex, depth + 1);
                if (kind == 0xA) {
                    result.append(std::move(value));
                    continue;
                }
                const quint64 keyIndex = reference(start + i * quint64(m_referenceSize));
                const quint64 keyPosition = offsetOf(keyIndex);
                const int keyKind = quint8(m_bytes[qsizetype(keyPosition)]) >> 4;
                if (keyKind != 0x5 && keyKind != 0x6)
                    fail("a dictionary key that is no string");
                const QString key = stringAt(keyPosition);
                if (result.find(key))
                    fail("a dictionary key given twice");
                result.insert(key, std::move(value));
            }
            m_active[size_t(index)] = false;
            return result;
        }
        default:
            fail("unsupported object type");
        }
    }

    quint64 reference(quint64 position) const
    {
        const quint64 index = bigEndian(position, m_referenceSize);
        if (index >= m_count)
            fail("a reference past the last object");
        return index;
    }

    QString stringAt(quint64 position) const
    {
        const int kind = quint8(m_bytes[qsizetype(position)]) >> 4;
        const auto [count, start] = countAt(position);
        if (kind == 0x5) {
            need(start, count);
            const QByteArrayView text = m_bytes.sliced(qsizetype(start), qsizetype(count));
            for (const char c : text) {
                if (quint8(c) >= 0x80)
                    fail("a byte outside ASCII in an ASCII string");
            }
            return QString::fromLatin1(text);
        }
        if (count > (m_tableOffset - std::min(start, m_tableOffset)) / 2)
            fail("a string runs past its end");
        need(start, count * 2);
        QString text(qsizetype(count), Qt::Uninitialized);
        for (quint64 i = 0; i < count; ++i)
            text[qsizetype(i)] = QChar(char16_t(bigEndian(start + 2 * i, 2)));
        // A lone surrogate is no text.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                ++i;
                continue;
            }
            if (c.isSurrogate())
                fail("a lone surrogate in a string");
        }
        return text;
    }

    QByteArrayView m_bytes;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_count = 0;
    quint64 m_tableOffset = 0;
    qsizetype m_values = 0;
    std::vector<bool> m_active;
};

} // namespace

PropertyList PropertyList::fromBinary(QByteArrayView bytes)
{
    return BinaryReader(bytes).read();
}

} // namespace tessary
