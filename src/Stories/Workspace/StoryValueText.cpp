/*
 * Turns single JSON values into the text story views show, and builds character ids, capitalised
 * labels and a sort order on text. Ids are looked up through the trimmed display text, so a
 * numeric id 7 and the string "7" come out the same; a record without a usable id gets one hashed
 * from its source, position and name. The functions share no state.
 */
#include "StoryValueText.h"

#include "UnicodeText.h"

#include <QCryptographicHash>

#include <charconv>
#include <cstdio>
#include <cmath>

namespace tessary {

namespace {

bool holdsControlOrFormat(const QString &text)
{
    // Checked as whole code points: a format character above U+FFFF is a surrogate pair in UTF-16,
    // and its halves would not show that category.
    const QList<uint> scalars = text.toUcs4();
    return std::any_of(scalars.cbegin(), scalars.cend(), [](uint scalar) {
        const auto category = QChar::category(char32_t(scalar));
        return category == QChar::Other_Control || category == QChar::Other_Format;
    });
}

} // namespace

std::optional<QString> storyDisplayText(const JSONValue *value)
{
    if (!value)
        return std::nullopt;
    switch (value->kind()) {
    case JSONValue::Kind::boolean:
        return *value->boolValue() ? QStringLiteral("Yes") : QStringLiteral("No");
    case JSONValue::Kind::string:
        return *value->stringValue();
    case JSONValue::Kind::number: {
        // An integer kept in 64 bits is written exactly, not through its rounded double.
        if (const auto integer = value->integerValue(); integer && (*integer > (1LL << 53) || *integer < -(1LL << 53)))
            return QString::number(*integer);
        const double number = *value->numberValue();
        if (!std::isfinite(number))
            return std::nullopt;
        char buffer[400]; // "%.0f" of the largest double has 309 digits
        if (std::round(number) == number) {
            // The C library's "%.0f" keeps the sign of -0, which Qt's formatting drops.
            const int length = std::snprintf(buffer, sizeof buffer, "%.0f", number);
            return QString::fromLatin1(buffer, length);
        }
        // The shortest digits that read back as the same double, so 0.1 stays "0.1".
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> storyDisplayText(const std::optional<JSONValue> &value)
{
    return storyDisplayText(value ? &*value : nullptr);
}

std::optional<QString> trimmedStoryDisplayText(const JSONValue *value)
{
    auto text = storyDisplayText(value);
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> trimmedStoryDisplayText(const std::optional<JSONValue> &value)
{
    return trimmedStoryDisplayText(value ? &*value : nullptr);
}

std::optional<QString> explicitCharacterID(const JSONValue::Object &record)
{
    for (const auto *key : {"tessary.characterID", "characterId", "id"}) {
        const auto candidate = trimmedStoryDisplayText(jsonMember(record, QString::fromLatin1(key)));
        if (!candidate)
            continue;
        // The first key with text decides: a bad "characterId" yields no id, even when "id" would
        // pass, and storyCharacterID then falls back to its hash.
        if (unicodetext::graphemeCount(*candidate, 160) > 160 || holdsControlOrFormat(*candidate))
            return std::nullopt;
        return candidate;
    }
    return std::nullopt;
}

QString storyCharacterID(const QString &name, const JSONValue::Object &record, const QString &sourceID,
                         qsizetype position)
{
    if (auto id = explicitCharacterID(record))
        return *id;
    // The position separates characters of equal name. Changing this layout would change the id of
    // every character that has no explicit one.
    const QString seed = sourceID + u'|' + QString::number(position) + u'|' + name.toLower();
    const QByteArray digest = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("character-") + QString::fromLatin1(digest.left(20));
}

QString capitalizedWords(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        // Half of a surrogate pair cannot be cased alone, so such a letter stays lower case. Only
        // white space starts a word: "ADD cast-goal" gives "Add Cast-goal".
        if (wordStart && !c.isSurrogate())
            result[i] = c.toUpper();
        wordStart = false;
    }
    return result;
}

bool codePointLess(const QString &a, const QString &b)
{
    // UTF-16 order would put U+1F600, stored as D83D DE00, before U+FF21; comparing code points
    // puts the larger value last.
    const QList<uint> left = unicodetext::canonicalKey(a).toUcs4();
    const QList<uint> right = unicodetext::canonicalKey(b).toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

} // namespace tessary
