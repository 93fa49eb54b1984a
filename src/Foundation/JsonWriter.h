#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessary::json {

// Streaming compact JSON writer with the app's stored-record rules: "/" is written as "\/",
// integral doubles without a fraction, other doubles in shortest round-trip form, and a
// non-finite number fails the whole document (JsonCodingError, invalidValue).
// Commas and nesting are tracked here, so coders only say what comes next.
class JsonWriter {
public:
    JsonWriter();
    explicit JsonWriter(qsizetype reserve);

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

    // Bytes already written; the byte length of a document is the size measure of histories.
    qsizetype size() const { return m_out.size(); }
    const QByteArray &data() const { return m_out; }
    QByteArray take();

    // The JSON text of one string or number, for callers that measure or splice.
    static QByteArray encodeDouble(double value);

private:
    void beforeValue();
    void appendEscaped(const char *data, qsizetype size);

    QByteArray m_out;
    // One entry per open container: true once it holds a member or element.
    std::vector<bool> m_hasElements;
    bool m_afterKey = false;
};

} // namespace tessary::json
