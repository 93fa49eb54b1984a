#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tessary::json {

// Streaming JSON writer. Without options it writes the app's stored-record form: compact,
// members in the order written, "/" as "\/". Numbers in every form: integral doubles up to
// 2^53 in magnitude as integer digits (a millisecond time never turns into an exponent),
// other doubles in shortest round-trip form, and a non-finite number fails the whole
// document (JsonCodingError, invalidValue). Commas and nesting are tracked here, so coders
// only say what comes next.
class JsonWriter {
public:
    enum class Option : unsigned {
        prettyPrinted = 0x1,          // two-space indentation, one member or element per line
        sortedKeys = 0x2,             // every object's members by the code points of their names
        withoutEscapingSlashes = 0x4, // "/" written as it is (file URLs stay readable)
    };
    Q_DECLARE_FLAGS(Options, Option)

    JsonWriter();
    explicit JsonWriter(qsizetype reserve);
    explicit JsonWriter(Options options, qsizetype reserve = 0);

    Options options() const { return m_options; }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // Keys: normally literals ("createdAt"); both forms escape like any string.
    void key(std::string_view utf8Key);
    void key(const QString &key);
    template <std::size_t N>
    void key(const char (&literal)[N])
    {
        key(std::string_view(literal, N - 1));
    }

    void string(const QString &value);
    void string(QStringView value);
    void stringUtf8(std::string_view utf8);
    void number(std::int64_t value);
    void number(std::uint64_t value);
    void number(int value) { number(static_cast<std::int64_t>(value)); }
    void number(double value);
    void boolean(bool value);
    void null();

    // Hands what is written to `sink` whenever `chunkBytes` or more have gathered, a long
    // string a part at a time, so that a long document is never held whole; flush() hands the
    // rest. data() then holds only what was not handed yet. Not with sorted keys, which reorder
    // an object's members once it has ended.
    void setSink(std::function<void(QByteArrayView)> sink, qsizetype chunkBytes = qsizetype(1) << 20);
    void flush();

    // Bytes already written; the byte length of a document is the size measure of histories.
    // With sorted keys an object's members are in order only once it has ended.
    qsizetype size() const { return m_handed + m_out.size(); }
    const QByteArray &data() const { return m_out; }
    QByteArray take();

    // The JSON text of one string or number, for callers that measure or splice.
    static QByteArray encodeDouble(double value);

private:
    struct Member {
        QByteArray sortKey; // the name in UTF-8, whose byte order is code point order
        qsizetype start;    // offset of the member's opening quote
    };
    struct Container {
        bool hasElements = false;
        std::vector<Member> members; // only with sorted keys, only for objects
    };

    void beforeValue();
    void beginMember(QByteArray sortKey);
    void afterKey();
    void endContainer(char close);
    void sortMembers(Container &object);
    void appendEscaped(const char *data, qsizetype size);
    void appendString(QStringView value);
    void appendStringPart(QStringView value, bool opens, bool closes);
    void handOver();
    void appendIndent(std::size_t depth);
    bool needsEscape(unsigned char c) const
    {
        return c < 0x20 || c == '"' || c == '\\' || (c == '/' && m_escapeSlashes);
    }

    QByteArray m_out;
    std::function<void(QByteArrayView)> m_sink;
    qsizetype m_chunkBytes = 0;
    qsizetype m_handed = 0;
    std::vector<Container> m_containers;
    Options m_options;
    bool m_pretty = false;
    bool m_sorted = false;
    bool m_escapeSlashes = true;
    bool m_afterKey = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(JsonWriter::Options)

// Files people may open and compare: story files and playthroughs.
inline constexpr JsonWriter::Options prettySortedForm =
    JsonWriter::Option::prettyPrinted | JsonWriter::Option::sortedKeys | JsonWriter::Option::withoutEscapingSlashes;
// Texts whose exact bytes matter (script inputs, byte-budgeted prompt texts): equal values
// give equal bytes whatever order their members were built in.
inline constexpr JsonWriter::Options compactSortedForm = JsonWriter::Option::sortedKeys;

} // namespace tessary::json
