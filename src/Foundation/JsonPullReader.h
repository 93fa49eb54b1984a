#pragma once

#include "JsonCodingError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>

#include <cstdint>
#include <optional>

namespace tessary {

// A strict reader of one JSON document (RFC 8259) that hands out values as the caller asks for
// them, without building a tree: streamed replies arrive as hundreds of thousands of small
// documents, and a tree per document costs more than the rest of the pipeline together.
//
// Strict means: valid UTF-8 only, no control characters or lone surrogates in strings (but
// see readStreamedText), no trailing commas, nothing but white space after the value, at most
// `maximumDepth` levels of nesting. Every failure throws json::JsonCodingError. After
// nextMember() or nextElement() returned true, the caller reads or skips exactly one value.
class JsonPullReader {
public:
    enum class Token { object, array, string, number, boolean, null };
    static constexpr int maximumDepth = 512;

    explicit JsonPullReader(QByteArrayView text);

    // The kind of the next value; fails when none starts here.
    Token peek();
    bool nextIsNull() { return peek() == Token::null; }

    void beginObject();
    // The next member's key, with the reader placed before its value; false (and the object
    // closed) when no member is left. The key stays valid until the next call.
    bool nextMember(QByteArrayView &key);

    void beginArray();
    // True when another element follows; false (and the array closed) at its end.
    bool nextElement();

    QString readString();
    // A string that is one piece of a streamed text: a \u escape of a lone surrogate is kept
    // as that UTF-16 unit instead of failing, since some servers cut text by UTF-16 units and
    // split a pair across two pieces (StreamedTextJoiner pairs or replaces them). Everything
    // else is as strict as readString().
    QString readStreamedText();
    // A number whose value is integral and fits, also when written with a fraction or an
    // exponent ("2.0", "1e3").
    std::int64_t readInteger();
    // The same for a number that must be read either way: nothing when it is no such integer.
    std::optional<std::int64_t> readIntegerIfExact();
    std::uint64_t readUnsignedInteger();
    // Any finite number.
    double readNumber();
    bool readBoolean();
    void readNull();
    // Reads over any value, checking it like everything else.
    void skipValue();
    // Reads over any value like skipValue(), giving back its text as it stands in the document.
    QByteArrayView readRawValue();
    // A string as UTF-8 bytes, escapes decoded, checked like readString(); for values that
    // are compared rather than kept, so no QString is made. Valid until the next read.
    QByteArrayView readUtf8String();

    // Only white space may follow the document.
    void expectEnd();

    [[noreturn]] void fail(json::JsonCodingError::Kind kind, const QString &description) const;
    [[noreturn]] void typeMismatch(const char *expected) const;

private:
    struct StringSpan {
        const char *begin;
        qsizetype size;
        bool hasEscapes;
        bool hasNonAscii;
        bool hasLoneSurrogates;
    };
    struct NumberSpan {
        const char *begin;
        qsizetype size;
        bool integral; // no fraction, no exponent
    };

    void skipWhitespace();
    StringSpan scanString(bool allowLoneSurrogates = false);
    NumberSpan scanNumber();
    void expectLiteral(const char *literal, qsizetype size);
    void push();
    void decodeEscapes(const StringSpan &span, QByteArray &out) const;
    static QString decodeToUtf16(const StringSpan &span);
    QString stringFromSpan(const StringSpan &span);
    static double numberAsDouble(const NumberSpan &span, bool &ok);

    const char *m_begin;
    const char *m_pos;
    const char *m_end;
    // One entry per open container: true until its first member or element.
    QVarLengthArray<bool, 16> m_firstInContainer;
    QByteArray m_keyScratch;
    QByteArray m_stringScratch;
};

// A string, or nothing for null.
std::optional<QString> readOptionalString(JsonPullReader &r);
// A piece of streamed text (a reply's text or thinking), or nothing for null: lone surrogate
// escapes are kept for StreamedTextJoiner.
std::optional<QString> readOptionalStreamedText(JsonPullReader &r);

// A key compared with a literal, byte for byte.
template <qsizetype N>
inline bool keyIs(QByteArrayView key, const char (&literal)[N])
{
    return key.size() == N - 1 && std::char_traits<char>::compare(key.data(), literal, N - 1) == 0;
}

} // namespace tessary
