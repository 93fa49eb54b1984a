/*
 * Holds the texts typed for one character and reduces them to the edits to save. The constructor
 * keeps a copy of the presentation as the baseline and turns its numbers into texts with
 * storyNumberText. profileEdits and valueEdits later compare the texts with that baseline, so the
 * same formatting must serve both sides or untouched numbers would look changed. Changed numbers
 * pass through readTypedNumber and the limits of their row, and Guard topics through
 * isValidGuardTopic; the first failure in valueEdits is thrown and no edits are returned.
 */
#include "StoryCharacterEditDraft.h"

#include "StoryCharacterEditPolicy.h"
#include "StoryValueText.h"
#include "UnicodeText.h"

#include <QStringView>

#include <charconv>
#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

QString trimmedDraftText(const QString &text)
{
    return text.trimmed();
}

const QMap<QString, QString> &draftMap(const StoryCharacterEditDraft &draft, StoryCharacterValueEdit::Scope scope)
{
    // This mapping and the one in presentationRows must agree, since valueEdits reads a scope's
    // texts from one and its baseline rows from the other. The last scope leaves the switch so
    // that there is a return on every path.
    switch (scope) {
    case StoryCharacterValueEdit::Scope::personal:
        return draft.personal;
    case StoryCharacterValueEdit::Scope::towardPlayer:
        return draft.towardPlayer;
    case StoryCharacterValueEdit::Scope::fromPlayer:
        return draft.fromPlayer;
    case StoryCharacterValueEdit::Scope::topicGuard:
        break;
    }
    return draft.guardScopes;
}

const QList<StoryAxisPresentation> &presentationRows(const StoryCharacterPresentation &character,
                                                     StoryCharacterValueEdit::Scope scope)
{
    switch (scope) {
    case StoryCharacterValueEdit::Scope::personal:
        return character.personal;
    case StoryCharacterValueEdit::Scope::towardPlayer:
        return character.towardPlayer;
    case StoryCharacterValueEdit::Scope::fromPlayer:
        return character.fromPlayer;
    case StoryCharacterValueEdit::Scope::topicGuard:
        break;
    }
    return character.guardScopes;
}

bool isControlScalar(char32_t scalar)
{
    // The format category covers invisible characters such as the zero-width joiner, so
    // isValidGuardTopic also turns down an emoji sequence built with it.
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

QString StoryCharacterValueEdit::rawValue(Scope scope)
{
    switch (scope) {
    case Scope::personal:
        return u"personal"_s;
    case Scope::towardPlayer:
        return u"towardPlayer"_s;
    case Scope::fromPlayer:
        return u"fromPlayer"_s;
    case Scope::topicGuard:
        return u"topicGuard"_s;
    }
    return {};
}

std::optional<StoryCharacterValueEdit::Scope> StoryCharacterValueEdit::scopeFromRawValue(const QString &raw)
{
    // Comparing against rawValue keeps the two directions in step. The match is case-sensitive,
    // and a new scope must be added to this list to be found.
    for (Scope scope : {Scope::personal, Scope::towardPlayer, Scope::fromPlayer, Scope::topicGuard}) {
        if (rawValue(scope) == raw)
            return scope;
    }
    return std::nullopt;
}

StoryCharacterEditError StoryCharacterEditError::invalidNumber(QString label)
{
    return StoryCharacterEditError(Case::invalidNumber, std::move(label));
}

StoryCharacterEditError StoryCharacterEditError::outsideRange(QString label, double minimum, double maximum)
{
    return StoryCharacterEditError(Case::outsideRange, std::move(label), minimum, maximum);
}

StoryCharacterEditError StoryCharacterEditError::cannotClear(QString label)
{
    return StoryCharacterEditError(Case::cannotClear, std::move(label));
}

StoryCharacterEditError StoryCharacterEditError::invalidTopic()
{
    return StoryCharacterEditError(Case::invalidTopic);
}

StoryCharacterEditError StoryCharacterEditError::tooManyTopics()
{
    return StoryCharacterEditError(Case::tooManyTopics);
}

QString StoryCharacterEditError::message() const
{
    switch (m_case) {
    case Case::invalidNumber:
        return u"Enter a finite number for "_s + m_label + u'.';
    case Case::outsideRange:
        return m_label + u" must be between "_s + storyNumberText(m_minimum) + u" and "_s + storyNumberText(m_maximum)
               + u'.';
    case Case::cannotClear:
        return m_label + u" cannot be cleared in this direction."_s;
    // The limits in these two messages are plain text; they have to change together with
    // maximumGuardTopicLength and maximumGuardTopics.
    case Case::invalidTopic:
        return u"Use a distinct Guard topic of 1 to 60 characters."_s;
    case Case::tooManyTopics:
        return u"A character can have at most 16 Guard topics."_s;
    }
    return {};
}

QString storyNumberText(double value)
{
    return storyDisplayText(JSONValue(value)).value_or(QString());
}

QMap<QString, QString> numberFieldTexts(const QList<StoryAxisPresentation> &rows)
{
    QMap<QString, QString> texts;
    for (const StoryAxisPresentation &row : rows)
        texts.insert(row.key, row.value ? storyNumberText(*row.value) : QString());
    return texts;
}

std::optional<double> readTypedNumber(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    bool negative = false;
    // The sign is taken off by hand because std::from_chars accepts a minus but no plus.
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // A second sign, or nothing after the sign, does not read.
    if (begin == end || *begin == '+' || *begin == '-')
        return std::nullopt;
    auto format = std::chars_format::general;
    // std::from_chars wants hexadecimal digits without the prefix. "-0x1F" loses its sign, then
    // "0x", and reads as 31, giving -31. A bare "0x" stays decimal, stops at the "x" and gives
    // none.
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        format = std::chars_format::hex;
        if (*begin == '+' || *begin == '-')
            return std::nullopt;
    }
    double value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value, format);
    // Stopping short of the end means that something other than the number follows, as in "5 kg".
    if (result.ptr != end)
        return std::nullopt;
    // std::from_chars leaves value unchanged when the number is out of range, so the result is
    // chosen here from the exponent. "1e400" becomes infinity, which valueEdits refuses as not
    // finite; "1e-400" becomes 0. Hexadecimal looks for "p", as "e" is a digit there.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large reads as infinity; too small as zero.
        const bool large = [&] {
            const QByteArray digits(begin, end - begin);
            const qsizetype exponent = digits.indexOf(format == std::chars_format::hex ? 'p' : 'e');
            const qsizetype upper = digits.indexOf(format == std::chars_format::hex ? 'P' : 'E');
            const qsizetype at = exponent >= 0 ? exponent : upper;
            return at < 0 || digits.at(at + 1 < digits.size() ? at + 1 : at) != '-';
        }();
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool isValidGuardTopic(const QString &topic)
{
    const QString trimmed = trimmedDraftText(topic);
    if (trimmed.isEmpty() || trimmed != topic)
        return false;
    if (unicodetext::graphemeCount(topic, StoryCharacterEditDraft::maximumGuardTopicLength + 1)
        > StoryCharacterEditDraft::maximumGuardTopicLength)
        return false;
    const QString lower = topic.toLower();
    if (lower == u"__proto__"_s || lower == u"constructor"_s || lower == u"prototype"_s)
        return false;
    // Whole code points are needed here: a character outside the basic plane is two QChars, and
    // neither half has the category of the character.
    for (const char32_t scalar : QStringView(topic).toUcs4()) {
        if (isControlScalar(scalar))
            return false;
    }
    return true;
}

StoryCharacterEditDraft::StoryCharacterEditDraft(const StoryCharacterPresentation &character)
    : characterID(character.id)
    , sourceName(character.sourceName)
    , isProtagonist(character.isProtagonist)
    , profile(character.profile)
    , personal(numberFieldTexts(character.personal))
    , towardPlayer(numberFieldTexts(character.towardPlayer))
    , fromPlayer(numberFieldTexts(character.fromPlayer))
    , guardScopes(numberFieldTexts(character.guardScopes))
    , original(character)
{}

QStringList StoryCharacterEditDraft::editableFields() const
{
    QStringList fields = StoryCharacterEditPolicy::editableProfileFields();
    if (isProtagonist) {
        fields.removeAll(u"specialLabel"_s);
        fields.removeAll(u"specialDesc"_s);
    }
    return fields;
}

std::optional<StoryCharacterProfileEdit> StoryCharacterEditDraft::profileEdit(const QString &field) const
{
    // A missing field reads as empty and both sides are trimmed, so added outer spaces make no
    // edit. Emptying "Pilot" gives an edit without a value, which clears the field.
    const QString next = trimmedDraftText(profile.value(field));
    const QString previous = trimmedDraftText(original.profile.value(field));
    if (next == previous)
        return std::nullopt;
    return StoryCharacterProfileEdit{field, next.isEmpty() ? std::nullopt : std::optional(next)};
}

QList<StoryCharacterProfileEdit> StoryCharacterEditDraft::profileEdits() const
{
    QList<StoryCharacterProfileEdit> edits;
    for (const QString &field : editableFields()) {
        if (std::optional<StoryCharacterProfileEdit> edit = profileEdit(field))
            edits.append(std::move(*edit));
    }
    return edits;
}

QList<StoryCharacterValueEdit> StoryCharacterEditDraft::valueEdits() const
{
    using Scope = StoryCharacterValueEdit::Scope;
    QList<StoryCharacterValueEdit> edits;
    for (Scope scope : {Scope::personal, Scope::towardPlayer, Scope::fromPlayer, Scope::topicGuard}) {
        const QMap<QString, QString> &texts = draftMap(*this, scope);
        const QList<StoryAxisPresentation> &rows = presentationRows(original, scope);
        // Sixteen topics pass and seventeen throw, before any topic is checked singly; errors in
        // the three earlier scopes come first.
        if (scope == Scope::topicGuard && texts.size() > maximumGuardTopics)
            throw StoryCharacterEditError::tooManyTopics();
        // QMap keeps its keys in ascending order.
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            const QString &key = it.key();
            StoryAxisPresentation row;
            const auto shown = std::find_if(rows.cbegin(), rows.cend(),
                                            [&key](const StoryAxisPresentation &r) { return r.key == key; });
            // A topic the character did not have gets a new row with no value and the range 0 to
            // 100. In the other scopes a key without a row is passed over.
            if (shown != rows.cend()) {
                row = *shown;
            } else if (scope == Scope::topicGuard) {
                row = StoryAxisPresentation{key, key, std::nullopt, 0, 100, true};
            } else {
                continue;
            }
            // This runs before the comparison with the old value, so unchanged topics are checked
            // as well. The count includes the topic itself: with "Money" and "money" it is 2,
            // which throws.
            if (scope == Scope::topicGuard) {
                const QString folded = key.toLower();
                const auto sameTopic = std::count_if(texts.keyBegin(), texts.keyEnd(), [&folded](const QString &other) {
                    return other.toLower() == folded;
                });
                if (!isValidGuardTopic(key) || sameTopic != 1)
                    throw StoryCharacterEditError::invalidTopic();
            }
            const QString text = trimmedDraftText(it.value());
            // An untouched text is skipped before it is read, so a shown value outside its range,
            // say 150 where 100 is the maximum, does not stop the save. A new topic left empty
            // also ends here and yields no edit.
            const QString previous = row.value ? storyNumberText(*row.value) : QString();
            if (text == previous)
                continue;
            if (!text.isEmpty()) {
                const std::optional<double> number = readTypedNumber(text);
                if (!number || !std::isfinite(*number))
                    throw StoryCharacterEditError::invalidNumber(row.label);
                if (*number < row.minimum || *number > row.maximum)
                    throw StoryCharacterEditError::outsideRange(row.label, row.minimum, row.maximum);
                // The texts can differ while the number does not: "5.0" typed over a shown "5" is
                // no edit.
                if (row.value && *number == *row.value)
                    continue;
                edits.append(StoryCharacterValueEdit{scope, key, *number});
            } else {
                // relationshipRows marks the bond toward the player as not clearable, so emptying
                // a shown one throws here.
                if (!row.allowsClear)
                    throw StoryCharacterEditError::cannotClear(row.label);
                if (!row.value)
                    continue;
                edits.append(StoryCharacterValueEdit{scope, key, std::nullopt});
            }
        }
    }
    return edits;
}

} // namespace tessary
