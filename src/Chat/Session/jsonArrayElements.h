#pragma once

#include <QByteArrayView>
#include <QList>

#include <optional>

namespace tessary {

// The byte ranges of the elements of a JSON array, found without parsing them, so that a
// large array can be parsed element by element on several threads. Strings (with their
// escapes) are skipped and brackets counted; the elements themselves are not checked, so a
// caller must parse every range: the text is valid JSON exactly when each range is.
// Answers nothing when the text is not one array: no "[" first, a bracket or string left
// open, an empty element ("[1,,2]", "[1,]"), or anything but whitespace after the "]".
// A leading UTF-8 byte order mark is skipped, as the JSON parser does.
std::optional<QList<QByteArrayView>> jsonArrayElements(QByteArrayView text);

// The last `count` elements of a JSON array, in order, found walking back from its "]" so
// that the end of a long array is read without the rest; `hasMore` when elements come before
// them. As above, the ranges alone are found and must be parsed. Nothing when the text is not
// an array as far back as the walk goes: no "]" last, a string or bracket left open, or
// anything but whitespace before the "[".
struct JsonArrayTail {
    QList<QByteArrayView> elements;
    bool hasMore = false;
};
std::optional<JsonArrayTail> jsonArrayTail(QByteArrayView text, qsizetype count);

// `p` is just after a string's opening quote: where its closing quote is, or null when the
// text ends first. Found with memchr, so a long string is skipped at memory speed; a quote
// is escaped when an odd run of backslashes comes before it.
const char *jsonStringClosingQuote(const char *p, const char *end);

} // namespace tessary
