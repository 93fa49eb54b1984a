/*
 * Holds the fixed tables and small pure rules that story values are read by: axis defaults and key
 * sets, name and key checks, conversions of JSON values to numbers, truth and text, and
 * comparisons of cast records. The conversions build on one another, with variable normalization
 * resting on numberValue and isTruthy, and numberValue on numberFromText. They differ on
 * purpose-made edge cases such as blank text, null and absent values, so one cannot simply replace
 * another. Unreadable input gives none, false or a default instead of an exception.
 */
#include "StoryMechanicsRules.h"

#include "JsonWriter.h"
#include "StoryDocument.h"
#include "UnicodeText.h"

#include <QTextBoundaryFinder>

#include <charconv>
#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

// Built on the first call and shared afterwards. The map orders the axes by key, so the order of
// the rows does not matter.
const QMap<QString, StoryMechanicsAxis> &defaultMechanicsAxes()
{
    static const QMap<QString, StoryMechanicsAxis> axes = [] {
        struct Row {
            const char *key;
            bool signed_;
            double defaultValue;
            bool fairmath;
        };
        // The columns follow Row: key, signed, default, fairmath. Only resolve starts at a value
        // other than 0.
        const Row rows[] = {{"attraction", true, 0, true}, {"anger", false, 0, true},  {"resolve", false, 60, false},
                            {"arousal", false, 0, true},   {"guard", false, 0, false}, {"mood", true, 0, false},
                            {"trust", true, 0, false},     {"energy", false, 0, true}, {"shields", false, 0, true}};
        QMap<QString, StoryMechanicsAxis> table;
        for (const Row &row : rows) {
            const QString key = QString::fromLatin1(row.key);
            StoryMechanicsAxis axis;
            axis.signed_ = row.signed_;
            axis.defaultValue = row.defaultValue;
            axis.fairmath = row.fairmath;
            axis.label = key.left(1).toUpper() + key.mid(1); // every key is one word
            table.insert(key, axis);
        }
        return table;
    }();
    return axes;
}

const QStringList &characterIdentityKeys()
{
    static const QStringList keys = {u"name"_s,       u"gender"_s,        u"age"_s,          u"look"_s,
                                     u"height"_s,     u"hair"_s,          u"breasts"_s,      u"bodyType"_s,
                                     u"portraitBg"_s, u"portraitAngle"_s, u"personality"_s,  u"agenda"_s,
                                     u"boundary"_s,   u"role"_s,          u"specialLabel"_s, u"specialDesc"_s,
                                     u"ref"_s,        u"uploadRef"_s,     u"portraitRef"_s,  u"refHash"_s,
                                     u"id"_s,         u"characterId"_s,   u"libraryLabel"_s, u"tessary.characterID"_s};
    return keys;
}

const QSet<QString> &socialAxisKeys()
{
    static const QSet<QString> keys = {u"guard"_s, u"mood"_s, u"trust"_s};
    return keys;
}

const QSet<QString> &reservedScriptKeys()
{
    // Entries must be in lower case, because isSafeKey lower-cases a key before looking it up
    // here.
    static const QSet<QString> keys = {u"__proto__"_s, u"constructor"_s, u"prototype"_s,
                                       u"tostring"_s,  u"valueof"_s,     u"hasownproperty"_s};
    return keys;
}

QString trimmedText(const QString &text)
{
    return text.trimmed();
}

// Absent and blank text both give none, so a result is never empty.
std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Blanks inside the name stay: " Anna Lee " becomes "anna lee".
QString foldedName(const QString &name)
{
    return name.trimmed().toLower();
}

namespace {

// Moves the index on by two units for a surrogate pair, else by one. The index must be below the
// text's size on entry.
char32_t nextCodePoint(QStringView text, qsizetype &index)
{
    const QChar c = text[index++];
    if (c.isHighSurrogate() && index < text.size() && text[index].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[index++]);
    return c.unicode(); // a lone surrogate is lower-cased as itself
}

} // namespace

// Compares without building lower-cased copies in the usual case. Nothing is trimmed, so blanks at
// the ends count, unlike with foldedName.
bool sameOnceLowerCased(QStringView a, QStringView b)
{
    // U+0130 is the one letter whose lower case is two characters: that takes the full mapping.
    if (a.contains(QChar(0x130)) || b.contains(QChar(0x130)))
        return a.toString().toLower() == b.toString().toLower();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[j].unicode();
        // The shortcut needs both characters to be ASCII. A mixed pair must take the full path,
        // since the Kelvin sign U+212A lower-cases to a plain "k".
        if (x < 0x80 && y < 0x80) {
            const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
            if (lower(x) != lower(y))
                return false;
            ++i;
            ++j;
            continue;
        }
        if (QChar::toLower(nextCodePoint(a, i)) != QChar::toLower(nextCodePoint(b, j)))
            return false;
    }
    // Both texts must be used up, or a mere prefix would pass as equal.
    return i == a.size() && j == b.size();
}

// The checks look at the trimmed text, but the caller's text is left as it is: " trust " passes,
// and a caller that stores the key has to trim it itself.
bool isSafeKey(const QString &text, qsizetype maximumLength)
{
    const QString trimmed = text.trimmed();
    // A text never has more characters than UTF-16 units: only a longer one needs counting.
    if (trimmed.isEmpty()
        || (trimmed.size() > maximumLength && unicodetext::graphemeCount(trimmed, maximumLength) > maximumLength))
        return false;
    if (reservedScriptKeys().contains(trimmed.toLower()))
        return false;
    for (const QChar c : trimmed) {
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    return true;
}

// The whole text must be one finite number: "1e3" gives 1000 and "+5" gives 5, while "12px", " 5"
// and an empty text give none.
std::optional<double> numberFromText(const QString &text)
{
    // Only ASCII can spell a number; anything else would be read by nothing either.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return std::nullopt;
        bytes.append(char(c.unicode()));
    }
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    // A sign is part of the number, as a C-locale reader takes it; from_chars takes only "-".
    if (begin != end && *begin == '+') {
        ++begin;
        // Without this, "+-5" would be read as -5 once its plus is skipped.
        if (begin != end && (*begin == '-' || *begin == '+'))
            return std::nullopt;
    }
    if (begin == end)
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // Three separate refusals: a value out of range, characters left over after the number, and
    // the spellings of infinity and NaN, which from_chars accepts.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// An absent value gives none, but null and blank text give 0. Text that is not blank is passed on
// untrimmed, so " 5" gives none.
std::optional<double> numberValue(const std::optional<JSONValue> &value)
{
    if (!value)
        return std::nullopt;
    switch (value->kind()) {
    case JSONValue::Kind::object:
    case JSONValue::Kind::array:
        return std::nullopt;
    case JSONValue::Kind::string: {
        const QString &text = *value->stringValue();
        if (text.trimmed().isEmpty())
            return 0.0;
        return numberFromText(text);
    }
    case JSONValue::Kind::number: {
        const double number = *value->numberValue();
        if (!std::isfinite(number))
            return std::nullopt;
        return number;
    }
    case JSONValue::Kind::boolean:
        return *value->boolValue() ? 1.0 : 0.0;
    case JSONValue::Kind::null:
        return 0.0;
    }
    return std::nullopt;
}

// The name is trimmed and lower-cased first, so " ACH:first" is recognised as well.
bool isEngineOwnedFlag(const QString &name)
{
    const QString key = name.trimmed().toLower();
    return key == u"ending_ready"_s || key.startsWith(u"ach:"_s) || key.startsWith(u"ach_prog:"_s)
           || key.startsWith(u"end:"_s);
}

// Empty objects and arrays are true, and so is any text with a character in it, even "0", "false"
// or a single blank. normalizedVariableValue treats such texts differently.
bool isTruthy(const std::optional<JSONValue> &value)
{
    if (!value)
        return false;
    switch (value->kind()) {
    case JSONValue::Kind::object:
    case JSONValue::Kind::array:
        return true;
    case JSONValue::Kind::string:
        return !value->stringValue()->isEmpty();
    case JSONValue::Kind::number: {
        const double number = *value->numberValue();
        return std::isfinite(number) && number != 0;
    }
    case JSONValue::Kind::boolean:
        return *value->boolValue();
    case JSONValue::Kind::null:
        return false;
    }
    return false;
}

// A stat always becomes a number, 0 when none can be read; any other kind becomes a boolean.
JSONValue normalizedVariableValue(const JSONValue &value, StoryAuthorVariable::Kind kind)
{
    if (kind == StoryAuthorVariable::Kind::stat)
        return JSONValue(numberValue(value).value_or(0.0));
    if (const QString *text = value.stringValue()) {
        // The empty entry covers blank text, which is trimmed before the lookup. " Off " is false,
        // but "0.0" is true because texts are compared, not numbers.
        static const QSet<QString> falseTexts = {QString(), u"false"_s, u"0"_s, u"no"_s, u"off"_s};
        return JSONValue(!falseTexts.contains(text->trimmed().toLower()));
    }
    if (value.kind() == JSONValue::Kind::object || value.kind() == JSONValue::Kind::array)
        return JSONValue(true);
    return JSONValue(isTruthy(value));
}

// Absent values, null and numbers that are not finite all become empty text, so the result cannot
// tell them apart.
QString scriptText(const std::optional<JSONValue> &value)
{
    if (!value)
        return QString();
    switch (value->kind()) {
    case JSONValue::Kind::null:
        return QString();
    case JSONValue::Kind::string:
        return *value->stringValue();
    case JSONValue::Kind::boolean:
        return *value->boolValue() ? u"true"_s : u"false"_s;
    case JSONValue::Kind::number: {
        const double number = *value->numberValue();
        if (!std::isfinite(number))
            return QString();
        // An integer beyond 2^53 keeps its digits, as the writer keeps them.
        if (const std::optional<std::int64_t> integer = value->integerValue())
            return QString::number(*integer);
        return QString::fromLatin1(json::JsonWriter::encodeDouble(number));
    }
    case JSONValue::Kind::array: {
        QStringList parts;
        // Elements are converted by the same rules: [true, null, "a"] gives "true,,a", and a
        // nested array merges into the list without brackets.
        for (const JSONValue &element : *value->arrayValue())
            parts.append(scriptText(element));
        return parts.join(u',');
    }
    case JSONValue::Kind::object:
        return u"[object Object]"_s;
    }
    return QString();
}

// Counts grapheme clusters but cuts by units: 2 characters of "e", a combining acute, "a", "b" are
// the first three units. The early return holds because a text never has more clusters than units.
QString leadingCharacters(const QString &text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    // The finder's position is negative once it has run past the end, meaning the text has no more
    // than `count` characters and is kept whole.
    return finder.position() < 0 ? text : text.left(finder.position());
}

// Keeps the first of equal names and the order of the list. Names are compared exactly, so "Anna"
// and "anna" both stay.
QStringList uniqueNames(const QStringList &names)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString &name : names) {
        if (!seen.contains(name)) {
            seen.insert(name);
            unique.append(name);
        }
    }
    return unique;
}

// Descends through objects and arrays and stops at the first infinite or NaN number; empty
// containers pass.
bool allNumbersFinite(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::object:
        for (const JSONValue &member : *value.objectValue()) {
            if (!allNumbersFinite(member))
                return false;
        }
        return true;
    case JSONValue::Kind::array:
        for (const JSONValue &element : *value.arrayValue()) {
            if (!allNumbersFinite(element))
                return false;
        }
        return true;
    case JSONValue::Kind::number:
        return std::isfinite(*value.numberValue());
    default:
        return true;
    }
}

bool castFieldDiffers(const QString &field, const StoryDocument &document, qsizetype index,
                      const JSONValue::Object &record)
{
    const auto recorded = record.constFind(field);
    // A field the record does not mention is no difference.
    if (recorded == record.cend())
        return false;
    // With no cast member at this index there is nothing to agree with, so a recorded field
    // differs.
    if (index < 0 || index >= document.authorCast.size())
        return true;
    const StoryCastMember &member = document.authorCast.at(index);
    std::optional<JSONValue> authored;
    if (field == u"age"_s) {
        authored = member.age;
    } else if (const auto it = member.extensions.constFind(field); it != member.extensions.cend()) {
        authored = *it;
    }
    // A field the author never set differs from any recorded value, even a recorded null.
    return !authored || !(*authored == *recorded);
}

// Changed means that the incoming record brings a new or different value, or that the field is
// cleared while the current record holds it.
bool identityFieldChanged(const QString &field, const JSONValue::Object &incoming, const JSONValue::Object &current,
                          const QStringList &cleared)
{
    const auto next = incoming.constFind(field);
    if (next != incoming.cend()) {
        const auto now = current.constFind(field);
        if (now == current.cend() || !(*now == *next))
            return true;
    }
    // Also reached when the incoming value equals the current one, so clearing still counts then.
    // Clearing a field that is not held changes nothing.
    return cleared.contains(field) && current.contains(field);
}

} // namespace tessary
